#include "SessionControllerFixture.h"

#include "session/SessionCaptures.h"
#include "session/SessionFiles.h"
#include "support/FakeScreenCapture.h"
#include "support/RecordingMarkupCanvas.h"
#include "support/WaitUntil.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QSignalSpy>
#include <algorithm>

using namespace tolvane;
using namespace tolvane::test;
using Hold = SessionKeys::Hold;

namespace {

// The controller with its real markup and capture groups over screenshots on paper.
class SessionControllerCapturesTest : public SessionControllerTest {
protected:
    void SetUp() override
    {
        grabs = std::make_shared<FakeScreenCapture>();
        SessionControllerTest::SetUp();
        platform().displays = std::make_shared<FakeDisplays>(1);
    }

    std::unique_ptr<SessionMarkupPort> makeMarkup() override
    {
        auto real = std::make_unique<SessionCaptures>(canvas, grabs);
        captures = real.get();
        return real;
    }

    void region(QRectF r)
    {
        captures->beginSelection(1, r.topLeft(), r.center());
        captures->finishSelection(1, r.topLeft(), r.bottomRight());
    }

    void waitForCaptures()
    {
        for (int i = 0; i < 500 && captures->hasPendingCaptures(); ++i)
            settle(10);
    }

    std::shared_ptr<RecordingMarkupCanvas> canvas = std::make_shared<RecordingMarkupCanvas>();
    std::shared_ptr<FakeScreenCapture> grabs;
    SessionCaptures* captures = nullptr;
};

TEST_F(SessionControllerCapturesTest, ARegionBecomesAGroupThatTheStopWritesAndTheIslandCounts)
{
    startSession();
    QSignalSpy counted(controller.get(), &SessionController::captureCountChanged);
    grabs->delaysMs = { 50 };
    region(QRectF(10, 10, 120, 80));
    EXPECT_TRUE(log->contains(QStringLiteral("tone(3)")));
    awaitTask(controller->stop()); // waits for the capture under way
    ASSERT_EQ(files->writes.size(), 1);
    EXPECT_EQ(files->writes[0].groups, 1);
    EXPECT_EQ(counted.count(), 1);
    EXPECT_EQ(controller->captureCount(), 1);
    EXPECT_TRUE(QFileInfo::exists(QDir(files->writes[0].directory).filePath(QStringLiteral("frames/01.png"))));
}

// The groups hold their pictures while the session runs; once it is written and delivered
// nothing of the app holds them any more (a copy kept here is the only one left), while the
// count and the frames on disk stay.
TEST_F(SessionControllerCapturesTest, TheSessionsPicturesAreLetGoOnceItIsWrittenAndDelivered)
{
    startSession();
    region(QRectF(10, 10, 120, 80));
    region(QRectF(20, 20, 60, 40));
    waitForCaptures();
    ASSERT_EQ(captures->groups().size(), 2);
    QList<QImage> held;
    for (const StoredGroup& group : captures->groups()) {
        ASSERT_FALSE(group.image.isNull());
        held.append(group.image);
        EXPECT_FALSE(held.last().isDetached()) << "the running session holds its pictures";
    }
    audio->heard = true;
    audio->samples.assign(16000, 0.1f);
    engine->words = { { "two", 0.2, 0.5 } };
    awaitTask(controller->stop());
    // They are let go of on a worker.
    waitUntil([&] { return std::all_of(held.begin(), held.end(), [](const QImage& image) { return image.isDetached(); }); }, 2000);

    ASSERT_EQ(files->writes.size(), 1);
    EXPECT_EQ(files->writes[0].groups, 2);
    EXPECT_EQ(controller->captureCount(), 2);
    for (qsizetype i = 0; i < held.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(held[i].isDetached()) << "something still holds the picture";
        EXPECT_TRUE(captures->groups()[i].image.isNull());
        EXPECT_TRUE(QFileInfo::exists(captures->groups()[i].framePath));
    }
}

TEST_F(SessionControllerCapturesTest, AHoldKeyLeftDownByTheLastSessionIsGoneAtTheNextStart)
{
    startSession();
    captures->holdChanged(Hold::annotate);
    ASSERT_EQ(controller->markup(), &captures->markup());
    ASSERT_TRUE(captures->markup().showsPenState());
    ASSERT_EQ(captures->markupMode(), MarkupMode::annotate);
    controller->cancel();

    startSession();
    EXPECT_EQ(captures->markup().hold(), Hold::none);
    EXPECT_FALSE(captures->markup().showsPenState());
    EXPECT_FALSE(captures->markup().showsToolbar());
    EXPECT_EQ(captures->markupMode(), MarkupMode::capture);
    // A stroke now ends its own group at once, as with no key held.
    captures->beginStroke(1, { 10, 10 });
    captures->finishStroke(1, { 60, 10 });
    waitForCaptures();
    EXPECT_EQ(controller->captureCount(), 1);
}

TEST_F(SessionControllerCapturesTest, ACaptureRunningAcrossACancelAndANewStartAddsNothingToEither)
{
    startSession();
    const QString first = *controller->directory();
    grabs->delaysMs = { 80, 0 };
    region(QRectF(10, 10, 120, 80));
    region(QRectF(20, 20, 120, 80));
    controller->cancel();
    startSession();
    const QString second = *controller->directory();
    waitForCaptures();

    EXPECT_EQ(controller->captureCount(), 0);
    EXPECT_TRUE(captures->groups().isEmpty());
    EXPECT_FALSE(controller->lastError());
    EXPECT_EQ(grabs->calls.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_FALSE(QFileInfo::exists(QDir(second).filePath(QStringLiteral("frames/01.png"))));
}

// The same with the real session writer: the paste comes from the written session.
class SessionControllerWritingTest : public SessionControllerCapturesTest {
protected:
    std::unique_ptr<SessionFiles> makeFiles() override { return std::make_unique<WriterSessionFiles>(); }
};

TEST_F(SessionControllerWritingTest, AWallClockSetDuringTheSessionNeitherDropsNorAddsWords)
{
    const struct {
        const char* name;
        qint64 step;
    } cases[] = { { "set back an hour", -3600 }, { "set forward an hour", 3600 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startSession();
        clock().advance(2);
        region(QRectF(10, 10, 120, 80)); // its group is committed 2 s in
        waitForCaptures();
        clock().advance(3);
        clock().setWall(clock().now().addSecs(c.step));
        clock().advance(1); // 6 s of recording
        audio->heard = true;
        audio->samples.assign(6 * 16000, 0.1f);
        // The last word lies past the end of the recording, where no word of this session can be.
        engine->words = { { "look", 1, 1.3 }, { "then", 3, 3.3 }, { "save", 5.5, 5.8 }, { "beyond", 30, 30.3 } };
        awaitTask(controller->stop());
        settle(30);
        EXPECT_TRUE(controller->phase().is(SessionPhase::Kind::idle));
        EXPECT_EQ(controller->pasteText(), QStringLiteral("1. look then save"));
    }
}

// Forty whole-display captures of a 2560 x 1600 display make a sheet of 1352 x 35404 px, more than
// the image reader takes: the file stays whole, and the clipboard gets the picture scaled within
// the limit, with the words.
TEST_F(SessionControllerWritingTest, FortyWholeDisplayCapturesDeliverAPicture)
{
    grabs->scale = 2;
    startSession();
    for (int i = 0; i < 40; ++i) {
        clock().advance(1);
        region(QRectF(0, 0, 1280, 800));
        waitForCaptures();
    }
    ASSERT_EQ(controller->captureCount(), 40);
    audio->heard = true;
    audio->samples.assign(16000, 0.1f);
    engine->words = { { "many", 1, 1.3 }, { "captures", 39, 39.5 } };
    awaitTask(controller->stop());
    // The paste puts the picture, then the words, then both back as two items.
    for (int i = 0; i < 500 && (followUp->isDelivering() || board->items().size() < 2); ++i)
        settle(10);

    const QString sheet = QDir(*controller->lastSessionURL()).filePath(QStringLiteral("sheet.png"));
    EXPECT_EQ(QImageReader(sheet).size(), QSize(1352, 35404)) << "the file on disk is whole";
    ASSERT_FALSE(board->items().empty());
    const auto png = board->items().front().data(PasteboardType::png);
    ASSERT_TRUE(png.has_value()) << "the picture was left off the clipboard";
    QBuffer buffer;
    buffer.setData(*png);
    QImageReader delivered(&buffer);
    const QSize size = delivered.size();
    EXPECT_LE(qint64(size.width()) * size.height() * 4, qint64(QImageReader::allocationLimit()) * 1024 * 1024);
    EXPECT_NEAR(double(size.height()) / size.width(), 35404.0 / 1352, 0.05) << "scaled, not cut";
    EXPECT_FALSE(delivered.read().isNull()) << "the clipboard's own reader takes it";
    ASSERT_EQ(board->items().size(), 2u);
    const QString words = QString::fromUtf8(board->items()[1].data(PasteboardType::string).value_or(QByteArray()));
    EXPECT_TRUE(words.contains(QStringLiteral("many")) && words.contains(QStringLiteral("captures"))) << words.toStdString();
    EXPECT_FALSE(controller->lastError());
}

} // namespace
