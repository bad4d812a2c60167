#pragma once

#include "platform/InputDevices.h"

namespace tolvane {

// Input devices are PulseAudio sources (monitors excluded), named by their source name; the
// default input is the server's default source. Element 0 of the volume is the loudest channel
// (setting it scales every channel alike), elements 1… are the channels.
class LinuxInputDevices final : public InputDevices {
public:
    std::vector<Device> devices() override;
    std::optional<QString> defaultInput() override;
    void setDefaultInput(const QString& uid) override;
    bool hasVolume(const QString& uid, int element) override;
    std::optional<float> volume(const QString& uid, int element) override;
    void setVolume(const QString& uid, int element, float value) override;
};

} // namespace tolvane
