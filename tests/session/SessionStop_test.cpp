/*
 * Drives a session controller on test doubles to the end of a session (a key, silence, the length
 * limit, a lost input, a cancel) and checks what is left behind. A typical test starts a session,
 * sets what the audio double heard and the engine double will answer, stops, then reads the
 * clipboard, the written session, the status line, the alerts and the latency summary. The tests
 * move the session clock by hand, while waits for queued work take real time. The doubles carry
 * state from one session to the next within a test, so loops reset what a round left. Two tests at
 * the end check plain helper functions.
 */
#include "app/AppError.h"
#include "app/AppLog.h"
#include "app/AppNotifier.h"
#include "app/SerialQueue.h"
#include "session/SessionControllerFixture.h"
#include "speech/OpenAICompatibleTranscriber.h"
#include "support/MemoryKeychain.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace tolvane {
namespace {

using test::awaitTask;
using test::SessionControllerTest;

// Splits the text at spaces and times the words evenly: each lasts 0.3 s and starts 0.4 s after
// the one before, so "hello there world" gives 0 to 0.3, 0.4 to 0.7 and 0.8 to 1.1. Empty text
// gives an empty list, which stands for an engine that found no words.
QList<TimedWord> words(const QString& text)
{
    QList<TimedWord> list;
    double t = 0;
    for (const QString& w : text.split(u' ', Qt::SkipEmptyParts)) {
        list.append({ w, t, t + 0.3 });
        t += 0.4;
    }
    return list;
}

// Adds to the shared fixture the steps the stop tests repeat. The helpers that set what was heard
// act on a session already started, and the stop is left to the test, so a test can still change a
// double in between.
class SessionStopTest : public SessionControllerTest {
protected:
    // Sets both halves of a spoken session: what the recorder reports and what the engine will
    // answer. With empty text the recorder still reports speech while the engine has no words, a
    // case the controller treats differently from silence.
    void speak(const QString& text)
    {
        audio->heard = true;
        // The count matters, not the values: the engine's log entry carries the number of samples
        // it was given, so a normal final pass shows up as engine.transcribe(32000).
        audio->samples.assign(32000, 0.1f);
        engine->words = words(text);
    }
    // A new session that hears what is given (nothing when empty) and whose engine answers
    // with those words or fails; answers its folder.
    QString startHearing(const QString& spoken, std::exception_ptr engineError)
    {
        clock().advance(1);
        startSession();
        // The round before may have left speech, samples and words in the doubles, and a round
        // with nothing spoken must not inherit them. The recorder's failure is not touched here;
        // callers set and reset it themselves.
        audio->heard = false;
        audio->samples.clear();
        engine->words.clear();
        if (!spoken.isEmpty())
            speak(spoken);
        // Assigned even when null, which clears the error of an earlier round.
        engine->error = engineError;
        return *controller->directory();
    }
    // Serves events until `done` answers true or the time is up.
    static bool waitUntil(const std::function<bool()>& done, int timeoutMs)
    {
        // Real time, not the session clock: that one moves when a test advances it, so a timeout
        // measured by it would not run out.
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < timeoutMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Asked once more after the loop, so a condition that came true in the last round of
        // events still counts. The condition therefore runs at least twice and must be free of
        // side effects.
        return done();
    }
    // Reads the whole log as it stands now. Later calls see the earlier lines again, so a test
    // that waits for a new line compares counts instead of looking for the text.
    QString appLog()
    {
        // Log lines are written through a queue; without draining it, a line logged just before
        // this call could still be missing from the file.
        AppLog::queue().drain();
        QFile file(AppLog::fileURL());
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll());
    }
    // A new session that hears speech and whose contact sheet no reader decodes; answers the
    // sheet's path.
    QString startSessionWithAnUnreadableSheet()
    {
        startSession();
        const QString sheet = QDir(*controller->directory()).filePath(QStringLiteral("sheet.png"));
        QFile broken(sheet);
        EXPECT_TRUE(broken.open(QIODevice::WriteOnly));
        // The text begins with the PNG signature, so the sheet exists, opens and looks like a PNG
        // from its first bytes; it is the decoding that fails.
        broken.write("\x89PNG\r\n\x1a\n not a picture");
        broken.close();
        files->sheet = sheet;
        // The recorder reports speech, but the engine's words are left for the caller to choose.
        // With none, the session is still kept and delivered, and its status ends in "No speech
        // detected".
        audio->heard = true;
        audio->samples.assign(32000, 0.1f);
        return sheet;
    }
    // "Copy Last Again", once its read of the sheet has failed.
    void copyLastAgainFailingToReadTheSheet()
    {
        // The copy gives no task to await, so the log line is the sign that its read has failed.
        // The delivery at the stop already logged one such line; the helper waits for the count to
        // grow, say from 1 to 2, and not merely for the line to be there.
        const auto failures = [&] { return appLog().count(QStringLiteral("Couldn't read the contact sheet")); };
        const qsizetype before = failures();
        controller->copyLastSession();
        // An ASSERT in a helper leaves the helper alone: the test is marked failed, but the caller
        // runs on.
        ASSERT_TRUE(waitUntil([&] { return failures() > before; }, 5000)) << "the last session's copy was tried again";
        settle(10);
    }
};

// The whole path of a good session in one test: one write into the session's folder, one paste,
// one change signal and no error. The log's chars=17 is the length of "hello there world", three
// words of 5 letters and two spaces.
TEST_F(SessionStopTest, ASpokenSessionIsWrittenCopiedPastedAndNotified)
{
    // Set up before the session starts, so that the count of 1 at the end covers everything the
    // session announced.
    QSignalSpy changed(&AppNotifier::shared(), &AppNotifier::scrivoltSessionsChanged);
    startSession();
    const QString folder = *controller->directory();
    speak(QStringLiteral("hello there world"));
    awaitTask(controller->stop());
    // The paste's keystroke may still be on its way when the stop's task is done, so events are
    // served before pastes are counted.
    test::SessionControllerTest::settle(30);

    EXPECT_TRUE(controller->phase().is(SessionPhase::Kind::idle));
    ASSERT_EQ(files->writes.size(), 1);
    EXPECT_EQ(files->writes[0].directory, folder);
    EXPECT_EQ(files->writes[0].model, QStringLiteral("base"));
    EXPECT_EQ(board->string(), QStringLiteral("hello there world"));
    EXPECT_EQ(pastes(), 1);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(controller->lastSessionURL(), folder);
    EXPECT_FALSE(controller->lastError());
    EXPECT_TRUE(appLog().contains(QStringLiteral("session saved chars=17 captures=0 heardSpeech=true transcriptionError=false")));
    EXPECT_FALSE(controller->isMotionTimerRunning());

    // The stop's own order: tone and saving at once, markup settled, live passes ended, then the recorder.
    const auto at = [&](const char* entry) { return log->indexOf(QString::fromUtf8(entry)); };
    // Each entry is looked up at its first place in the log. One that was never logged answers -1,
    // so from markup.settle onwards a missing entry fails the line that expects it after another.
    EXPECT_LT(at("tone(1)"), at("markup.settle"));
    EXPECT_LT(at("markup.settle"), at("audio.stop"));
    EXPECT_LT(at("audio.stop"), at("engine.transcribe(32000)"));
    EXPECT_LT(at("engine.transcribe(32000)"), at("files.write"));
}

