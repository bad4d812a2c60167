// The transcription server's answer as the app reads it: the body of a successful answer parsed
// and cleaned (on the worker pool in the app), the body of a failed one made into its sentence
// with the key it was sent masked in whatever form it echoes, then the words' text and their
// stored form as the session writes them.
#include "app/DecodingError.h"
#include "app/ExportError.h"
#include "app/SecretMask.h"
#include "fuzz/FuzzTarget.h"
#include "speech/OpenAICompatibleTranscriber.h"
#include "speech/TranscriptCleanup.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>

using namespace tolvane;

TOLVANE_FUZZ_TARGET(OpenAIAnswer)
{
    // A key with characters every encoding escapes.
    static const QString key = [] {
        const QString sent = QStringLiteral("sk-/+\u00e9\"&%\\x");
        rememberSentSecret(sent);
        return sent;
    }();
    const QByteArray body = fuzz::bytes(data, size);
    try {
        const QList<TimedWord> words = OpenAICompatibleTranscriber::readAnswer(body);
        for (const TimedWord& word : words) {
            FUZZ_CHECK(!word.text.trimmed().isEmpty());
            FUZZ_CHECK(std::isfinite(word.start) && std::isfinite(word.end) && word.end >= word.start);
        }
        TimedWord::joinedText(words);
        // Stored and read back as session.json does: nothing may be lost on the way.
        const QByteArray stored = QJsonDocument(TimedWord::listToJson(words)).toJson(QJsonDocument::Compact);
        FUZZ_CHECK(TimedWord::arraysEqual(TimedWord::listFromJson(QJsonDocument::fromJson(stored).array()), words));
    } catch (const ExportError&) {
    } catch (const DecodingError&) {
    }
    const QString sentence = OpenAICompatibleTranscriber::serverErrorMessage(500, body);
    FUZZ_CHECK(sentence.startsWith(QLatin1String("Transcription server error: ")));
    FUZZ_CHECK(!sentence.contains(key));
    cleanTranscriptText(QString::fromUtf8(body));
    return 0;
}
