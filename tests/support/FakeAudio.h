#pragma once

#include "platform/AudioFileWriter.h"
#include "platform/AudioInput.h"
#include "platform/AudioOutput.h"
#include "platform/InputDevices.h"
#include "platform/Platform.h"

#include <QFuture>
#include <QStringList>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tolvane::test {

// A microphone the test plays: push() hands a buffer to the handler as the input's thread would.
class FakeAudioInput final : public AudioInput {
public:
    AudioFormat format { 48000, 1, AudioFormat::SampleType::Float32 };
    std::optional<std::string> startError; // start throws this
    int starts = 0;
    int stops = 0;

    AudioFormat inputFormat() override { return format; }
    void start(int framesPerBuffer, BufferHandler handler, FailureHandler onFailure) override;
    void stop() override;
    bool isRunning() const override;

    int framesPerBuffer() const { return m_framesPerBuffer; }
    // Delivers the buffer when running; answers whether it was delivered.
    bool push(const AudioBuffer& buffer);
    // Float samples in `format` (interleaved when it has several channels).
    bool pushSamples(const std::vector<float>& samples);
    // The device goes away: its failure is told once, and it delivers nothing more. Answers
    // whether it was running.
    bool fail(const QString& reason);

private:
    mutable std::mutex m_mutex;
    BufferHandler m_handler;
    FailureHandler m_onFailure;
    int m_framesPerBuffer = 0;
};

// The file recorder: remembers what it was asked and plays back a set power.
class FakeAudioFileWriter final : public AudioFileWriter {
public:
    struct Log {
        QStringList created;
        int records = 0;
        int stops = 0;
        std::optional<AudioFileSettings> settings;
        QStringList encoded; // files encoded from written buffers
        qint64 encodedFrames = 0;
        int encodingsFinished = 0;
        AudioInput::FailureHandler onFailure; // the last recording's
    };
    std::optional<std::string> createError;
    bool recordAnswer = true;
    float power = -160.0f;
    // What the recordings' streams have delivered: a test moves it as a stream delivers. Each
    // reading of it is counted.
    std::atomic<qint64> deliveredFrames = 0;
    std::atomic<int> deliveryLooks = 0;
    std::optional<QString> failure; // what the recordings report once stopped
    std::shared_ptr<Log> log = std::make_shared<Log>();

    std::unique_ptr<AudioFileRecording> create(const QString& path, const AudioFileSettings& settings) override;
    std::unique_ptr<AudioFileEncoding> encode(const QString& path, const AudioFileSettings& settings) override;
};

// Devices, default and volumes in memory; records the writes and counts the list reads. A test
// plays a device plugged in or out by changing `list` and emitting changed(), and an audio server
// that stops answering with `answering`.
class FakeInputDevices final : public InputDevices {
public:
    std::vector<Device> list;
    int reads = 0;
    std::optional<QString> defaultUid;
    std::map<std::pair<QString, int>, float> volumes; // (uid, element) → volume
    // The writes the system carried out, in order.
    QStringList defaultWrites;
    std::vector<std::tuple<QString, int, float>> volumeWrites;
    // False: every question and write goes unanswered. Writes asked meanwhile are dropped, or,
    // with holdWrites, carried out by answerAgain() (as a server does with what its socket holds).
    bool answering = true;
    bool holdWrites = false;
    // While set, every answer waits for it.
    std::optional<QFuture<void>> gate;
    int questions = 0; // questions and writes asked
    int checks = 0; // checkInput() calls

    // Answers again: the writes held are carried out, then answersAgain() is told.
    void answerAgain();

    std::vector<Device> devices() override
    {
        ++reads;
        return list;
    }
    // Ready, or a server that does not answer: a microphone is not asked for.
    QCoro::Task<InputCheck> checkInput() override
    {
        ++checks;
        co_return answering ? InputCheck::ready : InputCheck::serverNotAnswering;
    }
    QFuture<Read<std::vector<Device>>> askDevices() override;
    QFuture<Read<std::optional<QString>>> askDefaultInput() override;
    QFuture<Read<std::optional<float>>> askVolume(const QString& uid, int element) override;
    QFuture<Write> setDefaultInput(const QString& uid) override;
    QFuture<Write> setVolume(const QString& uid, int element, float value) override;

private:
    template <typename T, typename Fn>
    QFuture<T> answer(Fn fn);
    Write write(std::function<void()> carryOut);

    std::vector<std::function<void()>> m_held;
};

// Sounds are recorded, never heard.
class FakeAudioOutput final : public AudioOutput {
public:
    struct Played {
        QByteArray wav;
        float volume = -1;
        bool playing = false;
        bool stopped = false;
    };
    bool refuse = false;
    std::vector<std::shared_ptr<Played>> sounds;

    std::unique_ptr<Sound> makeSound(const QByteArray& wav) override;
};

struct FakeAudio {
    std::shared_ptr<FakeAudioInput> input;
    std::shared_ptr<FakeAudioFileWriter> writer;
    std::shared_ptr<FakeInputDevices> devices;
    std::shared_ptr<FakeAudioOutput> output;
};

// Puts the four doubles into the platform, with the in-memory signal processing beside them.
FakeAudio installFakeAudio(Platform& platform);

} // namespace tolvane::test