// A sheet that cannot be read leaves the picture off the clipboard: the status line and the log
// say so, and the words go alone.
TEST_F(SessionStopTest, ASheetThatCannotBeReadIsSaidAndTheWordsGoAlone)
{
    const struct {
        const char* name;
        QString spoken;
        QString said;
    } cases[] = {
        { "with words", QStringLiteral("hello there"),
            QStringLiteral("Couldn't put the picture of the captures on the clipboard. Your words were still copied to the clipboard.") },
        { "without words", QString(),
            QStringLiteral("Couldn't put the picture of the captures on the clipboard. No speech detected") },
    };
    // Both rounds run in one fixture and differ in the engine's words alone. The first half of the
    // status is the same; the second half says whether words were copied or none were found.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString sheet = startSessionWithAnUnreadableSheet();
        engine->words = words(c.spoken);
        awaitTask(controller->stop());

        EXPECT_EQ(controller->lastError(), c.said);
        EXPECT_TRUE(appLog().contains(QStringLiteral("Couldn't read the contact sheet for the clipboard: ") + sheet));
        // In the round without words the clipboard must hold no text at all; value_or turns that
        // into an empty string, which equals the empty spoken text.
        EXPECT_EQ(board->string().value_or(QString()), c.spoken);
        EXPECT_FALSE(followUp->png().has_value());
        // Without this the first round's "hello there" would still be on the clipboard, and the
        // round without words could not show that it copied nothing.
        board->clearContents();
    }
}

// "Copy Last Again" of a session of captures without words whose sheet cannot be read fails as
// its delivery did: the status line says it once, however often it is asked.
TEST_F(SessionStopTest, CopyLastAgainOfASessionWhoseSheetCannotBeReadSaysItOnce)
{
    startSessionWithAnUnreadableSheet();
    awaitTask(controller->stop());
    const QString said = QStringLiteral("Couldn't put the picture of the captures on the clipboard. No speech detected");
    ASSERT_EQ(controller->lastError(), said);
    // Each ask reads the sheet anew and fails anew, since the helper waits for another log line.
    // The status must stay the same single sentence and not grow with each failure.
    for (int i = 0; i < 3; ++i) {
        copyLastAgainFailingToReadTheSheet();
        EXPECT_EQ(controller->lastError(), said);
    }
}

// A session that put nothing on the clipboard (no words, a sheet that cannot be read) is the last
// session all the same: "Copy Last Again" tries it again, never an earlier session's result.
TEST_F(SessionStopTest, CopyLastAgainAfterASessionThatCopiedNothingBringsBackNoEarlierResult)
{
    // The first session leaves a real result in the follow-up, which is what a wrong "Copy Last
    // Again" would bring back later.
    startSession();
    speak(QStringLiteral("an earlier session"));
    awaitTask(controller->stop());
    ASSERT_EQ(followUp->transcript(), QStringLiteral("an earlier session"));

    clock().advance(1);
    startSessionWithAnUnreadableSheet();
    // The engine double still holds the words of the first session; they are dropped so that the
    // second one copies nothing.
    engine->words.clear();
    awaitTask(controller->stop());
    // Stands in for whatever the user copied since. If the earlier result were brought back, it
    // would overwrite this text, so finding it unchanged shows that nothing was put on the
    // clipboard.
    board->copyFromElsewhere("the user's copy");

    copyLastAgainFailingToReadTheSheet();
    EXPECT_EQ(board->string(), std::optional<QString>("the user's copy"));
    EXPECT_EQ(controller->lastError(), QStringLiteral("Couldn't put the picture of the captures on the clipboard. No speech detected"));
}

// Checks the names and order of the marks, not their times, apart from the outcome at the front of
// the summary.
TEST_F(SessionStopTest, TheStopLatencyProbeLogsItsMarksInOrder)
{
    startSession();
    speak(QStringLiteral("one two"));
    awaitTask(controller->stop());
    settle(30);
    ASSERT_TRUE(StopLatency::lastSummary());
    const QString summary = *StopLatency::lastSummary();
    EXPECT_TRUE(summary.startsWith(QStringLiteral("outcome=paste "))) << summary.toStdString();
    QStringList names;
    // The summary is a row of name=value parts split by spaces. The first four are skipped, and of
    // the others the text before the equals sign is kept, so a part like key=0 would give key.
    for (const QString& part : summary.split(u' ').mid(4)) // after outcome, total, key and stall
        names << part.section(u'=', 0, 0);
    // The list is compared whole, so a mark that is added, dropped or moved in the stop's path has
    // to be changed here too. It also fixes an order other tests rely on: the clipboard is filled
    // before the focus is probed.
    EXPECT_EQ(names, (QStringList { "captures", "liveDrained", "audioStopped", "transcribed", "written", "copied",
                          "focusProbed", "modifiersUp", "pastePosted", "audio", "liveInFlight" }));
}

// Two sessions with a slow focus probe. In the first the answer comes after 100 ms and says the
// field takes no text, so the words are held. In the second the controller is destroyed before the
// answer arrives.
TEST_F(SessionStopTest, APasteWaitsForALateFocusAnswerAndAControllerGoneMeanwhilePastesNothing)
{
    probe->lateMs = 100;
    probe->answer = FocusedEditability::notEditable;
    startSession();
    speak(QStringLiteral("late answer"));
    awaitTask(controller->stop());
    settle(30);
    // The late answer decided: staged, not pasted.
    EXPECT_EQ(pastes(), 0);
    EXPECT_TRUE(StopLatency::lastSummary()->startsWith(QStringLiteral("outcome=hold")));
    EXPECT_TRUE(controller->phase().is(SessionPhase::Kind::idle));

    probe->answer = FocusedEditability::editable;
    // Long enough for the test to act between the copy and the answer.
    probe->lateMs = 300;
    clock().advance(1);
    startSession();
    speak(QStringLiteral("never pasted"));
    // Not awaited, because the controller has to go away while this stop is still under way. The
    // task is kept in a variable for as long as the test runs.
    auto stopping = controller->stop();
    // The words reach the clipboard before the focus answer is used, so seeing them there tells
    // that the stop has come as far as waiting for that answer.
    ASSERT_TRUE(waitUntil([&] { return board->string() == QStringLiteral("never pasted"); }, 5000));
    controller.reset(); // while the focus answer is awaited
    // Twice the probe's 300 ms, so the answer arrives with the controller gone and a wrong paste
    // would have time to show.
    settle(600);
    EXPECT_EQ(pastes(), 0);
}

