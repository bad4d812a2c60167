/*
 * Checks how the history store answers with thumbnails and full images, and what it keeps in
 * memory. Each test gets a newly opened store and feeds it generated PNGs through the ingest call,
 * which leaves a picture file on disk. Deleting that file behind the store's back is how the tests
 * tell a cached answer from one read again. Thumbnails and worker loads come back as futures, so
 * most calls are awaited before their result is compared.
 */
#include "clipboard/ClipboardStoreFixture.h"

#include <QBuffer>
#include <QImageWriter>
#include <cstring>
#include <gtest/gtest.h>

namespace tolvane {
namespace {

using test::awaitFuture;
using test::ClipboardStoreTest;
using test::pngBytes;

class ClipboardImagesTest : public ClipboardStoreTest {
protected:
    // Goes through the capture path, so the returned item has a stored file that imagePath() can
    // find and a test can remove.
    ClipboardItem picture(int width, int height, QRgb color = 0xff3366cc)
    {
        const auto item = store->ingestCapture(
            PasteboardCapture::image(pngBytes(width, height, color)), ClipboardItemSource::pasteboard, {});
        EXPECT_TRUE(item);
        return *item;
    }

    void SetUp() override
    {
        ClipboardStoreTest::SetUp();
        store = open();
    }

    std::unique_ptr<ClipboardHistoryStore> store;
};

TEST(ClipboardThumbnailKey, TruncatesTheHeightToAWholeNumber)
{
    struct Case {
        double height;
        const char* key;
    };
    // The height is cut, not rounded: 40.7 shares the key of 40, and 0.9 ends up at 0.
    for (const Case& c : { Case { 40.0, "F.png@40" }, Case { 40.5, "F.png@40" }, Case { 40.7, "F.png@40" },
             Case { 80, "F.png@80" }, Case { 0.9, "F.png@0" } })
        EXPECT_EQ(ClipboardHistoryStore::thumbnailKey("F.png", c.height), c.key) << c.height;
}

TEST_F(ClipboardImagesTest, ThumbnailsAreTwoPixelsPerPointAndNeverEnlarged)
{
    struct Case {
        int width, height;
        double maxHeight;
        QSize pixels;
    };
    // A limit of 40 points allows 80 pixels. 1600 x 1200 becomes 1600 * 80 / 1200 = 106.7, so 107
    // wide; 300 x 900 becomes 26.7, so 27 wide. 60 x 50 is already below 80 and keeps its size.
    const Case cases[] = {
        { 1600, 1200, 40, { 107, 80 } },
        { 60, 50, 40, { 60, 50 } },
        { 300, 900, 40, { 27, 80 } }, // tall: the height is what is limited
        { 80, 80, 40, { 80, 80 } },
    };
    for (const Case& c : cases) {
        const ClipboardItem item = picture(c.width, c.height, qRgb(c.width % 256, c.height % 256, 7));
        const QImage thumb = awaitFuture(store->thumbnail(item, c.maxHeight));
        ASSERT_FALSE(thumb.isNull()) << c.width;
        EXPECT_EQ(thumb.size(), c.pixels) << c.width << "x" << c.height;
        EXPECT_EQ(thumb.devicePixelRatio(), 2.0);
        // With a ratio of 2, 80 pixels count as 40 points, which just meets the limit.
        EXPECT_LE(thumb.deviceIndependentSize().height(), c.maxHeight);
        EXPECT_EQ(store->cachedThumbnail(ClipboardHistoryStore::thumbnailKey(*item.imageFileName, c.maxHeight)), thumb);
    }
}

TEST_F(ClipboardImagesTest, ThumbnailCacheEntriesAreKeyedByWholeHeight)
{
    const ClipboardItem item = picture(400, 300);
    const QString file = store->imagePath(item);
    const QImage at40 = awaitFuture(store->thumbnail(item, 40.0));
    ASSERT_FALSE(at40.isNull());

    // With the file gone, only what is cached can answer.
    QFile::remove(file);
    // 40.5 is cut to the key of 40 and hits the cache. 80 has a key of its own, would need the
    // file, and answers null without leaving an entry.
    EXPECT_EQ(awaitFuture(store->thumbnail(item, 40.5)), at40);
    EXPECT_TRUE(awaitFuture(store->thumbnail(item, 80)).isNull());
    EXPECT_TRUE(store->cachedThumbnail(ClipboardHistoryStore::thumbnailKey(*item.imageFileName, 80)).isNull());
}

TEST_F(ClipboardImagesTest, AMissingFileAnswersNothingAndCachesNothingUntilItIsBack)
{
    const ClipboardItem item = picture(120, 90);
    const QString file = store->imagePath(item);
    const QByteArray bytes = test::readBytes(file);
    QFile::remove(file);

    EXPECT_TRUE(store->image(item).isNull());
    EXPECT_TRUE(awaitFuture(store->loadImage(item)).isNull());
    EXPECT_TRUE(awaitFuture(store->thumbnail(item, 40)).isNull());

    // Had one of the failed reads been cached, the restored file would still answer null. The 120
    // x 90 picture then gives 120 * 80 / 90 = 106.7, so 107 wide.
    test::writeBytes(file, bytes);
    EXPECT_EQ(store->image(item).size(), QSize(120, 90));
    EXPECT_EQ(awaitFuture(store->thumbnail(item, 40)).size(), QSize(107, 80));
}

TEST_F(ClipboardImagesTest, FullImagesComeFromOneCacheWhetherLoadedHereOrOnAWorker)
{
    const ClipboardItem first = picture(64, 48, 0xff112233);
    const ClipboardItem second = picture(32, 24, 0xff445566);

    // The first picture is loaded on a worker and later read with image(); the second goes the
    // other way round. Each call must find what the other one cached.
    const QImage loaded = awaitFuture(store->loadImage(first));
    ASSERT_EQ(loaded.size(), QSize(64, 48));
    EXPECT_EQ(loaded.pixel(0, 0), 0xff112233);
    EXPECT_EQ(loaded.devicePixelRatio(), 1.0);

    // Both are cached now: they answer with their files gone.
    EXPECT_EQ(store->image(second).size(), QSize(32, 24));
    QFile::remove(store->imagePath(first));
    QFile::remove(store->imagePath(second));
    EXPECT_EQ(store->image(first), loaded);
    EXPECT_EQ(awaitFuture(store->loadImage(second)).size(), QSize(32, 24));
}

TEST_F(ClipboardImagesTest, AnItemWithoutAPictureAnswersNothingAtOnce)
{
    const auto text = copyText(*store, "words");
    EXPECT_TRUE(store->image(*text).isNull());
    const QFuture<QImage> thumb = store->thumbnail(*text, 40);
    // Checked without waiting: with no picture to load, the future must already be finished when
    // it is returned.
    EXPECT_TRUE(thumb.isFinished());
    EXPECT_TRUE(thumb.result().isNull());
    const QFuture<QImage> full = store->loadImage(*text);
    EXPECT_TRUE(full.isFinished());
    EXPECT_TRUE(full.result().isNull());

    // A height that is no size answers nothing either.
    const ClipboardItem item = picture(10, 10);
    // NaN is listed because it compares false with every number, so a test for height <= 0 would
    // let it through.
    for (const double height : { 0.0, -4.0, std::nan("") })
        EXPECT_TRUE(awaitFuture(store->thumbnail(item, height)).isNull()) << height;
}

TEST_F(ClipboardImagesTest, ClearingItemsLeavesTheCachesAlone)
{
    const ClipboardItem item = picture(50, 40);
    const QImage thumb = awaitFuture(store->thumbnail(item, 40));
    store->clear(false);
    // The entry is looked up by key, so it can still answer after its item has been cleared.
    EXPECT_EQ(store->cachedThumbnail(ClipboardHistoryStore::thumbnailKey(*item.imageFileName, 40)), thumb);
}

// PNG bytes of a picture too large for Qt's reader to decode whole: 40 megapixels of 1 bit (Qt
// reads such a picture whole even when asked for a scaled one), the left half black and the
// right half white.
QByteArray hugePng()
{
    QImage image(8000, 5000, QImage::Format_Mono);
    image.setColorTable({ qRgb(0, 0, 0), qRgb(255, 255, 255) });
    image.fill(1);
    // Every pixel starts as index 1, white. At 1 bit per pixel a row of 8000 takes 1000 bytes, so
    // clearing 8000 / 16 = 500 bytes turns the left 4000 pixels black.
    for (int y = 0; y < image.height(); ++y)
        std::memset(image.scanLine(y), 0, size_t(image.width() / 16));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(QImageWriter(&buffer, "png").write(image));
    return bytes;
}

TEST_F(ClipboardImagesTest, AHugePictureDecodesAtTheSizeShownForThePreviewAndTheRow)
{
    const auto item = store->ingestCapture(PasteboardCapture::image(hugePng()), ClipboardItemSource::pasteboard, {});
    ASSERT_TRUE(item);
    EXPECT_TRUE(store->image(*item).isNull()) << "whole, it is over the allocation limit";

    const QImage preview = awaitFuture(store->loadImage(*item, QSize(296, 240)));
    ASSERT_FALSE(preview.isNull());
    // The width is the tighter limit: 296 / 8000 = 0.037, and 5000 * 0.037 = 185.
    EXPECT_EQ(preview.size(), QSize(296, 185));
    // Samples near both edges, far from the middle where scaling may blend the two colours, show
    // that the whole width was decoded and not a cropped part.
    EXPECT_EQ(QColor(preview.pixel(10, 90)), QColor(Qt::black));
    EXPECT_EQ(QColor(preview.pixel(285, 90)), QColor(Qt::white));

    const QImage row = awaitFuture(store->thumbnail(*item, 40));
    ASSERT_FALSE(row.isNull());
    // Limited by height: 80 pixels high gives 8000 * 80 / 5000 = 128 wide.
    EXPECT_EQ(row.size(), QSize(128, 80));
    EXPECT_EQ(QColor(row.pixel(2, 40)), QColor(Qt::black));
    EXPECT_EQ(QColor(row.pixel(120, 40)), QColor(Qt::white));
}

} // namespace
} // namespace tolvane
