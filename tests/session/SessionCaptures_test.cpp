/*
 * Drives SessionCaptures through whole sessions with fake grabs but real files, and checks which
 * groups, frames, tones and errors come out. A region or stroke commits a capture, captures run
 * one at a time, and each result becomes a numbered group with a PNG under the session's frames
 * folder. The fixture plays the controller: its closures tell the captures the current folder,
 * recording state and time. Grabs and frame writes finish only as the event loop runs, so a test
 * acts, calls settle() and then compares. Many tests act before settling on purpose, to land in
 * the middle of a capture or a write.
 */
#include "session/SessionCaptures.h"

#include "app/ExportError.h"
#include "platform/Displays.h"
#include "support/Await.h"
#include "support/FakeChrome.h"
#include "support/FakeScreenCapture.h"
#include "support/PluggedScreen.h"
#include "support/RecordingMarkupCanvas.h"
#include "support/StderrCapture.h"
#include "support/TestPlatform.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace tolvane;
using namespace tolvane::test;
using Hold = SessionKeys::Hold;

namespace {

// Capture groups over a folder on disk, screenshots on paper and one screen with display id 1.
class SessionCapturesTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        platform().displays = std::make_shared<FakeDisplays>(1);
        log = std::make_shared<QStringList>();
        overlay = std::make_unique<RecordingOverlay>(log);
        chrome = std::make_unique<RecordingChromeHost>(log);
        canvas = std::make_shared<RecordingMarkupCanvas>();
        grabs = std::make_shared<FakeScreenCapture>();
        captures = std::make_unique<SessionCaptures>(canvas, grabs);
        // The overlay and chrome are passed as plain pointers and stay owned by the fixture. The
        // closures read the fixture's fields at each call, so clearing the folder or the recording
        // flag takes effect at once, even for a capture already under way.
        captures->attach(SessionMarkupPort::Session {
            .overlay = overlay.get(),
            .chrome = chrome.get(),
            .monitor = nullptr,
            .settings = nullptr,
            .isRecording = [this] { return recording; },
            .isIdle = [this] { return !recording; },
            .folder = [this] { return folder; },
            .secondsSinceStart = [this] { return clock().monotonicSeconds() - startedAt; },
            .playTone = [this](int tone) { tones << tone; },
            .setLastError = [this](const QString& message) { lastError = message; },
        });
        beginSession();
    }

    // In a folder of its own, or in the one given (as when a name was given twice).
    void beginSession(std::optional<QString> in = std::nullopt)
    {
        // Only folders made here count up: session-1, session-2 and so on. A given folder is used
        // as it is, with whatever it holds.
        folder = in ? *in : QDir(root.path()).filePath(QStringLiteral("session-%1").arg(++sessions));
        QDir().mkpath(*folder + QStringLiteral("/frames"));
        recording = true;
        // The zero point for the groups' commit times, taken anew for each session.
        startedAt = clock().monotonicSeconds();
        captures->resetForSession();
    }

    // What the controller's cancel does around the markup.
    void cancelSession()
    {
        captures->clearSession();
        // Needs the folder's name, so the field is cleared only afterwards. From then on the
        // captures are told there is no folder.
        QDir(*folder).removeRecursively();
        folder.reset();
        recording = false;
    }

    // Drags out a region and releases it: it starts one point wide and high, grows to the full
    // rectangle and is committed by the release.
    void region(QRectF r, quint32 display = 1)
    {
        captures->beginSelection(display, r.topLeft(), r.topLeft() + QPointF(1, 1));
        captures->updateSelection(display, r.topLeft(), r.bottomRight());
        captures->finishSelection(display, r.topLeft(), r.bottomRight());
    }

    // A committed stroke: a drag with no markup state shown ends its group at once.
    void stroke(QList<QPointF> points, quint32 display = 1)
    {
        auto& m = captures->markup();
        m.setTool(AnnotationTool::pen);
        // The first point begins the stroke and the last finishes it, and only those between
        // extend it. A stroke of three points is extended once, one of two points not at all.
        m.beginStroke(display, points.first());
        for (qsizetype i = 1; i + 1 < points.size(); ++i)
            m.extendStroke(display, points[i]);
        m.finishStroke(display, points.last());
    }

    // Runs the event loop until no capture is pending and no frame is being rewritten. It gives up
    // after 5 s without a failure of its own, so the checks that follow have to notice unfinished
    // work.
    void settle()
    {
        QElapsedTimer timer;
        timer.start();
        while ((captures->hasPendingCaptures() || captures->isRewritingFrames()) && timer.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // One more round for events posted by the last capture or write as it ended.
        QCoreApplication::processEvents();
    }

    // What is in the frames folder, hidden files too.
    QStringList frameFiles() const
    {
        // Hidden files count so that a temporary file left beside a frame would spoil the
        // comparison.
        return QDir(*folder + QStringLiteral("/frames")).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

    // The number is padded to two digits: frame 1 is frames/01.png.
    QString frame(int index) const { return QDir(*folder).filePath(QStringLiteral("frames/%1.png").arg(index, 2, 10, QLatin1Char('0'))); }

    static QList<qint64> indexes(const QList<StoredGroup>& groups)
    {
        QList<qint64> list;
        for (const auto& g : groups)
            list << g.index;
        return list;
    }

    QTemporaryDir root;
    CallLog log;
    // This and the chrome are declared before the captures, so they are destroyed after them and
    // the plain pointers given to attach stay valid until then.
    std::unique_ptr<RecordingOverlay> overlay;
    std::unique_ptr<RecordingChromeHost> chrome;
    std::shared_ptr<RecordingMarkupCanvas> canvas;
    std::shared_ptr<FakeScreenCapture> grabs;
    std::unique_ptr<SessionCaptures> captures;
    bool recording = false;
    std::optional<QString> folder;
    int sessions = 0;
    double startedAt = 0;
    QList<int> tones;
    std::optional<QString> lastError;
};

// Reaches 30 points across and 5 down, well past the four points below which a pen scribble is
// dropped.
const QList<QPointF> longStroke { { 100, 100 }, { 110, 100 }, { 130, 105 } };

// Holds the worker pool while it lives, so background writes wait for its end. The semaphores
// belong to the held job too: it may still be inside acquire() when the hold has gone.
class WorkerPoolHold {
public:
    WorkerPoolHold()
    {
        QThreadPool* pool = QThreadPool::globalInstance();
        m_threads = pool->maxThreadCount();
        // With a single thread, the job started next keeps all later work in the queue. The old
        // limit is saved first so the destructor can put it back.
        pool->setMaxThreadCount(1);
        // The job takes its own reference to the gate, by value, and so does not depend on the
        // hold object.
        pool->start([gate = m_gate] {
            gate->started.release();
            gate->release.acquire();
        });
        // Returns only once the job is running, so from here on the pool is certain to be blocked.
        m_gate->started.acquire();
    }
    ~WorkerPoolHold()
    {
        // Lets the job end, after which the queued work can run. Nothing waits for that work here,
        // so a test still has to settle afterwards.
        m_gate->release.release();
        QThreadPool::globalInstance()->setMaxThreadCount(m_threads);
    }

private:
    // Both semaphores start at zero: one tells the constructor that the job runs, the other keeps
    // the job waiting until the destructor.
    struct Gate {
        QSemaphore started;
        QSemaphore release;
    };
    std::shared_ptr<Gate> m_gate = std::make_shared<Gate>();
    int m_threads = 0;
};

TEST_F(SessionCapturesTest, TwoRegionsBecomeFramesOneAndTwoInOrderEvenWhenTheFirstGrabIsSlower)
{
    grabs->delaysMs = { 80, 0 };
    clock().advance(1.5);
    region(QRectF(10, 20, 200, 150));
    clock().advance(1.0);
    region(QRectF(300, 40, 50, 60));
    // The second waits for the first: one grab at a time.
    EXPECT_EQ(grabs->calls.size(), 1);
    settle();

    ASSERT_EQ(indexes(captures->groups()), (QList<qint64> { 1, 2 }));
    EXPECT_EQ(tones, (QList<int> { 3, 3 }));
    const auto& first = captures->groups()[0];
    const auto& second = captures->groups()[1];
    // Times count from the start of the session: 1.5 s, then 1.5 + 1.0 = 2.5 s.
    EXPECT_DOUBLE_EQ(first.committedAt, 1.5);
    EXPECT_DOUBLE_EQ(second.committedAt, 2.5);
    EXPECT_TRUE(first.isClean);
    EXPECT_FALSE(first.isFallbackFrame);
    // A region without marks is grabbed as the region alone.
    EXPECT_EQ(grabs->calls[0].source, QRectF(10, 20, 200, 150));
    EXPECT_EQ(first.display.id, 1u);
    EXPECT_EQ(first.display.widthPoints, 200);
    EXPECT_EQ(first.display.heightPixels, 150);
    // Each frame on disk is the grab taken for it.
    const QImage one(frame(1));
    const QImage two(frame(2));
    ASSERT_FALSE(one.isNull());
    ASSERT_FALSE(two.isNull());
    EXPECT_EQ(FakeScreenCapture::grabNumber(one), 1);
    EXPECT_EQ(one.size(), QSize(200, 150));
    // The number comes from the image itself, so it shows that the slow first grab and the quick
    // second one were not swapped on their way to disk.
    EXPECT_EQ(FakeScreenCapture::grabNumber(two), 2);
    EXPECT_EQ(captures->captureCount(), 2);
    EXPECT_EQ(captures->exportGroups().size(), 2);
    EXPECT_EQ(captures->exportGroups()[1].index, 2);
}

// All cases share one session with no reset between them. That works because each must leave
// everything empty for the next.
TEST_F(SessionCapturesTest, SelectionsThatTakeNothing)
{
    struct Case {
        const char* name;
        std::function<void()> act;
    };
    const QList<Case> cases {
        { "three points wide", [&] { region(QRectF(10, 10, 3, 200)); } },
        { "released on another display",
            [&] {
                captures->beginSelection(1, { 10, 10 }, { 20, 20 });
                captures->finishSelection(2, { 10, 10 }, { 200, 200 });
            } },
        { "annotate-mode release without a selection",
            [&] {
                captures->markup().setMarkupMode(MarkupMode::annotate);
                captures->updateSelection(1, { 10, 10 }, { 200, 200 });
                captures->finishSelection(1, { 10, 10 }, { 200, 200 });
                // Put back so that the next case does not run in annotate mode.
                captures->markup().setMarkupMode(MarkupMode::capture);
            } },
        { "pen scribble under four points", [&] { stroke({ { 100, 100 }, { 102, 101 }, { 103, 100 } }); } },
    };
    for (const auto& c : cases) {
        c.act();
        // Gives a capture that should not have started the time to show itself.
        settle();
        EXPECT_TRUE(grabs->calls.isEmpty()) << c.name;
        EXPECT_TRUE(tones.isEmpty()) << c.name;
        EXPECT_TRUE(captures->groups().isEmpty()) << c.name;
        EXPECT_TRUE(captures->markup().shapes().isEmpty()) << c.name;
        EXPECT_FALSE(canvas->drawing.selectionRect) << c.name;
    }
}

TEST_F(SessionCapturesTest, TheSelectionIsRedrawnOnlyWhenItMovesByAWholePointAndShowsItsSize)
{
    captures->beginSelection(1, { 10, 10 }, { 20.2, 30.6 });
    EXPECT_EQ(canvas->drawing.selectionRect, QRectF(10, 10, 10.2, 20.6));
    EXPECT_EQ(canvas->drawing.display, 1u);
    ASSERT_TRUE(overlay->badge);
    // The badge rounds to the nearest whole point: 10.2 becomes 10 and 20.6 becomes 21.
    EXPECT_EQ(overlay->badge->text, QStringLiteral("10 × 21"));

    const int updates = canvas->updates;
    // Cut to whole points the corner stays at (20, 30), so nothing is redrawn and the canvas keeps
    // the old rectangle. The badge follows all the same: the width is now 10.5 and reads 11.
    captures->updateSelection(1, { 10, 10 }, { 20.5, 30.9 }); // same whole points
    EXPECT_EQ(canvas->updates, updates);
    EXPECT_EQ(overlay->badge->text, QStringLiteral("11 × 21"));
    captures->updateSelection(2, { 10, 10 }, { 90, 90 }); // another display: ignored
    EXPECT_EQ(canvas->drawing.selectionRect, QRectF(10, 10, 10.2, 20.6));
    // The corner's x goes from 20 to 21 in whole points, which is enough for exactly one redraw.
    captures->updateSelection(1, { 10, 10 }, { 21.5, 30.9 });
    EXPECT_EQ(canvas->updates, updates + 1);
    EXPECT_EQ(canvas->drawing.selectionRect, QRectF(10, 10, 11.5, 20.9));

    // Released with no hold key: the selection and badge go, the markup state ends.
    captures->markup().setShowsPenState(true);
    captures->finishSelection(1, { 10, 10 }, { 60, 60 });
    EXPECT_FALSE(canvas->drawing.selectionRect);
    EXPECT_FALSE(overlay->badge);
    EXPECT_FALSE(captures->markup().showsPenState());
    settle();
    EXPECT_EQ(captures->groups().size(), 1);
}

TEST_F(SessionCapturesTest, MarksAreBurntIntoAWholeDisplayFrameOnTheirDisplay)
{
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    stroke(longStroke);
    // Checked before settling: the marks leave the canvas and the tone sounds when the stroke is
    // committed, not when its grab is done.
    EXPECT_TRUE(captures->markup().shapes().isEmpty());
    EXPECT_EQ(tones, (QList<int> { 3 }));
    settle();
    ASSERT_EQ(captures->groups().size(), 1);
    const auto& group = captures->groups()[0];
    EXPECT_FALSE(group.isClean);
    EXPECT_EQ(group.shapes.size(), 1);
    EXPECT_EQ(grabs->calls[0].display, 1u);
    // Marks without a region take the whole display, so the grab is given no source rectangle.
    EXPECT_FALSE(grabs->calls[0].source);
    EXPECT_EQ(grabs->calls[0].pointSize, QSizeF(screen));
    EXPECT_EQ(group.display.widthPoints, screen.width());
    // The stroke's ink is in the frame where it was drawn, and nowhere near the corner.
    const QImage saved(frame(1));
    ASSERT_EQ(saved.size(), screen);
    // (110, 100) is one of the stroke's own points. The colour is checked by bounds, not for an
    // exact value.
    const QColor ink = saved.pixelColor(110, 100);
    EXPECT_GT(ink.red(), 150);
    EXPECT_LT(ink.green(), 80);
    EXPECT_EQ(FakeScreenCapture::grabNumber(saved), 1);
}

// Each row makes one stroke fail in its own way and states the message shown, whether it is logged
// and whether the marks return to the canvas.
TEST_F(SessionCapturesTest, EveryRowOfTheFailureTable)
{
    struct Case {
        const char* name;
        // Null where the grab is not told to fail, as in the row whose display is unknown.
        std::exception_ptr failure;
        quint32 display;
        std::optional<QString> message;
        bool logged;
        bool restored;
    };
    const QList<Case> cases {
        { "display gone", nullptr, 2, QStringLiteral("Couldn't find the display to capture."), false, true },
        { "too small", std::make_exception_ptr(ExportError(QStringLiteral("The selection was too small to capture."))), 1,
            QStringLiteral("The selection was too small to capture."), false, false },
        { "sentence", std::make_exception_ptr(ExportError(QStringLiteral("The display being marked is no longer available."))), 1,
            QStringLiteral("The display being marked is no longer available."), true, true },
        { "system error", std::make_exception_ptr(std::runtime_error("  grab broke \n")), 1, QStringLiteral("grab broke"), true, true },
        { "wordless error", std::make_exception_ptr(std::runtime_error(" \n")), 1, QStringLiteral("Couldn't capture the screen."), true, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh session per row, so marks restored by the row before do not add to this row's
        // count.
        beginSession();
        grabs->calls.clear();
        grabs->failures = { c.failure };
        lastError.reset();
        std::optional<StderrCapture> err;
        err.emplace();
        stroke(longStroke, c.display);
        settle();
        const QString logged = err->text();
        err.reset();
        EXPECT_EQ(lastError, c.message);
        EXPECT_EQ(logged.contains(QStringLiteral("Capture failed: ")), c.logged) << logged.toStdString();
        EXPECT_EQ(captures->markup().shapes().size(), c.restored ? 1 : 0);
        EXPECT_TRUE(captures->groups().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(frame(1)));
        // Display 2 belongs to no screen here, so that row fails before a grab is made.
        EXPECT_EQ(grabs->calls.size(), c.display == 1 ? 1 : 0);
    }

    // A failure does not end the session: the restored marks go with the next capture.
    grabs->calls.clear();
    grabs->failures.clear();
    // Takes the marks that the last row's failure put back on the canvas.
    captures->commitMarkupGroup();
    settle();
    ASSERT_EQ(captures->groups().size(), 1);
    // Still 1: the failed capture in this session used up no number.
    EXPECT_EQ(captures->groups()[0].index, 1);
    EXPECT_TRUE(QFileInfo::exists(frame(1)));
}

TEST_F(SessionCapturesTest, ADisplayUnpluggedDuringItsGrabFailsTheCaptureAsAGoneDisplay)
{
    auto displays = std::make_shared<FakeDisplays>(1);
    // The id is registered under the screen's name before that screen is plugged in, and the
    // assertion below makes sure the two are matched.
    displays->ids.insert(QStringLiteral("side"), 2);
    platform().displays = displays;
    PluggedScreen side(QStringLiteral("side"), QRect(5000, 0, 640, 480));
    ASSERT_EQ(screenWithDisplayID(2), side.screen());

    grabs->delaysMs = { 40 };
    stroke(longStroke, 2);
    // The stroke has started its grab by the time it returns, and the delay of 40 ms keeps it
    // running while the screen goes.
    ASSERT_EQ(grabs->running, 1);
    side.unplug(); // while the grab is under way
    settle();

    // The same message as for a display that was never there, although this capture got as far as
    // its grab.
    EXPECT_EQ(lastError, QStringLiteral("Couldn't find the display to capture."));
    EXPECT_TRUE(captures->groups().isEmpty());
    EXPECT_EQ(captures->markup().shapes().size(), 1); // the marks come back
    EXPECT_TRUE(frameFiles().isEmpty());
}

TEST_F(SessionCapturesTest, MarksComeBackAfterAFailureOnlyWhenTheUserHasNotDrawnSince)
{
    grabs->failures = { std::make_exception_ptr(std::runtime_error("no")) };
    grabs->delaysMs = { 40 };
    stroke(longStroke);
    // Drawn while the capture runs: the new mark stays alone.
    auto& m = captures->markup();
    m.holdChanged(Hold::none);
    // With the markup state shown, the next stroke stays on the canvas instead of ending its group
    // at once.
    m.setShowsPenState(true);
    m.beginStroke(1, { 300, 300 });
    m.finishStroke(1, { 340, 300 });
    ASSERT_EQ(m.shapes().size(), 1);
    const QUuid drawn = m.shapes()[0].id;
    settle();
    ASSERT_EQ(m.shapes().size(), 1);
    // The id tells the new mark from a restored one, which the count alone could not. The error is
    // still reported.
    EXPECT_EQ(m.shapes()[0].id, drawn);
    EXPECT_EQ(lastError, QStringLiteral("no"));
}

TEST_F(SessionCapturesTest, NothingIsCapturedWithoutASessionFolderOrVisibleMarks)
{
    // Without a folder a region is dropped quietly: no grab and no error message.
    folder.reset();
    region(QRectF(10, 10, 100, 100));
    settle();
    EXPECT_TRUE(grabs->calls.isEmpty());
    EXPECT_FALSE(lastError);

    beginSession();
    // Neither marks nor a region, so there is nothing to take. The task still completes, and
    // awaiting it returns.
    awaitTask(captures->captureGroup({ .shapes = {}, .display = 1, .region = false }));
    EXPECT_TRUE(grabs->calls.isEmpty());
    EXPECT_TRUE(captures->groups().isEmpty());
}

TEST_F(SessionCapturesTest, ACaptureFinishingAfterACancelAddsNothingAndLeavesNoFolderBehind)
{
    grabs->delaysMs = { 60, 0 };
    region(QRectF(10, 10, 100, 100));
    region(QRectF(20, 20, 100, 100)); // queued behind the first
    // Copied first, since the cancel clears the field and the path is needed for the last check.
    const QString cancelled = *folder;
    cancelSession();
    settle();
    EXPECT_TRUE(captures->groups().isEmpty());
    EXPECT_FALSE(lastError);
    // The queued one never ran, and the running one did not bring the folder back.
    EXPECT_EQ(grabs->calls.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(cancelled));
}

TEST_F(SessionCapturesTest, ACaptureOfACancelledSessionNeverLandsInTheNextOne)
{
    grabs->delaysMs = { 80, 0, 0 };
    region(QRectF(10, 10, 100, 100));
    region(QRectF(20, 20, 100, 100));
    const QString cancelled = *folder;
    cancelSession();
    beginSession(); // while the old grab still runs
    region(QRectF(30, 30, 40, 50));
    settle();

    // Numbering starts again with the new session, and the group's width of 40 shows that it came
    // from the new region.
    ASSERT_EQ(indexes(captures->groups()), (QList<qint64> { 1 }));
    EXPECT_EQ(captures->groups()[0].display.widthPoints, 40);
    // The old session's running grab and the new region's. The old queued one was dropped, which
    // is why the new frame carries grab number 2.
    EXPECT_EQ(grabs->calls.size(), 2);
    const QImage first(frame(1));
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first.size(), QSize(40, 50));
    EXPECT_EQ(FakeScreenCapture::grabNumber(first), 2);
    EXPECT_FALSE(QFileInfo::exists(cancelled));
    EXPECT_FALSE(lastError);
}

TEST_F(SessionCapturesTest, AFrameRedoneJustBeforeACancelDoesNotBringTheFolderBack)
{
    region(QRectF(10, 10, 100, 100));
    settle();
    auto& m = captures->markup();
    m.undo();
    // Undo removes the file at once, while redo writes it back on a worker. That delayed write is
    // what the cancel has to get past.
    ASSERT_FALSE(QFileInfo::exists(frame(1)));
    const QString cancelled = *folder;
    {
        WorkerPoolHold hold; // the rewrite reaches the disk only after the cancel
        m.redo();
        ASSERT_TRUE(captures->isRewritingFrames());
        // Cancelled with the write still stuck in the pool. The end of this block frees it, when
        // the folder is already gone.
        cancelSession();
    }
    settle();
    EXPECT_FALSE(captures->isRewritingFrames());
    EXPECT_FALSE(QFileInfo::exists(cancelled));
}

TEST_F(SessionCapturesTest, TheStopWaitsUntilARedoneFrameIsBackInPlace)
{
    region(QRectF(10, 10, 100, 100));
    settle();
    captures->markup().undo();
    captures->markup().redo();
    // Makes sure the stop really has something to wait for.
    ASSERT_TRUE(captures->isRewritingFrames());
    awaitTask(captures->settleForStop());
    EXPECT_FALSE(captures->isRewritingFrames());
    // Still grab 1: the redo writes the picture it had kept and takes no new one.
    EXPECT_EQ(FakeScreenCapture::grabNumber(QImage(frame(1))), 1);
    EXPECT_EQ(frameFiles(), QStringList { QStringLiteral("01.png") });
}

TEST_F(SessionCapturesTest, ALateWriteNeverTouchesTheFrameOfTheSessionNowInItsFolder)
{
    // Both a capture and a redone frame of a cancelled session finish once the next session,
    // given the same folder, has its own frame 01 there.
    struct Case {
        const char* name;
        bool redo;
    };
    for (const Case& c : { Case { "capture under way", false }, Case { "redone frame being written", true } }) {
        SCOPED_TRACE(c.name);
        beginSession();
        grabs->delaysMs.clear();
        grabs->calls.clear();
        const QString shared = *folder;
        QImage theirs(30, 20, QImage::Format_RGB32);
        theirs.fill(QColor(200, 10, 10));
        // Optional, so that only the redo case blocks the pool and the moment of release can be
        // chosen.
        std::optional<WorkerPoolHold> hold;
        if (c.redo) {
            region(QRectF(10, 10, 100, 100));
            settle();
            captures->markup().undo();
            hold.emplace();
            captures->markup().redo();
        } else {
            grabs->delaysMs = { 60 };
            region(QRectF(10, 10, 100, 100));
        }
        cancelSession();
        // The same path as the cancelled session's, so comparing folder names cannot tell the late
        // work from the new session's.
        beginSession(shared);
        ASSERT_TRUE(theirs.save(frame(1)));
        // The late write is let go only now, with the other session's frame in place. In the
        // capture case there is no hold and this does nothing.
        hold.reset();
        settle();

        const QImage after(frame(1));
        ASSERT_FALSE(after.isNull());
        // The image was filled with a red value of 200, which is what reads back as its grab
        // number as long as nobody has overwritten it.
        EXPECT_EQ(FakeScreenCapture::grabNumber(after), 200);
        EXPECT_EQ(after.size(), QSize(30, 20));
        EXPECT_EQ(frameFiles(), QStringList { QStringLiteral("01.png") });
        EXPECT_TRUE(captures->groups().isEmpty());
    }
}

TEST_F(SessionCapturesTest, GroupUndoAndRedoWaitForTheCaptureUnderWaySoNoTwoGroupsShareAFrame)
{
    region(QRectF(10, 10, 100, 100));
    settle();
    ASSERT_EQ(indexes(captures->groups()), (QList<qint64> { 1 }));

    auto& m = captures->markup();
    grabs->delaysMs = { 0, 60 };
    region(QRectF(20, 20, 100, 100));
    ASSERT_TRUE(captures->hasPendingCaptures());
    m.undo(); // refused: the capture under way is frame 02
    EXPECT_EQ(indexes(captures->groups()), (QList<qint64> { 1 }));
    EXPECT_TRUE(QFileInfo::exists(frame(1)));
    settle();
    EXPECT_EQ(indexes(captures->groups()), (QList<qint64> { 1, 2 }));

    // Undone with nothing under way: the frame file goes, and a redo during a capture waits too.
    m.undo();
    EXPECT_EQ(indexes(captures->groups()), (QList<qint64> { 1 }));
    EXPECT_FALSE(QFileInfo::exists(frame(2)));
    EXPECT_TRUE(m.canRedo());
    grabs->delaysMs = { 0, 0, 60 };
    region(QRectF(30, 30, 100, 100));
    // Refused as the undo was: the capture under way is going to be number 2, the number the
    // undone group had.
    m.redo();
    EXPECT_EQ(indexes(captures->groups()), (QList<qint64> { 1 }));
    settle();
    // The new capture took number 2 and the undone group can no longer come back.
    EXPECT_EQ(indexes(captures->groups()), (QList<qint64> { 1, 2 }));
    EXPECT_TRUE(captures->redoGroups().isEmpty());
    EXPECT_FALSE(m.canRedo());
    // Grab 2 belonged to the undone group, so number 3 shows that frame 02 is the new capture's.
    EXPECT_EQ(FakeScreenCapture::grabNumber(QImage(frame(2))), 3);
}

TEST_F(SessionCapturesTest, UndoTakesTheStrokeBeforeTheGroupAndRedoWritesTheFrameAgain)
{
    auto& m = captures->markup();
    stroke(longStroke);
    settle();
    ASSERT_EQ(captures->groups().size(), 1);
    m.setShowsPenState(true); // the next stroke stays pending
    // Only two points, and still pending because the markup state is shown. It gives undo a stroke
    // to take before the group.
    stroke({ { 200, 200 }, { 260, 200 } });
    ASSERT_EQ(m.shapes().size(), 1);

    m.undo();
    EXPECT_TRUE(m.shapes().isEmpty());
    EXPECT_EQ(captures->groups().size(), 1);
    m.undo();
    EXPECT_TRUE(captures->groups().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(frame(1)));
    EXPECT_EQ(captures->captureCount(), 0);

    m.redo(); // the stroke comes back first; the group waits while it is pending
    EXPECT_EQ(m.shapes().size(), 1);
    m.redo();
    EXPECT_TRUE(captures->groups().isEmpty());
    m.undo();
    m.redo(); // redo prefers the stroke again
    EXPECT_TRUE(captures->groups().isEmpty());
    m.undo();
    // Empties the strokes' redo list, so the next redo has only the group left to bring back.
    m.clearRedoShapes();
    m.redo();
    ASSERT_EQ(indexes(captures->groups()), (QList<qint64> { 1 }));
    // Undo waits until the frame is back on disk, so the delete cannot be overtaken by the write.
    // (The write finishes only once the event loop runs again.)
    ASSERT_TRUE(captures->isRewritingFrames());
    // Refused while the frame is being written, so the group is still there.
    m.undo();
    EXPECT_EQ(captures->groups().size(), 1);
    QElapsedTimer timer;
    timer.start();
    // Waits for the write alone. Once it is done, the same undo goes through and deletes the file.
    while (captures->isRewritingFrames() && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(FakeScreenCapture::grabNumber(QImage(frame(1))), 1);
    m.undo();
    EXPECT_TRUE(captures->groups().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(frame(1)));
}

TEST_F(SessionCapturesTest, TheStopTakesTheTypedTextAndGivesFailedMarksAFallbackGroup)
{
    auto& m = captures->markup();
    // Typed text never committed becomes a mark of the last group, with the pending stroke.
    m.setShowsPenState(true);
    stroke(longStroke);
    m.setTool(AnnotationTool::text);
    m.beginStroke(1, { 50, 60 });
    // A press and release on one spot with the text tool opens a text edit there, and the key
    // below types into it.
    m.finishStroke(1, { 50, 60 });
    m.handleMarkupKey(MarkupKey::typed(QStringLiteral("  note ")));
    awaitTask(captures->settleForStop());
    ASSERT_EQ(captures->groups().size(), 1);
    const auto& shapes = captures->groups()[0].shapes;
    ASSERT_EQ(shapes.size(), 2);
    // The spaces around the typed text are gone.
    EXPECT_EQ(shapes[1].text, QStringLiteral("note"));
    // The text does not sit on the click itself but 8 to the right and 4 below: (50, 60) becomes
    // (58, 64).
    EXPECT_EQ(shapes[1].points, (QList<QPointF> { { 58, 64 } }));
    EXPECT_FALSE(m.textEdit());

    // The last capture fails: its marks come back and are taken once more as the fallback group.
    beginSession();
    grabs->calls.clear();
    // A single failure: the first grab fails and the second attempt goes through.
    grabs->failures = { std::make_exception_ptr(std::runtime_error("busy")) };
    m.setShowsPenState(true);
    stroke(longStroke);
    awaitTask(captures->settleForStop());
    // The failed grab and the one for the fallback group, both made within the one awaited stop.
    EXPECT_EQ(grabs->calls.size(), 2);
    // The failed attempt left no gap, so the fallback group is number 1.
    ASSERT_EQ(indexes(captures->groups()), (QList<qint64> { 1 }));
    EXPECT_EQ(captures->groups()[0].shapes.size(), 1);
    EXPECT_TRUE(m.shapes().isEmpty());
}

} // namespace