// The key goes down, is held for 1.5 s and comes up, and the release makes the stop. The clock
// does not move afterwards, so counted from the release both total and key are 0; counted from the
// press, key would show the 1.5 s.
TEST_F(SessionStopTest, AStopByReleaseCountsFromTheReleaseNotTheHold)
{
    // Joins the hotkey centre to the controller, so that raw key events travel the same way as a
    // user's: event, activation, then start or stop.
    hotkeys->onActivation = [this](const HotkeyCenter::Action& action) { controller->handleActivation(action); };
    startSession();
    speak(QStringLiteral("held words"));
    using Event = HotkeyActivationMachine::Event;
    hotkeys->handle(Event::down(clock().monotonicSeconds()));
    hotkeys->handle(Event::timerFired()); // now holding
    clock().advance(1.5);
    hotkeys->handle(Event::up(clock().monotonicSeconds())); // the release stops
    // The stop was made by the key handler, so there is no task to await here; the phase is polled
    // for up to 50 short waits.
    for (int i = 0; i < 50 && !controller->phase().is(SessionPhase::Kind::idle); ++i)
        settle(10);
    settle(30);
    ASSERT_TRUE(StopLatency::lastSummary());
    EXPECT_TRUE(StopLatency::lastSummary()->startsWith(QStringLiteral("outcome=paste total=0 key=0 ")))
        << StopLatency::lastSummary()->toStdString();
}

// The start tap is no stop press: a stop that no key made (silence, the length limit, Home's
// Stop) within two seconds of it has no key time to count.
TEST_F(SessionStopTest, AStopNoKeyMadeCountsNoKeyTimeFromTheStartTap)
{
    hotkeys->onActivation = [this](const HotkeyCenter::Action& action) { controller->handleActivation(action); };
    using Event = HotkeyActivationMachine::Event;
    clock().advance(1);
    hotkeys->handle(Event::down(clock().monotonicSeconds()));
    hotkeys->handle(Event::up(clock().monotonicSeconds()));
    ASSERT_TRUE(waitUntil([&] { return controller->isRecording(); }, 3000));
    speak(QStringLiteral("stopped by nobody"));
    // Still inside the two seconds, so the start tap is recent enough to be mistaken for the key
    // that stopped the session. If it were, key would count from the tap instead of being 0.
    clock().advance(1.5);
    awaitTask(controller->stop());
    settle(30);
    ASSERT_TRUE(StopLatency::lastSummary());
    EXPECT_TRUE(StopLatency::lastSummary()->startsWith(QStringLiteral("outcome=paste total=0 key=0 ")))
        << StopLatency::lastSummary()->toStdString();
}

// Nothing heard and nothing captured is the one case here in which a stop throws the session away:
// no final pass, no write, no last session, and the folder is gone.
TEST_F(SessionStopTest, NoSpeechDeletesTheFolder)
{
    startSession();
    const QString folder = *controller->directory();
    awaitTask(controller->stop());
    EXPECT_TRUE(controller->phase().is(SessionPhase::Kind::idle));
    EXPECT_FALSE(QDir(folder).exists());
    EXPECT_EQ(controller->lastError(), QStringLiteral("No speech detected"));
    // No samples were recorded, so a final pass would have been logged with a count of 0. Its
    // absence shows that the engine was not asked at all.
    EXPECT_FALSE(log->contains("engine.transcribe(0)"));
    EXPECT_TRUE(log->contains("tone(2)"));
    EXPECT_TRUE(files->writes.isEmpty());
    EXPECT_FALSE(controller->lastSessionURL());
    EXPECT_TRUE(StopLatency::lastSummary()->startsWith(QStringLiteral("outcome=empty")));
}

// What the recorder heard decides whether a session is kept, not what the engine made of it. With
// speech heard and no words back the folder stays, an empty word list is written, nothing is
// pasted, and the outcome is not counted as empty.
TEST_F(SessionStopTest, ASessionThatHeardSpeechIsKeptWhateverTheEngineAnswers)
{
    startSession();
    const QString folder = *controller->directory();
    speak(QString()); // speech heard, no words back
    awaitTask(controller->stop());
    settle(30);
    EXPECT_TRUE(controller->phase().is(SessionPhase::Kind::idle));
    EXPECT_TRUE(QDir(folder).exists());
    EXPECT_FALSE(log->contains("files.removeFolder"));
    ASSERT_EQ(files->writes.size(), 1);
    EXPECT_TRUE(files->writes[0].words.isEmpty());
    EXPECT_EQ(controller->lastSessionURL(), folder);
    EXPECT_EQ(pastes(), 0);
    EXPECT_FALSE(StopLatency::lastSummary()->startsWith(QStringLiteral("outcome=empty")));
}

// Captures alone keep a session that heard nothing: it is written with its two groups, although
// the status still reads "No speech detected".
TEST_F(SessionStopTest, ASessionWithCapturesButNoSpeechIsKept)
{
    startSession();
    markup->setGroups(2);
    awaitTask(controller->stop());
    ASSERT_EQ(files->writes.size(), 1);
    EXPECT_EQ(files->writes[0].groups, 2);
    EXPECT_EQ(controller->lastError(), QStringLiteral("No speech detected"));
}

// One sentence has to reach three places unchanged: the written session, the transcription error
// and the status line. The engine's words are set too, to show that none are written when it
// fails.
TEST_F(SessionStopTest, AnEngineErrorIsWrittenWithItsSentence)
{
    startSession();
    speak(QStringLiteral("lost words"));
    engine->error = std::make_exception_ptr(ExportError(QStringLiteral("The speech model could not be loaded.")));
    awaitTask(controller->stop());
    ASSERT_EQ(files->writes.size(), 1);
    EXPECT_EQ(files->writes[0].transcriptionError, QStringLiteral("The speech model could not be loaded."));
    EXPECT_TRUE(files->writes[0].words.isEmpty());
    EXPECT_EQ(controller->transcriptionError(), QStringLiteral("The speech model could not be loaded."));
    EXPECT_EQ(controller->lastError(), controller->transcriptionError());
    EXPECT_TRUE(controller->phase().is(SessionPhase::Kind::idle));
}

