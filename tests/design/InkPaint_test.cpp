/*
 * Checks the shared painting helpers on small images at ratios 1 and 2: fills, outlines that stay
 * inside their rectangle, dashes and a solid offset shadow. The images are larger than the shapes,
 * so paint that spills over an edge would show.
 */
#include "design/InkPaint.h"

#include "support/Render.h"

#include <QPainter>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

TEST(InkPaint, TheOutlineLiesInsideTheShapeAtBothRatios)
{
    for (qreal ratio : { 1.0, 2.0 }) {
        SCOPED_TRACE(ratio);
        const QImage image = renderPainted(QSize(30, 20), ratio, [](QPainter& p) {
            InkPaint::fill(p, QRectF(0, 0, 24, 14), 0, Qt::white);
            InkPaint::strokeInside(p, QRectF(0, 0, 24, 14), 0, 2, Qt::black);
        });
        // At ratio 2, 0.25 and 1.75 fall in the first and last of the outline's four device
        // pixels, so an outline half a pixel off would fail.
        for (QPointF p : { QPointF(0.25, 7), QPointF(1.75, 7), QPointF(23.75, 7), QPointF(22.25, 7), QPointF(12, 0.25), QPointF(12, 13.75), QPointF(0.25, 0.25) })
            EXPECT_EQ(pixelAt(image, p), QColor(Qt::black)) << p.x() << "," << p.y();
        for (QPointF p : { QPointF(2.25, 7), QPointF(21.75, 7), QPointF(12, 2.25) })
            EXPECT_EQ(pixelAt(image, p), QColor(Qt::white)) << p.x() << "," << p.y();
        // Nothing outside the frame.
        EXPECT_EQ(pixelAt(image, { 24.25, 7 }).alpha(), 0);
        EXPECT_EQ(pixelAt(image, { 12, 14.25 }).alpha(), 0);
    }
}

TEST(InkPaint, RoundedCornersDashesAndTheOffsetShadow)
{
    for (qreal ratio : { 1.0, 2.0 }) {
        SCOPED_TRACE(ratio);
        // The shadow goes first, so that the face covers all but the strips on the right and
        // below.
        const QImage image = renderPainted(QSize(60, 20), ratio, [](QPainter& p) {
            InkPaint::offsetShadow(p, QRectF(0, 0, 10, 10), 2, 3, Qt::blue);
            InkPaint::fill(p, QRectF(0, 0, 10, 10), 2, Qt::white);
            InkPaint::strokeInside(p, QRectF(20, 0, 30, 10), 0, 2, Qt::black, { 4, 2 });
        });
        // The shadow shows right and below the face, 3 px away.
        EXPECT_EQ(pixelAt(image, { 11.5, 6 }), QColor(Qt::blue));
        EXPECT_EQ(pixelAt(image, { 6, 11.5 }), QColor(Qt::blue));
        EXPECT_EQ(pixelAt(image, { 1.5, 11.5 }).alpha(), 0);
        EXPECT_EQ(pixelAt(image, { 5, 5 }), QColor(Qt::white));
        // A 2-px radius leaves the very corner clear.
        EXPECT_LT(pixelAt(image, { 0.1, 0.1 }).alpha(), 128);
        // Dashes 4 on, 2 off along the top edge, from the inset corner.
        EXPECT_EQ(pixelAt(image, { 23, 1 }), QColor(Qt::black));
        // The line runs 1 pixel inside the edge and starts at x = 21: ink from 21 to 25, a gap to
        // 27, ink to 31. The pattern is in pixels, not in multiples of the pen's width.
        EXPECT_EQ(pixelAt(image, { 26, 1 }).alpha(), 0);
        EXPECT_EQ(pixelAt(image, { 29, 1 }), QColor(Qt::black));
    }
}
