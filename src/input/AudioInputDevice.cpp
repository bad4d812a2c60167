#include "input/AudioInputDevice.h"

#include "platform/InputDevices.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"

#include <QCollator>
#include <algorithm>
#include <cmath>
#include <optional>

namespace tolvane {

namespace {

InputDevices* devices()
{
    return Platform::isInstalled() ? Platform::current().inputDevices.get() : nullptr;
}

UserDefaults* store()
{
    return Platform::isInstalled() ? Platform::current().defaults.get() : nullptr;
}

// Written before the system is changed: a crash right after the change still finds it.
void keep(const QString& key, const QVariantMap& value)
{
    if (UserDefaults* defaults = store())
        defaults->set(key, value);
}

void forget(const QString& key)
{
    if (UserDefaults* defaults = store(); defaults && defaults->contains(key))
        defaults->remove(key);
}

// What a session changed, process-wide; touched on the GUI thread only.
struct Remembered {
    std::optional<QString> previousDefault;
    struct Volume {
        QString uid;
        int element = 0;
        float value = 0;
    };
    std::optional<Volume> raisedVolume;
};

Remembered& remembered()
{
    static Remembered state;
    return state;
}

bool deviceExists(InputDevices& system, const QString& uid)
{
    const auto all = system.devices();
    return std::any_of(all.begin(), all.end(), [&](const auto& device) { return device.uid == uid; });
}

std::vector<AudioInputDevice> inputsOf(const std::vector<InputDevices::Device>& all)
{
    std::vector<AudioInputDevice> result;
    for (const auto& device : all) {
        if (device.inputChannels <= 0 || device.uid.isEmpty())
            continue;
        result.push_back({ device.uid, device.name.value_or(device.uid) });
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(result.begin(), result.end(),
        [&](const auto& a, const auto& b) { return collator.compare(a.name, b.name) < 0; });
    return result;
}

} // namespace

std::vector<AudioInputDevice> AudioInputDevice::inputDevices()
{
    InputDevices* system = devices();
    return system ? inputsOf(system->devices()) : std::vector<AudioInputDevice> {};
}

std::vector<AudioInputDevice> AudioInputDevice::knownInputDevices()
{
    InputDevices* system = devices();
    return system ? inputsOf(system->knownDevices()) : std::vector<AudioInputDevice> {};
}

void AudioInputDevice::startWatching()
{
    if (InputDevices* system = devices())
        system->startWatching();
}

QCoro::Task<std::optional<QString>> AudioInputDevice::missingInput()
{
    InputDevices* system = devices();
    if (!system)
        co_return std::nullopt;
    QCoro::Task<InputDevices::InputCheck> checking = system->checkInput();
    switch (co_await std::move(checking)) {
    case InputDevices::InputCheck::ready:
        break;
    case InputDevices::InputCheck::noMicrophone:
        co_return noMicrophoneSentence;
    case InputDevices::InputCheck::serverNotAnswering:
        co_return serverNotAnsweringSentence;
    }
    co_return std::nullopt;
}

void AudioInputDevice::observeChanges(QObject* context, std::function<void()> changed)
{
    if (InputDevices* system = devices())
        QObject::connect(system, &InputDevices::changed, context, std::move(changed));
}

void AudioInputDevice::applySessionInput(const QString& uid, bool raiseVolume)
{
    InputDevices* system = devices();
    if (!system)
        return;
    if (!uid.isEmpty() && deviceExists(*system, uid)) {
        const auto current = system->defaultInput();
        if (!current || *current != uid) {
            // An unreadable default is remembered as none: nothing to set back.
            if (current) {
                keep(switchedDefaultKey, { { QStringLiteral("previous"), *current }, { QStringLiteral("session"), uid } });
                remembered().previousDefault = current;
            }
            system->setDefaultInput(uid);
        }
    }
    if (!raiseVolume)
        return;
    const auto device = system->defaultInput();
    if (!device)
        return;
    int element = 0;
    if (!system->hasVolume(*device, 0)) {
        if (!system->hasVolume(*device, 1))
            return;
        element = 1;
    }
    const auto volume = system->volume(*device, element);
    if (!volume || *volume >= kRaisedVolume)
        return;
    keep(raisedVolumeKey, { { QStringLiteral("device"), *device }, { QStringLiteral("element"), element },
                              { QStringLiteral("volume"), double(*volume) } });
    remembered().raisedVolume = Remembered::Volume { *device, element, *volume };
    system->setVolume(*device, element, kRaisedVolume);
}

void AudioInputDevice::restoreSessionInput()
{
    InputDevices* system = devices();
    auto& state = remembered();
    if (const auto raised = std::exchange(state.raisedVolume, std::nullopt)) {
        if (system)
            system->setVolume(raised->uid, raised->element, raised->value);
        forget(raisedVolumeKey);
    }
    if (const auto previous = std::exchange(state.previousDefault, std::nullopt)) {
        if (system)
            system->setDefaultInput(*previous);
        forget(switchedDefaultKey);
    }
}

void AudioInputDevice::restoreInterruptedSessionInput()
{
    UserDefaults* defaults = store();
    InputDevices* system = devices();
    if (!defaults || !system)
        return;
    if (const auto raised = defaults->typedDictionary(raisedVolumeKey)) {
        const QString device = raised->value(QStringLiteral("device")).toString();
        const int element = raised->value(QStringLiteral("element")).toInt();
        const double before = raised->value(QStringLiteral("volume")).toDouble();
        const auto now = device.isEmpty() ? std::nullopt : system->volume(device, element);
        if (now && std::abs(*now - kRaisedVolume) < 0.005f && element >= 0 && std::isfinite(before) && before >= 0
            && before < kRaisedVolume)
            system->setVolume(device, element, float(before));
        defaults->remove(raisedVolumeKey);
    }
    if (const auto switched = defaults->typedDictionary(switchedDefaultKey)) {
        const QString previous = switched->value(QStringLiteral("previous")).toString();
        const QString session = switched->value(QStringLiteral("session")).toString();
        const auto now = system->defaultInput();
        if (!previous.isEmpty() && now && *now == session && deviceExists(*system, previous))
            system->setDefaultInput(previous);
        defaults->remove(switchedDefaultKey);
    }
}

} // namespace tolvane
