/*
 * Checks drawn annotation marks by measuring the pixels they leave. Each test paints marks through
 * onWhite onto a white image, then reads the result back as ink thickness along one pixel line, a
 * bounding box, or colour samples and counts. Measurements are divided by the device pixel ratio,
 * so the same expected sizes in points serve at ratios 1 and 2. Expected sizes are written out as
 * numbers, except for text, whose ink is compared with the bounds computed for its stored record.
 */
#include "session/capture/AnnotationRenderer.h"

#include "documents/AnnotationRecords.h"
#include "support/Render.h"

#include <QPainter>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

const InkColor black { QStringLiteral("black"), 0, 0, 0 };
const InkColor red { QStringLiteral("red"), 1, 0, 0 };

AnnotationShape mark(AnnotationTool tool, QList<QPointF> points, InkColor color = black)
{
    return AnnotationShape { QUuid::createUuid(), tool, color, points, std::nullopt };
}

// Marks drawn on white at a ratio, one unit per point as the canvas and the composite give them.
QImage onWhite(QSize points, qreal ratio, const std::function<void(QPainter&)>& paint)
{
    return renderPainted(points, ratio, [&](QPainter& painter) {
        // The white ground is what the measuring helpers rely on: they read lightness 1 as no ink,
        // so an unfilled background would be counted as part of the mark.
        painter.fillRect(QRect(QPoint(), points), Qt::white);
        painter.setRenderHint(QPainter::Antialiasing);
        paint(painter);
    });
}

// How much of a line through the image black ink covers, in points: the darkness of its pixels
// summed (an antialiased edge pixel counts by its share).
double inkAcross(const QImage& image, bool column, double at)
{
    const qreal r = image.devicePixelRatio();
    // Picks the single pixel row or column holding this coordinate: 20 pt at ratio 2 is pixel 40,
    // which spans 20 to 20.5 pt.
    const int fixed = int(std::floor(at * r));
    const int length = column ? image.height() : image.width();
    double dark = 0;
    for (int i = 0; i < length; ++i) {
        const QColor c = column ? image.pixelColor(fixed, i) : image.pixelColor(i, fixed);
        // Black adds 1 and white 0. Pure red has lightness 0.5 and would count for only half its
        // width, so thickness is measured on black marks.
        dark += 1 - c.lightnessF();
    }
    return dark / r;
}

// The box around every pixel darker than mid-grey, in points.
QRectF inkBounds(const QImage& image)
{
    const qreal r = image.devicePixelRatio();
    // Starting left and top at the far edge and right and bottom at -1 lets the first dark pixel
    // set all four; right still being -1 afterwards means none was found.
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y).lightness() < 128) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    if (right < 0)
        return {};
    // Right and bottom are the last dark pixels themselves, hence the + 1: pixels 10 to 19 at
    // ratio 1 are 10 pt wide, not 9.
    return QRectF(left / r, top / r, (right + 1 - left) / r, (bottom + 1 - top) / r);
}

TEST(AnnotationRenderer, APenClickDrawnAsTheDraftIsASevenPointDotButIsNotDrawnFromTheMarks)
{
    for (qreal ratio : { 1.0, 2.0 }) {
        SCOPED_TRACE(ratio);
        const AnnotationShape click = mark(AnnotationTool::pen, { { 20, 20 } });
        const QImage draft = onWhite(QSize(40, 40), ratio,
            [&](QPainter& p) { AnnotationRenderer::drawAnnotations(p, {}, click, std::nullopt, false); });
        EXPECT_NEAR(inkAcross(draft, false, 20), 7.1, 0.3);
        EXPECT_NEAR(inkAcross(draft, true, 20), 7, 0.3);

        // The same one-point mark, now passed in the list instead of as the draft, must leave no
        // dark pixel.
        const QImage listed = onWhite(QSize(40, 40), ratio,
            [&](QPainter& p) { AnnotationRenderer::drawAnnotations(p, { click }, std::nullopt, std::nullopt, false); });
        EXPECT_TRUE(inkBounds(listed).isNull());
    }
}

TEST(AnnotationRenderer, ShortArrowsShrinkTheirHeadAndShaftLongOnesKeepTheFullSize)
{
    struct Case {
        double length;
        double headLength, headWidth, shaftWidth;
    };
    // Below 18 / 0.42 pt head and shaft shrink in proportion: half that length, half the size.
    for (const Case& c : { Case { 21.43, 9, 7, 3 }, Case { 100, 18, 14, 6 } }) {
        for (qreal ratio : { 1.0, 2.0 }) {
            SCOPED_TRACE(testing::Message() << c.length << " pt at " << ratio);
            const QPointF tail(10, 30);
            const QPointF tip = tail + QPointF(c.length, 0);
            const QImage image = onWhite(QSize(130, 60), ratio,
                [&](QPainter& p) { AnnotationRenderer::drawShape(p, mark(AnnotationTool::arrow, { tail, { 40, 50 }, tip })); });
            EXPECT_NEAR(inkAcross(image, true, tail.x() + 3), c.shaftWidth, 0.3);
            // The head narrows evenly from its full width at the base to nothing at the tip.
            const auto headWidthAt = [&](double x) {
                const double fromTip = tip.x() - x;
                return fromTip > 0 && fromTip < c.headLength ? c.headWidth * fromTip / c.headLength : 0.0;
            };
            // One column just inside the head's base, one near the tip, where the head is narrower
            // than the shaft and a shaft running on to the tip would show, and one past the tip,
            // where nothing may be drawn.
            for (double x : { tip.x() - c.headLength + 1.5, tip.x() - 2, tip.x() + 0.6 }) {
                // The full-size head narrows by 14 / 18, about 0.78 pt per point, so being half a
                // pixel off at ratio 1 would shift the expected width by 0.39, more than the
                // tolerance.
                const double centre = (std::floor(x * ratio) + 0.5) / ratio; // of the column measured
                EXPECT_NEAR(inkAcross(image, true, x), headWidthAt(centre), 0.3) << x;
            }
            EXPECT_NEAR(inkBounds(image).left(), tail.x() - c.shaftWidth / 2, 0.6); // the shaft's round cap
        }
    }
    const QImage none = onWhite(QSize(40, 40), 1, [&](QPainter& p) {
        AnnotationRenderer::drawShape(p, mark(AnnotationTool::arrow, { { 10, 10 }, { 10.5, 10.5 } }));
        // Ends where it began, so it has no direction from first to last point although its path
        // is long; like the 0.7 pt arrow above, it must leave nothing.
        AnnotationRenderer::drawShape(p, mark(AnnotationTool::arrow, { { 20, 20 }, { 30, 30 }, { 20, 20 } }));
    });
    EXPECT_TRUE(inkBounds(none).isNull());
}

