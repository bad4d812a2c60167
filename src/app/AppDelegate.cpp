#include "app/AppDelegate.h"

#include "app/AppLog.h"
#include "app/AppNotifier.h"
#include "app/AppSettings.h"
#include "app/AppVersion.h"
#include "app/MainThread.h"
#include "app/OwnWindowFocus.h"
#include "app/SessionAssembly.h"
#include "app/UpdateController.h"
#include "clipboard/ClipboardHistoryController.h"
#include "clipboard/ClipboardHistoryStore.h"
#include "clipboard/panel/ClipboardHistoryPanelController.h"
#include "clipboard/panel/ClipboardPreviewPanelController.h"
#include "design/AppAppearance.h"
#include "design/BundledFonts.h"
#include "diagnostics/LaunchHarnesses.h"
#include "diagnostics/PanelSnapshotHarness.h"
#include "diagnostics/PerfSuite.h"
#include "diagnostics/ui/PanelSnapshotStages.h"
#include "documents/EmptySessionPurge.h"
#include "input/AudioInputDevice.h"
#include "input/FocusedEditableProbe.h"
#include "input/HotkeyCenter.h"
#include "input/PasteFollowUp.h"
#include "menubar/OnboardingPresenter.h"
#include "overlay/ChromePanel.h"
#include "platform/Alerts.h"
#include "platform/Pasteboard.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"
#include "session/SessionController.h"
#include "settings/SettingsPresenter.h"
#include "settings/SettingsRouter.h"
#include "speech/SharedDownloads.h"
#include "speech/SpeechModelChoice.h"
#include "speech/WhisperTranscriber.h"

#include <QApplication>
#include <QSysInfo>
#include <QWidget>
#include <QWindow>

