#include "menubar/OnboardingStep.h"
#include "menubar/PracticeRun.h"
#include "session/SessionControllerFixture.h"
#include "support/ManualScheduler.h"

#include <QSignalSpy>

using namespace tolvane;

namespace {

QList<TimedWord> spokenWords(const QString& text)
{
    QList<TimedWord> list;
    double t = 0;
    for (const QString& w : text.split(u' ', Qt::SkipEmptyParts)) {
        list.append({ w, t, t + 0.3 });
        t += 0.4;
    }
    return list;
}

// The run on the real controller over doubles; its own waits run on a clock of their own, so
// the controller's clock stands still unless a test moves it.
class PracticeRunTest : public test::SessionControllerTest {
protected:
    void SetUp() override
    {
        SessionControllerTest::SetUp();
        run = std::make_unique<PracticeRun>(*controller, scheduler, [] { return QStringLiteral("Right Ctrl"); });
    }
    void TearDown() override
    {
        run.reset();
        SessionControllerTest::TearDown();
    }
    static bool waitFor(const std::function<bool()>& done, int timeoutMs = 5000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < timeoutMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return done();
    }
    void speak(const QString& text)
    {
        audio->heard = true;
        audio->samples.assign(32000, 0.1f);
        engine->words = spokenWords(text);
    }
    // Starts a run and waits until its session records.
    void startRecording()
    {
        run->start();
        ASSERT_TRUE(waitFor([&] { return controller->isRecording(); }));
        ASSERT_TRUE(run->isRunning());
    }
    // Lets the five seconds pass, then polls until the run ends.
    void finishRun()
    {
        scheduler.advance(PracticeRun::recordSeconds);
        ASSERT_TRUE(waitFor([&] {
            scheduler.advance(PracticeRun::pollSeconds);
            return !run->isRunning();
        }));
    }

    test::ManualClock runClock;
    test::ManualScheduler scheduler { runClock };
    std::unique_ptr<PracticeRun> run;
};

TEST_F(PracticeRunTest, ASpokenRunStopsByItselfCopiesTheWordsAndPastesNothing)
{
    speak(QStringLiteral("hello practice run"));
    startRecording();
    scheduler.advance(PracticeRun::recordSeconds - 0.1);
    EXPECT_TRUE(controller->isRecording()); // not before five seconds
    finishRun();
    EXPECT_TRUE(controller->phase().is(SessionPhase::Kind::idle));
    EXPECT_EQ(run->outcome(), "That worked. Your words are on the clipboard. Right Ctrl starts and stops anytime from the tray icon.");
    EXPECT_EQ(board->string(), QStringLiteral("hello practice run"));
    EXPECT_EQ(pastes(), 0);
}

TEST_F(PracticeRunTest, SilentAndFailingRunsSayWhatHappened)
{
    audio->heard = false;
    startRecording();
    finishRun();
    EXPECT_EQ(run->outcome(), OnboardingPractice::outcomeText(QStringLiteral("No speech detected"), QString()));

    clock().advance(1); // past the controller's quarter second between toggles
    speak(QStringLiteral("words"));
    engine->error = std::make_exception_ptr(ExportError(QStringLiteral("The speech model could not be loaded.")));
    startRecording();
    EXPECT_EQ(run->outcome(), std::nullopt); // a new run clears the last outcome
    finishRun();
    ASSERT_TRUE(controller->lastError());
    EXPECT_EQ(run->outcome(), controller->lastError());
}

TEST_F(PracticeRunTest, ARefusedStartEndsAtOnceWithTheReason)
{
    permissions->screenGranted = false;
    run->start();
    ASSERT_TRUE(waitFor([&] { return !run->isRunning(); }));
    EXPECT_EQ(run->outcome(), OnboardingPractice::refusedStartText(controller->lastError()));
    EXPECT_TRUE(controller->phase().is(SessionPhase::Kind::idle));

    // A session the shortcut started is recording: the run cannot start one of its own.
    permissions->screenGranted = true;
    startSession();
    run->start();
    ASSERT_TRUE(waitFor([&] { return !run->isRunning(); }));
    EXPECT_EQ(run->outcome(), OnboardingPractice::refusedStartText(controller->lastError()));
    EXPECT_TRUE(controller->isRecording()); // the shortcut's session goes on
}

TEST_F(PracticeRunTest, CancelWhileRecordingThrowsTheSessionAway)
{
    startRecording();
    run->cancel();
    EXPECT_FALSE(run->isRunning());
    EXPECT_TRUE(controller->phase().is(SessionPhase::Kind::idle));
    EXPECT_EQ(run->outcome(), std::nullopt);
    EXPECT_EQ(scheduler.pending(), 0u); // the five-second wait woke and is gone
    // Nothing more happens once the time would have come.
    scheduler.advance(10);
    settle(50);
    EXPECT_EQ(run->outcome(), std::nullopt);
    EXPECT_FALSE(board->string().has_value());
}

TEST_F(PracticeRunTest, CancelWhileTranscribingLetsTheSessionFinishWithoutAnOutcome)
{
    speak(QStringLiteral("still copied"));
    engine->finalMs = 300;
    startRecording();
    scheduler.advance(PracticeRun::recordSeconds);
    ASSERT_TRUE(waitFor([&] { return controller->phase().isProcessing(); }));
    run->cancel();
    EXPECT_FALSE(run->isRunning());
    ASSERT_TRUE(waitFor([&] { return controller->phase().is(SessionPhase::Kind::idle); }));
    settle(50);
    EXPECT_EQ(run->outcome(), std::nullopt);
    EXPECT_EQ(board->string(), QStringLiteral("still copied"));
    EXPECT_EQ(pastes(), 0);
}

TEST_F(PracticeRunTest, AnIgnoredStopKeepsTheRunWaitingUntilTheSessionEndsOtherwise)
{
    // A toggle just now: the controller ignores the next one within a quarter second, and its
    // clock stands still while the run's five seconds pass.
    test::awaitTask(controller->toggle());
    ASSERT_TRUE(controller->isRecording());
    controller->cancel();
    speak(QStringLiteral("late stop"));
    startRecording();
    scheduler.advance(PracticeRun::recordSeconds);
    for (int i = 0; i < 5; ++i) {
        scheduler.advance(PracticeRun::pollSeconds);
        settle(5);
    }
    EXPECT_TRUE(controller->isRecording());
    EXPECT_TRUE(run->isRunning());
    EXPECT_EQ(OnboardingPractice::runningTitle(controller->phase()), "Listening…");

    // The user's own shortcut stops it later; the run reports it.
    clock().advance(1);
    test::awaitTask(controller->toggle());
    ASSERT_TRUE(waitFor([&] {
        scheduler.advance(PracticeRun::pollSeconds);
        return !run->isRunning();
    }));
    EXPECT_EQ(run->outcome(), "That worked. Your words are on the clipboard. Right Ctrl starts and stops anytime from the tray icon.");
}

TEST_F(PracticeRunTest, ARunDestroyedMidwayCancelsItsRecordingAndLeavesNothingScheduled)
{
    startRecording();
    run.reset();
    EXPECT_TRUE(controller->phase().is(SessionPhase::Kind::idle));
    EXPECT_EQ(scheduler.pending(), 0u);
    scheduler.advance(10); // nothing left to run into a dead run
    settle(20);
}

} // namespace
