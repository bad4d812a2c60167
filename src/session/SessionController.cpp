#include "session/SessionController.h"

#include "app/AppLog.h"
#include "app/AppNotifier.h"
#include "app/AppSettings.h"
#include "app/ErrorSentences.h"
#include "app/ExportError.h"
#include "app/Logger.h"
#include "app/MainThread.h"
#include "app/Scheduler.h"
#include "diagnostics/PerfSuite.h"
#include "diagnostics/StopLatency.h"
#include "documents/EmptySessionPurge.h"
#include "documents/InkColor.h"
#include "input/HotkeyCenter.h"
#include "input/PasteFollowUp.h"
#include "input/PasteModifierGate.h"
#include "input/PushToTalk.h"
#include "input/SessionClipboard.h"
#include "platform/Clock.h"
#include "platform/Displays.h"
#include "platform/KeyPoster.h"
#include "platform/Pasteboard.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"
#include "session/SessionCaptures.h"
#include "speech/RoutingTranscriber.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QDir>
#include <QImage>
#include <QMessageBox>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cmath>
#include <coroutine>

namespace tolvane {

namespace {

SessionController* g_shared = nullptr;

constexpr double kSpeechRate = 16000.0;

// A start runs one step at a time; this keeps "the start is over" true on every path out.
struct StartingGuard {
    bool& flag;
    ~StartingGuard() { flag = false; }
};

bool hasText(const std::optional<QString>& text) { return text && !text->isEmpty(); }

std::optional<quint32> displayUnderMouse()
{
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const quint32 id = displayIDOfScreen(screen);
    return id != 0 ? std::optional(id) : std::nullopt;
}

} // namespace

std::vector<double> processingBarLevels(int count, double t)
{
    if (count <= 0)
        return {};
    const auto frac = [](double v) {
        double f = v - std::trunc(v);
        return f < 0 ? f + 1 : f;
    };
    const double a = frac(0.48 * t);
    const double c = frac(0.48 * t + 0.42);
    const int n = std::max(count, 2);
    const auto bump = [](double x, double head, double half) {
        double d = std::abs(x - head);
        if (d > 0.5)
            d = 1 - d;
        return d < half ? 0.5 + 0.5 * std::cos(M_PI * d / half) : 0.0;
    };
    std::vector<double> levels(static_cast<size_t>(count), 0.0);
    for (int i = 0; i < count; ++i) {
        const double x = double(i) / double(n - 1);
        levels[size_t(i)] = std::clamp(0.1 + 0.34 * bump(x, a, 0.11) + 0.2 * bump(x, c, 0.08), 0.08, 1.0);
    }
    return levels;
}

QString capitalizeFirstLetter(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype next = finder.toNextBoundary();
        if (next < 0)
            next = text.size();
        const QString grapheme = text.mid(start, next - start);
        if (grapheme.at(0).isLetter() || (grapheme.size() > 1 && QChar::isLetter(grapheme.toUcs4().value(0)))) {
            return text.left(start) + grapheme.toUpper() + text.mid(next);
        }
        start = next;
    }
    return text;
}

