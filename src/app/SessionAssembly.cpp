/*
 * Builds the app's long-lived objects and hands each the others it depends on, mostly as lambdas.
 * makeSessionController fills a Parts bundle, moves it into a new SessionController and then
 * attaches the on-screen views, which need the finished controller. The install functions store
 * makers and runners in shared registries, so pages, exports and harness runs are created when
 * asked for and not at start-up. Much of the wiring looks up a shared() object inside the lambda,
 * so it meets the instance at the time of the call. installClipboardHistoryPanel keeps its panel
 * in a static pointer and does its work once.
 */
#include "app/SessionAssembly.h"

#include "app/AppDelegate.h"
#include "app/AppSettings.h"
#include "clipboard/ClipboardHistoryController.h"
#include "clipboard/ClipboardHistoryStore.h"
#include "clipboard/panel/ClipboardHistoryPanelController.h"
#include "clipboard/panel/ClipboardPreviewPanelController.h"
#include "diagnostics/PanelPerfTarget.h"
#include "diagnostics/ui/ClipboardPanelPerfTarget.h"
#include "diagnostics/SnapshotHarnesses.h"
#include "diagnostics/ui/SettingsSnapshotRun.h"
#include "diagnostics/ui/VerifyNavRun.h"
#include "overlay/IslandMotion.h"
#include "overlay/LiveWaveform.h"
#include "overlay/MarkupToolbar.h"
#include "overlay/OverlayPanelController.h"
#include "overlay/PanelChromeHost.h"
#include "overlay/RecordingIsland.h"
#include "platform/Platform.h"
#include "platform/PointerWatch.h"
#include "session/capture/ScreenshotUI.h"
#include "platform/Workspace.h"
#include "session/views/ChromeHost.h"
#include "session/views/IslandChromeMotion.h"
#include "session/views/OverlayController.h"
#include "session/views/WaveformDisplay.h"
#include "session/SessionAudio.h"
#include "session/SessionCaptures.h"
#include "session/SessionController.h"
#include "session/SessionFiles.h"
#include "settings/SettingsCommandPalette.h"
#include "settings/SettingsPresenter.h"
#include "settings/pages/ClipboardPage.h"
#include "settings/pages/HistoryPage.h"
#include "settings/pages/HomePage.h"
#include "settings/pages/AppearancePage.h"
#include "settings/pages/ConfigurationPage.h"
#include "settings/pages/ModelPage.h"
#include "settings/pages/PerformancePage.h"
#include "settings/pages/SettingsPageFactories.h"
#include "settings/pages/SoundPage.h"
#include "speech/OpenAICompatibleTranscriber.h"
#include "speech/ParakeetTranscriber.h"
#include "speech/RoutingTranscriber.h"
#include "speech/SpeechModelChoice.h"
#include "speech/WhisperTranscriber.h"
#include "diagnostics/DiagnosticsExport.h"
#include "settings/DiagnosticsArchiveDialog.h"

#include <QCoreApplication>