// The clipboard holds "first words" when the second session fails. The failure sentence must
// replace them, since the paste that follows would otherwise put the old result into the user's
// text. It is pasted like a result, so the count goes from 1 to 2.
TEST_F(SessionStopTest, AFailedTranscriptionPastesItsOwnFailureSentenceNeverThePreviousResult)
{
    startSession();
    speak(QStringLiteral("first words"));
    awaitTask(controller->stop());
    settle(30);
    ASSERT_EQ(pastes(), 1);
    ASSERT_EQ(board->string(), QStringLiteral("first words"));
    ASSERT_TRUE(waitUntil([&] { return !followUp->isDelivering(); }, 5000)); // a user's next session comes later

    clock().advance(1);
    startSession();
    speak(QStringLiteral("second"));
    engine->error = std::make_exception_ptr(ExportError(QStringLiteral("The server did not answer.")));
    awaitTask(controller->stop());
    settle(30);
    EXPECT_EQ(controller->pasteText(), QStringLiteral("Transcription failed: The server did not answer."));
    EXPECT_EQ(board->string(), controller->pasteText());
    EXPECT_EQ(pastes(), 2);
    EXPECT_TRUE(StopLatency::lastSummary()->startsWith(QStringLiteral("outcome=paste")));
}

// Three sessions whose write fails. With words, the failure goes to the status line and the words
// are still pasted; without words, it becomes an alert.
TEST_F(SessionStopTest, AWriteFailureStillCopiesTheWords)
{
    startSession();
    const QString folder = *controller->directory();
    speak(QStringLiteral("keep these words"));
    files->writeError = std::make_exception_ptr(ExportError(QStringLiteral("Couldn't write session.md.")));
    awaitTask(controller->stop());
    settle(30);
    EXPECT_EQ(board->string(), QStringLiteral("keep these words"));
    EXPECT_EQ(controller->lastError(), QStringLiteral("Couldn't write session.md. Your words were still copied to the clipboard."));
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_EQ(controller->lastSessionURL(), folder);
    EXPECT_TRUE(StopLatency::lastSummary()->startsWith(QStringLiteral("outcome=paste"))); // the words were pasted

    // A failure in the system's words ends as a sentence before the next one begins.
    clock().advance(1);
    startSession();
    speak(QStringLiteral("more words"));
    // This message does not end in a full stop, unlike the first one. The status line must add it
    // before the next sentence, but must not double it where it is already there.
    files->writeError = std::make_exception_ptr(
        AppError::posix(EIO, QStringLiteral("Couldn't write session.json: Input/output error")));
    awaitTask(controller->stop());
    settle(30);
    EXPECT_EQ(controller->lastError(),
        QStringLiteral("Couldn't write session.json: Input/output error. Your words were still copied to the clipboard."));

    // Without words the failure is an alert, and nothing is pasted.
    clock().advance(1);
    startSession();
    files->writeError = std::make_exception_ptr(ExportError(QStringLiteral("Couldn't write session.md.")));
    // The session before left this true, and a session with speech would take the path of the
    // status line instead of the alert.
    audio->heard = false;
    // One group of captures keeps the session from being discarded as empty; otherwise nothing
    // would be written and the write could not fail.
    markup->setGroups(1);
    awaitTask(controller->stop());
    EXPECT_TRUE(StopLatency::lastSummary()->startsWith(QStringLiteral("outcome=error")));
    // The whole list is compared, so this also shows that the two sessions with words raised no
    // alert.
    EXPECT_EQ(alerts, QStringList { "Couldn't write the session|Couldn't write session.md." });
}

