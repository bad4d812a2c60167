#pragma once

#include "app/Logger.h"
#include "app/SerialQueue.h"
#include "input/SpeechBuffer.h"
#include "platform/AudioInput.h"

#include <QCoroTask>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tolvane {

class AudioFileEncoding;
class AudioFileRecording;
class AudioProcessing;
class AudioFileReader;
class Clock;
class SpeechConverter;

// The loudness of a buffer on a 0…1 scale: -50 dBFS and below read 0, 0 dBFS reads 1; an empty
// buffer reads 0.12.
double speechLevel(const float* samples, size_t count);
// Quiet but real speech (peak between 0.02 and 0.6) is scaled to a peak of 0.9.
std::vector<float> normalizePeak(std::vector<float> samples, bool enabled);

// Captures the microphone for one session at a time: the session's audio file, and beside it
// the live input converted to 16 kHz mono float samples for the speech engines, with a loudness
// level, a speech-heard flag and the HUD's meter. Start, stop, levels and the readers belong to
// the GUI thread; buffers are converted on a serial queue of their own.
class AudioRecorder final {
public:
    static constexpr int kSpeechRate = 16000;
    static constexpr size_t kSampleCap = 9'600'000; // 600 s
    static constexpr size_t kTrimSlack = 80'000; // trim in steps of at least 5 s
    static constexpr int kTapFrames = 1024;
    static constexpr double kSpeechThreshold = 0.28; // -36 dBFS
    static constexpr double kInitialLevel = 0.12;
    // A stream that delivers nothing for this long while recording is asked about: on an audio
    // server that does not answer (within its own bound) the input is lost.
    static constexpr double kQuietStreamSeconds = 1.0;

    // How the session's input was lost, when it was.
    enum class InputLoss { none, wentAway, serverSilent };

    using SpeechSamples = tolvane::SpeechSamples;

    AudioRecorder();
    ~AudioRecorder();
    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;

    // While set, start reads this file instead of the microphone (performance runs).
    static std::optional<QString> feedFile();
    static void setFeedFile(std::optional<QString> path);
    // Monotonic time of the first converted buffer since the last reset, 0 for none.
    static double firstBufferTime();
    static void resetFirstBufferTime();

    // Throws ExportError, or std::runtime_error from the file recorder or the feed file.
    void start(const QString& audioPath);
    // The same start on a worker thread, awaited: opening the input streams waits on the audio
    // server. Until it is over nothing else of the recorder is used but stop (and the destructor),
    // which wait for it. A file stream that did not start is asked about: on an audio server that
    // does not answer, the start fails with that server's sentence.
    QCoro::Task<> startAsync(QString audioPath);
    // Never throws; harmless when nothing runs. Buffers queued before it are processed first.
    void stop();
    // The same stop on a worker thread, awaited: closing the input stream and finishing the file
    // take the audio server's and the encoder's time. Until it is over nothing else of the recorder
    // is used but stop (and the destructor), which wait for it. A stream that had delivered
    // nothing for its last kQuietStreamSeconds is asked about after it: on an audio server that
    // does not answer, the recording lost its end (inputLoss()).
    QCoro::Task<> stopAsync();
    // One meter tick: the 64 displayed heights after `elapsed` seconds.
    std::vector<double> levels(double elapsed);

    double currentLevel() const;
    bool speechHeard() const;
    qint64 capturedSampleCount() const;
    // The kept speech, shared: as cheap at ten minutes as at one second.
    SpeechSamples speechSamples() const;
    // The level and the meter come from the speech tap (or the feed) rather than the file's meter.
    bool usingEngine() const { return m_usingEngine; }
    // Why the last session's audio file lacks part of the recording: the input went away while
    // recording (known at once), or the file recorder's reason (known once stop has returned);
    // none when it is whole. Cleared by the next start.
    std::optional<QString> recordingFailure() const;
    // Whether, and how, the last session's input was lost. Cleared by the next start.
    InputLoss inputLoss() const;
    // Runs on the GUI thread, at most once per session, when the input fails or goes away while
    // the session records, or its stream delivers nothing while the audio server does not answer:
    // nothing is captured after it, recordingFailure() says so and the level reads 0 from then on.
    void setInputFailureHandler(std::function<void()> handler) { m_onInputFailure = std::move(handler); }

private:
    struct TapSink;
    class FeedTimer;

    void resetSessionState();
    void stopLocked(); // under m_runMutex
    void watchForStalls(quint64 session);
    void stallTick(quint64 session);
    void followFileStream();
    QCoro::Task<> askAboutQuietStream(quint64 session, double quietSince);
    void startRecorder(const QString& path);
    void installSpeechTap();
    void startFeed(const QString& path, const QString& audioPath);
    void startFeedRecording(const QString& path);
    void teardownTap();
    void processBuffer(const AudioBuffer& buffer);
    void feedTick();
    void updateMeter(const std::vector<float>& window);
    void speechHeardStep(double level); // under m_lock
    double now() const;
    // What the input's thread is given to report a failure of this session's input.
    AudioInput::FailureHandler inputFailureReporter();
    void inputFailed(quint64 session, InputLoss loss, const QString& reason);

    Logger m_log { "audio" };
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<AudioInput> m_input;
    std::shared_ptr<AudioProcessing> m_processing;

    mutable std::mutex m_lock;
    SpeechBuffer m_speech;
    std::vector<float> m_bandWindow;
    std::vector<double> m_target;
    std::vector<double> m_bands;
    double m_quietFor = 0;
    double m_currentLevel = kInitialLevel;
    qint64 m_voicedBuffers = 0;
    bool m_speechHeard = false;
    quint64 m_session = 0; // counts starts
    bool m_capturing = false; // from a start to its stop
    std::optional<QString> m_inputFailure;
    InputLoss m_inputLoss = InputLoss::none;
    bool m_watchesStream = false; // the input's stream is watched (not fed)
    qint64 m_fileFrames = 0; // what the file's stream had delivered at the last look
    double m_lastBufferAt = 0; // monotonic: the watched stream's last delivery, or its start

    // GUI thread: the watch over a stream that stops delivering.
    bool m_quietCheckInFlight = false;
    double m_lastQuietCheckAt = -1e300;

    // Touched only on the capture queue, or while it is idle (start, stop).
    std::unique_ptr<SpeechConverter> m_converter;
    std::unique_ptr<AudioFileReader> m_feedReader;
    std::unique_ptr<AudioFileEncoding> m_feedRecording; // the session's file, from what is fed
    double m_feedStart = 0;
    double m_fedSeconds = 0;
    std::optional<double> m_lastSpectrumAt;

    std::unique_ptr<AudioFileRecording> m_recording;
    std::optional<QString> m_recordingFailure;
    std::unique_ptr<FeedTimer> m_feedTimer;
    std::shared_ptr<TapSink> m_tapSink;
    bool m_tapInstalled = false;
    bool m_usingEngine = false;
    std::function<void()> m_onInputFailure;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true); // for reports posted to the GUI thread

    std::mutex m_runMutex; // one start or stop at a time, on whichever thread
    SerialQueue m_captureQueue; // last: it drains before the fields above go
};

} // namespace tolvane
