/*
 * Checks the path from a selection in points to a PNG in pixels: the crop arithmetic, the drawing
 * of marks, and captureRegion, which joins them. Without marks the selection itself is requested
 * from the grabber. With marks the whole display is grabbed, and the result is cut down to the
 * selection. The fake grabber records its calls and has a settable scale, so both the request and
 * the resulting pixel sizes can be checked.
 */
#include "session/capture/RegionCapture.h"

#include "app/ExportError.h"
#include "support/Await.h"
#include "support/FakeScreenCapture.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

AnnotationShape mark(AnnotationTool tool, QList<QPointF> points, const char* color = "red")
{
    return AnnotationShape { QUuid::createUuid(), tool, InkColor::named(QString::fromLatin1(color)), points, std::nullopt };
}

TEST(PixelCropRect, GrowsOutwardsToWholePixelsAndClampsToTheImage)
{
    // The selection and the points size share one unit; the ratio of pixels to points size gives
    // the scale. An expected nullopt means there is nothing to cut.
    struct Case {
        QRectF selection;
        QSizeF points;
        QSize pixels;
        std::optional<QRect> expected;
    };
    // In the first case the scale is 2, so 10.4 to 20.6 points becomes 20.8 to 41.2 pixels,
    // widened to 20 to 42, which is 22 pixels. In the third, 90 to 130 is cut off at the image
    // edge, leaving 10. The last has a points width of zero, from which no scale can be formed.
    const QList<Case> cases {
        { QRectF(10.4, 10.4, 10.2, 10.2), QSizeF(100, 100), QSize(200, 200), QRect(20, 20, 22, 22) },
        { QRectF(50, 40, -20, -10), QSizeF(100, 100), QSize(100, 100), QRect(30, 30, 20, 10) }, // dragged backwards
        { QRectF(90, 90, 40, 40), QSizeF(100, 100), QSize(100, 100), QRect(90, 90, 10, 10) },
        { QRectF(120, 10, 20, 20), QSizeF(100, 100), QSize(100, 100), std::nullopt }, // off the image
        { QRectF(10, 10, 0, 20), QSizeF(100, 100), QSize(100, 100), std::nullopt },
        { QRectF(10, 10, 20, 20), QSizeF(0, 100), QSize(100, 100), std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(pixelCropRect(c.selection, c.points, c.pixels), c.expected) << c.selection.x() << "," << c.selection.width();
}

TEST(CompositeMarks, DrawsAtThePixelScaleOfTheImageAndLeavesAnImageWithoutVisibleMarksAlone)
{
    QImage screen(400, 200, QImage::Format_RGB32);
    screen.fill(Qt::white);
    // A 200 x 100 pt display at two pixels per point.
    const auto drawn = compositeMarks(screen, { mark(AnnotationTool::rectangle, { { 50, 25 }, { 150, 75 } }) }, QSizeF(200, 100));
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->size(), screen.size());
    EXPECT_EQ(drawn->pixelColor(100, 50).red(), 219); // the outline at (50 pt, 25 pt) lands on pixel (100, 50)
    EXPECT_EQ(drawn->pixelColor(200, 100), QColor(Qt::white)); // inside the outline
    EXPECT_EQ(screen.pixelColor(100, 50), QColor(Qt::white)); // the screenshot itself is untouched

    // This stroke moves just 2 points across and 1 down, too little to be drawn. An equal cacheKey
    // shows that the same image data came back, not a repainted copy.
    const auto untouched = compositeMarks(screen, { mark(AnnotationTool::pen, { { 10, 10 }, { 12, 11 } }) }, QSizeF(200, 100));
    ASSERT_TRUE(untouched);
    EXPECT_EQ(untouched->cacheKey(), screen.cacheKey());
    // A null image gives no result, even with a mark large enough to draw.
    EXPECT_FALSE(compositeMarks(QImage(), { mark(AnnotationTool::rectangle, { { 0, 0 }, { 50, 50 } }) }, QSizeF(10, 10)));
}

class RegionCaptureTest : public ::testing::Test {
protected:
    void SetUp() override { QDir(dir.path()).mkpath(QStringLiteral("frames")); }
    QString path() const { return QDir(dir.path()).filePath(QStringLiteral("frames/03.png")); }
    QTemporaryDir dir;
    FakeScreenCapture grabs;
};

TEST_F(RegionCaptureTest, WithoutMarksOnlyTheSelectionIsGrabbedAndWritten)
{
    // At two pixels per point the 200 x 150 selection yields 400 x 300 pixels, both in the
    // returned image and in the file read back.
    grabs.scale = 2;
    const QImage frame = awaitTask(captureRegion(grabs, 7, QSizeF(800, 600), { 11, 12 }, {}, QRectF(10, 20, 200, 150), path()));
    ASSERT_EQ(grabs.calls.size(), 1);
    EXPECT_EQ(grabs.calls[0].display, 7u);
    EXPECT_EQ(grabs.calls[0].source, QRectF(10, 20, 200, 150));
    EXPECT_EQ(grabs.calls[0].excludedWindows, (QList<quint32> { 11, 12 }));
    EXPECT_EQ(frame.size(), QSize(400, 300));
    EXPECT_EQ(QImage(path()).size(), QSize(400, 300));
}

TEST_F(RegionCaptureTest, WithMarksTheWholeDisplayIsGrabbedThenCutToTheSelection)
{
    grabs.scale = 2;
    const auto arrow = mark(AnnotationTool::arrow, { { 20, 50 }, { 120, 50 } }, "blue");
    const QImage frame = awaitTask(captureRegion(grabs, 7, QSizeF(400, 300), {}, { arrow }, QRectF(100, 40, 50, 20), path()));
    // No source rectangle means the whole display was requested.
    EXPECT_FALSE(grabs.calls[0].source);
    ASSERT_EQ(frame.size(), QSize(100, 40));
    // The arrow's tip reaches into the selection at (100..120 pt, 50 pt); past it, the grab shows.
    EXPECT_GT(frame.pixelColor(10, 20).blue(), 180);
    // Column 80 of the cut is 40 points in, at 140 points on the display, beyond the arrow's tip
    // at 120.
    EXPECT_EQ(FakeScreenCapture::grabNumber(frame.copy(80, 0, 1, 1)), 1);
    EXPECT_EQ(QImage(path()).size(), frame.size());

    try {
        // The display is 400 x 300 points, so nothing of this selection lies on it, and the error
        // uses the wording for a selection that is too small.
        awaitTask(captureRegion(grabs, 7, QSizeF(400, 300), {}, { arrow }, QRectF(500, 500, 50, 20), path()));
        FAIL() << "a selection off the display was cut";
    } catch (const ExportError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("The selection was too small to capture."));
    }
}

} // namespace
