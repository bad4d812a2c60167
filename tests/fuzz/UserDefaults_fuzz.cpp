// The settings file as the app reads it at launch: the user-defaults store over a file of any
// content, the settings store loading every setting from it (stored chords, the speech choice,
// custom models, the server's address and model), and a chord's own JSON form.
#include "app/AppSettings.h"
#include "fuzz/FuzzTarget.h"
#include "input/HotkeyChord.h"
#include "platform/UserDefaults.h"
#include "platform/UserDefaultsJson.h"
#include "speech/CustomWhisperModel.h"
#include "speech/OpenAICompatibleTranscriber.h"
#include "speech/SpeechModelChoice.h"
#include "speech/WhisperSource.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

using namespace tolvane;

TOLVANE_FUZZ_TARGET(UserDefaults)
{
    const QByteArray bytes = fuzz::bytes(data, size);
    const QString path = fuzz::scratchFolder() + QStringLiteral("/settings.json");
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(bytes);
        file.close();
    }
    UserDefaults defaults(path);
    for (const QString& key : defaults.keys()) {
        defaults.stringValue(key);
        defaults.integerValue(key);
        defaults.doubleValue(key);
        defaults.boolValue(key);
    }
    {
        AppSettings settings(defaults);
        settings.chord().displayString();
        settings.clipboardChord().keycaps();
        if (settings.cancelChord())
            settings.cancelChord()->displayString();
        settings.effectiveHotkeyBehavior();
    }
    SpeechModelChoice::selected(defaults);
    const WhisperSource source = WhisperSource::current(defaults);
    source.repository();
    source.variant();
    OpenAICompatibleTranscriber::endpointURL(OpenAICompatibleTranscriber::storedBaseURL(defaults));
    OpenAICompatibleTranscriber::storedModel(defaults);
    for (const CustomWhisperModel& model : CustomWhisperModel::loadAll(defaults))
        FUZZ_CHECK(!model.id.isEmpty());

    const QJsonDocument parsed = QJsonDocument::fromJson(bytes);
    if (parsed.isObject()) {
        if (const auto chord = HotkeyChord::fromJson(parsed.object()))
            FUZZ_CHECK(HotkeyChord::fromJson(chord->toJson()) == chord);
        for (const QJsonValue& value : parsed.object())
            userDefaultsValueFromJson(value);
    }
    return 0;
}