namespace tolvane {

std::shared_ptr<Transcribing> makeDefaultTranscriber()
{
    // The callback goes to the shared settings store because this function is given no settings of
    // its own. It runs when the router asks for it, not while the router is being built.
    return std::make_shared<RoutingTranscriber>(std::make_shared<WhisperTranscriber>(),
        std::make_shared<ParakeetTranscriber>(), std::make_shared<OpenAICompatibleTranscriber>(),
        [] { AppSettings::shared().fallBackToDefaultWhisperModel(); });
}

LocalModelState appLocalModelState()
{
    // Each member is a question asked anew at every call, so a model loaded or deleted later shows
    // up without building this state again. The Parakeet disk check ignores its argument and
    // answers false, in keeping with there being no Parakeet engine on Linux.
    return LocalModelState {
        .whisperResident = [] { return WhisperTranscriber::residentFlag().get(); },
        .parakeetResident = [] { return ParakeetTranscriber::residentFlag().get(); },
        .whisperModelAvailable = [] { return WhisperTranscriber::isModelAvailable(); },
        .parakeetModelOnDisk = [](const QString&) { return false; },
    };
}

// The order of steps matters here: raw pointers are taken before their owners are moved into the
// parts, the parts are complete before the controller is made, and the views are attached last
// because their lambdas capture the controller. Several lambdas hold the settings by reference, so
// the settings must outlive the controller.
std::unique_ptr<SessionController> makeSessionController(AppSettings& settings)
{
    SessionController::Parts parts;
    parts.transcriber = makeDefaultTranscriber();
    // The tone settings are read through the lambda at each request, so a changed volume or theme
    // needs no new audio object.
    parts.audio = std::make_unique<SystemSessionAudio>([&settings] { return toneSettings(settings); });
    parts.files = std::make_unique<WriterSessionFiles>();
    auto chrome = std::make_unique<PanelChromeHost>();
    auto motion = std::make_unique<IslandMotion>();
    auto waveform = std::make_unique<LiveWaveform>();
    // These plain pointers keep the concrete types within reach after the owners have been moved
    // into the parts below. They own nothing and stay valid as long as the objects handed to the
    // controller do.
    PanelChromeHost* host = chrome.get();
    IslandMotion* islandMotion = motion.get();
    LiveWaveform* liveWaveform = waveform.get();
    parts.chrome = std::move(chrome);
    parts.islandChrome = std::move(motion);
    auto overlay = std::make_unique<OverlayPanelController>();
    // The panels go on top when shown; the chrome is put back above them.
    overlay->raiseChrome = [host] { host->raise(); };
    // The captures draw on the overlay's markup canvas, so they must be made while the local
    // overlay pointer still holds it, before the move on the next line empties that pointer.
    parts.markup = std::make_unique<SessionCaptures>(overlay->markupCanvas());
    parts.overlay = std::move(overlay);
    parts.waveform = std::move(waveform);
    parts.modelState = appLocalModelState();
    // Asked through the shared presenter at each call, so the session learns of the settings
    // window's present state and not the state at start-up.
    parts.settingsWindowIsKey = [] { return SettingsPresenter::shared().isWindowKey(); };
    // On a platform without a workspace the request to show a file does nothing.
    parts.reveal = [](const QString& path) {
        if (const auto workspace = Platform::current().workspace)
            workspace->revealFile(path);
    };
    // After this move the parts are spent; what is still needed of them is reached through the raw
    // pointers taken above.
    auto controller = std::make_unique<SessionController>(settings, std::move(parts));
    SessionController* session = controller.get();
    // The host receives makers and not finished widgets, so the island and the toolbar are created
    // when the host calls for them.
    host->attach(PanelChromeHost::Views {
        .island = [session, &settings, islandMotion, liveWaveform]() -> QWidget* {
            return RecordingIslandView::forSession(*session, settings, *islandMotion, *liveWaveform);
        },
        .toolbar = [session]() -> QWidget* {
            // A session without markup has nothing for a toolbar to act on, so the maker returns
            // null and the host must accept that.
            SessionMarkup* markup = session->markup();
            return markup ? new MarkupToolbar(*markup) : nullptr;
        },
        .islandSize = [session, islandMotion]() -> std::optional<QSizeF> {
            // A hidden island reports no size at all, which lets the host tell "nothing to show"
            // from an island of some small size.
            if (islandMotion->presence() == IslandPresence::hidden)
                return std::nullopt;
            return session->islandSize();
        },
    });
    return controller;
}

ModelTransfer::PreloadModel sessionModelPreload()
{
    // The controller is looked up when the returned function runs, so obtaining the function does
    // not itself create the shared controller.
    return [] { SessionController::shared().preloadModel(); };
}

// Each assignment replaces the maker stored in the shared factories, so these must be in place
// before the settings window asks for a page. The makers return plain pointers from new, and the
// caller takes charge of the widget.
void installSettingsPageMakers()
{
    SettingsPageFactories& makers = SettingsPageFactories::shared();
    makers.sound = [](AppSettings& settings) { return new SoundPage(settings); };
    makers.home = [](SessionController* session, AppSettings& settings, PermissionModel& permissions,
                      const QList<SessionSummary>& sessions, HomePageActions actions) {
        HomePage::Services services;
        // The services hold the settings by reference, so the settings must outlive the page. The
        // check combines the selected model with a fresh local model state at every call, so the
        // answer follows both a new selection and a finished download.
        services.modelOnDisk = [&settings] { return isSelectedSpeechModelOnDisk(settings.defaults(), appLocalModelState()); };
        return new HomePage(session, settings, permissions, sessions, std::move(actions), std::move(services));
    };
    makers.model = [] {
        ModelPage::Services services;
        // The page gets the same preload step as other users of sessionModelPreload, which acts on
        // the shared session controller.
        services.preloadModel = sessionModelPreload();
        services.model.modelsFolder = WhisperTranscriber::modelsFolderPath();
        return new ModelPage(AppSettings::shared(), std::move(services));
    };
    makers.clipboard = [](AppSettings& settings) { return new ClipboardPage(settings); };
    makers.performance = [] {
        // No Parakeet engine runs on Linux, so its models folder measures nothing.
        MachineSources sources = MachineSources::system(
            [] { return isSpeechModelResident(AppSettings::shared().defaults(), appLocalModelState()); },
            WhisperTranscriber::modelsFolderPath(), QString());
        // The clock is dereferenced here, so the platform must supply one before this page is
        // opened.
        return new PerformancePage(std::move(sources), *Platform::current().clock);
    };
    makers.configuration = [](AppSettings& settings) {
        ConfigurationPage::Services services;
        // A plain function pointer is enough, since showing the onboarding window needs nothing
        // captured from this page.
        services.model.showWelcome = &AppDelegate::showFreshOnboardingWindow;
        return new ConfigurationPage(settings, std::move(services));
    };
    makers.appearance = [](AppSettings& settings, SessionController* session) {
        return new AppearancePage(settings, session);
    };
    makers.history = [](const QList<SessionSummary>& sessions, HistoryPageBindings bindings) {
        return new HistoryPage(sessions, std::move(bindings));
    };
    makers.palette = [](const QList<SessionSummary>& sessions, const QStringList& modelTitles,
                         std::function<void(const SettingsSearchHit&)> onSelect, std::function<void()> dismiss) {
        return new SettingsCommandPalette(sessions, modelTitles, std::move(onSelect), std::move(dismiss));
    };
    // "Export diagnostics…" asks from the settings window, which holds the button.
    DiagnosticsExport::setRunner([] {
        DiagnosticsExport::exportDiagnostics([](const QString& suggested) {
            // The window is fetched at the moment of the export, so the dialog gets the settings
            // window of that time as its parent, not one remembered from installation.
            return chooseDiagnosticsArchive(SettingsPresenter::shared().window(), suggested);
        });
    });
}

} // namespace tolvane

