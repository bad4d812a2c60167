#pragma once

#include "app/AppSettings.h"
#include "diagnostics/PerfSuite.h"
#include "diagnostics/StopLatency.h"
#include "input/HotkeyCenter.h"
#include "input/PasteFollowUp.h"
#include "platform/UserDefaults.h"
#include "session/SessionController.h"
#include "support/Await.h"
#include "support/FakeEventTap.h"
#include "support/FakeHotKeyRegistry.h"
#include "support/FakeKeyPoster.h"
#include "support/FakePasteboard.h"
#include "support/FakePermissionProbes.h"
#include "support/FakeSession.h"
#include "support/TestPlatform.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QTimer>
#include <QElapsedTimer>
#include <QTemporaryDir>

namespace tolvane::test {

class FixedProbe final : public FocusedEditableProbing {
public:
    FocusedEditability answer = FocusedEditability::editable;
    int lateMs = -1; // when set, the awaited answer comes after this wait on the event loop
    FocusedEditability probe() override { return answer; }
    QCoro::Task<FocusedEditability> probeAsync() override
    {
        const FocusedEditability given = answer;
        if (lateMs < 0)
            co_return given;
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(lateMs);
        co_await timer; // the probe itself may be gone after this
        co_return given;
    }
};

// A controller over doubles: every call of audio, files, engine, chrome, island and overlay lands
// in one log, in order.
class SessionControllerTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        StopLatency::resetForTesting();
        PerfSuite::resetForTesting();
        permissions = std::make_shared<FakePermissionProbes>();
        tap = std::make_shared<FakeEventTap>();
        board = std::make_shared<FakePasteboard>();
        keys = std::make_shared<FakeKeyPoster>();
        platform().permissions = permissions;
        platform().eventTap = tap;
        platform().pasteboard = board;
        platform().keyPoster = keys;
        hotkeys = std::make_unique<HotkeyCenter>(std::make_shared<FakeHotKeyRegistry>());
        // The session clipboard hands results to the shared follow-up; each test runs in a
        // process of its own, so it is made over this test's pasteboard.
        followUp = &PasteFollowUp::shared();
        settings = std::make_unique<AppSettings>(*platform().defaults);
        makeController();
    }

    void TearDown() override
    {
        controller.reset();
        PlatformTest::TearDown();
    }

    void makeController()
    {
        log = std::make_shared<QStringList>();
        SessionController::Parts parts;
        auto engineDouble = std::make_shared<ScriptedTranscriber>(log);
        engine = engineDouble.get();
        parts.transcriber = engineDouble;
        if (realTranscriber)
            parts.transcriber = realTranscriber;
        parts.audio = makeAudio();
        parts.files = makeFiles();
        parts.markup = makeMarkup();
        auto chromeDouble = std::make_unique<RecordingChromeHost>(log);
        chrome = chromeDouble.get();
        parts.chrome = std::move(chromeDouble);
        auto islandDouble = std::make_unique<RecordingIslandMotion>(log);
        island = islandDouble.get();
        parts.islandChrome = std::move(islandDouble);
        auto overlayDouble = std::make_unique<RecordingOverlay>(log);
        overlay = overlayDouble.get();
        parts.overlay = std::move(overlayDouble);
        parts.waveform = std::make_unique<RecordingWaveform>();
        auto probeDouble = std::make_unique<FixedProbe>();
        probe = probeDouble.get();
        parts.focusProbe = std::move(probeDouble);
        parts.modelState = LocalModelState {
            .whisperResident = [this] { return resident; },
            .parakeetResident = [] { return false; },
            .whisperModelAvailable = [this] { return onDisk; },
            .parakeetModelOnDisk = [](const QString&) { return false; },
        };
        parts.hotkeys = hotkeys.get();
        parts.pasteFollowUp = followUp;
        parts.settingsWindowIsKey = [this] { return settingsKey; };
        if (!platformAlerts)
            parts.alert = [this](const QString& title, const QString& message) {
                alerts << title + u'|' + message;
                if (duringAlert)
                    duringAlert();
            };
        controller = std::make_unique<SessionController>(*settings, std::move(parts));
    }

    // The microphone the controller is given; a recording one unless a test wants the real one.
    virtual std::unique_ptr<SessionAudio> makeAudio()
    {
        auto audioDouble = std::make_unique<RecordingSessionAudio>(log);
        audio = audioDouble.get();
        return audioDouble;
    }

    // The session files the controller is given; recording ones unless a test wants the real ones.
    virtual std::unique_ptr<SessionFiles> makeFiles()
    {
        auto filesDouble = std::make_unique<RecordingSessionFiles>(log, root.path());
        files = filesDouble.get();
        return filesDouble;
    }

    // The markup the controller is given; a recording one unless a test wants the real one.
    virtual std::unique_ptr<SessionMarkupPort> makeMarkup()
    {
        auto markupDouble = std::make_unique<RecordingMarkup>(log);
        markup = markupDouble.get();
        return markupDouble;
    }

    void startSession()
    {
        awaitTask(controller->start());
        ASSERT_TRUE(controller->isRecording());
        log->clear();
    }

    // Lets queued main-thread work and short engine waits run.
    static void settle(int ms = 20)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    QTemporaryDir root;
    std::shared_ptr<FakePermissionProbes> permissions;
    std::shared_ptr<FakeEventTap> tap;
    std::shared_ptr<FakePasteboard> board;
    std::shared_ptr<FakeKeyPoster> keys;
    std::unique_ptr<HotkeyCenter> hotkeys;
    PasteFollowUp* followUp = nullptr;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<SessionController> controller;
    CallLog log;
    ScriptedTranscriber* engine = nullptr;
    // When set, the engine makeController() hands the controller instead of the scripted one.
    std::shared_ptr<Transcribing> realTranscriber;
    RecordingSessionAudio* audio = nullptr;
    RecordingSessionFiles* files = nullptr;
    RecordingMarkup* markup = nullptr;
    RecordingChromeHost* chrome = nullptr;
    RecordingIslandMotion* island = nullptr;
    RecordingOverlay* overlay = nullptr;
    FixedProbe* probe = nullptr;
    QStringList alerts;
    std::function<void()> duringAlert; // runs while an alert is shown, as the user would then
    bool platformAlerts = false; // the controller made next warns through the platform's alerts
    // Synthetic pastes posted: V key downs.
    int pastes() const
    {
        return int(std::count_if(keys->posted.begin(), keys->posted.end(),
            [](const KeyPoster::Key& k) { return k.keyCode == KeyPoster::vKey && k.down; }));
    }
    bool resident = true;
    bool onDisk = true;
    bool settingsKey = false;
};

} // namespace tolvane::test
