/*
 * Implements in-memory audio doubles that a test steers through their public fields and then
 * inspects. Microphone buffers travel from pushSamples through push to the handler that start
 * stored, on the caller's thread. Recordings, encodings and sounds note what they were asked in
 * shared records that outlive them, while device questions and writes pass through one helper that
 * can delay the answer. installFakeAudio hands the same objects to the platform and to the test.
 */
#include "support/FakeAudio.h"

#include "support/MemoryAudioProcessing.h"

#include <cstring>
#include <stdexcept>
#include <utility>

namespace tolvane::test {

void FakeAudioInput::start(int framesPerBuffer, BufferHandler handler, FailureHandler onFailure)
{
    // Counted before the error is thrown, so a refused start still shows in the count while the
    // stored handlers stay as they were.
    ++starts;
    if (startError)
        throw std::runtime_error(*startError);
    std::lock_guard lock(m_mutex);
    m_framesPerBuffer = framesPerBuffer;
    m_handler = std::move(handler);
    m_onFailure = std::move(onFailure);
}

void FakeAudioInput::stop()
{
    ++stops;
    std::lock_guard lock(m_mutex);
    m_handler = nullptr;
    m_onFailure = nullptr;
}

bool FakeAudioInput::fail(const QString& reason)
{
    // Clearing the handler makes a second fail answer false and tell nothing. The callback runs
    // with the non-recursive mutex held, so it must not call back into this input.
    std::lock_guard lock(m_mutex);
    if (!m_handler)
        return false;
    m_handler = nullptr;
    if (const auto onFailure = std::exchange(m_onFailure, nullptr))
        onFailure(reason);
    return true;
}

bool FakeAudioInput::isRunning() const
{
    std::lock_guard lock(m_mutex);
    return bool(m_handler);
}

bool FakeAudioInput::push(const AudioBuffer& buffer)
{
    // The lock is held during delivery: a stop from another thread waits for the handler to
    // return, and no buffer arrives after it.
    std::lock_guard lock(m_mutex);
    if (!m_handler)
        return false;
    m_handler(buffer.format, buffer.data.constData(), buffer.data.size());
    return true;
}

bool FakeAudioInput::pushSamples(const std::vector<float>& samples)
{
    AudioBuffer buffer { format, {} };
    switch (format.sampleType) {
    case AudioFormat::SampleType::Float32:
        buffer.data = QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * sizeof(float)));
        break;
    case AudioFormat::SampleType::Int16:
        for (float s : samples) {
            // Clamping keeps the product within 16 bits, and the cast truncates: 0.5 becomes
            // 16383, and both -1 and -3 become -32767.
            const qint16 v = qint16(std::clamp(s, -1.0f, 1.0f) * 32767.0f);
            buffer.data.append(reinterpret_cast<const char*>(&v), 2);
        }
        break;
    case AudioFormat::SampleType::Int32:
        for (float s : samples) {
            // Multiplied as double because float cannot hold 2147483647; it would round up to
            // 2147483648, and full scale would overflow the integer.
            const qint32 v = qint32(double(std::clamp(s, -1.0f, 1.0f)) * 2147483647.0);
            buffer.data.append(reinterpret_cast<const char*>(&v), 4);
        }
        break;
    }
    return push(buffer);
}

namespace {

// Reads the writer's fields at each call, so a test can change power or failure in the middle of a
// recording. It keeps a plain reference, so the writer must outlive it.
class FakeRecording final : public AudioFileRecording {
public:
    FakeRecording(FakeAudioFileWriter& writer) : m_writer(writer), m_log(writer.log) { }
    bool record(AudioInput::FailureHandler onFailure) override
    {
        ++m_log->records;
        m_log->onFailure = std::move(onFailure);
        return m_writer.recordAnswer;
    }
    void stop() override { ++m_log->stops; }
    std::optional<QString> failure() override { return m_writer.failure; }
    float averagePower() override { return m_writer.power; }
    qint64 deliveredFrames() override
    {
        ++m_writer.deliveryLooks;
        return m_writer.deliveredFrames.load();
    }

private:
    FakeAudioFileWriter& m_writer;
    std::shared_ptr<FakeAudioFileWriter::Log> m_log;
};

class FakeEncoding final : public AudioFileEncoding {
public:
    explicit FakeEncoding(std::shared_ptr<FakeAudioFileWriter::Log> log) : m_log(std::move(log)) { }
    void write(const AudioBuffer& buffer) override { m_log->encodedFrames += buffer.frames(); }
    void finish() override
    {
        // Only the first finish is counted; repeated calls change nothing.
        if (!std::exchange(m_finished, true))
            ++m_log->encodingsFinished;
    }
    std::optional<QString> failure() override { return std::nullopt; }

private:
    std::shared_ptr<FakeAudioFileWriter::Log> m_log;
    bool m_finished = false;
};

class FakeSound final : public Sound {
public:
    explicit FakeSound(std::shared_ptr<FakeAudioOutput::Played> played) : m_played(std::move(played)) { }
    void setVolume(float volume) override { m_played->volume = volume; }
    void play() override { m_played->playing = true; }
    void stop() override
    {
        // A later play leaves stopped set, so it tells that the sound was stopped at some time,
        // not that it is silent now.
        m_played->playing = false;
        m_played->stopped = true;
    }

private:
    std::shared_ptr<FakeAudioOutput::Played> m_played;
};

} // namespace

