/*
 * Runs a recording session as a chain of phases: start checks permissions and input, makes the
 * folder and opens the recorder; stop settles the marks, ends the live pass and the recorder and
 * transcribes; finish writes the documents, then copies and pastes the result. setPhase ties the
 * overlay, the island and the hotkey reset to the phase. Start, stop and finish are coroutines on
 * a controller that may go away while they wait, so they test the m_alive token after their waits
 * before touching a member. Key presses and releases arrive through handleActivation or
 * hotkeyToggle, and a release that comes during a start is noted in flags that start reads at its
 * end. The two timers drive the clock, the silence and length limits and the waveform while the
 * phase is recording.
 */
#include "session/SessionController.h"

#include "app/AppLog.h"
#include "app/AppNotifier.h"
#include "app/AppSettings.h"
#include "app/Async.h"
#include "app/ErrorSentences.h"
#include "app/ExportError.h"
#include "app/Logger.h"
#include "app/MainThread.h"
#include "app/QuitWatch.h"
#include "app/Scheduler.h"
#include "diagnostics/PerfSuite.h"
#include "diagnostics/StopLatency.h"
#include "documents/EmptySessionPurge.h"
#include "documents/SessionLibrary.h"
#include "input/HotkeyCenter.h"
#include "input/PasteFollowUp.h"
#include "input/PushToTalk.h"
#include "platform/Alerts.h"
#include "platform/Clock.h"
#include "platform/Displays.h"
#include "platform/Pasteboard.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"
#include "session/SessionCaptures.h"
#include "session/capture/ShareableContentCache.h"
#include "speech/OpenAICompatibleTranscriber.h"
#include "speech/RoutingTranscriber.h"

#include <QCoroFuture>
#include <QDir>
#include <cmath>