namespace tolvane {

namespace {

bool onboardingFinished() { return UserDefaults::standard().boolValue(QStringLiteral("onboarding.finished")); }

// Once per launch, when the history's index was found damaged.
void warnOfDamagedHistory(const ClipboardHistoryStore::DamagedIndex& damaged, const QString& indexPath)
{
    const auto& alerts = Platform::current().alerts;
    if (!alerts)
        return;
    QString message = damaged.unreadable
        ? QStringLiteral("The clipboard history file was damaged, so the history starts empty.")
        : QStringLiteral("Part of the clipboard history file was damaged; %1 %2 could be read and %3 kept.")
              .arg(damaged.keptItems)
              .arg(damaged.keptItems == 1 ? QStringLiteral("item") : QStringLiteral("items"))
              .arg(damaged.keptItems == 1 ? QStringLiteral("was") : QStringLiteral("were"));
    if (damaged.keptAt.isEmpty())
        message += QStringLiteral(" The damaged file could not be set aside: it stays at \u201C%1\u201D until the next copy replaces it.").arg(indexPath);
    else
        message += QStringLiteral(" The old file was kept as \u201C%1\u201D.").arg(damaged.keptAt);
    alerts->warning(QStringLiteral("Clipboard history couldn\u2019t be read"), message);
}

} // namespace

PerfSuite::LaunchWindows AppDelegate::perfLaunchWindows() const
{
    return PerfSuite::LaunchWindows {
        .statusItemShown = statusItemShown,
        .settingsWindowVisible = [] {
            const QWidget* window = SettingsPresenter::shared().window();
            return window && window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed();
        },
        .orderOutSettingsWindow = [] {
            if (QWidget* window = SettingsPresenter::shared().window())
                window->hide();
        },
        .isSpeechModelResident = [engines = appLocalModelState()] { return isSpeechModelResident(UserDefaults::standard(), engines); },
        .windowsSettled = [] {
            for (const QWidget* window : { SettingsPresenter::shared().window(), OnboardingPresenter::shared().peekWindow() }) {
                if (!window || !window->isVisible())
                    continue;
                const QWindow* handle = window->windowHandle();
                if (!handle || !handle->isExposed() || !window->isActiveWindow())
                    return false;
            }
            return true;
        },
    };
}

void AppDelegate::applicationDidFinishLaunching()
{
    PerfSuite::logLaunchMark(QStringLiteral("didFinishLaunching"));
    registerBundledFonts();
    installSettingsPageMakers();
    installSnapshotHarnesses();
    if (isAutomatedTestRun())
        return;

    appLaunchDate();
    AppLog::info(QStringLiteral("launch ") + appShortVersion() + QStringLiteral(" (") + appBuildNumber()
        + QStringLiteral(") ") + QSysInfo::prettyProductName() + QStringLiteral(" at ")
        + QCoreApplication::applicationFilePath());

    // A download cut short by a crash or a kill left its staging folder; nothing can be
    // downloading yet.
    WhisperTranscriber::removeStaleDownloads();

    AppSettings& settings = AppSettings::shared();
    applyAppAppearance(settings.appearance());
    // A session of a run that crashed (or quit while the audio server did not answer) may have
    // left the microphone switched or raised; put back once the server answers, never waited for.
    AudioInputDevice::restoreInterruptedSessionInput();
    // Followed from now on: the settings window's first look finds the microphones known.
    AudioInputDevice::startWatching();

    // The closures look the controller up when they run: it may be replaced after launch.
    HotkeyCenter& hotkeys = HotkeyCenter::shared();
    hotkeys.onActivation = [](const HotkeyCenter::Action& action) { SessionController::shared().handleActivation(action); };
    hotkeys.handler = [] { SessionController::shared().hotkeyToggle(); };
    hotkeys.cancelHandler = [] { SessionController::shared().cancel(); };
    hotkeys.install(settings.chord(), settings.hotkeyBehavior());

    PerfProbe::startPanelPerf();
    if (const auto verifyNav = UserDefaults::standard().typedString(QStringLiteral("QXVerifyNav"))) {
        runOnMainAfter(verifyNavDelayMs, [folder = *verifyNav] { VerifyNavHarness::start(folder); });
    }
    PanelSnapshotHarness::setStages([](const QString& folder) {
        ClipboardHistoryController& history = ClipboardHistoryController::shared();
        PanelSnapshotStages::run(folder,
            { dynamic_cast<ClipboardHistoryPanelController*>(&history.panel()), &ClipboardPreviewPanelController::shared(),
                &history.store(), &AppSettings::shared() });
    });
    PanelSnapshotHarness::start();

    // A refused cancel chord simply leaves no cancel hot key.
    hotkeys.setCancelChord(settings.cancelChord());
    settings.onAppChange = &AppDelegate::applyAppChange;
    runOnMain([] { applyActivationPolicy(AppSettings::shared()); });

    // A paste decision while an alert or another window of the app is in front asks Qt, which
    // knows its focus, rather than an accessibility bus that may not run.
    OwnWindowFocus::install();
    PasteFollowUp::shared().installHotKey();
    UpdateController::shared();
    ClipboardHistoryStore& store = ClipboardHistoryStore::shared(); // loads the history before anything records into it
    // Told after launch: the alert is modal, and the load ran inside the launch (or runs on a
    // worker, for a large index, and is told when it arrives).
    const auto warnIfDamaged = [&store] {
        if (const auto& damaged = store.damagedIndex())
            runOnMain([damaged = *damaged, path = store.indexPath()] { warnOfDamagedHistory(damaged, path); });
    };
    if (store.isLoading())
        QObject::connect(&store, &ClipboardHistoryStore::loaded, &store, warnIfDamaged, Qt::SingleShotConnection);
    else
        warnIfDamaged();
    ClipboardHistoryController& history = ClipboardHistoryController::shared();
    installClipboardHistoryPanel(statusItemFrame);
    settings.setClipboardHistory(&history);
    history.start();
    purgeEmptySessionsOnce(UserDefaults::standard(), false);

    const bool snapshotOnboarding = UserDefaults::standard().typedString(QStringLiteral("QXOnboardingSnapshotDir")).has_value();
    if (onboardingFinished() && !snapshotOnboarding)
        showSettingsWindow();
    else
        showFreshOnboardingWindow();

    PerfSuite::startAtLaunch(perfLaunchWindows());

    // The first dictation should not wait for the model to load, nor its paste for the first look
    // at the accessibility bus (or the server engine's first request for the network layer), nor
    // the settings window's first search for the stored sessions' folded texts. All warm off the
    // GUI thread, once launch is over; nothing awaits them.
    runOnMainAfter(warmUpDelayMs, [] {
        SessionController::shared().preloadModel();
        SystemFocusedEditableProbe::warmUp();
        SettingsRouter::foldStoredSessionsAhead();
    });
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows)
{
    if (isAutomatedTestRun())
        return true;
    if (onboardingFinished()) {
        if (!hasVisibleWindows)
            showSettingsWindow();
    } else {
        showFreshOnboardingWindow();
    }
    return true;
}

void AppDelegate::applicationWillTerminate()
{
    // Hot keys go first, so nothing can start a session while the app exits.
    HotkeyCenter::shared().uninstall();

    const AppSettings& settings = AppSettings::shared();
    // A history still being read is taken in first: the copies made meanwhile are saved with it,
    // and a clear reaches the stored items too.
    ClipboardHistoryStore::shared().finishLoading();
    ClipboardHistoryController::shared().finishRecording();
    if (settings.clipboardClearOnQuit()) {
        ClipboardHistoryStore::shared().clear(false);
        if (settings.clipboardClearSystemClipboard()) {
            if (auto board = Platform::current().pasteboard)
                board->clearContents();
        }
    }
    PasteFollowUp::shared().teardown();
    ClipboardHistoryController::shared().stop();

    // Qt waits for its worker pool at exit: no pass and no download may keep running there.
    SessionController::shared().abandonForTermination();
    SharedDownloads::cancelAll();

    // Every index write queued so far ends before the process exits.
    ClipboardHistoryStore::shared().persistQueue().sync([] { });
}

void AppDelegate::applyAppChange()
{
    SettingsPresenter::shared().applyWindowLevel();
    applyActivationPolicy(AppSettings::shared());
}

void AppDelegate::applyActivationPolicy(const AppSettings& /*settings*/)
{
    // An X11 desktop has no Dock and no per-app menu bar to leave out: a tray app and a regular
    // one look the same, so "Show in the Dock" has nothing to switch here.
}

void AppDelegate::showSettingsWindow() { SettingsPresenter::shared().show(); }

void AppDelegate::showFreshOnboardingWindow()
{
    OnboardingPresenter& presenter = OnboardingPresenter::shared();
    if (!presenter.services) {
        presenter.services = [] {
            OnboardingFlow::Services services;
            services.modelState = appLocalModelState();
            services.preloadModel = sessionModelPreload();
            return services;
        };
    }
    presenter.show();
}

} // namespace tolvane
