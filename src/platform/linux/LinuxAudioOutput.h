#pragma once

#include "platform/AudioOutput.h"

namespace tolvane {

// Plays in-memory PCM WAV sounds on the PulseAudio server's default sink.
class LinuxAudioOutput final : public AudioOutput {
public:
    std::unique_ptr<Sound> makeSound(const QByteArray& wav) override;
};

} // namespace tolvane