SessionController::SessionController(AppSettings& settings, Parts parts, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_parts(std::move(parts))
    , m_monitor(Platform::current().eventTap, this)
{
    m_startedAt = Platform::current().clock->now();
    if (!m_parts.markup)
        m_parts.markup = std::make_unique<SessionCaptures>(nullptr);
    if (!m_parts.waveform || !m_parts.chrome || !m_parts.islandChrome || !m_parts.overlay || !m_parts.markup
        || !m_parts.audio || !m_parts.files || !m_parts.transcriber)
        qFatal("SessionController needs all of its parts");
    if (!m_parts.focusProbe)
        m_parts.focusProbe = std::make_unique<SystemFocusedEditableProbe>();

    for (QTimer* timer : { &m_timer, &m_levelsTimer, &m_motionTimer })
        timer->setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(100);
    m_levelsTimer.setInterval(33);
    m_motionTimer.setInterval(16);
    connect(&m_timer, &QTimer::timeout, this, &SessionController::sessionTick);
    connect(&m_levelsTimer, &QTimer::timeout, this, &SessionController::levelsTick);
    connect(&m_motionTimer, &QTimer::timeout, this, &SessionController::processingTick);

    std::weak_ptr<bool> alive = m_alive;
    m_parts.islandChrome->onFrame = [this, alive] {
        if (alive.expired())
            return;
        if (m_parts.islandChrome->presence() != IslandPresence::hidden)
            m_parts.chrome->placeIsland(false, islandSize());
    };
    m_parts.markup->attach(SessionMarkupPort::Session {
        .overlay = m_parts.overlay.get(),
        .chrome = m_parts.chrome.get(),
        .monitor = &m_monitor,
        .settings = &m_settings,
        .isRecording = [this] { return isRecording(); },
        .isIdle = [this] { return m_phase.is(SessionPhase::Kind::idle); },
        .folder = [this] { return m_directory; },
        .secondsSinceStart = [this] { return mediaNow() - m_sessionStart; },
        .playTone = [this](int tone) { m_parts.audio->playTone(tone); },
        .setLastError = [this](const QString& message) { setLastError(message); },
    });
    m_parts.markup->onCaptureCountChanged = [this, alive] {
        if (alive.expired())
            return;
        const int count = m_parts.markup->captureCount();
        if (count == m_captureCount)
            return;
        m_captureCount = count;
        Q_EMIT captureCountChanged();
        if (isRecording())
            m_parts.islandChrome->setTargets(recordingSlots(), animate());
    };

    m_settings.onChromeChange = [this, alive] {
        runOnMain([this, alive] {
            if (!alive.expired())
                islandStyleChanged();
        });
    };
    m_settings.onSpeechSelectionChange = [this, alive] {
        runOnMain([this, alive]() -> void {
            if (alive.expired())
                return;
            [](std::shared_ptr<Transcribing> engine) -> QCoro::Task<> {
                if (auto* router = dynamic_cast<RoutingTranscriber*>(engine.get())) {
                    router->whisper->unload();
                    co_await router->parakeet->unload();
                }
                co_await engine->prepare();
            }(m_parts.transcriber);
        });
    };
    followUp().onAwaitingPasteChange = [this, alive](bool awaiting) {
        if (!alive.expired() && !awaiting)
            setPasteReadyHint(std::nullopt);
    };
}

SessionController::~SessionController()
{
    m_alive.reset();
    // A session still recording: its live loop ends now, and its pass is asked to stop.
    dropLiveLoop();
    if (g_shared == this)
        g_shared = nullptr;
}

SessionMarkup* SessionController::markup() const
{
    auto* captures = dynamic_cast<SessionCaptures*>(m_parts.markup.get());
    return captures ? &captures->markup() : nullptr;
}

SessionController& SessionController::shared()
{
    Q_ASSERT(g_shared);
    return *g_shared;
}

void SessionController::installShared(SessionController* controller) { g_shared = controller; }

HotkeyCenter& SessionController::hotkeys() const
{
    return m_parts.hotkeys ? *m_parts.hotkeys : HotkeyCenter::shared();
}

PasteFollowUp& SessionController::followUp() const
{
    return m_parts.pasteFollowUp ? *m_parts.pasteFollowUp : PasteFollowUp::shared();
}

double SessionController::mediaNow() const { return Platform::current().clock->monotonicSeconds(); }

void SessionController::alert(const QString& title, const QString& message)
{
    if (m_parts.alert) {
        m_parts.alert(title, message);
    } else {
        QMessageBox box(QMessageBox::Warning, title, message, QMessageBox::Ok);
        box.setInformativeText(message);
        box.setText(title);
        box.exec();
    }
    logError(title + QStringLiteral(": ") + message);
}

// ---- published state --------------------------------------------------------------------------

void SessionController::setLastError(std::optional<QString> value)
{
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
    const auto& board = Platform::current().pasteboard;
    return board ? board->string().value_or(QString()) : QString();
}

// ---- phase and island -------------------------------------------------------------------------

void SessionController::assignPhase(const SessionPhase& phase)
{
    m_phase = phase;
    Q_EMIT phaseChanged();
}

void SessionController::setPhase(const SessionPhase& phase)
{
    const SessionPhase previous = m_phase;
    assignPhase(phase);
    if (phase.isProcessing()) {
        m_parts.overlay->setBadge(std::nullopt, std::nullopt);
        m_parts.overlay->hide();
        showProcessingChrome(previous);
    } else if (phase.is(SessionPhase::Kind::recording)) {
        m_parts.overlay->show();
        applyIslandStyle();
    } else {
        m_parts.overlay->setBadge(std::nullopt, std::nullopt);
        m_parts.overlay->hide();
        teardownIslandChrome();
        returnedToIdle();
    }
}

void SessionController::returnedToIdle()
{
    // A hands-free phase left behind by a session that ended here must not swallow the next press.
    hotkeys().reset();
}

IslandSlots SessionController::recordingSlots() const
{
    const IslandStyle style = m_settings.islandStyle();
    if (style == IslandStyle::minimal || style == IslandStyle::hidden)
        return {};
    return IslandSlots { .label = 0, .dot = 1, .clock = 1, .chip = m_captureCount > 0 ? 1.0 : 0.0, .percent = 0 };
}

void SessionController::applyIslandStyle()
{
    auto& motion = *m_parts.islandChrome;
    auto& chrome = *m_parts.chrome;
    const bool wasShown = motion.presence() != IslandPresence::hidden;
    if (m_settings.islandStyle() == IslandStyle::hidden) {
        motion.stop();
        std::weak_ptr<bool> alive = m_alive;
        chrome.dismissIsland(wasShown, false, [this, alive] {
            if (!alive.expired())
                islandDidHide();
        });
        return;
    }
    bool animated = false;
    if (wasShown) {
        motion.setPresence(IslandPresence::recording);
        animated = animate();
    } else {
        chrome.armIslandFadeIn();
        motion.setPresence(IslandPresence::recording);
    }
    motion.setTargets(recordingSlots(), animated);
    chrome.showIsland(!wasShown, islandSize());
}

void SessionController::showProcessingChrome(const SessionPhase& previous)
{
    auto& motion = *m_parts.islandChrome;
    auto& chrome = *m_parts.chrome;
    const bool wasShown = motion.presence() != IslandPresence::hidden;
    if (!wasShown)
        chrome.armIslandFadeIn();
    const bool relayout = !wasShown || previous.is(SessionPhase::Kind::idle) || previous.is(SessionPhase::Kind::recording);
    motion.setPresence(IslandPresence::processing);
    const bool percent = m_phase.is(SessionPhase::Kind::downloading) && m_phase.fraction >= 0.01;
    motion.setTargets(IslandSlots { .label = 0, .dot = 0, .clock = 0, .chip = 0, .percent = percent ? 1.0 : 0.0 },
        wasShown && animate());
    chrome.hideToolbarNow();
    if (relayout) {
        chrome.showIsland(!wasShown, islandSize());
    } else if (!motion.isAnimating() && motion.presence() != IslandPresence::hidden) {
        chrome.placeIsland(false, islandSize());
    }
}

void SessionController::teardownIslandChrome()
{
    auto& motion = *m_parts.islandChrome;
    motion.stop();
    std::weak_ptr<bool> alive = m_alive;
    m_parts.chrome->dismissIsland(motion.presence() != IslandPresence::hidden, true, [this, alive] {
        if (!alive.expired())
            islandDidHide();
    });
}

void SessionController::islandDidHide()
{
    m_parts.islandChrome->setPresence(IslandPresence::hidden);
    m_parts.islandChrome->setTargets(IslandSlots {}, false);
}

QSizeF SessionController::islandSize() const
{
    return m_parts.chrome->islandLayoutSize(m_settings.islandStyle(), m_captureCount, m_parts.islandChrome->shownSlots());
}

void SessionController::islandStyleChanged()
{
    if (m_phase.is(SessionPhase::Kind::recording))
        applyIslandStyle();
    else if (m_phase.isProcessing())
        showProcessingChrome(m_phase);
}

// ---- start ------------------------------------------------------------------------------------

QCoro::Task<> SessionController::start()
{
    if (m_isStarting || !m_phase.is(SessionPhase::Kind::idle))
        co_return;
    m_isStarting = true;
    StartingGuard guard { m_isStarting };
    std::weak_ptr<bool> alive = m_alive;

    Permissions::Status status = Permissions::currentStatus();
    if (!status.microphone)
        status.microphone = co_await Permissions::requestMicrophone();
    if (alive.expired())
        co_return;

    if (!status.accessibility || !status.microphone || !status.screen) {
        PushToTalk::shared().disarm();
        m_pushToTalkReleasedWhileStarting = false;
        m_activationWantsCancel = false;
        m_skipNextPaste = false;
        showPermissionsHint(status);
        co_return;
    }

    if (!m_monitor.start()) {
        PushToTalk::shared().disarm();
        m_pushToTalkReleasedWhileStarting = false;
        m_activationWantsCancel = false;
        m_skipNextPaste = false;
        if (Permissions::currentStatus().accessibility) {
            setLastError(QStringLiteral("Couldn't watch the pointer."));
            alert(QStringLiteral("Couldn't watch the pointer"),
                QStringLiteral("Accessibility is on, but the event tap did not install. Quit and reopen tolvane."));
        } else {
            showPermissionsHint(Permissions::Status { .accessibility = false, .microphone = true, .screen = true, .inputMonitoring = true });
        }
        co_return;
    }

    auto& clock = *Platform::current().clock;
    QString folder;
    bool folderMade = false;
    try {
        folder = m_parts.files->makeSessionFolder(clock.now());
        folderMade = true;
        m_startedAt = clock.now();
        m_sessionStart = clock.monotonicSeconds();
        if (!m_parts.audio->isFed())
            m_parts.audio->applySessionInput(m_settings.inputDeviceUID(), m_settings.raiseInputVolume());
        m_parts.audio->start(QDir(folder).filePath(QStringLiteral("audio.m4a")));
    } catch (...) {
        if (folderMade)
            m_directory = folder;
        startFailure(std::current_exception(), folderMade);
        co_return;
    }

    m_directory = folder;
    m_audioURL = QDir(folder).filePath(QStringLiteral("audio.m4a"));

    m_parts.markup->resetForSession();
    if (m_captureCount != 0) {
        m_captureCount = 0;
        Q_EMIT captureCountChanged();
    }
    m_pasteText.clear();
    m_sheetURL.reset();
    setTranscriptionError(std::nullopt);
    setLastError(std::nullopt);
    m_recordingFailure.reset();
    setPasteReadyHint(std::nullopt);
    clearAwaitingPaste();
    m_lastSpeechCount = 0;
    m_silenceWatch = {};
    m_stopQueued = false;
    setElapsed(0);
    m_parts.waveform->update(WaveformDisplay::restingLevels());
    m_lastOfferedPermissions.reset();

    setPhase(SessionPhase::recording());
    startElapsedTimer();
    m_parts.transcriber->resetLive();
    startLiveTranscription();
    preloadModel();
    m_parts.audio->playTone(0);
    logs::session.info(QStringLiteral("Session started at %1").arg(folder));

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

void SessionController::showPermissionsHint(const Permissions::Status& status)
{
    const auto summary = Permissions::missingSummary(status);
    setLastError(summary ? std::optional(QStringLiteral("Turn on ") + *summary + QStringLiteral(", then reopen the app."))
                         : std::nullopt);
    const QString key = summary.value_or(QString());
    if (m_lastOfferedPermissions && *m_lastOfferedPermissions == key)
        return;
    m_lastOfferedPermissions = key;
    Permissions::openFirstMissingPane(status);
}

void SessionController::startFailure(std::exception_ptr error, bool folderMade)
{
    PushToTalk::shared().disarm();
    m_pushToTalkReleasedWhileStarting = false;
    m_activationWantsCancel = false;
    m_skipNextPaste = false;
    m_monitor.stop();
    m_parts.audio->stop();
    m_parts.audio->restoreSessionInput();
    if (folderMade && m_directory)
        m_parts.files->removeFolder(*m_directory);
    m_directory.reset();

    QString message;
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
        follow.setAwaitingPaste(false);
        if (follow.onAwaitingPasteChange)
            follow.onAwaitingPasteChange(false);
    }
}

QCoro::Task<> SessionController::preloadModel()
{
    auto engine = m_parts.transcriber;
    co_await engine->prepare();
}

// ---- toggle, activation, cancel ---------------------------------------------------------------

QCoro::Task<> SessionController::toggle()
{
    // Monotonic: a wall clock set back must not block toggles.
    const double now = mediaNow();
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
    if (isRecording())
        StopLatency::keyUptime = hotkeys().lastPressUptime();
    toggle();
}

void SessionController::handleActivation(const HotkeyActivationMachine::Action& action)
{
    using Kind = HotkeyActivationMachine::Action::Kind;
    switch (action.kind) {
    case Kind::startRecording:
        StopLatency::keyUptime = hotkeys().lastPressUptime();
        if (m_phase.is(SessionPhase::Kind::idle)) {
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
            m_pushToTalkReleasedWhileStarting = true;
            m_activationWantsCancel = false;
        }
        break;
    case Kind::cancelRecording:
        StopLatency::keyUptime = hotkeys().lastPressUptime();
        if (isRecording()) {
            cancel();
        } else {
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
    haltSession();
    m_parts.markup->clearSession();
    m_parts.audio->playTone(2);
    if (m_directory)
        m_parts.files->removeFolder(*m_directory);
    m_directory.reset();
    m_audioURL.reset();
    if (m_captureCount != 0) {
        m_captureCount = 0;
        Q_EMIT captureCountChanged();
    }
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
    haltSession();
    m_parts.markup->abandonCaptures();
}

// What cancel and termination share: flags cleared, live loop ended, event tap, recorder, input
// device, timers and processing animation stopped.
void SessionController::haltSession()
{
    PushToTalk::shared().disarm();
    m_pushToTalkReleasedWhileStarting = false;
    m_activationWantsCancel = false;
    m_skipNextPaste = false;
    m_keepTranscribing = false;
    dropLiveLoop();
    m_monitor.stop();
    m_parts.audio->stop();
    m_parts.audio->restoreSessionInput();
    stopTimers();
    m_motionTimer.stop();
    m_processingOrigin.clear();
}

QCoro::Task<bool> SessionController::startFromPanel()
{
    if (!m_phase.is(SessionPhase::Kind::idle) || m_isStarting)
        co_return false;
    m_skipNextPaste = true;
    m_pushToTalkReleasedWhileStarting = false;
    m_activationWantsCancel = false;
    co_await start();
    const bool started = isRecording();
    if (!started)
        m_skipNextPaste = false;
    co_return started;
}

bool SessionController::hasLastSessionPayload() const
{
    const auto& follow = followUp();
    if (follow.png() || !follow.transcript().isEmpty())
        return true;
    if (!m_lastSessionURL)
        return false;
    return !m_pasteText.isEmpty() || m_sheetURL.has_value();
}

void SessionController::copyLastSession()
{
    if (!m_phase.is(SessionPhase::Kind::idle))
        return;
    if (followUp().stageRemembered())
        return;
    if (m_lastSessionURL)
        copyResultToClipboard();
}

void SessionController::revealLastSession()
{
    if (!m_lastSessionURL)
        return;
    if (m_parts.reveal)
        m_parts.reveal(*m_lastSessionURL);
}

// ---- live transcription -----------------------------------------------------------------------

// One session's series of live passes: the pause between them, whether one of its passes runs, and
// how the series ends. The loop and its pass in flight share it, so a pass that outlives its
// session (a cancel does not wait for it) never touches the next session's state.
struct SessionController::LiveRun {
    QTimer pause;
    bool decoding = false; // a pass of this series runs
    bool ending = false; // no further pass starts
    bool dropped = false; // the loop ends at once, whatever runs
    std::coroutine_handle<> waiting; // the loop, while it waits for the pause or its pass

    LiveRun()
    {
        pause.setSingleShot(true);
        pause.setInterval(250);
        QObject::connect(&pause, &QTimer::timeout, &pause, [this] { wake(); });
    }

    void wake()
    {
        if (auto loop = std::exchange(waiting, {}))
            loop.resume();
    }

    // Suspends the loop until the next wake().
    struct Wait {
        LiveRun& run;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> loop) noexcept { run.waiting = loop; }
        void await_resume() const noexcept { }
    };
};

void SessionController::startLiveTranscription()
{
    dropLiveLoop();
    m_keepTranscribing = true;
    if (PerfSuite::liveDecodeDisabled())
        return;
    m_liveRun = std::make_shared<LiveRun>();
    m_speechTask = liveTranscriptionLoop(m_liveRun);
}

void SessionController::endLiveLoop()
{
    if (!m_liveRun)
        return;
    m_liveRun->ending = true;
    m_liveRun->pause.stop();
    if (!m_liveRun->decoding)
        m_liveRun->wake();
}

void SessionController::dropLiveLoop()
{
    const std::shared_ptr<LiveRun> run = std::exchange(m_liveRun, nullptr);
    if (!run)
        return;
    // Only this session's own pass is abandoned; the engine's flag for later passes is reset at
    // the next start.
    if (run->decoding)
        m_parts.transcriber->abandonLive();
    run->ending = true;
    run->dropped = true;
    run->pause.stop();
    run->wake();
    m_speechTask.reset();
}

QCoro::Task<> SessionController::liveTranscriptionLoop(std::shared_ptr<LiveRun> run)
{
    // Woken with `dropped` set, the loop returns without touching the controller, which may be
    // going away.
    while (!run->ending) {
        run->pause.start();
        LiveRun::Wait paused { *run };
        co_await paused;
        if (run->ending)
            break;
        const qint64 captured = m_parts.audio->capturedSampleCount();
        if (captured < m_lastSpeechCount + 16000)
            continue;
        auto speech = m_parts.audio->speechSamples();
        const qint64 total = qint64(speech.samples.size()) + speech.dropped;
        m_lastSpeechCount = total;
        run->decoding = true;
        runLivePass(run, m_parts.transcriber, Samples(speech.samples.begin(), speech.samples.end()), total,
            double(speech.dropped) / kSpeechRate);
        while (run->decoding && !run->dropped) {
            LiveRun::Wait passing { *run };
            co_await passing;
        }
    }
}

// The pass runs on by itself: it holds the engine, and tells its own series when it is over.
QCoro::Task<> SessionController::runLivePass(std::shared_ptr<LiveRun> run, std::shared_ptr<Transcribing> engine,
    Samples samples, qint64 count, double offset)
{
    QCoro::Task<> pass = engine->transcribeLive(std::move(samples), count, offset);
    try {
        co_await pass;
    } catch (...) {
        // A live pass never fails; were one to, the next pass simply follows.
    }
    run->decoding = false;
    run->wake();
}

// ---- stop -------------------------------------------------------------------------------------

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
    if (!isRecording())
        co_return;
    std::weak_ptr<bool> alive = m_alive;
    const quint64 stopGeneration = ++m_stopGeneration;

    StopLatency::begin();
    StopLatency::note(QStringLiteral("audio"),
        QString::number(double(m_parts.audio->capturedSampleCount()) / kSpeechRate, 'f', 1));
    PushToTalk::shared().disarm();
    m_pushToTalkReleasedWhileStarting = false;
    m_activationWantsCancel = false;
    const bool heard = m_parts.audio->speechHeard();
    m_parts.audio->playTone(heard ? 1 : 2);

    setPhase(SessionPhase::finishing());
    startProcessingAnimation();
    m_monitor.stop();
    stopTimers();

    // Open text, last marks, queued captures and a fallback group.
    co_await m_parts.markup->settleForStop();
    if (alive.expired())
        co_return;

    m_keepTranscribing = false;
    StopLatency::mark(QStringLiteral("captures"));
    const bool liveInFlight = m_liveRun && m_liveRun->decoding;
    StopLatency::note(QStringLiteral("liveInFlight"), liveInFlight ? QStringLiteral("1") : QStringLiteral("0"));
    if (liveInFlight)
        m_parts.transcriber->abandonLive();
    endLiveLoop();
    if (m_speechTask) {
        auto task = std::move(*m_speechTask);
        m_speechTask.reset();
        co_await task;
        if (alive.expired())
            co_return;
    }
    m_liveRun.reset();
    StopLatency::mark(QStringLiteral("liveDrained"));

    m_parts.audio->stop();
    m_parts.audio->restoreSessionInput();
    StopLatency::mark(QStringLiteral("audioStopped"));
    m_recordingFailure = m_parts.audio->recordingFailure();
    if (m_recordingFailure) {
        logError(QStringLiteral("Recording incomplete: ") + *m_recordingFailure);
        logs::session.error(QStringLiteral("Recording incomplete: ") + *m_recordingFailure);
    }

    const auto speech = m_parts.audio->speechSamples();
    std::vector<float> finalSamples;
    if (speech.dropped == 0)
        finalSamples = normalizePeak(speech.samples, m_settings.normalizeSpeech());

    m_parts.overlay->hide();
    const QDateTime ended = Platform::current().clock->now();
    const double duration = mediaNow() - m_sessionStart; // the wall clock may have been set meanwhile

    if (!m_directory) {
        m_skipNextPaste = false;
        setLastError(QStringLiteral("The session folder is missing."));
        StopLatency::end(QStringLiteral("error"));
        setPhase(SessionPhase::idle());
        finalCleanUp();
        co_return;
    }

    QList<TimedWord> words;
    std::optional<QString> model;
    if (heard && m_audioURL) {
        setPhase(chooseProcessingPhase());
        std::exception_ptr failure;
        try {
            auto engine = m_parts.transcriber;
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
            failure = std::current_exception();
        }
        if (alive.expired())
            co_return;
        if (failure) {
            const QString message = transcriptionErrorMessage(failure);
            const QString description = errorDescription(failure);
            setTranscriptionError(message);
            setLastError(message);
            logError(QStringLiteral("Transcription failed: ") + description);
            logs::session.error(QStringLiteral("Transcription failed: ") + description);
            words.clear();
            model.reset();
        }
    }
    co_await finish(ended, duration, heard, std::move(words), std::move(model));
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

QCoro::Task<> SessionController::finish(
    QDateTime ended, double duration, bool heard, QList<TimedWord> words, std::optional<QString> model)
{
    std::weak_ptr<bool> alive = m_alive;
    const QString folder = *m_directory;
    const QList<ExportGroup> groups = m_parts.markup->exportGroups();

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
        saved = co_await m_parts.files->write(folder, m_startedAt, ended, duration, groups, words, model, m_transcriptionError);
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive.expired())
        co_return;

    if (saved) {
        StopLatency::mark(QStringLiteral("written"));
        m_pasteText = saved->pasteText;
        m_sheetURL = saved->sheetPath;
        setLastSessionURL(saved->directory);
        if (saved->pasteText.trimmed().isEmpty() && !m_transcriptionError)
            setLastError(QStringLiteral("No speech detected"));
        noteIncompleteRecording();
        copyResultToClipboard();
        StopLatency::mark(QStringLiteral("copied"));
        pasteResult();
        Q_EMIT AppNotifier::shared().scrivoltSessionsChanged();
        StopLatency::mark(QStringLiteral("notified"));
        AppLog::info(QStringLiteral("session saved chars=%1 captures=%2 heardSpeech=%3 transcriptionError=%4")
                         .arg(saved->pasteText.size())
                         .arg(m_captureCount)
                         .arg(heard ? QStringLiteral("true") : QStringLiteral("false"),
                             m_transcriptionError ? QStringLiteral("true") : QStringLiteral("false")));
        setPhase(SessionPhase::idle());
        finalCleanUp();
        co_return;
    }

    const QString message = sessionSaveErrorMessage(failure);
    logError(QStringLiteral("Couldn't write the session: ") + errorDescription(failure));
    const QString text = TimedWord::joinedText(words).trimmed();
    if (!text.isEmpty()) {
        m_pasteText = text;
        m_sheetURL.reset();
        copyResultToClipboard();
        pasteResult();
        setLastError(message + QStringLiteral(" Your words were still copied to the clipboard."));
    } else {
        m_skipNextPaste = false;
        setLastError(message);
        alert(QStringLiteral("Couldn't write the session"), message);
    }
    noteIncompleteRecording();
    setLastSessionURL(folder);
    StopLatency::end(QStringLiteral("error"));
    setPhase(SessionPhase::idle());
    finalCleanUp();
}

void SessionController::noteIncompleteRecording()
{
    if (!m_recordingFailure)
        return;
    const QString sentence = recordingIncompleteMessage(*m_recordingFailure);
    // It leads; "No speech detected" says less than it does.
    if (!m_lastError || *m_lastError == QStringLiteral("No speech detected"))
        setLastError(sentence);
    else
        setLastError(sentence + u' ' + *m_lastError);
}

void SessionController::discardEmptySession(const QString& folder)
{
    m_skipNextPaste = false;
    m_parts.files->removeFolder(folder);
    m_directory.reset();
    m_audioURL.reset();
    m_parts.markup->clearSession();
    if (m_captureCount != 0) {
        m_captureCount = 0;
        Q_EMIT captureCountChanged();
    }
    m_pasteText.clear();
    m_sheetURL.reset();
    if (!m_transcriptionError)
        setLastError(QStringLiteral("No speech detected"));
    setPasteReadyHint(std::nullopt);
    clearAwaitingPaste();
    setPhase(SessionPhase::idle());
}

void SessionController::finalCleanUp()
{
    m_motionTimer.stop();
    m_processingOrigin.clear();
    m_stopQueued = false;
}

// ---- timers -----------------------------------------------------------------------------------

void SessionController::stopTimers()
{
    m_timer.stop();
    m_levelsTimer.stop();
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

void SessionController::startProcessingAnimation()
{
    m_processingOrigin = m_parts.waveform->levels();
    m_processingStartedAt = mediaNow();
    m_motionTimer.start();
    processingTick();
}

void SessionController::sessionTick()
{
    if (!isRecording())
        return;
    const double interval = mediaNow() - m_sessionStart;
    if (std::trunc(interval) != std::trunc(m_elapsed) || m_elapsed > interval)
        setElapsed(interval);

    const double span = std::max(m_parts.chrome->monospacedTextWidth(QStringLiteral("59:59"), 12),
                            m_parts.chrome->monospacedTextWidth(QStringLiteral("9:59:59"), 12))
        + 2;
    if (span != m_clockSpan) {
        m_clockSpan = span;
        if (m_parts.islandChrome->presence() != IslandPresence::hidden)
            m_parts.chrome->placeIsland(false, islandSize());
    }

    const double level = m_parts.audio->currentLevel();
    const bool heard = m_parts.audio->speechHeard();
    const double silenceStop = m_settings.silenceStopSeconds();
    if (silenceStop > 0 && heard)
        m_silenceWatch.accumulated = level >= AudioRecorder::kSpeechThreshold ? 0 : m_silenceWatch.accumulated + 0.1;
    else
        m_silenceWatch.accumulated = 0;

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
        if (const auto display = displayUnderMouse(); display && display != m_chromeScreenID) {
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
    const double step = m_lastLevelTime == 0 ? 1.0 / 30.0 : std::min(now - m_lastLevelTime, 0.07);
    m_lastLevelTime = now;
    m_parts.waveform->update(m_parts.audio->levels(step));
}

void SessionController::processingTick()
{
    if (m_phase.is(SessionPhase::Kind::idle) || isRecording())
        return;
    PerfSuite::paceTick(QStringLiteral("processing"));
    const double t = mediaNow() - m_processingStartedAt;
    const auto bars = processingBarLevels(WaveformDisplay::count, t);
    const auto& origin = m_processingOrigin.empty() ? bars : m_processingOrigin;
    const double p = std::clamp(2 * t, 0.0, 1.0);
    const double s = std::clamp(p * p * (3 - 2 * p), 0.0, 1.0);
    const size_t n = std::max(origin.size(), bars.size());
    std::vector<double> levels(n);
    for (size_t i = 0; i < n; ++i) {
        const double o = i < origin.size() ? origin[i] : 0.1;
        const double b = i < bars.size() ? bars[i] : 0.1;
        levels[i] = o + (b - o) * s;
    }
    m_parts.waveform->update(levels);
}

// ---- delivery ---------------------------------------------------------------------------------

namespace {

QImage loadSheet(const std::optional<QString>& path)
{
    return path ? QImage(*path) : QImage();
}

} // namespace

void SessionController::copyResultToClipboard()
{
    const QImage image = loadSheet(m_sheetURL);
    if (m_settings.capitalizeTranscript() && !m_pasteText.isEmpty())
        m_pasteText = capitalizeFirstLetter(m_pasteText);
    const auto board = PerfSuite::outputPasteboard();
    m_lastCopyWrote = board && SessionClipboard::copyResult(image, m_pasteText, *board);
    if (PerfSuite::isSpeechOrRecStartRun())
        PerfSuite::clipboardCopiedAt = mediaNow();
}

void SessionController::pasteResult()
{
    auto& defaults = *Platform::current().defaults;
    if (PerfSuite::isSpeechOrRecStartRun() && !defaults.boolValue(QStringLiteral("QXPerfPaste"))) {
        StopLatency::end(QStringLiteral("harness"));
        return;
    }
    const bool skip = std::exchange(m_skipNextPaste, false);

    // Only what this session's copy wrote counts: the follow-up may still remember the result of
    // an earlier session when this copy wrote nothing.
    const auto& follow = followUp();
    const bool something = m_lastCopyWrote && (follow.png() || !follow.transcript().trimmed().isEmpty());

    const FocusedEditability editability = m_parts.focusProbe->probe();
    StopLatency::mark(QStringLiteral("focusProbed"));

    if (!m_settings.pasteOnStop() || !something || skip) {
        setPasteReadyHint(std::nullopt);
        StopLatency::end(QStringLiteral("skip"));
        return;
    }
    const bool settingsKey = m_parts.settingsWindowIsKey && m_parts.settingsWindowIsKey();
    if (settingsKey || editability == FocusedEditability::notEditable) {
        if (!followUp().resumeAwaitingIfStaged()) {
            const auto& general = Platform::current().pasteboard;
            if (general)
                SessionClipboard::stageResult(loadSheet(m_sheetURL), m_pasteText, *general);
        }
        setPasteReadyHint(pasteHint);
        StopLatency::end(QStringLiteral("hold"));
        return;
    }

    setPasteReadyHint(std::nullopt);
    const bool pressReturn = m_settings.returnOnShift() && (PasteModifierGate::currentFlags() & 0x20000) != 0;
    const PasteChord chord = editability == FocusedEditability::terminal ? PasteChord::terminal : PasteChord::standard;
    std::weak_ptr<bool> alive = m_alive;
    PasteModifierGate::run([this, alive, pressReturn, chord] {
        if (!alive.expired())
            performPaste(pressReturn, chord);
    });
}

void SessionController::performPaste(bool pressReturn, PasteChord chord)
{
    StopLatency::mark(QStringLiteral("modifiersUp"));
    auto& follow = followUp();
    follow.deliver(follow.png(), follow.tiff(), follow.transcript(), chord);
    StopLatency::mark(QStringLiteral("pastePosted"));
    StopLatency::end(QStringLiteral("paste"));
    if (pressReturn) {
        Scheduler::main().after(0.85, [] {
            const auto& poster = Platform::current().keyPoster;
            if (!poster || isAutomatedTestRun())
                return;
            poster->post({ KeyPoster::Key { KeyPoster::returnKey, true, 0 }, KeyPoster::Key { KeyPoster::returnKey, false, 0 } });
        });
    }
}

} // namespace tolvane
