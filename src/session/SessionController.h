#pragma once

#include "app/Permissions.h"
#include "input/FocusedEditableProbe.h"
#include "input/HotkeyActivationMachine.h"
#include "input/SessionKeyMonitor.h"
#include "session/views/ChromeHost.h"
#include "session/views/IslandChromeMotion.h"
#include "session/views/OverlayController.h"
#include "session/views/WaveformDisplay.h"
#include "session/LiveTranscription.h"
#include "session/SessionAudio.h"
#include "session/SessionDelivery.h"
#include "session/SessionFiles.h"
#include "session/SessionIsland.h"
#include "session/SessionMarkupPort.h"
#include "session/SessionPhase.h"
#include "speech/SpeechModelChoice.h"
#include "speech/Transcribing.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

namespace tolvane {

class AppSettings;
class HotkeyCenter;
class PasteFollowUp;
class SessionMarkup;

// Quiet time after speech, counted in 0.1 s clock ticks.
struct SilenceWatch {
    double accumulated = 0;
    friend bool operator==(const SilenceWatch&, const SilenceWatch&) = default;
};

// The one state machine of dictation sessions: start, stop and its transcription, cancel, the
// session clock and its timers, and the state views observe. The island, the delivery of the
// result and the live passes are its parts (SessionIsland, SessionDelivery, LiveTranscription);
// the event monitor hands pointer and keys to the markup directly and asks the controller only
// about the session. Lives on the GUI thread.
class SessionController : public QObject, public SessionKeyContext {
    Q_OBJECT
    Q_PROPERTY(QString statusText READ statusText NOTIFY phaseChanged)
    Q_PROPERTY(double elapsed READ elapsed NOTIFY elapsedChanged)
    Q_PROPERTY(int captureCount READ captureCount NOTIFY captureCountChanged)
    Q_PROPERTY(std::optional<QString> transcriptionError READ transcriptionError NOTIFY transcriptionErrorChanged)
    Q_PROPERTY(std::optional<QString> lastError READ lastError NOTIFY lastErrorChanged)
    Q_PROPERTY(std::optional<QString> lastSessionURL READ lastSessionURL NOTIFY lastSessionURLChanged)
    Q_PROPERTY(std::optional<QString> pasteReadyHint READ pasteReadyHint NOTIFY pasteReadyHintChanged)

public:
    // Everything the controller owns or asks besides the settings store and the platform.
    struct Parts {
        std::shared_ptr<Transcribing> transcriber;
        std::unique_ptr<SessionAudio> audio;
        std::unique_ptr<SessionFiles> files;
        std::unique_ptr<SessionMarkupPort> markup; // SessionCaptures when none
        std::unique_ptr<ChromeHost> chrome;
        std::unique_ptr<IslandChromeMotion> islandChrome;
        std::unique_ptr<OverlayController> overlay;
        std::unique_ptr<WaveformDisplay> waveform;
        std::unique_ptr<FocusedEditableProbing> focusProbe;
        LocalModelState modelState;
        HotkeyCenter* hotkeys = nullptr; // the shared centre when none
        PasteFollowUp* pasteFollowUp = nullptr; // the shared follow-up when none
        std::function<bool()> settingsWindowIsKey;
        // A modal warning; the platform's alerts when none.
        std::function<void(const QString& title, const QString& message)> alert;
        // Shows the folder selected in the file manager.
        std::function<void(const QString& path)> reveal;
    };

    SessionController(AppSettings& settings, Parts parts, QObject* parent = nullptr);
    ~SessionController() override;

    // The process's controller once start-up has installed it.
    static SessionController& shared();
    static void installShared(SessionController* controller);
    // The installed controller, or none before start-up installs one.
    static SessionController* installed();

    // Published state.
    const SessionPhase& phase() const { return m_phase; }
    double elapsed() const { return m_elapsed; }
    int captureCount() const { return m_captureCount; }
    const std::optional<QString>& transcriptionError() const { return m_transcriptionError; }
    const std::optional<QString>& lastError() const { return m_lastError; }
    const std::optional<QString>& lastSessionURL() const { return m_lastSessionURL; }
    const std::optional<QString>& pasteReadyHint() const { return m_pasteReadyHint; }

    QString statusText() const { return m_phase.statusText(); }
    QString accessibilityTitle() const;
    std::optional<QString> statusLine() const;

    // Commands.
    QCoro::Task<> start();
    QCoro::Task<> stop();
    QCoro::Task<> toggle();
    void hotkeyToggle();
    void handleActivation(const HotkeyActivationMachine::Action& action);
    void cancel();
    // The island style changed: a recording island lays out again, a busy one shows its
    // processing chrome again; an idle session does nothing.
    void islandStyleChanged();
    // Quitting: the recording stops and its folder stays; live and final passes are asked to stop.
    void abandonForTermination();
    QCoro::Task<bool> startFromPanel();
    bool hasLastSessionPayload() const;
    void copyLastSession();
    void revealLastSession();
    QCoro::Task<> preloadModel();
    // The selected local model is loaded, as the controller's engines report it.
    bool speechModelResident() const;

    // The phase change that also drives the overlay and the island.
    void setPhase(const SessionPhase& phase);
    void stopTimers();

    // Timer bodies, public so that a test can tick them.
    void sessionTick();
    void levelsTick();