// The recorder reports a failure that cost part of the audio. The session is kept in each case,
// even with nothing heard, and the status gives a short reason in place of the file error: a full
// disk is named, another cause is not.
TEST_F(SessionStopTest, AnIncompleteRecordingKeepsTheSessionAndSaysSo)
{
    const QString diskFull = QStringLiteral("Couldn't write the audio file audio.m4a: the audio could not be written (No space left on device)");
    const QString other = QStringLiteral("Couldn't write the audio file audio.m4a: the audio could not be written (Input/output error)");
    struct Case {
        const char* name;
        QString failure;
        QString spoken;
        std::exception_ptr engineError;
        QString lastError;
    };
    // The last case has both a lost recording and a failed transcription: the two sentences are
    // joined, with the recording's first.
    const Case cases[] = {
        { "words, disk full", diskFull, "kept words", nullptr, "The recording is incomplete because the disk is full." },
        { "no speech", other, "", nullptr, "The recording is incomplete: part of the audio couldn't be written." },
        { "failed transcription", diskFull, "lost", std::make_exception_ptr(ExportError(QStringLiteral("The server did not answer."))),
            "The recording is incomplete because the disk is full. The server did not answer." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = startHearing(c.spoken, c.engineError);
        audio->failure = c.failure;
        // Writes add up over the rounds, so each round checks for exactly one more than before.
        const int writes = int(files->writes.size());
        awaitTask(controller->stop());
        settle(30);
        EXPECT_TRUE(controller->phase().is(SessionPhase::Kind::idle));
        ASSERT_EQ(files->writes.size(), writes + 1) << "the session is written, not discarded";
        EXPECT_TRUE(QDir(folder).exists());
        EXPECT_EQ(controller->lastSessionURL(), folder);
        EXPECT_EQ(controller->lastError(), c.lastError);
        // Only the round whose words came through can find them on the clipboard; the other two
        // had no speech or no transcription.
        if (!c.spoken.isEmpty() && !c.engineError)
            EXPECT_EQ(board->string(), c.spoken) << "the words still reach the clipboard";
    }

    // The next whole recording clears it.
    clock().advance(1);
    startSession();
    audio->failure.reset();
    // The last case left its error in the engine double, and this session is started without the
    // helper that would clear it.
    engine->error = nullptr;
    speak(QStringLiteral("all fine"));
    awaitTask(controller->stop());
    EXPECT_FALSE(controller->lastError());
}

// The input is lost mid-session (the microphone goes away, or its stream stops while the audio
// server does not answer): the session stops at once as a stop does, what was heard is
// transcribed, written and pasted, and the documents, the status and an alert after the paste say
// why the recording ended. A stop that finds the server silent says the same. The loss is no
// failure of the words: the paste carries them alone.
TEST_F(SessionStopTest, AnInputLostMidSessionStopsTheSessionAndSaysWhy)
{
    using Loss = AudioRecorder::InputLoss;
    const QString wentAway = QStringLiteral("The microphone went away during the recording; what was said after that wasn't recorded.");
    const QString serverSilent = QStringLiteral(
        "The recording ended because the audio server stopped answering; what was said after that wasn't recorded.");
    // One way of losing the input, with the sentence the documents and status carry and the alert
    // that follows, written as title, bar and message.
    struct Kind {
        const char* name;
        Loss loss;
        bool foundByTheStop; // the recorder tells it only once the user stopped
        QString sentence;
        QString alert;
    };
    const Kind kinds[] = {
        { "microphone gone", Loss::wentAway, false, wentAway, "The microphone went away|" + wentAway },
        { "server silent", Loss::serverSilent, false, serverSilent, "The audio server stopped answering|" + serverSilent },
        { "server silent at the stop", Loss::serverSilent, true, serverSilent, "The audio server stopped answering|" + serverSilent },
    };
    // What was heard before the loss and how the engine answers. The failed pass flag goes with
    // the engine error and selects the longer sentences built below.
    struct Case {
        const char* name;
        QString spoken;
        std::exception_ptr engineError;
        bool failedPass;
    };
    const Case cases[] = {
        { "words before the loss", "words before", nullptr, false },
        { "nothing heard", "", nullptr, false },
        { "failed transcription", "lost", std::make_exception_ptr(ExportError(QStringLiteral("The server did not answer."))), true },
    };
    // Each of the three kinds of loss is run with each of the three cases, nine sessions in all,
    // and all of them must end in the same way.
    for (const Kind& kind : kinds) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kind.name) + ", " + c.name);
            // The loss comes first and the engine's failure after it. A good pass pastes just its
            // words, here "words before"; a failed one pastes "Transcription failed: " and both
            // sentences; with nothing heard the pasted text is empty, which below means no paste.
            const QString documented = c.failedPass ? kind.sentence + " The server did not answer." : kind.sentence;
            const QString pasted = c.failedPass ? "Transcription failed: " + documented : c.spoken;
            // The round waits for the alert list to fill and checks that the clipboard stays empty
            // when nothing was heard, so neither may hold anything from the round before.
            alerts.clear();
            board->clearContents();
            const int pastesBefore = pastes();
            const QString folder = startHearing(c.spoken, c.engineError);
            const int writes = int(files->writes.size());

            // In the first branch the recorder holds the loss without reporting it, and the user's
            // stop is what brings it to light. In the second it reports the loss itself, and the
            // recording must be over by the time that call returns, with no events served in
            // between.
            if (kind.foundByTheStop) {
                audio->failure = QStringLiteral("The audio server stopped answering while recording.");
                audio->loss = kind.loss;
                controller->stop();
            } else {
                audio->loseInput(kind.loss);
                EXPECT_FALSE(controller->isRecording()) << "no silence stop or key is needed";
            }
            // Both branches are awaited through the phase, since a session that ends by itself
            // gives the test no task.
            ASSERT_TRUE(waitUntil([&] { return controller->phase().is(SessionPhase::Kind::idle); }, 3000));
            ASSERT_EQ(files->writes.size(), writes + 1) << "the session is written, not discarded";
            EXPECT_EQ(files->writes.last().transcriptionError, documented);
            EXPECT_EQ(files->writes.last().words, c.engineError ? QList<TimedWord> {} : words(c.spoken));
            EXPECT_TRUE(QDir(folder).exists());
            EXPECT_EQ(controller->lastError(), documented);
            // No events may be served between the idle phase and this check, or the alert could
            // already have come.
            EXPECT_TRUE(alerts.isEmpty()) << "the alert waits for the paste";
            ASSERT_TRUE(waitUntil([&] { return !alerts.isEmpty(); }, 3000));
            EXPECT_EQ(alerts, QStringList { kind.alert });
            EXPECT_TRUE(appLog().contains("transcriptionError=true"));
            if (pasted.isEmpty()) {
                EXPECT_EQ(pastes(), pastesBefore) << "nothing was heard: nothing is pasted";
                EXPECT_FALSE(board->string().has_value());
            } else {
                EXPECT_EQ(pastes(), pastesBefore + 1);
                EXPECT_EQ(board->string(), pasted);
            }
            audio->failure.reset();
        }
    }

    // A report once the session has stopped changes nothing; the next session starts clean.
    audio->loseInput();
    audio->failure.reset();
    clock().advance(1);
    alerts.clear();
    startSession();
    engine->error = nullptr;
    speak(QStringLiteral("all fine"));
    awaitTask(controller->stop());
    // An alert about a lost input comes only after the paste, so the test waits well past it
    // before it says that there was none.
    settle(700);
    EXPECT_FALSE(controller->lastError());
    EXPECT_FALSE(files->writes.last().transcriptionError);
    EXPECT_TRUE(alerts.isEmpty());
}

// The lost microphone stopped the session; the user, unaware, presses the session key to stop it.
// Until the alert that says why is dismissed the press starts nothing (before it shows, too);
// afterwards a press starts a session again.
TEST_F(SessionStopTest, ASessionKeyPressWhileTheLostMicrophoneIsToldStartsNothing)
{
    using Action = HotkeyActivationMachine::Action;
    startHearing(QStringLiteral("words before"), nullptr);
    bool startedDuringAlert = false;
    // Runs while the alert is up and tries both ways a session key reaches the controller. The
    // result is kept and checked afterwards, and a start still under way counts as well as a
    // running recording.
    duringAlert = [&] {
        clock().advance(1);
        controller->handleActivation(Action::of(Action::startRecording));
        controller->hotkeyToggle();
        settle(20);
        startedDuringAlert = controller->isRecording() || controller->isStarting();
    };
    audio->loseInput();
    ASSERT_TRUE(waitUntil([&] { return controller->phase().is(SessionPhase::Kind::idle); }, 3000));
    ASSERT_TRUE(alerts.isEmpty()) << "the alert waits for the paste";
    // The session is already idle here, so the phase alone would allow a start; what must hold the
    // press back is the alert still to come.
    controller->handleActivation(Action::of(Action::startRecording));
    settle(20);
    EXPECT_FALSE(controller->isRecording()) << "a press before the alert shows";

    ASSERT_TRUE(waitUntil([&] { return !alerts.isEmpty(); }, 3000));
    EXPECT_FALSE(startedDuringAlert);
    EXPECT_FALSE(controller->isRecording());

    // The hook writes to a local of this test, so it is taken away before that local is gone.
    duringAlert = nullptr;
    audio->failure.reset();
    clock().advance(1);
    controller->handleActivation(Action::of(Action::startRecording));
    EXPECT_TRUE(waitUntil([&] { return controller->isRecording(); }, 3000)) << "the alert is gone: a press starts";
}

