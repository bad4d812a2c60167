#pragma once

#include "app/Permissions.h"
#include "input/FocusedEditableProbe.h"
#include "input/HotkeyActivationMachine.h"
#include "input/SessionKeyMonitor.h"
#include "session/views/ChromeHost.h"
#include "session/views/IslandChromeMotion.h"
#include "session/views/OverlayController.h"
#include "session/views/WaveformDisplay.h"
#include "session/SessionAudio.h"
#include "session/SessionFiles.h"
#include "session/SessionMarkupPort.h"
#include "session/SessionPhase.h"
#include "speech/SpeechModelChoice.h"
#include "speech/Transcribing.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QSizeF>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

namespace tolvane {

class AppSettings;
class HotkeyCenter;
enum class PasteChord;
class PasteFollowUp;
class SessionMarkup;

// Quiet time after speech, counted in 0.1 s clock ticks.
struct SilenceWatch {
    double accumulated = 0;
    friend bool operator==(const SilenceWatch&, const SilenceWatch&) = default;
};

// Two soft bumps travelling round a row of bars: the processing island's animation.
std::vector<double> processingBarLevels(int count, double t);
// The text with its first letter (grapheme) upper-cased; a text without letters is unchanged.
QString capitalizeFirstLetter(const QString& text);

// The one state machine of dictation sessions: start, stop and its transcription, delivery of the
// result, cancel, the session clock and timers, and the island. Lives on the GUI thread; views
// observe its properties.
class SessionController : public QObject, public SessionKeyMonitorClient {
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
        // A modal warning; the default is a message box.
        std::function<void(const QString& title, const QString& message)> alert;
        // Shows the folder selected in the file manager.
        std::function<void(const QString& path)> reveal;
    };

    SessionController(AppSettings& settings, Parts parts, QObject* parent = nullptr);
    ~SessionController() override;

    // The process's controller once start-up has installed it.
    static SessionController& shared();
    static void installShared(SessionController* controller);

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
    // Quitting: the recording stops and its folder stays; live and final passes are asked to stop.
    void abandonForTermination();
    QCoro::Task<bool> startFromPanel();
    bool hasLastSessionPayload() const;
    void copyLastSession();
    void revealLastSession();
    QCoro::Task<> preloadModel();

    // The phase change that also drives the overlay and the island.
    void setPhase(const SessionPhase& phase);
    void stopTimers();

    // Island.
    void applyIslandStyle();
    void showProcessingChrome(const SessionPhase& previous);
    void teardownIslandChrome();
    void islandDidHide();
    QSizeF islandSize() const;
    void islandStyleChanged();

    // Timer bodies, public so that a test can tick them.
    void sessionTick();
    void levelsTick();
    void processingTick();
    void startProcessingAnimation();

    // Delivery.
    void copyResultToClipboard();
    void pasteResult();
    void performPaste(bool pressReturn, PasteChord chord);

    // The stage callback of the final pass: applied only while this stop's processing runs.
    void applyTranscriptionStage(const TranscriptionStage& stage, quint64 stopGeneration);

    // Session state a test or a view may read.
    bool isStarting() const { return m_isStarting; }
    bool skipNextPaste() const { return m_skipNextPaste; }
    const std::optional<QString>& directory() const { return m_directory; }
    const QString& pasteText() const { return m_pasteText; }
    const SilenceWatch& silenceWatch() const { return m_silenceWatch; }
    bool stopQueued() const { return m_stopQueued; }
    bool keepTranscribing() const { return m_keepTranscribing; }
    bool isTimerRunning() const { return m_timer.isActive(); }
    bool isMotionTimerRunning() const { return m_motionTimer.isActive(); }
    double clockSpan() const { return m_clockSpan; }
    IslandChromeMotion& islandChrome() { return *m_parts.islandChrome; }
    // The markup state the toolbar observes and drives (tool, ink, undo, redo, the capture
    // button); none when the controller was given markup of another kind.
    SessionMarkup* markup() const;
    SessionKeyMonitor& monitor() { return m_monitor; }

