#pragma once

#include <QByteArray>
#include <memory>

namespace tolvane {

// A short sound held in memory, ready to play on the default output.
class Sound {
public:
    virtual ~Sound() = default;
    virtual void setVolume(float volume) = 0; // 0…1
    virtual void play() = 0;
    virtual void stop() = 0;
};

class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // A sound from the bytes of a PCM WAV file; null when they cannot be played.
    virtual std::unique_ptr<Sound> makeSound(const QByteArray& wav) = 0;
};

} // namespace tolvane