// Before the engine reports anything, the controller picks the processing phase from the two
// flags: both set gives transcribing, only the second gives preparing the model, and neither gives
// a download at 0.
TEST_F(SessionStopTest, ProcessingPhaseFollowsTheEngineAndALateStageChangesNothing)
{
    struct Case {
        bool resident;
        bool onDisk;
        SessionPhase expected;
    };
    for (const Case& c : { Case { true, true, SessionPhase::transcribing() }, Case { false, true, SessionPhase::preparingModel() },
             Case { false, false, SessionPhase::downloading(0) } }) {
        resident = c.resident;
        onDisk = c.onDisk;
        clock().advance(1);
        startSession();
        speak(QStringLiteral("words"));
        std::optional<SessionPhase> seen;
        // Keeps the first processing phase after "finishing", which each stop passes through;
        // later ones are ignored, so a stage reported by the engine cannot hide the controller's
        // own choice.
        auto connection = QObject::connect(controller.get(), &SessionController::phaseChanged, [&] {
            if (!seen && !controller->phase().is(SessionPhase::Kind::finishing) && controller->phase().isProcessing())
                seen = controller->phase();
        });
        awaitTask(controller->stop());
        // The handler refers to this round's local and must not outlive it.
        QObject::disconnect(connection);
        ASSERT_TRUE(seen);
        EXPECT_EQ(*seen, c.expected) << seen->description().toStdString();
    }

    // A report from the engine after the session is back to idle.
    ASSERT_TRUE(engine->lastStage);
    // The engine double kept the callback of the last session. Called now, it must not pull an
    // idle controller back into a processing phase, and a new session must still be able to start.
    engine->lastStage(TranscriptionStage::transcribing());
    settle(20);
    EXPECT_TRUE(controller->phase().is(SessionPhase::Kind::idle));
    awaitTask(controller->start());
    EXPECT_TRUE(controller->isRecording());
}

// The first downloading(0) is the controller's own, since neither flag is set; the engine's two
// reports then move the phase on. Listening begins after the session started, so the list holds
// only the phases of the stop.
TEST_F(SessionStopTest, StageReportsMoveTheProcessingPhase)
{
    resident = false;
    onDisk = false;
    engine->stages = { TranscriptionStage::downloading(0.5), TranscriptionStage::transcribing() };
    startSession();
    speak(QStringLiteral("words"));
    QStringList phases;
    QObject::connect(controller.get(), &SessionController::phaseChanged, [&] { phases << controller->phase().description(); });
    awaitTask(controller->stop());
    EXPECT_EQ(phases, (QStringList { "finishing", "downloading(0)", "downloading(0.5)", "transcribing", "idle" }));
}

// The clock stands still during the ticks, so silence is counted by ticks. Steps of 0.1 s added up
// as doubles fit both numbers: ten make 0.9999999999999999, just short of 1, so the stop comes on
// tick 11, while twenty make slightly more than 2, so it comes on tick 20.
TEST_F(SessionStopTest, SilenceStopsOnTheTickThatReachesTheSetting)
{
    struct Case {
        double seconds;
        int tick;
    };
    for (const Case& c : { Case { 1, 11 }, Case { 2, 20 } }) {
        settings->setSilenceStopSeconds(c.seconds);
        clock().advance(1);
        startSession();
        audio->heard = true;
        audio->level = 0.1;
        int stoppedAt = 0;
        // Ends at the first tick that queued a stop. If none did within 30 ticks the result stays
        // 0, which matches neither case.
        for (int tick = 1; tick <= 30 && !stoppedAt; ++tick) {
            controller->sessionTick();
            if (controller->stopQueued())
                stoppedAt = tick;
        }
        EXPECT_EQ(stoppedAt, c.tick) << c.seconds;
        // The stop is only queued, and this round does not need it to run; the cancel ends the
        // session so that the next round can start its own.
        controller->cancel();
    }
}

TEST_F(SessionStopTest, SilenceCountsOnlyAfterSpeechAndRestartsOnALoudTick)
{
    settings->setSilenceStopSeconds(1);
    startSession();
    audio->level = 0.1;
    // Far more quiet ticks than the 11 that would stop a session with this setting, but no speech
    // has been heard yet, so none of them count.
    for (int i = 0; i < 30; ++i)
        controller->sessionTick();
    EXPECT_FALSE(controller->stopQueued()); // never heard speech

    audio->heard = true;
    // Five ticks build up some silence without reaching the limit, so that the loud tick has
    // something to clear.
    for (int i = 0; i < 5; ++i)
        controller->sessionTick();
    audio->level = 0.28;
    controller->sessionTick();
    EXPECT_EQ(controller->silenceWatch().accumulated, 0);
}

// The limit is 60 s. The 25 ticks bring the session to about 2.5 s, which passes two whole seconds
// and so gives two change signals; a further 57.5 s reaches the limit and queues the stop.
TEST_F(SessionStopTest, MaximumLengthAndElapsedUseTheMonotonicClock)
{
    settings->setMaxSessionMinutes(1);
    startSession();
    QSignalSpy elapsedChanges(controller.get(), &SessionController::elapsedChanged);
    for (int i = 0; i < 25; ++i) {
        clock().advance(0.1);
        controller->sessionTick();
    }
    EXPECT_EQ(elapsedChanges.count(), 2); // once per whole second
    EXPECT_DOUBLE_EQ(std::trunc(controller->elapsed()), 2);

    // If the length were measured by wall time, this jump of the date would end the session at
    // once.
    clock().setWall(QDateTime(QDate(2030, 1, 1), QTime(0, 0))); // wall time jumps forward
    controller->sessionTick();
    EXPECT_FALSE(controller->stopQueued());

    clock().advance(57.5);
    controller->sessionTick();
    EXPECT_TRUE(controller->stopQueued());
    controller->sessionTick(); // no second request
    settle(30);
    EXPECT_FALSE(controller->isRecording());
}

