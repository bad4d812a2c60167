/*
 * Records the microphone to a file and taps the same input for speech samples, a level and meter
 * bands. A set feed file takes the microphone's place. The input's thread copies each buffer onto
 * m_captureQueue, where it is converted, and the results are published under m_lock for the
 * readers. m_runMutex keeps start and stop apart, and the session number lets a late report or
 * timer tick see that its session is over. While a microphone session runs, a repeating look on
 * the main thread finds a stream gone quiet, and the loss is reported if the audio server turns
 * out not to answer.
 */
#include "input/AudioRecorder.h"

#include "app/Async.h"
#include "app/ExportError.h"
#include "app/MainThread.h"
#include "app/QuitWatch.h"
#include "app/Scheduler.h"
#include "input/AudioInputDevice.h"
#include "input/LevelMeter.h"
#include "platform/AudioFileWriter.h"
#include "platform/AudioProcessing.h"
#include "platform/Clock.h"
#include "platform/Platform.h"

#include <QCoroFuture>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>

namespace tolvane {

namespace {

// Process-wide and shared by all recorders, so it has a lock of its own rather than a recorder's.
std::mutex feedFileMutex;
std::optional<QString> feedFilePath;

// Zero stands for no buffer yet; processBuffer sets the time once and it stays until
// resetFirstBufferTime, across sessions too.
std::mutex firstBufferMutex;
double firstBufferAt = 0;

// The file's stream did not start: on an audio server that stopped answering since the start's
// check, that is what the start says.
class StreamDidNotStart final : public ExportError {
public:
    StreamDidNotStart() : ExportError(QStringLiteral("The microphone didn't start recording.")) { }
    // Both overrides name this type, so a copy or rethrow through a base pointer is not sliced to
    // ExportError and streamDidNotStart can still recognise it.
    void raise() const override { throw *this; }
    StreamDidNotStart* clone() const override { return new StreamDidNotStart(*this); }
};

// An exception_ptr cannot be inspected in place, so it is rethrown and sorted by the catch that
// takes it. The pointer must not be null; startAsync returns before this when nothing failed.
bool streamDidNotStart(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const StreamDidNotStart&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

// Maps the RMS of the samples from -50..0 dB onto 0..1. An RMS of 0.1 is -20 dB and gives (-20 +
// 50) / 50 = 0.6; anything below -50 dB gives 0 and anything above 0 dB gives 1.
double speechLevel(const float* samples, size_t count)
{
    if (count == 0)
        return AudioRecorder::kInitialLevel;
    float sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += samples[i] * samples[i];
    const float rms = std::sqrt(sum / float(count));
    // The lower bound keeps log10 away from zero: pure silence comes out as -140 dB, and so as
    // level 0, instead of minus infinity.
    const double db = 20.0 * std::log10(std::max(double(rms), 1e-7));
    return db >= -50.0 ? (std::min(db, 0.0) + 50.0) / 50.0 : 0.0;
}

std::vector<float> normalizePeak(std::vector<float> samples, bool enabled)
{
    if (!enabled || samples.empty())
        return samples;
    float peak = 0;
    for (float s : samples)
        peak = std::max(peak, std::abs(s));
    if (!(peak > 0.02f && peak < 0.6f))
        return samples;
    const float gain = 0.9f / peak;
    for (float& s : samples)
        s = std::clamp(s * gain, -1.0f, 1.0f);
    return samples;
}

// What the input's thread holds of the recorder: gone once the recorder is.
struct AudioRecorder::TapSink {
    // Not owned. The tap's callback holds the sink weakly, so resetting m_tapSink cuts later
    // callbacks off from the recorder.
    AudioRecorder* recorder;
};

// Calls `tick` now and then every `interval` seconds until destroyed.
class AudioRecorder::FeedTimer {
public:
    // The thread starts inside the initialiser list and calls tick at once. tick runs with the
    // mutex released, so the destructor can ask for the stop meanwhile; it then waits for that
    // tick to return, which is why a tick must not destroy its own timer.
    FeedTimer(double interval, std::function<void()> tick)
        : m_thread([this, interval, tick = std::move(tick)] {
            auto next = std::chrono::steady_clock::now();
            const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(interval));
            std::unique_lock lock(m_mutex);
            while (!m_stopping) {
                lock.unlock();
                tick();
                lock.lock();
                // Stepping from the previous due time rather than from now keeps a slow tick from
                // shifting the later ones; overdue ticks follow without a wait.
                next += period;
                m_wake.wait_until(lock, next, [this] { return m_stopping; });
            }
        })
    {
    }
    ~FeedTimer()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    // Declared last so that the mutex, the condition and the flag exist before the thread that
    // uses them starts.
    std::thread m_thread;
};

AudioRecorder::AudioRecorder()
    : m_target(LevelMeter::idleHump(LevelMeter::kBandCount))
    , m_bands(m_target)
    , m_captureQueue(QString(kBundleIdentifier) + ".audio")
{
}

// Queued blocks hold a plain pointer to the recorder, so the queue is drained last, after the
// sources are stopped and the sink is gone, and before the members are destroyed.
AudioRecorder::~AudioRecorder()
{
    stop();
    m_tapSink.reset();
    m_captureQueue.drain();
}

std::optional<QString> AudioRecorder::feedFile()
{
    std::lock_guard lock(feedFileMutex);
    return feedFilePath;
}

// Takes effect at the next start, which reads the path once; no value means the microphone is used
// again.
void AudioRecorder::setFeedFile(std::optional<QString> path)
{
    std::lock_guard lock(feedFileMutex);
    feedFilePath = std::move(path);
}

double AudioRecorder::firstBufferTime()
{
    std::lock_guard lock(firstBufferMutex);
    return firstBufferAt;
}

void AudioRecorder::resetFirstBufferTime()
{
    std::lock_guard lock(firstBufferMutex);
    firstBufferAt = 0;
}

// Before the first start, or without a platform, there is no m_clock and the system's monotonic
// clock serves instead.
double AudioRecorder::now() const
{
    if (m_clock)
        return m_clock->monotonicSeconds();
    static const SystemClock system;
    return system.monotonicSeconds();
}

// Must run before the tap or feed starts: updateMeter uses m_lastSpectrumAt on the capture queue
// without m_lock. The first buffer's time is process-wide and is not reset here.
void AudioRecorder::resetSessionState()
{
    std::lock_guard lock(m_lock);
    m_speech.clear();
    m_bandWindow.clear();
    m_currentLevel = kInitialLevel;
    m_voicedBuffers = 0;
    m_speechHeard = false;
    m_target = LevelMeter::idleHump(LevelMeter::kBandCount);
    m_bands = m_target;
    m_quietFor = 0;
    m_lastSpectrumAt.reset();
}

// Throws if the file's stream or the feed cannot start. A tap that fails is logged and the
// recording goes on without it.
void AudioRecorder::start(const QString& audioPath)
{
    std::lock_guard run(m_runMutex);
    // Whatever an earlier run left is stopped first. stopLocked is used because m_runMutex is held
    // already.
    if (m_recording || m_tapInstalled || m_feedTimer)
        stopLocked();
    const Platform* platform = Platform::isInstalled() ? &Platform::current() : nullptr;
    m_clock = platform ? platform->clock : nullptr;
    m_input = platform ? platform->audioInput : nullptr;
    m_processing = platform ? platform->audioProcessing : nullptr;
    m_recordingFailure.reset();
    resetSessionState();
    {
        std::lock_guard lock(m_lock);
        // The new number makes reports and ticks of the session before count for nothing.
        // m_watchesStream stays false until the streams run, so the time spent starting them is
        // not taken for a quiet stream.
        ++m_session;
        m_capturing = true;
        m_inputFailure.reset();
        m_inputLoss = InputLoss::none;
        m_watchesStream = false;
    }

    // A feed has no microphone stream to lose, so m_watchesStream stays false and no stall watch
    // is started.
    if (const auto feed = feedFile()) {
        startFeed(*feed, audioPath);
        m_usingEngine = true;
        return;
    }

    startRecorder(audioPath);
    const double fileStartedAt = now();
    try {
        installSpeechTap();
        m_usingEngine = true;
    } catch (const std::exception& error) {
        // Undoes whatever part of the tap was set up. With m_usingEngine false, levels draws the
        // meter from the file's power and followFileStream watches the file's frames.
        teardownTap();
        m_usingEngine = false;
        m_log.error("Speech tap didn't start: " + QString::fromUtf8(error.what()));
    }
    // The tap's stream is watched, or without it the file's: the session's recording streams come
    // from the same server, and a loss is only called where that server does not answer.
    quint64 session = 0;
    {
        std::lock_guard lock(m_lock);
        m_watchesStream = true;
        m_fileFrames = 0;
        // The quiet time needs a starting point, or a stream that never delivers could not be
        // measured. With the tap it counts from here; without it, from when the file's stream
        // started.
        m_lastBufferAt = m_usingEngine ? now() : fileStartedAt;
        session = m_session;
    }
    std::weak_ptr<bool> alive = m_alive;
    runOnMain([this, alive, session] {
        if (!alive.expired())
            watchForStalls(session);
    });
}

// Runs the blocking start on a worker and rethrows its failure to the awaiting caller. The worker
// uses this recorder directly, so the recorder has to live until start returns.
QCoro::Task<> AudioRecorder::startAsync(QString audioPath)
{
    // A quit meanwhile ends the streams' waits on the audio server: the exit waits for the worker.
    watchForTheQuit();
    // The error crosses back whole: a plain exception would reach here as Qt's generic one.
    QFuture<std::exception_ptr> starting = runInBackground([this, audioPath]() -> std::exception_ptr {
        try {
            start(audioPath);
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    });
    std::exception_ptr failure = co_await starting;
    if (!failure)
        co_return;
    // A stream left unstarted by a server that does not answer is that server's failure, not the
    // microphone's; a device that refused keeps its own sentence.
    if (streamDidNotStart(failure) && !applicationQuitting()) {
        QCoro::Task<std::optional<QString>> asking = AudioInputDevice::missingInput();
        const std::optional<QString> missing = co_await std::move(asking);
        if (missing == AudioInputDevice::serverNotAnsweringSentence)
            failure = std::make_exception_ptr(ExportError(*missing));
    }
    std::rethrow_exception(failure);
}

// A stream that stops delivering is asked about once it has been quiet for a second: a
// microphone, even in a quiet room, delivers every few milliseconds.
void AudioRecorder::watchForStalls(quint64 session)
{
    // Arms a single look; stallTick arms the next, so the chain ends when stallTick returns early
    // or the recorder is gone.
    std::weak_ptr<bool> alive = m_alive;
    Scheduler::main().after(0.25, [this, alive, session] {
        if (!alive.expired())
            stallTick(session);
    });
}

// Without the tap the file's stream is the one watched: its count of delivered frames moves
// while it delivers, read here on the GUI thread.
void AudioRecorder::followFileStream()
{
    // A start or stop under way owns the recording: this look is skipped.
    std::unique_lock run(m_runMutex, std::try_to_lock);
    // With the tap running, the tap's buffers are the ones watched.
    if (!run.owns_lock() || !m_recording || m_usingEngine)
        return;
    // Frames that have not moved leave m_lastBufferAt as it was, and so let the quiet time grow.
    const qint64 frames = m_recording->deliveredFrames();
    const double time = now();
    std::lock_guard lock(m_lock);
    if (frames != m_fileFrames) {
        m_fileFrames = frames;
        m_lastBufferAt = time;
    }
}

// Returning before the last line ends the watch: after a stop, in a newer session or once a
// failure is known. With a limit of one second, a last buffer at 10.0 leads to a question at about
// 11.0; if the answer comes at 11.2 and the stream is still quiet, the next question waits until
// 12.2.
void AudioRecorder::stallTick(quint64 session)
{
    followFileStream();
    double quietSince = 0;
    {
        std::lock_guard lock(m_lock);
        if (!m_capturing || session != m_session || m_inputFailure || !m_watchesStream)
            return;
        quietSince = m_lastBufferAt;
    }
    const double time = now();
    if (!m_quietCheckInFlight && time - quietSince >= kQuietStreamSeconds && time - m_lastQuietCheckAt >= kQuietStreamSeconds) {
        m_quietCheckInFlight = true;
        askAboutQuietStream(session, quietSince);
    }
    watchForStalls(session);
}

// Calls the stream lost only when the server does not answer; with any other answer the recording
// goes on and stallTick may ask again later. The recorder may be destroyed during the wait, so no
// member is touched before the check of `alive`.
QCoro::Task<> AudioRecorder::askAboutQuietStream(quint64 session, double quietSince)
{
    std::weak_ptr<bool> alive = m_alive;
    QCoro::Task<std::optional<QString>> asking = AudioInputDevice::missingInput();
    const std::optional<QString> missing = co_await std::move(asking);
    if (alive.expired())
        co_return;
    m_quietCheckInFlight = false;
    m_lastQuietCheckAt = now();
    if (missing != AudioInputDevice::serverNotAnsweringSentence)
        co_return;
    // The wait may have been long. The file's frames are looked at again, and a buffer newer than
    // quietSince shows that the stream is alive after all.
    followFileStream();
    {
        std::lock_guard lock(m_lock);
        if (m_lastBufferAt > quietSince)
            co_return; // it delivered meanwhile
    }
    inputFailed(session, InputLoss::serverSilent, QStringLiteral("the audio server stopped answering"));
}

// m_recording is set only once the stream runs, so a failed start leaves none behind. A missing
// writer throws a plain ExportError, not StreamDidNotStart: startAsync then does not ask about the
// audio server, which has no part in it.
void AudioRecorder::startRecorder(const QString& path)
{
    const Platform* platform = Platform::isInstalled() ? &Platform::current() : nullptr;
    auto writer = platform ? platform->audioFileWriter : nullptr;
    if (!writer)
        throw ExportError("The microphone didn't start recording.");
    auto recording = writer->create(path, AudioFileSettings {});
    if (!recording || !recording->record(inputFailureReporter()))
        throw StreamDidNotStart();
    m_recording = std::move(recording);
}

void AudioRecorder::installSpeechTap()
{
    if (!m_input)
        throw ExportError("The microphone format is not ready.");
    const AudioFormat format = m_input->inputFormat();
    if (!format.isValid())
        throw ExportError("The microphone format is not ready.");
    auto converter = m_processing ? m_processing->makeSpeechConverter(format) : nullptr;
    if (!converter)
        throw ExportError("Couldn't prepare speech audio.");
    m_converter = std::move(converter);

    m_tapSink = std::make_shared<TapSink>(TapSink { this });
    std::weak_ptr<TapSink> weakSink = m_tapSink;
    // Set before the input starts: if start throws, teardownTap still stops the input.
    m_tapInstalled = true;
    // The input's thread only copies and enqueues.
    m_input->start(kTapFrames, [weakSink](const AudioFormat& format, const char* data, qsizetype bytes) {
        const auto sink = weakSink.lock();
        if (!sink || bytes <= 0)
            return;
        // The byte array makes its own copy, so the buffer can wait in the queue after the
        // callback has returned.
        AudioBuffer copy { format, QByteArray(data, bytes) };
        if (copy.frames() == 0)
            return;
        AudioRecorder* recorder = sink->recorder;
        // The block holds the recorder by plain pointer; teardownTap and the destructor wait for
        // the queue before anything the block needs goes away.
        recorder->m_captureQueue.async([recorder, copy = std::move(copy)] { recorder->processBuffer(copy); });
    }, inputFailureReporter());
}

// Binds the report to the session current now, so it has to be made after start has raised
// m_session. The reporter may be called on another thread: it moves to the main one and checks
// there that the recorder still exists.
AudioInput::FailureHandler AudioRecorder::inputFailureReporter()
{
    quint64 session = 0;
    {
        std::lock_guard lock(m_lock);
        session = m_session;
    }
    std::weak_ptr<bool> alive = m_alive;
    return [this, alive, session](const QString& reason) {
        runOnMain([this, alive, session, reason] {
            if (!alive.expired())
                inputFailed(session, InputLoss::wentAway, reason);
        });
    };
}

// Keeps the first loss of a running session and lets the meter sink to its idle shape. It does not
// stop the recording; that is left to whoever handles the failure.
void AudioRecorder::inputFailed(quint64 session, InputLoss loss, const QString& reason)
{
    {
        std::lock_guard lock(m_lock);
        // A report that arrives after its session stopped, or a second one (the file's stream and
        // the tap's share the source), changes nothing.
        if (!m_capturing || session != m_session || m_inputFailure)
            return;
        m_inputFailure = loss == InputLoss::serverSilent
            ? QStringLiteral("The audio server stopped answering while recording.")
            : QStringLiteral("The microphone went away while recording (%1).").arg(reason);
        m_inputLoss = loss;
        m_currentLevel = 0;
        m_target = LevelMeter::idleHump(LevelMeter::kBandCount);
    }
    m_log.error(QStringLiteral("Input failed: ") + reason);
    // Called with m_lock released, so the handler can ask recordingFailure or inputLoss, which
    // take it. The copy stays whole even if the handler is replaced during the call.
    const auto handler = m_onInputFailure;
    if (handler)
        handler();
}

// A lost input comes before a failure of the file.
std::optional<QString> AudioRecorder::recordingFailure() const
{
    {
        std::lock_guard lock(m_lock);
        if (m_inputFailure)
            return m_inputFailure;
    }
    return m_recordingFailure;
}

AudioRecorder::InputLoss AudioRecorder::inputLoss() const
{
    std::lock_guard lock(m_lock);
    return m_inputLoss;
}

// Everything that can throw comes before the members are set, so a refused feed file leaves no
// reader or timer behind. The timer only posts to the capture queue, so reading and converting
// stay on the queue that the tap uses as well.
void AudioRecorder::startFeed(const QString& path, const QString& audioPath)
{
    if (!m_processing)
        throw ExportError("Couldn't prepare the feed file.");
    auto reader = m_processing->openAudioFile(path);
    auto converter = reader ? m_processing->makeSpeechConverter(reader->format()) : nullptr;
    if (!converter)
        throw ExportError("Couldn't prepare the feed file.");
    // The time one buffer lasts: 1024 frames at 48000 a second, for example, would make about 21
    // ms.
    const double interval = kTapFrames / reader->format().sampleRate;
    m_feedReader = std::move(reader);
    m_converter = std::move(converter);
    startFeedRecording(audioPath); // before the first tick can write to it
    m_feedStart = now();
    m_fedSeconds = 0;
    m_feedTimer = std::make_unique<FeedTimer>(interval, [this] { m_captureQueue.async([this] { feedTick(); }); });
}

void AudioRecorder::startFeedRecording(const QString& path)
{
    // What is fed is the session's audio: its file holds it as a recording would, so an engine
    // that reads the file (the HTTP one) hears it too.
    const Platform* platform = Platform::isInstalled() ? &Platform::current() : nullptr;
    auto writer = platform ? platform->audioFileWriter : nullptr;
    // A file that cannot be written is noted for recordingFailure and not thrown: the fed speech
    // is still processed without it.
    try {
        m_feedRecording = writer ? writer->encode(path, AudioFileSettings {}) : nullptr;
    } catch (const std::exception& error) {
        m_recordingFailure = QString::fromUtf8(error.what());
    }
    if (!m_feedRecording && !m_recordingFailure)
        m_recordingFailure = QStringLiteral("The fed audio cannot be written to a file here.");
}

void AudioRecorder::feedTick()
{
    if (!m_feedReader)
        return;
    const AudioFormat format = m_feedReader->format();
    const double interval = kTapFrames / format.sampleRate;
    const double elapsed = now() - m_feedStart;
    // Catches up with the clock instead of sending one buffer per tick. With buffers of 0.02 s and
    // 0.05 s elapsed, those due at 0, 0.02 and 0.04 are sent and m_fedSeconds ends at 0.06, so a
    // late tick loses no audio.
    while (m_fedSeconds <= elapsed) {
        AudioBuffer buffer { format, {} };
        if (!m_feedReader->atEnd())
            buffer = m_feedReader->read(kTapFrames);
        buffer.format = format;
        const qsizetype full = qsizetype(kTapFrames) * format.bytesPerFrame();
        // Also pads a short last read to full length. After the end whole silent buffers follow
        // until the stop, as from a microphone in a quiet room.
        if (buffer.data.size() < full)
            buffer.data.append(QByteArray(full - buffer.data.size(), '\0')); // silence after the end
        processBuffer(buffer);
        if (m_feedRecording)
            m_feedRecording->write(buffer);
        m_fedSeconds += interval;
    }
}

// The order matters: first the timer and the input stop producing, then the empty sync waits for
// blocks already queued, and only then go the converter and the reader those blocks use. m_lock
// must not be held here, since processBuffer takes it.
void AudioRecorder::teardownTap()
{
    m_feedTimer.reset();
    bool engineInUse = false;
    if (m_tapInstalled) {
        m_tapInstalled = false;
        engineInUse = true;
    } else {
        engineInUse = m_input && m_input->isRunning();
    }
    if (engineInUse && m_input)
        m_input->stop();
    m_captureQueue.sync([] { });
    m_converter.reset();
    m_feedReader.reset();
    m_tapSink.reset();
}

void AudioRecorder::stop()
{
    std::lock_guard run(m_runMutex);
    stopLocked();
}

// The caller holds m_runMutex. A second call finds nothing left to stop and keeps the failures
// noted by the first.
void AudioRecorder::stopLocked()
{
    {
        std::lock_guard lock(m_lock);
        // Cleared first, so that a failure reported while the streams are being closed is not
        // taken for a loss during the session.
        m_capturing = false;
    }
    teardownTap();
    if (m_recording) {
        m_recording->stop();
        // Asked after the stop, so that an error in closing the file counts too, and before the
        // recording is released.
        m_recordingFailure = m_recording->failure();
        m_recording.reset();
    }
    if (m_feedRecording) {
        m_feedRecording->finish();
        m_recordingFailure = m_feedRecording->failure();
        m_feedRecording.reset();
    }
    m_usingEngine = false;
}

QCoro::Task<> AudioRecorder::stopAsync()
{
    // Judged at the stop: the last frames it hands on come from what the stream held already.
    followFileStream();
    bool quiet = false;
    {
        std::lock_guard lock(m_lock);
        // Decided before the stop, because the last buffers processed during it would renew
        // m_lastBufferAt and hide the silence.
        quiet = m_capturing && m_watchesStream && !m_inputFailure && now() - m_lastBufferAt >= kQuietStreamSeconds;
        m_capturing = false; // the stop has begun: a loss found now is the stop's to tell
    }
    std::weak_ptr<bool> alive = m_alive;
    QFuture<void> stopping = runInBackground([this] { stop(); });
    co_await stopping;
    if (!quiet || alive.expired())
        co_return;
    QCoro::Task<std::optional<QString>> asking = AudioInputDevice::missingInput();
    const std::optional<QString> missing = co_await std::move(asking);
    if (alive.expired() || missing != AudioInputDevice::serverNotAnsweringSentence)
        co_return;
    {
        std::lock_guard lock(m_lock);
        if (m_inputFailure)
            co_return;
        // Set directly because inputFailed ignores reports once m_capturing is false. The failure
        // handler is not called; the caller finds the loss through recordingFailure after the
        // await.
        m_inputFailure = QStringLiteral("The audio server stopped answering while recording.");
        m_inputLoss = InputLoss::serverSilent;
    }
    m_log.error(QStringLiteral("Input failed: the audio server stopped answering"));
}

// Runs on the capture queue for tap and feed alike. Converting happens outside m_lock so that
// readers do not wait for it. A buffer that converts to no samples changes nothing, not even the
// time of the last delivery.
void AudioRecorder::processBuffer(const AudioBuffer& buffer)
{
    if (!m_converter)
        return;
    const std::vector<float> samples = m_converter->convert(buffer);
    if (samples.empty())
        return;
    const double level = speechLevel(samples.data(), samples.size());
    {
        std::lock_guard lock(firstBufferMutex);
        if (firstBufferAt == 0)
            firstBufferAt = now();
    }
    std::vector<float> window;
    const double arrived = now();
    {
        std::lock_guard lock(m_lock);
        m_lastBufferAt = arrived;
        m_speech.append(samples.data(), samples.size());
        m_speech.trim(kSampleCap, kTrimSlack);
        m_bandWindow.insert(m_bandWindow.end(), samples.begin(), samples.end());
        // The window may grow to three times kFftSize before it is cut back to the newest kFftSize
        // samples, so most buffers are appended without moving the rest.
        if (m_bandWindow.size() > 3 * size_t(LevelMeter::kFftSize))
            m_bandWindow.erase(m_bandWindow.begin(), m_bandWindow.end() - LevelMeter::kFftSize);
        // The last frames of a failed input, handed on at the stop, do not bring the level back.
        m_currentLevel = m_inputFailure ? 0.0 : level;
        speechHeardStep(level);
        // A copy, so that the spectrum can be computed after the lock is released.
        window = m_bandWindow;
    }
    updateMeter(window);
}

void AudioRecorder::updateMeter(const std::vector<float>& window)
{
    const bool silent = LevelMeter::spectrumIsSilent(window);
    const auto heights = silent ? LevelMeter::idleHump(LevelMeter::kBandCount)
                                : LevelMeter::bandLevels(window, LevelMeter::kBandCount, m_processing.get());
    const double time = now();
    // The time since the last spectrum drives the easing. The first one assumes 1/48 s, and a
    // pause of 0.5 s counts as 0.08 s, so the meter does not jump after a gap.
    const double step = m_lastSpectrumAt ? std::clamp(time - *m_lastSpectrumAt, 0.0, 0.08) : 1.0 / 48.0;
    m_lastSpectrumAt = time;
    std::lock_guard lock(m_lock);
    m_target = LevelMeter::easeTarget(m_target, heights, silent, m_quietFor, step);
}

// Needs m_lock held. Loud steps count up and quiet ones down, and a count of two settles it until
// the next session: loud, quiet, loud gives 1, 0, 1 and is not yet speech, while another loud step
// makes it so.
void AudioRecorder::speechHeardStep(double level)
{
    if (m_speechHeard)
        return;
    if (level >= kSpeechThreshold) {
        if (++m_voicedBuffers >= 2)
            m_speechHeard = true;
    } else if (m_voicedBuffers > 0) {
        --m_voicedBuffers;
    }
}

// Moves the bands toward their target by the seconds elapsed since the last call and returns them.
// Without the tap there is no spectrum, so the target is a tent shape scaled by the file's average
// power: -25 dB gives level 0.5. In that case speechHeardStep advances once per call here rather
// than once per buffer.
std::vector<double> AudioRecorder::levels(double elapsed)
{
    std::optional<std::vector<double>> goals;
    if (!m_usingEngine && m_recording) {
        const double power = m_recording->averagePower();
        double level = power >= -50.0 ? (std::min(power, 0.0) + 50.0) / 50.0 : 0.0;
        {
            std::lock_guard lock(m_lock);
            if (m_inputFailure)
                level = 0; // the meter would repeat the last power it read
        }
        std::vector<double> tent(LevelMeter::kBandCount);
        for (int i = 0; i < LevelMeter::kBandCount; ++i) {
            // Highest in the middle and lower toward the edges: band 0 gets 1 - 1.15 * 0.5 =
            // 0.425, band 31 about 0.99.
            const double shape = std::max(0.25, 1.0 - 1.15 * std::abs(i / 63.0 - 0.5));
            tent[i] = std::clamp(shape * 0.9 * level + LevelMeter::kFloor, LevelMeter::kFloor, 1.0);
        }
        goals = std::move(tent);
        std::lock_guard lock(m_lock);
        m_currentLevel = level;
        speechHeardStep(level);
    }
    const bool valid = elapsed >= 0 && !std::isnan(elapsed);
    // The share of the way to go, independent of how often this is called. After 0.062 s a rising
    // band has covered about 63 % and a falling one about 21 %. A negative or NaN elapsed time
    // gives 0, so the bands stay put.
    const double rise = valid ? 1.0 - std::exp(-elapsed / 0.062) : 0.0;
    const double fall = valid ? 1.0 - std::exp(-elapsed / 0.26) : 0.0;
    std::lock_guard lock(m_lock);
    if (goals)
        m_target = std::move(*goals);
    m_bands = LevelMeter::easeBands(int(std::max(m_bands.size(), m_target.size())), m_bands, m_target, rise, fall);
    return m_bands;
}

double AudioRecorder::currentLevel() const
{
    std::lock_guard lock(m_lock);
    return m_currentLevel;
}

bool AudioRecorder::speechHeard() const
{
    std::lock_guard lock(m_lock);
    return m_speechHeard;
}

// Counts what the trim has dropped as well, so the total does not shrink: 1000 dropped and 5000
// held make 6000.
qint64 AudioRecorder::capturedSampleCount() const
{
    std::lock_guard lock(m_lock);
    return m_speech.dropped() + qint64(m_speech.size());
}

AudioRecorder::SpeechSamples AudioRecorder::speechSamples() const
{
    std::lock_guard lock(m_lock);
    return m_speech.samples();
}

} // namespace tolvane
