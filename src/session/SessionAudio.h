#pragma once

#include "input/AudioRecorder.h"
#include "input/SessionTones.h"

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tolvane {

class AppSettings;

// The microphone side of a session as the controller uses it: the chosen input device, the
// recorder with its 16 kHz speech buffer, level and meter, and the session tones.
class SessionAudio {
public:
    virtual ~SessionAudio() = default;

    // Why the session could not record now (no microphone, an audio server that does not answer),
    // in the user's words; none when it can. Awaited without holding the GUI thread.
    virtual QCoro::Task<std::optional<QString>> missingInput() { co_return std::nullopt; }
    // The input device's switch and raise, and their restore: awaited, never holding the GUI
    // thread on the system.
    virtual QCoro::Task<> applySessionInput(const QString& uid, bool raiseVolume) = 0;
    virtual QCoro::Task<> restoreSessionInput() = 0;
    // The restore at a quit: waits at most a moment for the system, and leaves what it did not
    // answer to the next launch.
    virtual void restoreSessionInputBeforeExit() = 0;
    // Throws ExportError or another error with the system's description.
    virtual void start(const QString& audioPath) = 0;
    // Starts as start does, without holding the caller's thread meanwhile; throws as it does.
    virtual QCoro::Task<> startAsync(const QString& audioPath)
    {
        start(audioPath);
        co_return;
    }
    virtual void stop() = 0;
    // Stops as stop does, without holding the caller's thread meanwhile.
    virtual QCoro::Task<> stopAsync()
    {
        stop();
        co_return;
    }
    // Why the session's audio file lacks part of the recording: the input that went away (known
    // at once) or, after stop, the file's own failure; none when whole.
    virtual std::optional<QString> recordingFailure() const = 0;
    // How the input was lost, when it was: gone, or an audio server that stopped answering (told
    // at once mid-session, or found by the stop).
    virtual AudioRecorder::InputLoss inputLoss() const = 0;
    // Runs on the GUI thread, once per session, when the input fails or goes away mid-session.
    virtual void setInputFailureHandler(std::function<void()> handler) = 0;
    // A performance run feeds a file instead of the microphone.
    virtual bool isFed() const = 0;

    virtual AudioRecorder::SpeechSamples speechSamples() const = 0;
    virtual qint64 capturedSampleCount() const = 0;
    virtual bool speechHeard() const = 0;
    virtual double currentLevel() const = 0;
    virtual std::vector<double> levels(double elapsed) = 0;

    virtual void playTone(SessionTones::Tone tone) = 0;
};

// The sound settings a tone is played with, read when it plays.
struct ToneSettings {
    bool enabled = true;
    double volume = 0.7;
    QString theme; // raw value
};
ToneSettings toneSettings(const AppSettings& settings);

// The real one: AudioRecorder, AudioInputDevice and SessionTones with the store's sound settings.
class SystemSessionAudio final : public SessionAudio {
public:
    explicit SystemSessionAudio(std::function<ToneSettings()> settings);

    QCoro::Task<std::optional<QString>> missingInput() override;
    QCoro::Task<> applySessionInput(const QString& uid, bool raiseVolume) override;
    QCoro::Task<> restoreSessionInput() override;
    void restoreSessionInputBeforeExit() override;
    void start(const QString& audioPath) override { m_recorder.start(audioPath); }
    QCoro::Task<> startAsync(const QString& audioPath) override { return m_recorder.startAsync(audioPath); }
    void stop() override { m_recorder.stop(); }
    QCoro::Task<> stopAsync() override { return m_recorder.stopAsync(); }
    std::optional<QString> recordingFailure() const override { return m_recorder.recordingFailure(); }
    AudioRecorder::InputLoss inputLoss() const override { return m_recorder.inputLoss(); }
    void setInputFailureHandler(std::function<void()> handler) override
    {
        m_recorder.setInputFailureHandler(std::move(handler));
    }
    bool isFed() const override { return AudioRecorder::feedFile().has_value(); }
    AudioRecorder::SpeechSamples speechSamples() const override { return m_recorder.speechSamples(); }
    qint64 capturedSampleCount() const override { return m_recorder.capturedSampleCount(); }
    bool speechHeard() const override { return m_recorder.speechHeard(); }
    double currentLevel() const override { return m_recorder.currentLevel(); }
    std::vector<double> levels(double elapsed) override { return m_recorder.levels(elapsed); }
    void playTone(SessionTones::Tone tone) override;

private:
    std::function<ToneSettings()> m_toneSettings;
    AudioRecorder m_recorder;
};

} // namespace tolvane