// Live passes start once there is a second of new audio, which is 16000 samples: 8000 start none,
// 20000 start one.
TEST_F(SessionStopTest, ALivePassRunsPerSecondOfNewAudio)
{
    startSession();
    audio->samples.assign(8000, 0.f);
    settle(300);
    EXPECT_TRUE(engine->live.isEmpty()); // under a second
    audio->samples.assign(20000, 0.f);
    // The recorder has let go of its first 16000 samples and holds the 20000 after them. The pass
    // therefore gets 20000 samples, a total count of 36000, and an offset of 16000 / 16000 = 1.0 s
    // to place its words in the recording.
    audio->dropped = 16000;
    settle(400);
    ASSERT_FALSE(engine->live.isEmpty());
    EXPECT_EQ(engine->live[0].samples, 20000);
    EXPECT_EQ(engine->live[0].count, 36000);
    EXPECT_DOUBLE_EQ(engine->live[0].offset, 1.0);

    // A pass in flight at stop is abandoned, and the final pass gets no samples once some were dropped.
    engine->liveMs = 200;
    audio->samples.assign(40000, 0.f);
    audio->heard = true;
    settle(300);
    awaitTask(controller->stop());
    // A count of 0 and not 40000: the samples still held no longer begin at the start of the
    // recording, so they cannot serve as the whole of it.
    EXPECT_TRUE(log->contains("engine.transcribe(0)"));
}

TEST_F(SessionStopTest, ACancelAbandonsItsLivePassSoTheNextStopDoesNotWaitForIt)
{
    startSession();
    engine->liveMs = 600000; // a live pass that outlasts the test unless it is abandoned
    audio->samples.assign(20000, 0.f);
    ASSERT_TRUE(waitUntil([&] { return engine->livePassRunning(); }, 5000));
    controller->cancel();
    EXPECT_TRUE(log->contains("engine.abandonLive"));

    startSession();
    speak(QStringLiteral("the next session"));
    auto stopping = controller->stop();
    // The task is polled with a limit instead of awaited: if the stop did wait for the old pass,
    // the test would hang for its ten minutes instead of failing after five seconds.
    EXPECT_TRUE(waitUntil([&] { return stopping.isReady(); }, 5000))
        << "the stop waits for the cancelled session's live pass";
    ASSERT_EQ(files->writes.size(), 1);
    EXPECT_EQ(board->string(), QStringLiteral("the next session"));
}

// Either reason alone is enough to hold the words. In round 0 the settings window is key although
// the field would take text; in round 1 it is not key, but the field takes none.
TEST_F(SessionStopTest, DeliveryStagesWhenTheSettingsWindowIsKeyOrTheFieldTakesNoText)
{
    for (int round = 0; round < 2; ++round) {
        settingsKey = round == 0;
        probe->answer = round == 0 ? FocusedEditability::editable : FocusedEditability::notEditable;
        clock().advance(1);
        startSession();
        speak(QStringLiteral("staged words"));
        awaitTask(controller->stop());
        settle(20);
        EXPECT_EQ(pastes(), 0);
        EXPECT_EQ(controller->pasteReadyHint(), QStringLiteral("Ready to paste: press ⌃⌥V or ⌃V in any text field"));
        EXPECT_EQ(controller->statusLine(), controller->pasteReadyHint());
        EXPECT_TRUE(StopLatency::lastSummary()->startsWith(QStringLiteral("outcome=hold")));
    }
}

// A key read that ran out its bound may have left the keyring's unlock prompt up, with the focus
// in its password field: until the keyring answers that read, a result waits on the clipboard.
TEST_F(SessionStopTest, AResultWaitsOnTheClipboardWhileAKeyReadThatRanOutItsBoundIsUnanswered)
{
    using namespace std::chrono_literals;
    auto keychain = std::make_shared<test::MemoryKeychain>();
    platform().keychain = keychain;
    // The limit is shared beyond this test, so it is saved here and put back on the last line. The
    // checks in between are EXPECTs, which let the test run on to that line. At 30 ms the read on
    // the locked keyring gives up quickly.
    const auto savedLimit = std::exchange(keychainReadLimit, 30ms);
    keychain->lock();
    // No value comes back within the limit, yet the read itself stays open in the keyring, and
    // that is what holds the next paste.
    EXPECT_EQ(awaitTask(readKeychainString(QString::fromLatin1(kOpenAIAPIKeyAccount))), std::nullopt);

    startSession();
    speak(QStringLiteral("held words"));
    awaitTask(controller->stop());
    settle(20);
    EXPECT_EQ(pastes(), 0);
    EXPECT_EQ(board->string(), QStringLiteral("held words"));
    EXPECT_EQ(controller->pasteReadyHint(), QStringLiteral("Ready to paste: press ⌃⌥V or ⌃V in any text field"));
    EXPECT_TRUE(StopLatency::lastSummary()->startsWith(QStringLiteral("outcome=hold")));

    // The prompt answered, the next result is pasted.
    keychain->unlock();
    settle(20);
    clock().advance(1);
    startSession();
    speak(QStringLiteral("pasted words"));
    awaitTask(controller->stop());
    settle(20);
    EXPECT_EQ(pastes(), 1);
    keychainReadLimit = savedLimit;
}

// The server engine with its key in a keyring the user keeps locked: the launch's look raises no
// unlock prompt, each session start raises one and the stop does not raise it again; the failure
// says the keyring is locked, never that no key is stored.
TEST_F(SessionStopTest, ALockedKeyringPromptsOncePerSessionAndItsFailureNamesTheKeyring)
{
    auto keychain = std::make_shared<test::MemoryKeychain>();
    platform().keychain = keychain;
    // A key is stored, so a message that none is would be wrong; the keyring is merely locked.
    keychain->items[{ QString::fromLatin1(kBundleIdentifier), QString::fromLatin1(kOpenAIAPIKeyAccount) }] = "sk-stored";
    keychain->lock();
    platform().defaults->set(QStringLiteral("speech.engine"), QStringLiteral("openAICompatible"));
    realTranscriber = std::make_shared<OpenAICompatibleTranscriber>();
    // Made again once the keychain, the chosen engine and the real transcriber are in place, so
    // that the new controller works with them.
    makeController();

    EXPECT_EQ(awaitTask(OpenAICompatibleTranscriber::apiKeyState()), APIKeyState::locked); // the launch's look
    awaitTask(realTranscriber->prepare()); // the launch's warm-up
    EXPECT_EQ(keychain->prompts, 0);

    for (int session = 0; session < 2; ++session) {
        clock().advance(1);
        startSession();
        ASSERT_TRUE(waitUntil([&] { return keychain->waitingReads() == 1; }, 5000)) << "no unlock prompt at the start";
        // One prompt for each session started so far: 1 in the first round, 2 in the second.
        EXPECT_EQ(keychain->prompts, 1 + session);
        keychain->dismiss();
        // Set by hand, since the words prepared for the engine double have no part in a session
        // that uses the real transcriber.
        audio->heard = true;
        audio->samples.assign(32000, 0.1f);
        awaitTask(controller->stop());
        settle(20);
        EXPECT_EQ(keychain->prompts, 1 + session) << "the stop raised the prompt again";
        EXPECT_EQ(controller->transcriptionError(), OpenAICompatibleTranscriber::keyringLockedMessage());
        EXPECT_EQ(controller->pasteText(), QStringLiteral("Transcription failed: ") + OpenAICompatibleTranscriber::keyringLockedMessage());
    }
}