TEST(AnnotationRenderer, AnEmptyTextBoxIsOneHundredFortyWideWithTheCaretOnePointIntoIt)
{
    const TextEdit empty { QPointF(10, 10), QString(), red };
    for (qreal ratio : { 1.0, 2.0 }) {
        SCOPED_TRACE(ratio);
        const QImage image = onWhite(QSize(200, 60), ratio, [&](QPainter& p) { AnnotationRenderer::drawTextEdit(p, empty, true); });
        // Taken above the caret's top at y = 16 and well to its right, so this is plain box
        // colour, the reference for the counts and samples below.
        const QColor box = pixelAt(image, QPointF(100, 12));
        EXPECT_TRUE(near(box, QColor(115, 115, 115), 3)) << box.name().toStdString(); // black at 0.55 over white
        // This row passes through the caret, which takes its 1.5 pt out of the 140. At ratio 1 the
        // caret's right edge at 20.5 falls mid-pixel, which the tolerance of 1 allows for.
        EXPECT_NEAR(countInRow(image, int(26 * ratio), 0, image.width(), box, 3) / ratio, 140 - 1.5, 1);
        // The caret: 1.5 pt of the ink, from x + 8 + 1, 20 pt high from y + 6.
        EXPECT_TRUE(near(pixelAt(image, QPointF(19.2, 26)), Qt::red, 3));
        EXPECT_TRUE(near(pixelAt(image, QPointF(18.8, 26)), box, 3));
        EXPECT_TRUE(near(pixelAt(image, QPointF(19.2, 16.2)), Qt::red, 3));
        EXPECT_TRUE(near(pixelAt(image, QPointF(19.2, 15.8)), box, 3));

        const QImage off = onWhite(QSize(200, 60), ratio, [&](QPainter& p) { AnnotationRenderer::drawTextEdit(p, empty, false); });
        EXPECT_NEAR(countInRow(off, int(26 * ratio), 0, off.width(), box, 3) / ratio, 140, 0.5);
    }
}

TEST(AnnotationRenderer, TextInkStaysInsideTheBoundsItsMarkIsStoredWith)
{
    AnnotationShape text = mark(AnnotationTool::text, { { 10, 10 } });
    // Mixes tall capitals with descenders, so the ink reaches far enough down to test the bottom
    // of the bounds.
    text.text = QStringLiteral("Hgjy Ql");
    const RectRecord stored = ShapeRecord::boundsOf(text);
    const QRectF bounds(stored.x, stored.y, stored.width, stored.height);
    for (qreal ratio : { 1.0, 2.0 }) {
        SCOPED_TRACE(ratio);
        const QImage image = onWhite(QSize(200, 60), ratio, [&](QPainter& p) { AnnotationRenderer::drawShape(p, text); });
        const QRectF ink = inkBounds(image);
        ASSERT_FALSE(ink.isNull());
        EXPECT_TRUE(bounds.adjusted(-1, -1, 1, 1).contains(ink))
            << "ink " << ink.right() << "," << ink.bottom() << " bounds " << bounds.right() << "," << bounds.bottom();
        // and it fills them: the text is not drawn smaller either.
        EXPECT_GT(ink.width(), bounds.width() - 4);
        EXPECT_GT(ink.bottom(), bounds.bottom() - 4);
    }
}

TEST(AnnotationRenderer, AHighlighterCrossingItselfStaysOneTranslucentStroke)
{
    // The first stroke runs along y = 40 and the last along x = 40, so they cross at (40, 40),
    // while (20, 40) is covered only once.
    const AnnotationShape loop = mark(AnnotationTool::highlighter, { { 10, 40 }, { 70, 40 }, { 40, 10 }, { 40, 70 } });
    const QImage image = onWhite(QSize(80, 80), 2, [&](QPainter& p) { AnnotationRenderer::drawShape(p, loop); });
    const QColor once = pixelAt(image, QPointF(20, 40));
    EXPECT_NEAR(once.lightnessF(), 0.65, 0.02); // black at 0.35
    // Segments blended one by one would darken the crossing to about 0.65 * 0.65 = 0.42 lightness
    // instead of 0.65.
    EXPECT_TRUE(near(pixelAt(image, QPointF(40, 40)), once, 2)); // where it crosses itself
}

} // namespace
