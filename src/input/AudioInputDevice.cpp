#include "input/AudioInputDevice.h"

#include "platform/InputDevices.h"
#include "platform/Platform.h"

#include <QCollator>
#include <algorithm>
#include <optional>

namespace tolvane {

namespace {

InputDevices* devices()
{
    return Platform::isInstalled() ? Platform::current().inputDevices.get() : nullptr;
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

} // namespace

std::vector<AudioInputDevice> AudioInputDevice::inputDevices()
{
    std::vector<AudioInputDevice> result;
    InputDevices* system = devices();
    if (!system)
        return result;
    for (const auto& device : system->devices()) {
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

void AudioInputDevice::applySessionInput(const QString& uid, bool raiseVolume)
{
    InputDevices* system = devices();
    if (!system)
        return;
    if (!uid.isEmpty() && deviceExists(*system, uid)) {
        const auto current = system->defaultInput();
        if (!current || *current != uid) {
            // An unreadable default is remembered as none: nothing to set back.
            if (current)
                remembered().previousDefault = current;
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
    system->setVolume(*device, element, kRaisedVolume);
    remembered().raisedVolume = Remembered::Volume { *device, element, *volume };
}

void AudioInputDevice::restoreSessionInput()
{
    InputDevices* system = devices();
    auto& state = remembered();
    if (const auto raised = std::exchange(state.raisedVolume, std::nullopt); raised && system)
        system->setVolume(raised->uid, raised->element, raised->value);
    if (const auto previous = std::exchange(state.previousDefault, std::nullopt); previous && system)
        system->setDefaultInput(*previous);
}

} // namespace tolvane
