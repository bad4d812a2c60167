#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

namespace tolvane {

// The layout of interleaved PCM frames.
struct AudioFormat {
    enum class SampleType { Int16, Int32, Float32 };

    double sampleRate = 0;
    int channels = 0;
    SampleType sampleType = SampleType::Float32;

    bool isValid() const { return sampleRate > 0 && channels > 0; }
    int bytesPerSample() const { return sampleType == SampleType::Int16 ? 2 : 4; }
    int bytesPerFrame() const { return channels * bytesPerSample(); }
    bool operator==(const AudioFormat&) const = default;
};

// One buffer of interleaved frames, owned.
struct AudioBuffer {
    AudioFormat format;
    QByteArray data;

    int frames() const { return format.bytesPerFrame() > 0 ? int(data.size() / format.bytesPerFrame()) : 0; }
};

// The microphone as a stream of buffers: the system's current default input, opened in the
// format it delivers natively.
class AudioInput {
public:
    // Runs on the input's own thread with buffers of framesPerBuffer frames (the last one before
    // a stop may be shorter); data is only valid during the call.
    using BufferHandler = std::function<void(const AudioFormat& format, const char* data, qsizetype bytes)>;
    // Runs on the input's own thread, at most once, when the device fails or goes away after it
    // started (unplugged, its server gone); no buffer follows. The reason is the system's.
    using FailureHandler = std::function<void(const QString& reason)>;

    virtual ~AudioInput() = default;

    // The native format of the current default input; not valid when there is no input.
    virtual AudioFormat inputFormat() = 0;
    // Starts delivering buffers in that format. Throws std::runtime_error with the system's
    // description when the device does not start.
    virtual void start(int framesPerBuffer, BufferHandler handler, FailureHandler onFailure = {}) = 0;
    // Stops delivering; once it returns the handler is not called again. Harmless when stopped.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
};

} // namespace tolvane
