/*
 * Checks what a session controller does as its phase changes: starting, being refused a start,
 * cancelling, terminating, and the texts, alerts, island and overlay calls that go with them.
 * Apart from the first test, which looks at phase values alone, the tests drive a controller built
 * over doubles that write into one shared log, so they can check the order of calls as well as the
 * outcome. Starting and toggling are coroutines and are awaited; settle() then runs the event loop
 * where work may still follow. startSession() empties the log, so what is found there afterwards
 * was caused by the test itself.
 */
#include "session/SessionControllerFixture.h"
#include "support/RecordingAlerts.h"

#include <QDir>
#include <QPromise>
#include <gtest/gtest.h>

namespace tolvane {
namespace {

using test::SessionControllerTest;
using test::awaitTask;

TEST(SessionPhaseTest, StatusTextsAndEquality)
{
    struct Case {
        SessionPhase phase;
        const char* text;
    };
    // The percentage is rounded to the nearest whole number with halves going up, so 0.125 gives
    // 13% and 0.995 already reads 100%. At 0.005 and for a NaN fraction the text carries no
    // percentage at all; 0.01 is the lowest value here that shows one.
    for (const Case& c : { Case { SessionPhase::idle(), "" }, Case { SessionPhase::recording(), "Recording" },
             Case { SessionPhase::finishing(), "Saving" }, Case { SessionPhase::preparingModel(), "Preparing model" },
             Case { SessionPhase::transcribing(), "Transcribing" },
             Case { SessionPhase::downloading(0.005), "Downloading model" },
             Case { SessionPhase::downloading(std::nan("")), "Downloading model" },
             Case { SessionPhase::downloading(0.01), "Downloading model 1%" },
             Case { SessionPhase::downloading(0.125), "Downloading model 13%" },
             Case { SessionPhase::downloading(0.995), "Downloading model 100%" } })
        EXPECT_EQ(c.phase.statusText(), QString::fromUtf8(c.text)) << c.phase.description().toStdString();

    EXPECT_EQ(SessionPhase::downloading(0.5), SessionPhase::downloading(0.5));
    EXPECT_NE(SessionPhase::downloading(0.5), SessionPhase::downloading(0.6));
    EXPECT_NE(SessionPhase::downloading(0.5), SessionPhase::transcribing());
    // The fraction takes part in equality and NaN never equals itself, so two downloading phases
    // of unknown progress count as different. Code that compares phases to detect a change will
    // see one each time.
    EXPECT_NE(SessionPhase::downloading(std::nan("")), SessionPhase::downloading(std::nan("")));
}

TEST_F(SessionControllerTest, FreshControllerTexts)
{
    EXPECT_TRUE(controller->phase().is(SessionPhase::Kind::idle));
    EXPECT_EQ(controller->statusText(), QString());
    EXPECT_EQ(controller->accessibilityTitle(), QStringLiteral("tolvane"));
    EXPECT_FALSE(controller->statusLine());
}

// Compares the whole log after each phase change, so an added, missing or reordered call fails the
// test. A deliberate change to the order in setPhase() has to be carried over here.
TEST_F(SessionControllerTest, SetPhaseDrivesOverlayAndIslandInOrder)
{
    controller->setPhase(SessionPhase::recording());
    EXPECT_EQ(*log, (QStringList { "overlay.show", "chrome.armIslandFadeIn", "island.presence(recording)",
                         "island.setTargets(0/1/1/0/0,now)", "chrome.placeIsland(now)", "chrome.showIsland(animated)" }));

    // Emptied before each step so that the next list holds the calls of one transition only.
    log->clear();
    controller->setPhase(SessionPhase::finishing());
    EXPECT_EQ(*log, (QStringList { "overlay.setBadge(none)", "overlay.hide", "island.presence(processing)",
                         "island.setTargets(0/0/0/0/0,animated)", "chrome.hideToolbarNow", "chrome.showIsland(now)" }));

    log->clear();
    controller->setPhase(SessionPhase::downloading(0.5)); // processing to processing: re-placed, no relayout
    EXPECT_EQ(*log, (QStringList { "overlay.setBadge(none)", "overlay.hide", "island.presence(processing)",
                         "island.setTargets(0/0/0/0/1,animated)", "chrome.hideToolbarNow" }));

    log->clear();
    controller->setPhase(SessionPhase::idle());
    EXPECT_EQ(*log, (QStringList { "overlay.setBadge(none)", "overlay.hide", "island.stop", "chrome.dismissIsland(animated,toolbar)" }));
    // The list above has no island.presence(hidden): while the island fades out it keeps its
    // presence, and hidden is set only when the fade ends, which this call brings about.
    chrome->runFades();
    EXPECT_EQ(island->presence(), IslandPresence::hidden);

    log->clear();
    // With no visible island left to fade, the dismissal is immediate and presence(hidden) follows
    // within the same call instead of waiting for a fade.
    controller->setPhase(SessionPhase::idle()); // already idle: still hides and tears down
    EXPECT_EQ(*log, (QStringList { "overlay.setBadge(none)", "overlay.hide", "island.stop", "chrome.dismissIsland(now,toolbar)",
                         "island.presence(hidden)" }));
}

TEST_F(SessionControllerTest, IslandStylesWhileRecording)
{
    settings->setIslandStyle(IslandStyle::minimal);
    controller->setPhase(SessionPhase::recording());
    // The minimal style still shows the island but leaves every slot at its default, so visibility
    // and slot targets have to be checked separately.
    EXPECT_EQ(island->targets(), IslandSlots {});
    EXPECT_TRUE(chrome->islandVisible);

    // Ends the first session and its fade before the style changes, so that the next recording
    // starts from a hidden island.
    controller->setPhase(SessionPhase::idle());
    chrome->runFades();
    settings->setIslandStyle(IslandStyle::hidden);
    log->clear();
    controller->setPhase(SessionPhase::recording());
    EXPECT_FALSE(chrome->islandVisible);
    EXPECT_EQ(island->presence(), IslandPresence::hidden);

    controller->setPhase(SessionPhase::finishing()); // the processing island shows whatever the style
    EXPECT_TRUE(chrome->islandVisible);
    EXPECT_EQ(island->presence(), IslandPresence::processing);
}

// The end of a fade-out belongs to the session that began it. If it hid the island without
// checking for a newer one, a quick restart would record with no island on screen.
TEST_F(SessionControllerTest, ARestartWithinTheFadeOutKeepsTheNewIsland)
{
    startSession();
    controller->cancel();
    ASSERT_TRUE(chrome->dismissing); // the 0.34 s fade-out is under way
    awaitTask(controller->start());
    ASSERT_TRUE(controller->isRecording());
    chrome->runFades(); // the old fade-out ends after the new island was armed
    EXPECT_TRUE(chrome->islandVisible);
    EXPECT_EQ(island->presence(), IslandPresence::recording);
}

TEST_F(SessionControllerTest, StartRecordsIntoANewFolder)
{
    settings->setInputDeviceUID(QStringLiteral("usb-mic"));
    awaitTask(controller->start());
    ASSERT_TRUE(controller->isRecording());
    ASSERT_TRUE(controller->directory());
    EXPECT_TRUE(QDir(*controller->directory()).exists());
    EXPECT_TRUE(tap->isRunning());
    EXPECT_TRUE(controller->isTimerRunning());
    EXPECT_TRUE(controller->keepTranscribing());
    const QStringList expected { "files.makeFolder", "audio.applyInput(usb-mic,0)", "audio.start(audio.m4a)", "markup.reset" };
    // Only the first four calls are pinned: the folder must exist before the recorder is given its
    // file, and the input device is chosen before recording begins. Later calls are checked by
    // presence, except for the tone, which has to come last.
    EXPECT_EQ(log->mid(0, 4), expected);
    EXPECT_TRUE(log->contains("engine.resetLive"));
    EXPECT_EQ(log->last(), QStringLiteral("tone(0)"));
    EXPECT_FALSE(controller->isStarting());
}

// The controller remembers which set of permissions it last asked for and opens a privacy pane
// only when that set differs. The refusal shows up as lastError, not as an alert.
TEST_F(SessionControllerTest, MissingPermissionsAskOncePerSetWithoutAnAlert)
{
    permissions->microphoneAccess = MicrophoneAccess::denied;
    awaitTask(controller->start());
    EXPECT_TRUE(controller->phase().is(SessionPhase::Kind::idle));
    EXPECT_EQ(controller->lastError(), QStringLiteral("Turn on Microphone, then reopen the app."));
    EXPECT_EQ(controller->accessibilityTitle(), QStringLiteral("tolvane, Turn on Microphone, then reopen the app."));
    EXPECT_EQ(permissions->calls, QStringList { "open:microphone" });

    awaitTask(controller->start()); // the same set: the pane is not opened again
    EXPECT_EQ(permissions->calls, QStringList { "open:microphone" });

    // The missing set grows from the microphone alone to three permissions, so a pane is opened
    // again, this time the one for accessibility. The message names all three.
    permissions->accessibilityGranted = false;
    permissions->screenGranted = false;
    awaitTask(controller->start());
    EXPECT_EQ(controller->lastError(), QStringLiteral("Turn on Accessibility, Microphone, Screen Recording, then reopen the app."));
    EXPECT_EQ(permissions->calls.count(QStringLiteral("open:accessibility")), 1);
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_FALSE(log->contains("files.makeFolder"));
    EXPECT_FALSE(controller->isStarting());
}

TEST_F(SessionControllerTest, InputMonitoringAloneDoesNotStopASession)
{
    permissions->inputMonitoringGranted = false;
    awaitTask(controller->start());
    EXPECT_TRUE(controller->isRecording());
}

TEST_F(SessionControllerTest, AnEventTapThatWillNotInstallRaisesTheAlertWhenTrusted)
{
    tap->refuse = true;
    awaitTask(controller->start());
    EXPECT_TRUE(controller->phase().is(SessionPhase::Kind::idle));
    EXPECT_EQ(controller->lastError(), QStringLiteral("Couldn't watch the pointer."));
    EXPECT_EQ(alerts, QStringList { "Couldn't watch the pointer|Accessibility is on, but the event tap did not install. Quit and reopen tolvane." });
    // The tap is tried before a folder is made, so this refusal leaves nothing on disk to remove.
    EXPECT_FALSE(log->contains("files.makeFolder"));
}

// The recorder fails after the folder was made and the input device applied, so the start has to
// undo both, stop the tap and forget the directory.
TEST_F(SessionControllerTest, ARecorderFailureDeletesTheFolderRestoresTheDeviceAndAlerts)
{
    audio->startError = std::make_exception_ptr(ExportError(QStringLiteral("The microphone could not start.")));
    awaitTask(controller->start());
    EXPECT_TRUE(controller->phase().is(SessionPhase::Kind::idle));
    EXPECT_EQ(controller->lastError(), QStringLiteral("The microphone could not start."));
    EXPECT_EQ(alerts, QStringList { "Couldn't start the session|The microphone could not start." });
    EXPECT_TRUE(log->contains("audio.restoreInput"));
    EXPECT_TRUE(log->contains("files.removeFolder"));
    EXPECT_FALSE(controller->directory());
    EXPECT_TRUE(QDir(root.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_FALSE(tap->isRunning());

    // A failure without a sentence of its own.
    audio->startError = std::make_exception_ptr(std::runtime_error("   "));
    alerts.clear();
    awaitTask(controller->start());
    // A message of three spaces counts as no message, so the alert uses the general sentence as
    // its text as well as its title.
    EXPECT_EQ(alerts, QStringList { "Couldn't start the session|Couldn't start the session." });
}

// Nothing to record from (no microphone, an audio server that does not answer) is no missing
// permission: the start fails with its alert, after a check that holds nothing meanwhile.
TEST_F(SessionControllerTest, NothingToRecordFromFailsTheStartWithItsAlertNotThePermissionHint)
{
    QPromise<void> answer;
    answer.start();
    audio->missing = QStringLiteral("No microphone is connected.");
    // The microphone check waits on this future, which holds the start halfway until finish() is
    // called.
    audio->inputGate = answer.future();
    QCoro::Task<> starting = controller->start();
    // A QCoro task runs as soon as it is called, up to its first suspension, so a task that is not
    // ready here is waiting in the check.
    ASSERT_FALSE(starting.isReady());
    EXPECT_TRUE(controller->isStarting());
    // The gate opens only further down, so this await would never end if a second start queued
    // behind the first.
    awaitTask(controller->start()); // a second start meanwhile returns at once
    controller->handleActivation(HotkeyActivationMachine::Action::of(HotkeyActivationMachine::Action::stopRecording));
    answer.finish();
    awaitTask(std::move(starting));

    EXPECT_TRUE(controller->phase().is(SessionPhase::Kind::idle));
    EXPECT_EQ(alerts, QStringList { "Couldn't start the session|No microphone is connected." });
    EXPECT_EQ(controller->lastError(), QStringLiteral("No microphone is connected."));
    EXPECT_TRUE(permissions->calls.isEmpty()) << "no privacy pane for a missing microphone";
    EXPECT_FALSE(log->contains("files.makeFolder"));
    EXPECT_FALSE(log->contains("audio.start(audio.m4a)"));
    EXPECT_FALSE(tap->isRunning());
    EXPECT_FALSE(controller->isStarting());

    // The stop asked during the failed start is dropped with it: the next start records on.
    audio->missing.reset();
    audio->inputGate.reset();
    // Both the obstacle and the gate are gone, so only a stop left over from the failed start
    // could end this session; settle() gives it the time to do so.
    awaitTask(controller->start());
    settle(30);
    EXPECT_TRUE(controller->isRecording());
    controller->cancel();

    // A controller that goes away during the check leaves the start to end on its own.
    QPromise<void> late;
    late.start();
    audio->inputGate = late.future();
    QCoro::Task<> orphaned = controller->start();
    // Destroys the controller while its start is suspended. The promise lives in the test, so
    // finishing it resumes a coroutine that must end without touching the controller's members.
    controller.reset();
    late.finish();
    awaitTask(std::move(orphaned));
}

TEST_F(SessionControllerTest, AStopThatArrivedWhileStartingIsAppliedAtTheEndUnlessToggleOnly)
{
    // Recorded as pending while the phase is still idle (the start's microphone prompt).
    controller->handleActivation(HotkeyActivationMachine::Action::of(HotkeyActivationMachine::Action::stopRecording));
    awaitTask(controller->start());
    // The remembered stop may run after start() has returned, so the event loop needs a moment
    // before the phase is checked.
    test::SessionControllerTest::settle(50);
    EXPECT_FALSE(controller->isRecording());
    EXPECT_TRUE(log->contains("tone(2)")); // stopped right after the start tone

    controller->handleActivation(HotkeyActivationMachine::Action::of(HotkeyActivationMachine::Action::cancelRecording));
    // Drops what the earlier stop wrote, so that an empty list below speaks for the cancelled
    // start alone.
    files->writes.clear();
    awaitTask(controller->start());
    EXPECT_TRUE(controller->phase().is(SessionPhase::Kind::idle));
    EXPECT_TRUE(files->writes.isEmpty()); // cancelled, not stopped

    // In toggle-only mode a stop that arrives before recording is ignored, so the session keeps
    // running.
    settings->setHotkeyBehavior(HotkeyBehavior::toggleOnly);
    controller->handleActivation(HotkeyActivationMachine::Action::of(HotkeyActivationMachine::Action::stopRecording));
    awaitTask(controller->start());
    settle(30);
    EXPECT_TRUE(controller->isRecording());
}

TEST_F(SessionControllerTest, CancelDeletesTheFolderAndReturnsToIdle)
{
    startSession();
    const QString folder = *controller->directory();
    controller->cancel();
    EXPECT_TRUE(controller->phase().is(SessionPhase::Kind::idle));
    EXPECT_FALSE(QDir(folder).exists());
    EXPECT_FALSE(controller->directory());
    EXPECT_FALSE(controller->isTimerRunning());
    EXPECT_FALSE(tap->isRunning());
    EXPECT_TRUE(log->contains("tone(2)"));
    EXPECT_TRUE(log->contains("markup.clear"));
    EXPECT_TRUE(files->writes.isEmpty());
    EXPECT_FALSE(controller->lastError());

    log->clear();
    controller->cancel(); // idle: nothing
    EXPECT_TRUE(log->isEmpty());
}

TEST_F(SessionControllerTest, ReturningToIdleResetsTheHotkeyMachine)
{
    startSession();
    // A key down with no key up leaves the hotkey machine in the middle of a press; the cancel has
    // to clear that, or the next press would be judged against a session that is gone.
    hotkeys->handle(HotkeyActivationMachine::Event { HotkeyActivationMachine::Event::keyDown, clock().monotonicSeconds() });
    ASSERT_FALSE(hotkeys->machine().phase().kind == HotkeyActivationMachine::Phase::idle);
    controller->cancel();
    EXPECT_EQ(hotkeys->machine().phase().kind, HotkeyActivationMachine::Phase::idle);
}

TEST_F(SessionControllerTest, AfterARefusedStartTheNextTapOfTheSoloKeyStartsASession)
{
    // The fixture does not connect the hotkeys to the controller, so the test does it to send taps
    // through the whole path.
    hotkeys->onActivation = [this](const HotkeyActivationMachine::Action& action) { controller->handleActivation(action); };
    // The key events carry their own times, so a 0.1 s tap needs no clock change. The 0.5 s
    // afterwards keeps successive taps further apart than the 0.25 s toggle debounce, and settle()
    // lets the start or stop run.
    const auto tapSoloKey = [this] {
        const double t = clock().monotonicSeconds();
        hotkeys->handle(HotkeyActivationMachine::Event::down(t));
        hotkeys->handle(HotkeyActivationMachine::Event::up(t + 0.1));
        clock().advance(0.5);
        settle(20);
    };
    struct Case {
        const char* refusal;
        // Called with true it puts the obstacle in place, with false it removes it again.
        std::function<void(bool)> refuse;
    };
    const Case cases[] {
        { "microphone off", [this](bool on) { permissions->microphoneAccess = on ? MicrophoneAccess::denied : MicrophoneAccess::authorized; } },
        { "event tap refused", [this](bool on) { tap->refuse = on; } },
        { "no microphone", [this](bool on) {
             audio->missing = on ? std::optional(QStringLiteral("No microphone is connected.")) : std::nullopt;
         } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal);
        permissions->userAllowsMicrophone = false;
        c.refuse(true);
        tapSoloKey();
        ASSERT_TRUE(controller->phase().is(SessionPhase::Kind::idle));
        // If the machine stayed active after a refused start, the next tap would be taken as the
        // stop of a session that never began.
        EXPECT_EQ(hotkeys->machine().phase().kind, HotkeyActivationMachine::Phase::idle);

        // The user fixes it; one tap starts, the next stops.
        c.refuse(false);
        permissions->userAllowsMicrophone = true;
        tapSoloKey();
        EXPECT_TRUE(controller->isRecording());
        tapSoloKey();
        EXPECT_FALSE(controller->isRecording());
        settle(30);
    }
}

TEST_F(SessionControllerTest, ToggleDebounceUsesTheMonotonicClock)
{
    awaitTask(controller->toggle());
    ASSERT_TRUE(controller->isRecording());
    clock().advance(0.2);
    awaitTask(controller->toggle()); // within 0.25 s: ignored
    EXPECT_TRUE(controller->isRecording());

    clock().setWall(QDateTime(QDate(2020, 1, 1), QTime(0, 0))); // the wall clock goes back years
    // The interval runs from the last accepted toggle, not the last attempt: this one comes only
    // 0.1 s after the ignored toggle but 0.3 s after the accepted one, so it passes. Measured on
    // the wall clock, the time since would be negative.
    clock().advance(0.1); // 0.3 s since the accepted toggle
    awaitTask(controller->toggle());
    EXPECT_FALSE(controller->isRecording());
}

TEST_F(SessionControllerTest, StartFromPanelAnswersWhetherItStarted)
{
    permissions->screenGranted = false;
    EXPECT_FALSE(awaitTask(controller->startFromPanel()));
    EXPECT_FALSE(controller->skipNextPaste());
    permissions->screenGranted = true;
    EXPECT_TRUE(awaitTask(controller->startFromPanel()));
    // The next paste is skipped only when the panel really started a session; the refused start
    // above left the flag off.
    EXPECT_TRUE(controller->skipNextPaste());
    // A session is already running, so nothing is started and the answer is false.
    EXPECT_FALSE(awaitTask(controller->startFromPanel()));
}

// Unlike cancel(), termination plays no tone, leaves the phase alone and keeps the folder, so the
// recording stays on disk.
TEST_F(SessionControllerTest, TerminationStopsRecordingButKeepsTheFolder)
{
    startSession();
    const QString folder = *controller->directory();
    controller->abandonForTermination();
    EXPECT_TRUE(controller->isRecording()); // no phase change
    EXPECT_TRUE(QDir(folder).exists());
    EXPECT_FALSE(controller->isTimerRunning());
    EXPECT_TRUE(log->contains("audio.stop"));
    EXPECT_FALSE(log->contains("tone(2)"));
}

TEST_F(SessionControllerTest, NoLastSessionMeansNothingToCopy)
{
    EXPECT_FALSE(controller->hasLastSessionPayload());
    controller->copyLastSession();
    EXPECT_TRUE(board->items().empty());
}

TEST_F(SessionControllerTest, WithoutAnAlertOfItsOwnTheControllerWarnsThroughThePlatform)
{
    auto recorded = std::make_shared<test::RecordingAlerts>();
    platform().alerts = recorded;
    // makeController() reads this flag while it builds the parts, so it must be set first; the
    // alert callback is then left out and the controller falls back to the platform's alerts.
    platformAlerts = true;
    controller.reset();
    makeController();
    // Set only now because makeController() replaced the audio double and the pointer to it.
    audio->startError = std::make_exception_ptr(ExportError(QStringLiteral("The microphone could not start.")));
    awaitTask(controller->start());
    EXPECT_EQ(recorded->warnings, QStringList { "Couldn't start the session|The microphone could not start." });
    EXPECT_TRUE(alerts.isEmpty());
}

} // namespace
} // namespace tolvane