    // The stage callback of the final pass: applied only while this stop's processing runs.
    void applyTranscriptionStage(const TranscriptionStage& stage, quint64 stopGeneration);

    // Session state a test or a view may read.
    bool isStarting() const { return m_isStarting; }
    bool skipNextPaste() const { return m_delivery.skipNextPaste(); }
    const std::optional<QString>& directory() const { return m_directory; }
    const QString& pasteText() const { return m_delivery.pasteText(); }
    const SilenceWatch& silenceWatch() const { return m_silenceWatch; }
    bool stopQueued() const { return m_stopQueued; }
    bool keepTranscribing() const { return m_keepTranscribing; }
    bool isTimerRunning() const { return m_timer.isActive(); }
    bool isMotionTimerRunning() const { return m_island.isAnimatingProcessing(); }
    double clockSpan() const { return m_island.clockSpan(); }
    // The island panel's size from its layout (style, captures, the slots now shown).
    QSizeF islandSize() const { return m_island.size(); }
    IslandChromeMotion& islandChrome() { return *m_parts.islandChrome; }
    // The markup state the toolbar observes and drives (tool, ink, undo, redo, the capture
    // button); none when the controller was given markup of another kind.
    SessionMarkup* markup() const;
    SessionKeyMonitor& monitor() { return m_monitor; }

    // What the event monitor asks about the session (SessionKeyContext).
    bool isRecording() const override { return m_phase.is(SessionPhase::Kind::recording); }
    SessionModifier screenshotKey() const override;
    std::optional<SessionModifier> annotateKey() const override;
    std::uint64_t hotKeyHeldFlags() const override;
    QList<QRectF> visibleChromeFrames() const override { return m_parts.chrome->visibleChromeFrames(); }
    QString pasteboardString() const override;

Q_SIGNALS:
    void phaseChanged();
    void elapsedChanged();
    void captureCountChanged();
    void transcriptionErrorChanged();
    void lastErrorChanged();
    void lastSessionURLChanged();
    void pasteReadyHintChanged();

private:
    static Parts withDefaults(Parts parts);

    void setLastError(std::optional<QString> value);
    void setTranscriptionError(std::optional<QString> value);
    void setPasteReadyHint(std::optional<QString> value);
    void setLastSessionURL(std::optional<QString> value);
    void setElapsed(double value);
    void setCaptureCount(int count);
    void assignPhase(const SessionPhase& phase);
    void returnedToIdle();
    void haltSession(bool exiting);
    void clearActivation();
    void refuseStart();

    void showPermissionsHint(const Permissions::Status& status);
    void startFailure(std::exception_ptr error, bool folderMade);
    void clearAwaitingPaste();
    void startElapsedTimer();
    void startLevelsTimer();
    SessionPhase chooseProcessingPhase() const;
    QCoro::Task<> finish(QDateTime ended, double duration, bool heard, QList<TimedWord> words,
        std::optional<QString> model, bool passFailed);
    void discardEmptySession(const QString& folder);
    void noteIncompleteRecording();
    // Copies the result; a sheet that could not be put on the clipboard is said, never left out
    // in silence.
    QCoro::Task<> copyResult();
    void inputLost();
    void alertInputLost(int triesLeft, AudioRecorder::InputLoss loss);
    // The sentence of this session's lost input, for its documents, status and alert.
    QString inputLossMessage() const;
    bool refusesKeyStart();
    void finalCleanUp();
    double mediaNow() const;
    HotkeyCenter& hotkeys() const;
    PasteFollowUp& followUp() const;
    void alert(const QString& title, const QString& message);

    AppSettings& m_settings;
    Parts m_parts;
    SessionKeyMonitor m_monitor;

    SessionPhase m_phase;
    double m_elapsed = 0;
    int m_captureCount = 0;
    std::optional<QString> m_transcriptionError;
    std::optional<QString> m_lastError;
    std::optional<QString> m_recordingFailure; // the audio file's, from the last stop
    // How this session's input was lost (the microphone went away, the audio server stopped
    // answering); none while it records whole.
    AudioRecorder::InputLoss m_inputLoss = AudioRecorder::InputLoss::none;
    bool m_lossNoticePending = false; // a lost microphone's session has ended; its alert is not yet dismissed
    std::optional<QString> m_lastSessionURL;
    std::optional<QString> m_pasteReadyHint;

    QDateTime m_startedAt;
    double m_sessionStart = 0; // monotonic; elapsed, maximum length and committedAt count from it
    std::optional<QString> m_directory;
    std::optional<QString> m_audioURL;
    QTimer m_timer;
    QTimer m_levelsTimer;
    double m_lastLevelTime = 0;
    bool m_isStarting = false;
    std::optional<quint32> m_chromeScreenID;
    double m_lastToggle = -1e300; // monotonic
    std::optional<QString> m_lastOfferedPermissions;
    bool m_keepTranscribing = false;
    SilenceWatch m_silenceWatch;
    bool m_stopQueued = false;
    bool m_pushToTalkReleasedWhileStarting = false;
    bool m_activationWantsCancel = false;
    quint64 m_stopGeneration = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    SessionIsland m_island;
    SessionDelivery m_delivery;
    LiveTranscription m_live;
};

} // namespace tolvane