namespace tolvane {

// This hands over the start functions without calling them; a run begins when a harness uses its
// runner.
void installSnapshotHarnesses()
{
    SettingsSnapshotHarness::setRunner(&SettingsSnapshotRun::start);
    VerifyNavHarness::setRunner(&VerifyNavRun::start);
}

void installClipboardHistoryPanel(std::function<QRect()> trayIconFrame)
{
    // The static pointer doubles as the "already made" mark. A second call returns at once and
    // drops its trayIconFrame, so the frame source of the first call stays in force.
    static ClipboardHistoryPanelController* panel = nullptr;
    if (panel)
        return;
    ClipboardHistoryController& history = ClipboardHistoryController::shared();
    const Platform& platform = Platform::current();
    ClipboardHistoryPanelController::Dependencies deps;
    // The store and settings are passed as plain pointers. They must live as long as the panel,
    // which is never deleted here.
    deps.store = &history.store();
    deps.settings = &AppSettings::shared();
    deps.hotKeys = platform.hotKeys;
    deps.workspace = platform.workspace;
    deps.pointerWatch = platform.pointerWatch;
    deps.pick = [](const ClipboardItem& item, bool paste) { return ClipboardHistoryController::shared().pick(item, paste); };
    deps.openPreferences = [] { SettingsPresenter::shared().show(SettingsPage::clipboard); };
    deps.quit = [] { QCoreApplication::quit(); };
    // One extra watcher tick on demand brings in a copy that the regular watching has not reached
    // yet. It is skipped while the watcher is stopped, so refreshing cannot record anything when
    // watching is off.
    deps.refreshHistory = [] {
        ClipboardHistoryController& controller = ClipboardHistoryController::shared();
        if (controller.watcher().isRunning())
            controller.watcher().tick();
    };
    deps.screenshotUIActive = [] { return isScreenshotUIActive(); };
    deps.screenshotUIWindowAt = [](QPointF at) { return isScreenshotUIWindowAt(at); };
    deps.preview = &ClipboardPreviewPanelController::shared();
    deps.trayIconFrame = std::move(trayIconFrame);
    // Lives as long as the process, as the history controller that calls it does.
    panel = new ClipboardHistoryPanelController(std::move(deps));
    // From here on the controller shows and hides this panel where it used the logging one given
    // to it by shared().
    history.setPanel(panel);
    PerfSuite::setPanelPerfTarget(std::make_shared<ClipboardPanelPerfTarget>(panel));
}

} // namespace tolvane
