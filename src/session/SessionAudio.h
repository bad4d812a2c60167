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
    virtual void applySessionInput(const QString& uid, bool raiseVolume) = 0;
    virtual void restoreSessionInput() = 0;
    // Throws ExportError or another error with the system's description.
    virtual void start(const QString& audioPath) = 0;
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
    void applySessionInput(const QString& uid, bool raiseVolume) override;
    void restoreSessionInput() override;
    void start(const QString& audioPath) override { m_recorder.start(audioPath); }
    void stop() override { m_recorder.stop(); }
    QCoro::Task<> stopAsync() override { return m_recorder.stopAsync(); }
    std::optional<QString> recordingFailure() const override { return m_recorder.recordingFailure(); }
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