TEST_F(SessionStopTest, EachTerminalKindGetsTheKeysThatPasteThereAndATextFieldControlV)
{
    using Key = KeyPoster::Key;
    constexpr auto control = EventFlags::command; // the paste's Command is Control here
    constexpr auto shift = EventFlags::shift;
    // Each chord in full, with the flags in force after each event: modifiers go down first, then
    // the key goes down and up, then the modifiers are released in reverse. For a terminal that
    // means Control and Shift until Shift is released, then Control alone, then 0.
    const struct {
        FocusedEditability focus;
        std::vector<Key> keys;
    } cases[] = {
        { FocusedEditability::editable,
            { { KeyPoster::commandKey, true, control }, { KeyPoster::vKey, true, control }, { KeyPoster::vKey, false, control },
                { KeyPoster::commandKey, false, 0 } } },
        { FocusedEditability::terminal,
            { { KeyPoster::commandKey, true, control | shift }, { KeyPoster::shiftKey, true, control | shift },
                { KeyPoster::vKey, true, control | shift }, { KeyPoster::vKey, false, control | shift },
                { KeyPoster::shiftKey, false, control }, { KeyPoster::commandKey, false, 0 } } },
        // xterm, rxvt: the primary selection, with Shift+Insert
        { FocusedEditability::selectionTerminal,
            { { KeyPoster::shiftKey, true, shift }, { KeyPoster::insertKey, true, shift },
                { KeyPoster::insertKey, false, shift }, { KeyPoster::shiftKey, false, 0 } } },
    };
    for (const auto& c : cases) {
        probe->answer = c.focus;
        keys->posted.clear();
        // The selection is cleared for each round, because the check below wants it filled for the
        // selection terminal and left empty for the others.
        board->selection.reset();
        clock().advance(1);
        startSession();
        speak(QStringLiteral("into the prompt"));
        awaitTask(controller->stop());
        for (int i = 0; i < 50 && keys->posted.empty(); ++i)
            settle(10);
        EXPECT_EQ(keys->posted, c.keys) << int(c.focus);
        EXPECT_EQ(board->selection.has_value(), c.focus == FocusedEditability::selectionTerminal);
        EXPECT_EQ(board->string(), QStringLiteral("into the prompt"));
        EXPECT_FALSE(controller->pasteReadyHint());
        settle(600); // the follow-up takes the next delivery after its idle wait
    }

    // A terminal whose keys are not known gets no keystroke (Control+V would type ^V there), nor
    // does an editor whose Control+V is something else (Emacs, gvim): the words wait on the
    // clipboard with a hint that names the window's own keys, not ours.
    for (const auto& [focus, hint] : { std::pair { FocusedEditability::unknownTerminal, "Ready to paste: use the terminal's own paste keys" },
             std::pair { FocusedEditability::ownKeysEditor, "Ready to paste: use the editor's own paste keys" } }) {
        SCOPED_TRACE(int(focus));
        probe->answer = focus;
        keys->posted.clear();
        clock().advance(1);
        startSession();
        speak(QStringLiteral("not typed"));
        awaitTask(controller->stop());
        // No keystroke is expected, so there is nothing to poll for; the wait gives a wrong one
        // time to appear.
        settle(100);
        EXPECT_TRUE(keys->posted.empty());
        EXPECT_EQ(board->string(), QStringLiteral("not typed"));
        EXPECT_EQ(controller->pasteReadyHint(), QString::fromUtf8(hint));
        EXPECT_TRUE(StopLatency::lastSummary()->startsWith(QStringLiteral("outcome=hold")));
    }
    // Elsewhere the hint names the app's own keys.
    probe->answer = FocusedEditability::notEditable;
    clock().advance(1);
    startSession();
    speak(QStringLiteral("into a button"));
    awaitTask(controller->stop());
    settle(100);
    EXPECT_EQ(controller->pasteReadyHint(), QStringLiteral("Ready to paste: press ⌃⌥V or ⌃V in any text field"));
}

// A session started from the panel is delivered to the clipboard without a keystroke. The mark
// that skips the paste is gone once the session is over, so it cannot hold back the paste of a
// later one.
TEST_F(SessionStopTest, APanelSessionIsCopiedButNotPasted)
{
    EXPECT_TRUE(awaitTask(controller->startFromPanel()));
    speak(QStringLiteral("from the panel"));
    awaitTask(controller->stop());
    settle(20);
    EXPECT_EQ(board->string(), QStringLiteral("from the panel"));
    EXPECT_EQ(pastes(), 0);
    EXPECT_FALSE(controller->skipNextPaste());
}

// The first letter is raised wherever it stands: leading spaces and digits are passed over, and
// text without a letter comes back unchanged. The result can be longer than the input, since the
// capital of ß is SS.
TEST(SessionHelpersTest, CapitalizeFirstLetter)
{
    struct Case {
        const char* in;
        const char* out;
    };
    for (const Case& c : { Case { "  hello world", "  Hello world" }, Case { "42 apples", "42 Apples" }, Case { "1234", "1234" },
             Case { "", "" }, Case { "ßtraße", "SStraße" }, Case { "élan", "Élan" } })
        EXPECT_EQ(capitalizeFirstLetter(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

// No bars give an empty list, and a single bar stands at position 0, where at time 0 its level is
// 0.1 + 0.34 = 0.44.
TEST(SessionHelpersTest, ProcessingBars)
{
    EXPECT_TRUE(processingBarLevels(0, 1).empty());
    ASSERT_EQ(processingBarLevels(1, 0).size(), 1u);
    EXPECT_NEAR(processingBarLevels(1, 0)[0], 0.1 + 0.34, 1e-12); // one bar at position 0, under the first head
    // At each of these times the first and last bar must agree, so the pattern closes like a ring,
    // and each level must stay between 0.08 and 1.
    for (double t : { 0.0, 0.3, 1.7, 12.25 }) {
        const auto bars = processingBarLevels(64, t);
        ASSERT_EQ(bars.size(), 64u);
        EXPECT_DOUBLE_EQ(bars.front(), bars.back()) << t; // positions 0 and 1 are the same point
        for (double level : bars) {
            EXPECT_GE(level, 0.08);
            EXPECT_LE(level, 1.0);
        }
    }
}

} // namespace
} // namespace tolvane