namespace tolvane {

namespace {

// Not owned: installShared stores the pointer, and the destructor clears it only when it still
// names that controller, so a controller installed later is not wiped out by an older one going
// away.
SessionController* g_shared = nullptr;

constexpr double kSpeechRate = 16000.0;

// A start runs one step at a time; this keeps "the start is over" true on every path out, also
// one where the controller went away during a wait.
struct StartingGuard {
    // A reference into the controller, so it may be written only while the token beside it has not
    // expired.
    bool& flag;
    std::weak_ptr<bool> alive;
    ~StartingGuard()
    {
        if (!alive.expired())
            flag = false;
    }
};

// An empty string counts as no text, so callers need not tell it apart from a missing one.
bool hasText(const std::optional<QString>& text) { return text && !text->isEmpty(); }

// The display the chrome follows: the one under the pointer, else the primary.
std::optional<quint32> chromeDisplay()
{
    std::optional<DisplayFrame> display = displayAtCursor();
    if (!display)
        display = primaryDisplay();
    // A display with id 0 counts as none. The result is then empty, and sessionTick leaves the
    // chrome where it is.
    return display && display->id != 0 ? std::optional(display->id) : std::nullopt;
}

} // namespace

// Runs while the members are being initialised: the island, the delivery and the live loop take
// references or pointers out of the returned parts, so a missing one has to be filled in or end
// the program here. The optional parts (alert, reveal, hotkeys, pasteFollowUp) are tested where
// they are used instead.
SessionController::Parts SessionController::withDefaults(Parts parts)
{
    if (!parts.markup)
        parts.markup = std::make_unique<SessionCaptures>(nullptr);
    if (!parts.waveform || !parts.chrome || !parts.islandChrome || !parts.overlay || !parts.audio || !parts.files
        || !parts.transcriber)
        qFatal("SessionController needs all of its parts");
    return parts;
}

// m_parts has to be declared ahead of the monitor, the island, the delivery and the live loop,
// since their initialisers read it and members are built in declaration order. The parts are moved
// in, and focusProbe is moved on into the delivery, so m_parts.focusProbe must not be used
// afterwards.
SessionController::SessionController(AppSettings& settings, Parts parts, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_parts(withDefaults(std::move(parts)))
    , m_monitor(Platform::current().eventTap, m_parts.markup.get(), this)
    , m_island(settings, *m_parts.chrome, *m_parts.islandChrome, *m_parts.waveform,
          SessionIsland::Session {
              .phase = [this]() -> const SessionPhase& { return m_phase; },
              .captureCount = [this] { return m_captureCount; },
              .now = [this] { return mediaNow(); },
          })
    , m_delivery(settings, followUp(),
          SessionDelivery::Parts {
              .focusProbe = std::move(m_parts.focusProbe),
              .settingsWindowIsKey = m_parts.settingsWindowIsKey,
              .setPasteReadyHint = [this](std::optional<QString> hint) { setPasteReadyHint(std::move(hint)); },
          })
    , m_live(*m_parts.audio, m_parts.transcriber)
{
    m_startedAt = Platform::current().clock->now();

    for (QTimer* timer : { &m_timer, &m_levelsTimer })
        timer->setTimerType(Qt::PreciseTimer);
    // sessionTick adds 0.1 s of silence for each quiet tick, so this interval and that step have
    // to change together.
    m_timer.setInterval(100);
    // About 30 updates a second, which matches the 1/30 s that levelsTick assumes for its first
    // step.
    m_levelsTimer.setInterval(33);
    connect(&m_timer, &QTimer::timeout, this, &SessionController::sessionTick);
    connect(&m_levelsTimer, &QTimer::timeout, this, &SessionController::levelsTick);

    // Callbacks kept outside the controller hold this weak token and do nothing once the
    // destructor has reset m_alive.
    std::weak_ptr<bool> alive = m_alive;
    // These closures take the bare pointer without the token, as the markup belongs to m_parts and
    // ends with the controller. They read the state at each call, so one attach serves every
    // session: folder, for instance, gives whatever m_directory holds at that moment.
    m_parts.markup->attach(SessionMarkupPort::Session {
        .overlay = m_parts.overlay.get(),
        .chrome = m_parts.chrome.get(),
        .monitor = &m_monitor,
        .settings = &m_settings,
        .isRecording = [this] { return isRecording(); },
        .isIdle = [this] { return m_phase.is(SessionPhase::Kind::idle); },
        .folder = [this] { return m_directory; },
        .secondsSinceStart = [this] { return mediaNow() - m_sessionStart; },
        .playTone = [this](SessionTones::Tone tone) { m_parts.audio->playTone(tone); },
        .setLastError = [this](const QString& message) { setLastError(message); },
    });
    // The stored count is changed before the island is told, because the island reads it back
    // through its captureCount closure. An unchanged count stops here and causes no redraw.
    m_parts.markup->onCaptureCountChanged = [this, alive] {
        if (alive.expired())
            return;
        const int count = m_parts.markup->captureCount();
        if (count == m_captureCount)
            return;
        setCaptureCount(count);
        m_island.captureCountChanged();
    };

    // The token is tested inside the posted closure, not before posting, since the controller may
    // go away between the settings change and the moment the closure runs.
    m_settings.onChromeChange = [this, alive] {
        runOnMain([this, alive] {
            if (!alive.expired())
                m_island.styleChanged();
        });
    };
    m_settings.onSpeechSelectionChange = [this, alive] {
        runOnMain([this, alive]() -> void {
            if (alive.expired())
                return;
            // The engine is a parameter and not a capture: a coroutine copies its parameters into
            // its own frame, while the captures of this temporary lambda would be gone after the
            // first wait. The shared pointer in the frame also keeps the engine alive until
            // prepare is done, whatever happens to the controller.
            [](std::shared_ptr<Transcribing> engine) -> QCoro::Task<> {
                // Only a routing engine has these two to unload; it does so before prepare, so
                // that prepare works from the new selection. Another kind of engine is just
                // prepared again.
                if (auto* router = dynamic_cast<RoutingTranscriber*>(engine.get())) {
                    router->whisper->unload();
                    co_await router->parakeet->unload();
                }
                co_await engine->prepare();
            }(m_parts.transcriber);
        });
    };
    // Only the end of the wait matters here: the hint tells the user about a paste that is still
    // to come, so it goes when the wait does.
    followUp().onAwaitingPasteChange = [this, alive](bool awaiting) {
        if (!alive.expired() && !awaiting)
            setPasteReadyHint(std::nullopt);
    };
    followUp().onPasteHint = [this, alive](std::optional<QString> hint) {
        if (!alive.expired())
            setPasteReadyHint(std::move(hint));
    };
    // The handler may fire at any time. inputLost itself ignores a failure outside a recording and
    // a second one within it.
    m_parts.audio->setInputFailureHandler([this, alive] {
        if (!alive.expired())
            inputLost();
    });
}

// The token goes first, so a coroutine or callback that resumes from here on finds it expired and
// leaves the members alone.
SessionController::~SessionController()
{
    m_alive.reset();
    // A session still recording: its live loop ends now, and its pass is asked to stop.
    m_live.drop();
    if (g_shared == this)
        g_shared = nullptr;
}

// Null when the markup part is some other implementation of the port than SessionCaptures.
SessionMarkup* SessionController::markup() const
{
    auto* captures = dynamic_cast<SessionCaptures*>(m_parts.markup.get());
    return captures ? &captures->markup() : nullptr;
}

// Needs an installed controller, which is checked by an assertion only. Code that may run without
// one asks installed() and tests for null.
SessionController& SessionController::shared()
{
    Q_ASSERT(g_shared);
    return *g_shared;
}

void SessionController::installShared(SessionController* controller) { g_shared = controller; }

SessionController* SessionController::installed() { return g_shared; }

// A controller can be given its own hotkeys; without them it shares the process-wide ones, which
// setPhase also resets on the way to idle.
HotkeyCenter& SessionController::hotkeys() const
{
    return m_parts.hotkeys ? *m_parts.hotkeys : HotkeyCenter::shared();
}

PasteFollowUp& SessionController::followUp() const
{
    return m_parts.pasteFollowUp ? *m_parts.pasteFollowUp : PasteFollowUp::shared();
}

// Seconds that never run backwards. Only differences between two readings mean something; dates
// for the documents come from the wall clock instead.
double SessionController::mediaNow() const { return Platform::current().clock->monotonicSeconds(); }

// The log line is written in every case, so the message is not lost where neither an alert part
// nor platform alerts exist.
void SessionController::alert(const QString& title, const QString& message)
{
    if (m_parts.alert)
        m_parts.alert(title, message);
    else if (const auto& alerts = Platform::current().alerts)
        alerts->warning(title, message);
    logError(title + QStringLiteral(": ") + message);
}

// ---- published state --------------------------------------------------------------------------

void SessionController::setLastError(std::optional<QString> value)
{
    // The setters in this group return early on an equal value, so observers are told only about
    // real changes. The value is stored before the signal goes out, and a slot that reads it back
    // sees the new one.
    if (m_lastError == value)
        return;
    m_lastError = std::move(value);
    Q_EMIT lastErrorChanged();
}

void SessionController::setTranscriptionError(std::optional<QString> value)
{
    if (m_transcriptionError == value)
        return;
    m_transcriptionError = std::move(value);
    Q_EMIT transcriptionErrorChanged();
}

void SessionController::setPasteReadyHint(std::optional<QString> value)
{
    if (m_pasteReadyHint == value)
        return;
    m_pasteReadyHint = std::move(value);
    Q_EMIT pasteReadyHintChanged();
}

void SessionController::setLastSessionURL(std::optional<QString> value)
{
    if (m_lastSessionURL == value)
        return;
    m_lastSessionURL = std::move(value);
    Q_EMIT lastSessionURLChanged();
}

void SessionController::setElapsed(double value)
{
    if (m_elapsed == value)
        return;
    m_elapsed = value;
    Q_EMIT elapsedChanged();
}

void SessionController::setCaptureCount(int count)
{
    if (m_captureCount == count)
        return;
    m_captureCount = count;
    Q_EMIT captureCountChanged();
}

// A running phase hides the last error: it is appended only when the phase is idle, the one case
// that leaves the switch without returning.
QString SessionController::accessibilityTitle() const
{
    switch (m_phase.kind) {
    case SessionPhase::Kind::recording:
        return QStringLiteral("tolvane, recording");
    case SessionPhase::Kind::finishing:
        return QStringLiteral("tolvane, saving");
    case SessionPhase::Kind::preparingModel:
        return QStringLiteral("tolvane, preparing model");
    case SessionPhase::Kind::transcribing:
        return QStringLiteral("tolvane, transcribing");
    case SessionPhase::Kind::downloading:
        return QStringLiteral("tolvane, downloading model");
    case SessionPhase::Kind::idle:
        break;
    }
    return hasText(m_lastError) ? QStringLiteral("tolvane, ") + *m_lastError : QStringLiteral("tolvane");
}

// The first that has text wins: the phase, then the paste hint, then the last error. An error set
// during a session therefore shows once the phase text and the hint are gone.
std::optional<QString> SessionController::statusLine() const
{
    const QString status = statusText();
    if (!status.isEmpty())
        return status;
    if (hasText(m_pasteReadyHint))
        return m_pasteReadyHint;
    if (hasText(m_lastError))
        return m_lastError;
    return std::nullopt;
}

SessionModifier SessionController::screenshotKey() const { return m_settings.screenshotKey(); }
std::optional<SessionModifier> SessionController::annotateKey() const { return m_settings.annotateKey(); }
std::uint64_t SessionController::hotKeyHeldFlags() const { return hotkeys().heldModifierFlags(); }

QString SessionController::pasteboardString() const
{
    // A missing pasteboard and one that holds no string both read as empty text.
    const auto& board = Platform::current().pasteboard;
    return board ? board->string().value_or(QString()) : QString();
}

// ---- phase ------------------------------------------------------------------------------------

void SessionController::assignPhase(const SessionPhase& phase)
{
    m_phase = phase;
    Q_EMIT phaseChanged();
}

void SessionController::setPhase(const SessionPhase& phase)
{
    // Taken before the assignment, because the island is told which phase the processing came
    // from. Download progress passes through here again for each report, so going from downloading
    // 0.4 to 0.5 hands over the downloading phase as the previous one.
    const SessionPhase previous = m_phase;
    assignPhase(phase);
    if (phase.isProcessing()) {
        m_parts.overlay->setBadge(std::nullopt, std::nullopt);
        m_parts.overlay->hide();
        m_island.showProcessing(previous);
    } else if (phase.is(SessionPhase::Kind::recording)) {
        m_parts.overlay->show();
        m_island.applyStyle();
    } else {
        m_parts.overlay->setBadge(std::nullopt, std::nullopt);
        m_parts.overlay->hide();
        m_island.teardown();
        returnedToIdle();
    }
}

void SessionController::returnedToIdle()
{
    // A hands-free phase left behind by a session that ended here must not swallow the next press.
    hotkeys().reset();
}

// ---- start ------------------------------------------------------------------------------------

QCoro::Task<> SessionController::start()
{
    // The phase stays idle through all the waits of a start, so the phase alone would let a second
    // start in. m_isStarting closes that gap.
    if (m_isStarting || !m_phase.is(SessionPhase::Kind::idle))
        co_return;
    m_isStarting = true;
    std::weak_ptr<bool> alive = m_alive;
    StartingGuard guard { m_isStarting, alive };

    Permissions::Status status = Permissions::currentStatus();
    // Of the permissions only the microphone is asked for here, and the start waits for the
    // answer. The others are merely read, and a missing one ends the start below.
    if (!status.microphone)
        status.microphone = co_await Permissions::requestMicrophone();
    if (alive.expired())
        co_return;

    if (!status.accessibility || !status.microphone || !status.screen) {
        refuseStart();
        showPermissionsHint(status);
        co_return;
    }

    // Nothing to record from is no missing permission: the start fails and says why.
    QCoro::Task<std::optional<QString>> checking = m_parts.audio->missingInput();
    const std::optional<QString> missingInput = co_await std::move(checking);
    if (alive.expired())
        co_return;
    if (missingInput) {
        // No folder exists yet, so false is passed and nothing is removed.
        startFailure(std::make_exception_ptr(ExportError(*missingInput)), false);
        co_return;
    }

    // The event tap is installed before any folder is made, so a failure here leaves nothing on
    // disk to clean up.
    if (!m_monitor.start()) {
        refuseStart();
        if (Permissions::currentStatus().accessibility) {
            setLastError(QStringLiteral("Couldn't watch the pointer."));
            alert(QStringLiteral("Couldn't watch the pointer"),
                QStringLiteral("Accessibility is on, but the event tap did not install. Quit and reopen tolvane."));
        } else {
            // Accessibility was granted a moment ago and is now missing. The status is built with
            // that one permission off, so that the hint names it alone.
            showPermissionsHint(Permissions::Status { .accessibility = false, .microphone = true, .screen = true, .inputMonitoring = true });
        }
        co_return;
    }

    auto& clock = *Platform::current().clock;
    QString folder;
    bool folderMade = false;
    std::exception_ptr failure;
    try {
        folder = m_parts.files->makeSessionFolder(clock.now());
        // Set only after the folder call has returned: when that call itself throws, there is no
        // folder of this start to remove.
        folderMade = true;
        m_startedAt = clock.now();
        m_sessionStart = clock.monotonicSeconds();
    } catch (...) {
        failure = std::current_exception();
    }
    // The switch of the input and the recorder's streams wait on the audio server: awaited.
    if (!failure && !m_parts.audio->isFed()) {
        QCoro::Task<> applying = m_parts.audio->applySessionInput(m_settings.inputDeviceUID(), m_settings.raiseInputVolume());
        co_await std::move(applying);
        if (alive.expired())
            co_return;
    }
    if (!failure) {
        try {
            QCoro::Task<> recording = m_parts.audio->startAsync(QDir(folder).filePath(QStringLiteral("audio.m4a")));
            co_await std::move(recording);
        } catch (...) {
            failure = std::current_exception();
        }
        if (alive.expired())
            co_return;
    }
    if (failure) {
        // startFailure finds the folder to remove through m_directory, which until here does not
        // name the folder of this start.
        if (folderMade)
            m_directory = folder;
        startFailure(failure, folderMade);
        co_return;
    }

    m_directory = folder;
    m_audioURL = QDir(folder).filePath(QStringLiteral("audio.m4a"));

    // Everything left from the last session is cleared before the phase turns to recording, since
    // that change shows the overlay and tells the observers, who would otherwise still see old
    // counts, errors and hints.
    m_parts.markup->resetForSession();
    setCaptureCount(0);
    m_delivery.clearResult();
    setTranscriptionError(std::nullopt);
    setLastError(std::nullopt);
    m_recordingFailure.reset();
    m_inputLoss = AudioRecorder::InputLoss::none;
    setPasteReadyHint(std::nullopt);
    clearAwaitingPaste();
    m_silenceWatch = {};
    m_stopQueued = false;
    setElapsed(0);
    m_parts.waveform->update(WaveformDisplay::restingLevels());
    // A start that got this far had its permissions. If one is missing later, its settings pane is
    // opened again.
    m_lastOfferedPermissions.reset();

    // No wait follows from here to the end of start, so the timers, the live loop and the check
    // for an early release all see the session that has just begun.
    setPhase(SessionPhase::recording());
    // With the overlay on screen: the first capture then finds the content ready.
    ShareableContentCache::refreshAhead();
    startElapsedTimer();
    m_parts.transcriber->resetLive();
    m_keepTranscribing = true;
    if (!PerfSuite::liveDecodeDisabled())
        m_live.start();
    // The user asked for the server's key: a locked keyring's unlock prompt comes now, while the
    // user speaks, even when it was dismissed before.
    if (RoutingTranscriber::usesOpenAI())
        OpenAICompatibleTranscriber::readAPIKeyAhead();
    // Not awaited: the engine gets ready while the user is already speaking.
    preloadModel();
    m_parts.audio->playTone(SessionTones::start);
    logs::session.info(QStringLiteral("Session started at %1").arg(folder));

    // A key let go while the recorder was still opening found nothing to stop, so handleActivation
    // only noted it. The note is honoured here: a short press ends as a stop, or as a cancel when
    // wantsCancel was set. std::exchange clears both flags so they cannot reach the next session.
    // The stop is not awaited; a QCoro task runs at once and goes on after its handle is dropped.
    if (m_settings.hotkeyBehavior() != HotkeyBehavior::toggleOnly) {
        const bool released = std::exchange(m_pushToTalkReleasedWhileStarting, false);
        const bool wantsCancel = std::exchange(m_activationWantsCancel, false);
        if (released) {
            if (wantsCancel)
                cancel();
            else
                stop();
        }
    } else {
        m_pushToTalkReleasedWhileStarting = false;
        m_activationWantsCancel = false;
    }
}

// A start that never began leaves the phase idle, so setPhase never returns to idle: the
// activation machine is reset here, or the tap that asked for the start leaves it hands-free and
// the next tap would stop a session that never ran.
void SessionController::refuseStart()
{
    clearActivation();
    returnedToIdle();
}

void SessionController::showPermissionsHint(const Permissions::Status& status)
{
    const auto summary = Permissions::missingSummary(status);
    setLastError(summary ? std::optional(QStringLiteral("Turn on ") + *summary + QStringLiteral(", then reopen the app."))
                         : std::nullopt);
    // The pane is opened once for each distinct list of missing permissions. Pressing the key
    // again with the same ones missing refreshes the error text but does not bring the settings to
    // the front a second time.
    const QString key = summary.value_or(QString());
    if (m_lastOfferedPermissions && *m_lastOfferedPermissions == key)
        return;
    m_lastOfferedPermissions = key;
    Permissions::openFirstMissingPane(status);
}

void SessionController::startFailure(std::exception_ptr error, bool folderMade)
{
    // Unlike refuseStart, this may follow a recorder that was half open, so tap, recorder and
    // input device are all taken back. The recorder stops before the folder is removed, since its
    // audio file lies there. The closing setPhase also resets the hotkeys.
    clearActivation();
    m_monitor.stop();
    m_parts.audio->stop();
    // Not awaited: the alert follows at once, and the next start waits for the restore.
    m_parts.audio->restoreSessionInput();
    // After a saved session m_directory still names that session's folder. Only folderMade tells
    // that the path belongs to this start: without the test, a start refused for a missing
    // microphone would delete the session before it.
    if (folderMade && m_directory)
        m_parts.files->removeFolder(*m_directory);
    m_directory.reset();

    QString message;
    // Rethrown just to pick the text by type: an ExportError brings its own message, other errors
    // are described, and a blank description falls back to a fixed sentence.
    try {
        std::rethrow_exception(error);
    } catch (const ExportError& e) {
        message = e.message();
    } catch (...) {
        message = trimmedNonEmpty(errorDescription(error)).value_or(QStringLiteral("Couldn't start the session."));
    }
    setLastError(message);
    alert(QStringLiteral("Couldn't start the session"), message);
    setPhase(SessionPhase::idle());
}

void SessionController::clearAwaitingPaste()
{
    auto& follow = followUp();
    if (follow.isAwaitingPaste()) {
        // The flag is lowered before the callback is called, and the handler set in the
        // constructor then drops the hint.
        follow.setAwaitingPaste(false);
        if (follow.onAwaitingPasteChange)
            follow.onAwaitingPasteChange(false);
    }
}

QCoro::Task<> SessionController::preloadModel()
{
    // The local copy keeps the engine alive during the wait, and no member is touched afterwards,
    // so this task may outlive the controller.
    auto engine = m_parts.transcriber;
    co_await engine->prepare();
}

// ---- toggle, activation, cancel ---------------------------------------------------------------

QCoro::Task<> SessionController::toggle()
{
    // Monotonic: a wall clock set back must not block toggles.
    const double now = mediaNow();
    // Two toggles within a quarter of a second count as one. After a toggle at 10.00 s, one at
    // 10.20 s is ignored and does not move m_lastToggle, so one at 10.30 s is taken again. In the
    // processing phases a toggle has no effect beyond being noted.
    if (!(now - m_lastToggle > 0.25))
        co_return;
    m_lastToggle = now;
    if (m_phase.is(SessionPhase::Kind::idle)) {
        m_pushToTalkReleasedWhileStarting = false;
        m_activationWantsCancel = false;
        co_await start();
    } else if (m_phase.is(SessionPhase::Kind::recording)) {
        co_await stop();
    }
}

void SessionController::hotkeyToggle()
{
    // The key time is stored before the stop begins, as the latency figure counts from it. Only
    // this path and handleActivation ask refusesKeyStart; toggle itself does not, so a start asked
    // for in another way is not held back.
    if (isRecording())
        StopLatency::keyUptime = hotkeys().lastPressUptime();
    else if (m_phase.is(SessionPhase::Kind::idle) && refusesKeyStart())
        return;
    toggle();
}

void SessionController::handleActivation(const HotkeyActivationMachine::Action& action)
{
    using Kind = HotkeyActivationMachine::Action::Kind;
    switch (action.kind) {
    case Kind::startRecording:
        // Only stop and cancel presses set the key time: a stop no key made counts from nothing.
        if (m_phase.is(SessionPhase::Kind::idle) && !refusesKeyStart()) {
            // Cleared before start, not after: a release during its waits sets them anew, and
            // start reads them at its end.
            m_pushToTalkReleasedWhileStarting = false;
            m_activationWantsCancel = false;
            start();
        }
        break;
    case Kind::stopRecording:
        // A hold ends at its release: the figure starts there, not at the press before the hold.
        StopLatency::keyUptime = hotkeys().lastKeyUptime();
        if (isRecording()) {
            stop();
        } else {
            // Nothing records yet, so the release is left for a start that may be under way. If
            // none is, the note is harmless, since the next start by key, toggle or panel clears
            // it first.
            m_pushToTalkReleasedWhileStarting = true;
            m_activationWantsCancel = false;
        }
        break;
    case Kind::cancelRecording:
        StopLatency::keyUptime = hotkeys().lastPressUptime();
        if (isRecording()) {
            cancel();
        } else {
            // Both flags are needed: the first says that the key action is over, the second that
            // the session should be thrown away and not saved.
            m_pushToTalkReleasedWhileStarting = true;
            m_activationWantsCancel = true;
        }
        break;
    default:
        break;
    }
}

void SessionController::cancel()
{
    if (!isRecording())
        return;
    // The recorder is stopped before the folder is removed, because it writes there. All of this
    // happens without a wait, so a stop that sessionTick has already posted finds the phase idle
    // and returns.
    haltSession(false);
    m_parts.markup->clearSession();
    m_parts.audio->playTone(SessionTones::stopWithoutSpeech);
    if (m_directory)
        m_parts.files->removeFolder(*m_directory);
    m_directory.reset();
    m_audioURL.reset();
    setCaptureCount(0);
    m_stopQueued = false;
    setPasteReadyHint(std::nullopt);
    clearAwaitingPaste();
    setPhase(SessionPhase::idle());
}

void SessionController::abandonForTermination()
{
    // The process waits at exit for its workers: a final pass (or a live one) must not hold it.
    m_parts.transcriber->abandonPasses();
    if (!isRecording() && !m_phase.is(SessionPhase::Kind::finishing))
        return;
    // Unlike cancel, this keeps the folder and leaves the phase as it is: what was recorded so far
    // stays on disk.
    haltSession(true);
    m_parts.markup->abandonCaptures();
}

// What cancel and termination share: flags cleared, live loop ended, event tap, recorder, input
// device, timers and processing animation stopped. A quit waits for no later answer of the
// audio server: what it does not take at once is left to the next launch.
void SessionController::haltSession(bool exiting)
{
    clearActivation();
    m_keepTranscribing = false;
    m_live.drop();
    m_monitor.stop();
    m_parts.audio->stop();
    if (exiting)
        m_parts.audio->restoreSessionInputBeforeExit();
    else
        m_parts.audio->restoreSessionInput();
    stopTimers();
    m_island.stopProcessingAnimation();
}

// A push-to-talk release or cancel noted during a start, and a paste skip asked for it, no longer apply.
void SessionController::clearActivation()
{
    PushToTalk::shared().disarm();
    m_pushToTalkReleasedWhileStarting = false;
    m_activationWantsCancel = false;
    m_delivery.setSkipNextPaste(false);
}

QCoro::Task<bool> SessionController::startFromPanel()
{
    if (!m_phase.is(SessionPhase::Kind::idle) || m_isStarting)
        co_return false;
    // Set before start so it is in place however soon the session ends. A start that does not end
    // in a recording takes it back, or the paste of a later session would be skipped. The test
    // above keeps a start already under way from inheriting it.
    m_delivery.setSkipNextPaste(true);
    m_pushToTalkReleasedWhileStarting = false;
    m_activationWantsCancel = false;
    co_await start();
    const bool started = isRecording();
    if (!started)
        m_delivery.setSkipNextPaste(false);
    co_return started;
}

bool SessionController::hasLastSessionPayload() const
{
    // Something remembered for pasting is enough by itself. The delivery's result counts only
    // together with a session folder.
    const auto& follow = followUp();
    if (follow.png() || !follow.transcript().isEmpty())
        return true;
    if (!m_lastSessionURL)
        return false;
    return m_delivery.hasResult();
}

void SessionController::copyLastSession()
{
    if (!m_phase.is(SessionPhase::Kind::idle))
        return;
    // What the follow-up remembers is put back first; only when it has nothing to stage is the
    // result of the last session copied anew.
    if (followUp().stageRemembered())
        return;
    if (m_lastSessionURL)
        copyResult();
}

void SessionController::revealLastSession()
{
    if (!m_lastSessionURL)
        return;
    if (m_parts.reveal)
        m_parts.reveal(*m_lastSessionURL);
}

// ---- stop -------------------------------------------------------------------------------------

bool SessionController::speechModelResident() const
{
    return isSpeechModelResident(*Platform::current().defaults, m_parts.modelState);
}

// A first guess, made before the engine has reported anything: a remote engine and a model already
// loaded count as transcribing, a model on disk as preparing, anything else as a download at 0.
// The stage reports correct it during the pass.
SessionPhase SessionController::chooseProcessingPhase() const
{
    if (m_settings.speechEngine() == SpeechEngineKind::openAICompatible)
        return SessionPhase::transcribing();
    const UserDefaults& defaults = *Platform::current().defaults;
    if (m_parts.modelState.whisperResident && isSpeechModelResident(defaults, m_parts.modelState))
        return SessionPhase::transcribing();
    if (m_parts.modelState.whisperModelAvailable && isSelectedSpeechModelOnDisk(defaults, m_parts.modelState))
        return SessionPhase::preparingModel();
    return SessionPhase::downloading(0);
}

QCoro::Task<> SessionController::stop()
{
    // The phase leaves recording before the first wait below, so a second stop, from a key, the
    // tick or a lost input, returns here.
    if (!isRecording())
        co_return;
    std::weak_ptr<bool> alive = m_alive;
    // Numbers this stop so that its stage reports can be told from older ones: a report from stop
    // 3 that arrives during stop 4 no longer matches and is dropped.
    const quint64 stopGeneration = ++m_stopGeneration;

    StopLatency::begin();
    StopLatency::note(QStringLiteral("audio"),
        QString::number(double(m_parts.audio->capturedSampleCount()) / kSpeechRate, 'f', 1));
    PushToTalk::shared().disarm();
    m_pushToTalkReleasedWhileStarting = false;
    m_activationWantsCancel = false;
    // Read once and used to the end: it picks the tone, decides whether there is a pass at all and
    // keeps the session from being discarded as empty.
    const bool heard = m_parts.audio->speechHeard();
    m_parts.audio->playTone(heard ? SessionTones::stopAfterSpeech : SessionTones::stopWithoutSpeech);

    setPhase(SessionPhase::finishing());
    m_island.startProcessingAnimation();
    m_monitor.stop();
    stopTimers();

    // Open text, last marks, queued captures and a fallback group.
    co_await m_parts.markup->settleForStop();
    if (alive.expired())
        co_return;

    m_keepTranscribing = false;
    StopLatency::mark(QStringLiteral("captures"));
    StopLatency::note(QStringLiteral("liveInFlight"), m_live.passInFlight() ? QStringLiteral("1") : QStringLiteral("0"));
    // A pass in flight is abandoned; the loop is awaited to its end.
    auto liveFinished = m_live.finish();
    co_await liveFinished;
    if (alive.expired())
        co_return;
    StopLatency::mark(QStringLiteral("liveDrained"));

    QCoro::Task<> audioStopping = m_parts.audio->stopAsync();
    co_await std::move(audioStopping);
    if (alive.expired())
        co_return;
    // The input device is given back only after the recorder has fully stopped, so the recording
    // does not end on a changed device.
    QCoro::Task<> restoring = m_parts.audio->restoreSessionInput();
    co_await std::move(restoring);
    if (alive.expired())
        co_return;
    StopLatency::mark(QStringLiteral("audioStopped"));
    // The stop itself may have found the stream's end lost to an audio server that stopped answering.
    if (m_inputLoss == AudioRecorder::InputLoss::none)
        m_inputLoss = m_parts.audio->inputLoss();
    // Asked after the stop, so that a failure while closing the audio file is counted too.
    m_recordingFailure = m_parts.audio->recordingFailure();
    if (m_recordingFailure) {
        logError(QStringLiteral("Recording incomplete: ") + *m_recordingFailure);
        logs::session.error(QStringLiteral("Recording incomplete: ") + *m_recordingFailure);
    }

    const auto speech = m_parts.audio->speechSamples();
    std::vector<float> finalSamples;
    // Once samples were dropped, the buffer is no longer the whole recording. It is then left
    // empty, and the engine receives the audio file's path with no samples.
    if (speech.dropped == 0)
        finalSamples = normalizePeak(speech.toVector(), m_settings.normalizeSpeech());

    m_parts.overlay->hide();
    const QDateTime ended = Platform::current().clock->now();
    const double duration = mediaNow() - m_sessionStart; // the wall clock may have been set meanwhile

    // Without a folder there is nowhere to write. This path ends the session by hand, including
    // the skip flag, which would otherwise swallow the paste of the next session.
    if (!m_directory) {
        m_delivery.setSkipNextPaste(false);
        setLastError(QStringLiteral("The session folder is missing."));
        StopLatency::end(QStringLiteral("error"));
        setPhase(SessionPhase::idle());
        finalCleanUp();
        co_return;
    }

    QList<TimedWord> words;
    std::optional<QString> model;
    bool passFailed = false;
    if (heard && m_audioURL) {
        setPhase(chooseProcessingPhase());
        std::exception_ptr failure;
        try {
            auto engine = m_parts.transcriber;
            // Reports may come from another thread, hence the hop to the main one. The number of
            // this stop travels along, and the token is tested only on arrival.
            StageCallback onStage = [this, alive, stopGeneration](const TranscriptionStage& stage) {
                runOnMain([this, alive, stopGeneration, stage] {
                    if (!alive.expired())
                        applyTranscriptionStage(stage, stopGeneration);
                });
            };
            Transcription result = co_await engine->transcribe(*m_audioURL,
                Samples(finalSamples.begin(), finalSamples.end()), std::move(onStage));
            if (alive.expired())
                co_return;
            StopLatency::mark(QStringLiteral("transcribed"));
            words = std::move(result.words);
            model = std::move(result.model);
        } catch (...) {
            // Only kept here. The pass can fail after the controller has gone, so the token is
            // tested below before the error touches a member.
            failure = std::current_exception();
        }
        if (alive.expired())
            co_return;
        if (failure) {
            passFailed = true;
            const QString message = transcriptionErrorMessage(failure);
            const QString description = errorDescription(failure);
            setTranscriptionError(message);
            setLastError(message);
            logError(QStringLiteral("Transcription failed: ") + description);
            logs::session.error(QStringLiteral("Transcription failed: ") + description);
            // A failed pass does not end the stop: the session is still saved, with its audio and
            // captures, an error text and no words.
            words.clear();
            model.reset();
        }
    }
    // The documents say why the words end early, as they carry a failed pass; the paste carries
    // what was heard and no failure unless the pass failed.
    const AudioRecorder::InputLoss loss = m_inputLoss;
    // The loss was copied out of m_inputLoss because finish returns the phase to idle, after which
    // a new start may already have reset that member.
    const bool inputLost = loss != AudioRecorder::InputLoss::none;
    if (inputLost) {
        const QString lost = inputLossMessage();
        // The cause comes first: the loss sentence leads, and a failed pass is told after it,
        // parted by a space.
        setTranscriptionError(m_transcriptionError ? lost + u' ' + *m_transcriptionError : lost);
    }
    co_await finish(ended, duration, heard, std::move(words), std::move(model), passFailed);
    if (!alive.expired() && inputLost) {
        // Raised before the alert is scheduled, so a key press in the time until it has been shown
        // starts nothing.
        m_lossNoticePending = true;
        alertInputLost(10, loss);
    }
}

// The microphone went away mid-session: the session ends as a stop does, and what was heard is
// transcribed and delivered.
void SessionController::inputLost()
{
    if (!isRecording() || m_inputLoss != AudioRecorder::InputLoss::none)
        return;
    // Recorded before stop is called, since stop asks the recorder for a loss only when none is
    // known. A recorder that reports none, although its failure handler fired, counts as a
    // microphone that went away.
    m_inputLoss = m_parts.audio->inputLoss();
    if (m_inputLoss == AudioRecorder::InputLoss::none)
        m_inputLoss = AudioRecorder::InputLoss::wentAway;
    logs::session.error(m_inputLoss == AudioRecorder::InputLoss::serverSilent
            ? QStringLiteral("The audio server stopped answering: the session stops")
            : QStringLiteral("The microphone went away: the session stops"));
    stop();
}

QString SessionController::inputLossMessage() const
{
    return m_inputLoss == AudioRecorder::InputLoss::serverSilent ? audioServerStoppedMessage() : microphoneLostMessage();
}

// The alert takes the focus, so it waits until the result has gone into the field the user was
// in: the paste waits up to 0.25 s for held keys, and a delivery types for about half a second.
void SessionController::alertInputLost(int triesLeft, AudioRecorder::InputLoss loss)
{
    std::weak_ptr<bool> alive = m_alive;
    Scheduler::main().after(0.3, [this, alive, triesLeft, loss] {
        if (alive.expired())
            return;
        // Each try waits 0.3 s while a delivery is running. With 10 tries left at the first look,
        // the alert comes after 3.3 s at the latest, delivery or not.
        if (followUp().isDelivering() && triesLeft > 0) {
            alertInputLost(triesLeft - 1, loss);
            return;
        }
        if (loss == AudioRecorder::InputLoss::serverSilent)
            alert(QStringLiteral("The audio server stopped answering"), audioServerStoppedMessage());
        else
            alert(QStringLiteral("The microphone went away"), microphoneLostMessage());
        // Tested again because the controller may have gone away while the alert was up. From here
        // on a key press starts sessions as usual.
        if (!alive.expired())
            m_lossNoticePending = false;
    });
}

// The session stopped by itself; the user, unaware, presses the key to stop it. Until the alert
// that says why has been seen, that press starts nothing (on the next microphone, into the alert).
bool SessionController::refusesKeyStart()
{
    if (!m_lossNoticePending)
        return false;
    logs::session.info(QStringLiteral("A session key press while the lost microphone is told starts nothing"));
    refuseStart();
    return true;
}

void SessionController::applyTranscriptionStage(const TranscriptionStage& stage, quint64 stopGeneration)
{
    // A report that outlives its stop (or arrives once the session is back to idle) changes nothing.
    if (stopGeneration != m_stopGeneration || !m_phase.isProcessing() || m_phase.is(SessionPhase::Kind::finishing))
        return;
    switch (stage.kind) {
    case TranscriptionStage::Kind::downloading:
        setPhase(SessionPhase::downloading(stage.fraction));
        break;
    case TranscriptionStage::Kind::preparingModel:
        setPhase(SessionPhase::preparingModel());
        break;
    case TranscriptionStage::Kind::transcribing:
        setPhase(SessionPhase::transcribing());
        break;
    }
}

// ---- finishing --------------------------------------------------------------------------------

QCoro::Task<> SessionController::finish(QDateTime ended, double duration, bool heard, QList<TimedWord> words,
    std::optional<QString> model, bool passFailed)
{
    std::weak_ptr<bool> alive = m_alive;
    // Needs m_directory to be set, which stop checks before it transcribes. The copy stays valid
    // over the waits.
    const QString folder = *m_directory;
    // This list holds pictures as well. It is cleared after the write and the markup lets go of
    // its own after the copy, so a long session's images do not stay in memory.
    QList<ExportGroup> groups = m_parts.markup->exportGroups();

    // A recording that heard speech is kept whatever the engine made of it (its audio is all that
    // is left of the words), and so is one that could not be written whole.
    if (!heard && !m_recordingFailure && isSessionEmpty(words, int(groups.size()), m_transcriptionError)) {
        StopLatency::end(QStringLiteral("empty"));
        discardEmptySession(folder);
        finalCleanUp();
        co_return;
    }

    std::optional<SessionWriter::Saved> saved;
    std::exception_ptr failure;
    try {
        saved = co_await m_parts.files->write(
            folder, m_startedAt, ended, duration, groups, words, model, m_transcriptionError, passFailed);
    } catch (...) {
        // Handled further down, because the failure path has to wait for a copy and a paste, and
        // co_await is not allowed inside a catch block.
        failure = std::current_exception();
    }
    if (alive.expired())
        co_return;
    // Written (or not): nothing reads the pictures again once the result is copied.
    groups.clear();

    if (saved) {
        StopLatency::mark(QStringLiteral("written"));
        // The session list, told below, finds the new session's summary read ahead here: a long
        // session's document takes a third of a second to read.
        // A quit meanwhile ends the read: the exit waits for the worker.
        watchForTheQuit();
        QFuture<void> readingAhead = runInBackground([folder = saved->directory] {
            SessionLibrary::readAhead(folder, SessionLibrary::SummaryCache::shared(), [] { return applicationQuitting(); });
        });
        // The result has to be in the delivery before copyResult and paste run, as both work from
        // it.
        m_delivery.setResult(saved->pasteText, saved->sheetPath);
        setLastSessionURL(saved->directory);
        // Set before noteIncompleteRecording, which replaces this sentence when the recording
        // broke off: silence is then not the real reason.
        if (saved->pasteText.trimmed().isEmpty() && !m_transcriptionError)
            setLastError(QStringLiteral("No speech detected"));
        noteIncompleteRecording();
        QCoro::Task<> copying = copyResult();
        co_await std::move(copying);
        if (alive.expired())
            co_return;
        m_parts.markup->releasePictures();
        StopLatency::mark(QStringLiteral("copied"));
        QCoro::Task<> pasting = m_delivery.paste();
        co_await std::move(pasting);
        if (alive.expired())
            co_return;
        // Awaited after the paste, so reading the summary does not hold the user's text back, and
        // before the signal that makes the list look for it.
        co_await readingAhead;
        if (alive.expired())
            co_return;
        Q_EMIT AppNotifier::shared().scrivoltSessionsChanged();
        StopLatency::mark(QStringLiteral("notified"));
        AppLog::info(QStringLiteral("session saved chars=%1 captures=%2 heardSpeech=%3 transcriptionError=%4")
                         .arg(saved->pasteText.size())
                         .arg(m_captureCount)
                         .arg(heard ? QStringLiteral("true") : QStringLiteral("false"),
                             m_transcriptionError ? QStringLiteral("true") : QStringLiteral("false")));
        // The phase stays a processing one until copy and paste are through, so a key press in
        // between cannot start a session that would clear the result.
        setPhase(SessionPhase::idle());
        finalCleanUp();
        co_return;
    }

    m_parts.markup->releasePictures();
    const QString message = sessionSaveErrorMessage(failure);
    logError(QStringLiteral("Couldn't write the session: ") + errorDescription(failure));
    const QString text = TimedWord::joinedText(words).trimmed();
    // The write failed but the words are still in memory, so they go to the clipboard and the
    // field as plain text, without a sheet. An alert is shown only when there are no words to
    // rescue.
    if (!text.isEmpty()) {
        m_delivery.setResult(text, std::nullopt);
        QCoro::Task<bool> copying = m_delivery.copy();
        co_await std::move(copying);
        if (alive.expired())
            co_return;
        QCoro::Task<> pasting = m_delivery.paste();
        co_await std::move(pasting);
        if (alive.expired())
            co_return;
        // The save's sentence may be the system's bare words ("…: Input/output error").
        setLastError(asSentence(message) + QStringLiteral(" Your words were still copied to the clipboard."));
    } else {
        // No paste follows here to use up the flag, so it is cleared by hand; otherwise the next
        // session's paste would be skipped.
        m_delivery.setSkipNextPaste(false);
        setLastError(message);
        alert(QStringLiteral("Couldn't write the session"), message);
    }
    noteIncompleteRecording();
    // The folder is not removed after a failed write, so pointing to it lets the user still reach
    // the recording.
    setLastSessionURL(folder);
    StopLatency::end(QStringLiteral("error"));
    setPhase(SessionPhase::idle());
    finalCleanUp();
}

void SessionController::noteIncompleteRecording()
{
    // Runs after the other messages are set, since it puts its sentence in front of them. A save
    // error stays readable behind it, while an empty error or the one about no speech is replaced.
    if (!m_recordingFailure)
        return;
    const QString sentence = m_inputLoss != AudioRecorder::InputLoss::none ? inputLossMessage()
                                                                          : recordingIncompleteMessage(*m_recordingFailure);
    // It leads; "No speech detected" says less than it does.
    if (!m_lastError || *m_lastError == QStringLiteral("No speech detected"))
        setLastError(sentence);
    else
        setLastError(sentence + u' ' + *m_lastError);
}

QCoro::Task<> SessionController::copyResult()
{
    std::weak_ptr<bool> alive = m_alive;
    QCoro::Task<bool> copying = m_delivery.copy();
    // False means that the picture did not make it to the clipboard. The sentence depends on
    // whether any text went along, and it is put in front of an error that is already showing.
    const bool whole = co_await std::move(copying);
    if (alive.expired() || whole)
        co_return;
    SessionClipboard::logUnreadableSheet(m_delivery.sheetPath().value_or(QString()));
    const QString sentence = pictureNotCopiedMessage(!m_delivery.pasteText().trimmed().isEmpty());
    // Said once: "Copy Last Again" of the same session fails the same way.
    if (m_lastError && m_lastError->contains(sentence))
        co_return;
    setLastError(m_lastError ? sentence + u' ' + *m_lastError : sentence);
}

void SessionController::discardEmptySession(const QString& folder)
{
    // Nothing is pasted for an empty session, so the skip flag is released here. The rest undoes
    // the session much as cancel does; the recorder has already been stopped by then, so the
    // folder can go.
    m_delivery.setSkipNextPaste(false);
    m_parts.files->removeFolder(folder);
    m_directory.reset();
    m_audioURL.reset();
    m_parts.markup->clearSession();
    setCaptureCount(0);
    m_delivery.clearResult();
    if (!m_transcriptionError)
        setLastError(QStringLiteral("No speech detected"));
    setPasteReadyHint(std::nullopt);
    clearAwaitingPaste();
    setPhase(SessionPhase::idle());
}

void SessionController::finalCleanUp()
{
    m_island.stopProcessingAnimation();
    m_stopQueued = false;
}

// ---- timers -----------------------------------------------------------------------------------

void SessionController::stopTimers()
{
    m_timer.stop();
    m_levelsTimer.stop();
    // Zero means that no tick came before, so the first step of the next session is not measured
    // from the last one.
    m_lastLevelTime = 0;
}

void SessionController::startElapsedTimer()
{
    m_timer.start();
    startLevelsTimer();
}

void SessionController::startLevelsTimer()
{
    m_lastLevelTime = 0;
    m_levelsTimer.start();
}

void SessionController::sessionTick()
{
    if (!isRecording())
        return;
    const double interval = mediaNow() - m_sessionStart;
    // Observers are told about once a second although this runs ten times as often: with 4.0
    // stored, 4.9 changes nothing and 5.0 does. The second test corrects a stored value that lies
    // ahead of the clock.
    if (std::trunc(interval) != std::trunc(m_elapsed) || m_elapsed > interval)
        setElapsed(interval);

    m_island.updateClockSpan();

    const double level = m_parts.audio->currentLevel();
    const bool heard = m_parts.audio->speechHeard();
    const double silenceStop = m_settings.silenceStopSeconds();
    // Silence counts only once speech was heard, so a user who has not begun to speak is not cut
    // off. Each quiet tick adds 0.1 s and a single loud one starts again from zero: a limit of 2 s
    // needs about twenty quiet ticks in a row.
    if (silenceStop > 0 && heard)
        m_silenceWatch.accumulated = level >= AudioRecorder::kSpeechThreshold ? 0 : m_silenceWatch.accumulated + 0.1;
    else
        m_silenceWatch.accumulated = 0;

    // One stop is enough: the flag keeps later ticks from posting another before the first has
    // run. Zero switches either limit off, and a maximum of 5 minutes is reached at 300 s.
    if (!m_stopQueued) {
        const double maxMinutes = m_settings.maxSessionMinutes();
        const bool silent = silenceStop > 0 && heard && m_silenceWatch.accumulated >= silenceStop;
        const bool tooLong = maxMinutes > 0 && interval >= maxMinutes * 60;
        if (silent || tooLong) {
            m_stopQueued = true;
            std::weak_ptr<bool> alive = m_alive;
            runOnMain([this, alive] {
                if (!alive.expired())
                    stop();
            });
        }
    }

    m_parts.markup->tickCaret();

    // Follow the pointer to another screen, unless a capture or stroke is under way.
    if (std::holds_alternative<SessionKeyMonitor::Idle>(m_monitor.pointerHold())) {
        // Acts only when the display differs from the last one, so the chrome is not placed anew
        // ten times a second. With no display found it stays where it is.
        if (const auto display = chromeDisplay(); display && display != m_chromeScreenID) {
            m_chromeScreenID = display;
            m_parts.chrome->reposition();
        }
    }
}

void SessionController::levelsTick()
{
    if (!isRecording())
        return;
    PerfSuite::paceTick(QStringLiteral("levels"));
    const double now = mediaNow();
    // The animation moves by real time, but by 0.07 s at most: after a stall of half a second the
    // waveform goes on from where it was and does not jump. The first tick has no predecessor and
    // takes 1/30 s.
    const double step = m_lastLevelTime == 0 ? 1.0 / 30.0 : std::min(now - m_lastLevelTime, 0.07);
    m_lastLevelTime = now;
    m_parts.waveform->update(m_parts.audio->levels(step));
}

void SessionController::islandStyleChanged() { m_island.styleChanged(); }

} // namespace tolvane