    // The tap's side (SessionKeyMonitorClient): pointer and keys go to the markup.
    void holdChanged(SessionKeys::Hold hold) override { m_parts.markup->holdChanged(hold); }
    void pointerMoved(quint32 display, QPointF point) override { m_parts.markup->pointerMoved(display, point); }
    void beginSelection(quint32 display, QPointF start, QPointF current) override
    {
        m_parts.markup->beginSelection(display, start, current);
    }
    void updateSelection(quint32 display, QPointF start, QPointF current) override
    {
        m_parts.markup->updateSelection(display, start, current);
    }
    void finishSelection(quint32 display, QPointF start, QPointF end) override
    {
        m_parts.markup->finishSelection(display, start, end);
    }
    void beginStroke(quint32 display, QPointF point) override { m_parts.markup->beginStroke(display, point); }
    void extendStroke(quint32 display, QPointF point) override { m_parts.markup->extendStroke(display, point); }
    void finishStroke(quint32 display, QPointF point) override { m_parts.markup->finishStroke(display, point); }
    void releaseMarkup() override { m_parts.markup->releaseMarkup(); }
    void handleMarkupKey(const MarkupKey& key) override { m_parts.markup->handleMarkupKey(key); }
    void commitTextEdit() override { m_parts.markup->commitTextEdit(); }
    void clearSelection() override { m_parts.markup->clearSelection(); }
    int markupKeyMode() const override { return m_parts.markup->markupKeyMode(); }
    MarkupMode markupMode() const override { return m_parts.markup->markupMode(); }
    AnnotationTool tool() const override { return m_parts.markup->tool(); }
    bool isRecording() const override { return m_phase.is(SessionPhase::Kind::recording); }
    SessionModifier screenshotKey() const override;
    std::optional<SessionModifier> annotateKey() const override;
    std::uint64_t hotKeyHeldFlags() const override;
    QList<QRectF> visibleChromeFrames() const override { return m_parts.chrome->visibleChromeFrames(); }
    QString pasteboardString() const override;

    static inline const QString pasteHint = QStringLiteral("Ready to paste: press ⌃⌥V or ⌃V in any text field");

Q_SIGNALS:
    void phaseChanged();
    void elapsedChanged();
    void captureCountChanged();
    void transcriptionErrorChanged();
    void lastErrorChanged();
    void lastSessionURLChanged();
    void pasteReadyHintChanged();

private:
    struct Outcome;

    void setLastError(std::optional<QString> value);
    void setTranscriptionError(std::optional<QString> value);
    void setPasteReadyHint(std::optional<QString> value);
    void setLastSessionURL(std::optional<QString> value);
    void setElapsed(double value);
    void assignPhase(const SessionPhase& phase);
    void returnedToIdle();
    void haltSession();

    void showPermissionsHint(const Permissions::Status& status);
    void startFailure(std::exception_ptr error, bool folderMade);
    void clearAwaitingPaste();
    void startElapsedTimer();
    void startLevelsTimer();
    void startLiveTranscription();
    struct LiveRun;
    QCoro::Task<> liveTranscriptionLoop(std::shared_ptr<LiveRun> run);
    static QCoro::Task<> runLivePass(std::shared_ptr<LiveRun> run, std::shared_ptr<Transcribing> engine,
        Samples samples, qint64 count, double offset);
    // No further live pass starts; the loop ends once the pass in flight has.
    void endLiveLoop();
    // The loop ends now; the pass in flight is asked to stop and nothing waits for it.
    void dropLiveLoop();
    SessionPhase chooseProcessingPhase() const;
    QCoro::Task<> finish(QDateTime ended, double duration, bool heard, QList<TimedWord> words,
        std::optional<QString> model);
    void discardEmptySession(const QString& folder);
    void noteIncompleteRecording();
    void finalCleanUp();
    double mediaNow() const;
    IslandSlots recordingSlots() const;
    bool animate() const { return !m_parts.chrome->reduceMotion(); }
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
    std::optional<QString> m_lastSessionURL;
    std::optional<QString> m_pasteReadyHint;

    QDateTime m_startedAt;
    double m_sessionStart = 0; // monotonic; elapsed, maximum length and committedAt count from it
    std::optional<QString> m_directory;
    std::optional<QString> m_audioURL;
    QString m_pasteText;
    std::optional<QString> m_sheetURL;
    QTimer m_timer;
    QTimer m_levelsTimer;
    double m_lastLevelTime = 0;
    QTimer m_motionTimer;
    std::vector<double> m_processingOrigin;
    double m_processingStartedAt = 0;
    bool m_isStarting = false;
    std::optional<quint32> m_chromeScreenID;
    double m_lastToggle = -1e300; // monotonic
    std::optional<QString> m_lastOfferedPermissions;
    bool m_keepTranscribing = false;
    std::optional<QCoro::Task<>> m_speechTask;
    std::shared_ptr<LiveRun> m_liveRun; // this session's live passes
    qint64 m_lastSpeechCount = 0;
    SilenceWatch m_silenceWatch;
    bool m_stopQueued = false;
    double m_clockSpan = 0;
    bool m_pushToTalkReleasedWhileStarting = false;
    bool m_activationWantsCancel = false;
    bool m_skipNextPaste = false;
    bool m_lastCopyWrote = false;
    quint64 m_stopGeneration = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tolvane