std::unique_ptr<AudioFileRecording> FakeAudioFileWriter::create(const QString& path, const AudioFileSettings& settings)
{
    if (createError)
        throw std::runtime_error(*createError);
    log->created << path;
    log->settings = settings;
    return std::make_unique<FakeRecording>(*this);
}

std::unique_ptr<AudioFileEncoding> FakeAudioFileWriter::encode(const QString& path, const AudioFileSettings& settings)
{
    if (createError)
        throw std::runtime_error(*createError);
    log->encoded << path;
    log->settings = settings;
    return std::make_unique<FakeEncoding>(log);
}

// The question is counted when asked, but fn runs only once the gate finishes, so the answer
// reflects the fields at that moment. Without a gate it runs before this returns.
template <typename T, typename Fn>
QFuture<T> FakeInputDevices::answer(Fn fn)
{
    ++questions;
    if (gate)
        return gate->then(QtFuture::Launch::Sync, [fn] { return fn(); });
    return QtFuture::makeReadyFuture(fn());
}

InputDevices::Write FakeInputDevices::write(std::function<void()> carryOut)
{
    if (answering) {
        carryOut();
        return Write::done;
    }
    // A held write also reports noAnswer, although answerAgain may still carry it out later.
    if (holdWrites)
        m_held.push_back(std::move(carryOut));
    return Write::noAnswer;
}

void FakeInputDevices::answerAgain()
{
    answering = true;
    // The list is emptied before the writes run in the order they were asked, and the signal comes
    // last, so its listeners already see the new values.
    for (const auto& carryOut : std::exchange(m_held, {}))
        carryOut();
    Q_EMIT answersAgain();
}

QFuture<InputDevices::Read<std::vector<InputDevices::Device>>> FakeInputDevices::askDevices()
{
    return answer<Read<std::vector<Device>>>([this] {
        return answering ? Read<std::vector<Device>> { true, list } : Read<std::vector<Device>> {};
    });
}

QFuture<InputDevices::Read<std::optional<QString>>> FakeInputDevices::askDefaultInput()
{
    return answer<Read<std::optional<QString>>>([this] {
        return answering ? Read<std::optional<QString>> { true, defaultUid } : Read<std::optional<QString>> {};
    });
}

QFuture<InputDevices::Read<std::optional<float>>> FakeInputDevices::askVolume(const QString& uid, int element)
{
    return answer<Read<std::optional<float>>>([this, uid, element] {
        if (!answering)
            return Read<std::optional<float>> {};
        // An unknown volume is still an answer: with only ("mic", 1) stored, asking for ("mic", 0)
        // gives true with no value, unlike the default Read of a silent server.
        const auto it = volumes.find({ uid, element });
        return Read<std::optional<float>> { true, it == volumes.end() ? std::nullopt : std::optional(it->second) };
    });
}

QFuture<InputDevices::Write> FakeInputDevices::setDefaultInput(const QString& uid)
{
    return answer<Write>([this, uid] {
        // The inner lambda copies uid because a held write can run long after the caller's string
        // is gone.
        return write([this, uid] {
            defaultWrites << uid;
            defaultUid = uid;
        });
    });
}

QFuture<InputDevices::Write> FakeInputDevices::setVolume(const QString& uid, int element, float value)
{
    return answer<Write>([this, uid, element, value] {
        return write([this, uid, element, value] {
            volumeWrites.emplace_back(uid, element, value);
            volumes[{ uid, element }] = value;
        });
    });
}

std::unique_ptr<Sound> FakeAudioOutput::makeSound(const QByteArray& wav)
{
    // A refused sound leaves no entry in sounds.
    if (refuse)
        return nullptr;
    auto played = std::make_shared<Played>();
    played->wav = wav;
    sounds.push_back(played);
    return std::make_unique<FakeSound>(played);
}

FakeAudio installFakeAudio(Platform& platform)
{
    FakeAudio fake { std::make_shared<FakeAudioInput>(), std::make_shared<FakeAudioFileWriter>(),
        std::make_shared<FakeInputDevices>(), std::make_shared<FakeAudioOutput>() };
    platform.audioInput = fake.input;
    platform.audioFileWriter = fake.writer;
    platform.inputDevices = fake.devices;
    platform.audioOutput = fake.output;
    platform.audioProcessing = std::make_shared<MemoryAudioProcessing>();
    return fake;
}

} // namespace tolvane::test
