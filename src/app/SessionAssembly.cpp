#include "app/SessionAssembly.h"

#include "app/AppSettings.h"
#include "session/views/ChromeHost.h"
#include "session/views/IslandChromeMotion.h"
#include "session/views/OverlayController.h"
#include "session/views/WaveformDisplay.h"
#include "session/SessionAudio.h"
#include "session/SessionController.h"
#include "session/SessionFiles.h"
#include "settings/SettingsPresenter.h"
#include "speech/OpenAICompatibleTranscriber.h"
#include "speech/ParakeetTranscriber.h"
#include "speech/RoutingTranscriber.h"
#include "speech/WhisperTranscriber.h"

namespace tolvane {

namespace {

// Until the overlay and island exist, a session runs without any chrome on screen.
class HiddenChromeHost final : public ChromeHost {
public:
    void ensurePanels() override { }
    bool hasToolbarPanel() const override { return false; }
    void armIslandFadeIn() override { }
    void showIsland(bool, QSizeF) override { }
    void dismissIsland(bool, bool, std::function<void()> continuation) override
    {
        if (continuation)
            continuation();
    }
    void placeIsland(bool, QSizeF) override { }
    void reposition() override { }
    void hideToolbarNow() override { }
    void setToolbarAlpha(double) override { }
    QList<QRectF> visibleChromeFrames() const override { return {}; }
    QList<quint32> visibleChromeWindowIDs() const override { return {}; }
    QSizeF islandLayoutSize(IslandStyle, int, const IslandSlots&) const override { return {}; }
    double monospacedTextWidth(const QString&, double) const override { return 0; }
    bool reduceMotion() const override { return true; }
};

// Slots jump to their targets: there is nothing to animate.
class JumpingIslandMotion final : public IslandChromeMotion {
public:
    IslandPresence presence() const override { return m_presence; }
    void setPresence(IslandPresence presence) override { m_presence = presence; }
    IslandSlots shownSlots() const override { return m_slots; }
    IslandSlots targets() const override { return m_slots; }
    bool isAnimating() const override { return false; }
    void setTargets(const IslandSlots& target, bool) override
    {
        if (target == m_slots)
            return;
        m_slots = target;
        if (onFrame)
            onFrame();
    }
    void stop() override { }

private:
    IslandPresence m_presence = IslandPresence::hidden;
    IslandSlots m_slots;
};

class HiddenOverlay final : public OverlayController {
public:
    bool isShowing() const override { return false; }
    void show() override { }
    void hide() override { }
    void setBadge(const std::optional<ScreenshotBadge>&, std::optional<quint32>) override { }
    QList<quint32> visiblePanelWindowIDs() const override { return {}; }
};

class StoredWaveform final : public WaveformDisplay {
public:
    const std::vector<double>& levels() const override { return m_levels; }
    void update(const std::vector<double>& levels) override { m_levels = levels; }

private:
    std::vector<double> m_levels = restingLevels();
};

} // namespace

std::shared_ptr<Transcribing> makeDefaultTranscriber()
{
    return std::make_shared<RoutingTranscriber>(std::make_shared<WhisperTranscriber>(),
        std::make_shared<ParakeetTranscriber>(), std::make_shared<OpenAICompatibleTranscriber>(),
        [] { AppSettings::shared().fallBackToDefaultWhisperModel(); });
}

std::unique_ptr<SessionController> makeSessionController(AppSettings& settings)
{
    SessionController::Parts parts;
    parts.transcriber = makeDefaultTranscriber();
    parts.audio = std::make_unique<SystemSessionAudio>([&settings] { return toneSettings(settings); });
    parts.files = std::make_unique<WriterSessionFiles>();
    parts.chrome = std::make_unique<HiddenChromeHost>();
    parts.islandChrome = std::make_unique<JumpingIslandMotion>();
    parts.overlay = std::make_unique<HiddenOverlay>();
    parts.waveform = std::make_unique<StoredWaveform>();
    parts.modelState = LocalModelState {
        .whisperResident = [] { return WhisperTranscriber::residentFlag().get(); },
        .parakeetResident = [] { return ParakeetTranscriber::residentFlag().get(); },
        .whisperModelAvailable = [] { return WhisperTranscriber::isModelAvailable(); },
        .parakeetModelOnDisk = [](const QString&) { return false; },
    };
    parts.settingsWindowIsKey = [] { return SettingsPresenter::shared().isWindowKey(); };
    return std::make_unique<SessionController>(settings, std::move(parts));
}

ModelTransfer::PreloadModel sessionModelPreload()
{
    return [] { SessionController::shared().preloadModel(); };
}

} // namespace tolvane
