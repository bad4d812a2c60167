/*
 * Checks the mark first as plain numbers, through its metrics for several sides, and then as
 * pixels: one widget of side 40 is rendered in light and dark at one and two device pixels per
 * point. Each round switches the application's appearance before it resolves the expected colours
 * and renders, so both sides of a comparison belong to the same scheme. Fixed points cover
 * outline, face and shadow, while the letters are found through the block's measured rectangle. A
 * last test covers the release page address.
 */
#include "design/InkQxMark.h"

#include "app/AppVersion.h"
#include "design/Appearance.h"
#include "design/DesignTokens.h"
#include "support/Render.h"

#include <QPainter>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

class InkQxMarkTest : public ::testing::Test {
protected:
    void SetUp() override { Appearance::shared(); }
    // The appearance belongs to the whole application, so a scheme forced here would otherwise
    // carry over into whichever test runs next.
    void TearDown() override { applyAppAppearance(AppAppearance::system); }
};

// Pixels of the colour inside a logical rectangle.
int countIn(const QImage& image, const QRectF& logical, QColor color)
{
    // Callers think in logical points, the image in device pixels: at ratio 2 a span from 3 to 37
    // covers pixels 6 to 73, the end being exclusive.
    const qreal r = image.devicePixelRatio();
    int count = 0;
    for (int y = int(logical.top() * r); y < int(logical.bottom() * r); ++y)
        count += countInRow(image, y, int(logical.left() * r), int(logical.right() * r), color, 24);
    return count;
}

} // namespace

TEST(InkQxMarkMetrics, LetterSizeSpacingAndPaddingFollowTheSide)
{
    // The letter is 0.46 of the side, the spacing 0.04 and the padding 0.14. The block's paddings
    // follow the letter instead: 0.12 × 18.4 = 2.208 and 0.02 × 18.4 = 0.368.
    const auto at40 = InkQxMark::metrics(40);
    EXPECT_DOUBLE_EQ(at40.letterSize, 18.4);
    EXPECT_DOUBLE_EQ(at40.spacing, 1.6);
    EXPECT_DOUBLE_EQ(at40.padding, 5.6);
    EXPECT_NEAR(at40.blockPadH, 2.208, 1e-9);
    EXPECT_NEAR(at40.blockPadV, 0.368, 1e-9);
    // 0.04 × 20 would be 0.8.
    EXPECT_DOUBLE_EQ(InkQxMark::metrics(20).spacing, 1); // the lower bound
    EXPECT_DOUBLE_EQ(InkQxMark::metrics(100).spacing, 4);
}

TEST_F(InkQxMarkTest, TheMarkAt40InBothSchemesAndRatios)
{
    InkQxMark mark(40);
    EXPECT_EQ(mark.sizeHint(), QSize(43, 43)); // the 3-px shadow lies inside the widget
    EXPECT_EQ(mark.faceRect(), QRectF(0, 0, 40, 40));
    EXPECT_EQ(mark.accessibleName(), QStringLiteral("tolvane"));
    mark.resize(mark.sizeHint());

    for (ColorScheme scheme : { ColorScheme::light, ColorScheme::dark }) {
        applyAppAppearance(scheme == ColorScheme::dark ? AppAppearance::dark : AppAppearance::light);
        const QColor face = Ink::markFace.resolve(scheme), ink = Ink::markInk.resolve(scheme);
        const QColor shadow = Ink::paneShadow.resolve(scheme), block = Ink::markBlock.resolve(scheme);
        const QColor blockText = Ink::markBlockText.resolve(scheme);
        if (scheme == ColorScheme::dark) {
            EXPECT_EQ(face, QColor(0x3A, 0x3A, 0x3D));
            EXPECT_EQ(ink, QColor(0xF2, 0xF2, 0xF2));
        }
        for (qreal ratio : { 1.0, 2.0 }) {
            SCOPED_TRACE(QStringLiteral("%1 at %2").arg(scheme == ColorScheme::dark ? "dark" : "light").arg(ratio).toStdString());
            const QImage image = renderWidget(mark, ratio);
            // Stops the test on a wrong size, because the points probed below assume this one.
            ASSERT_EQ(image.size(), QSize(43, 43) * ratio);
            saveGallery(onBackground(image, Ink::canvas.resolve(scheme)),
                QStringLiteral("InkQxMark-40-%1-@%2x").arg(scheme == ColorScheme::dark ? "dark" : "light").arg(int(ratio)));

            // A 2-px outline inside the square's edge, then the face.
            for (QPointF p : { QPointF(0.25, 20), QPointF(1.75, 20), QPointF(20, 0.25), QPointF(20, 1.75), QPointF(39.75, 20), QPointF(38.25, 20) })
                EXPECT_EQ(pixelAt(image, p), ink) << p.x() << "," << p.y();
            for (QPointF p : { QPointF(2.25, 3), QPointF(37.75, 3), QPointF(3, 37.75) })
                EXPECT_EQ(pixelAt(image, p), face) << p.x() << "," << p.y();
            // The solid shadow, 3 px right and down.
            for (QPointF p : { QPointF(40.25, 20), QPointF(42.75, 3.25), QPointF(20, 42.75), QPointF(3.25, 40.25), QPointF(42.75, 42.75) })
                EXPECT_EQ(pixelAt(image, p), shadow) << p.x() << "," << p.y();
            // The shadow is the square moved by 3, so the corners beside its start, above 3 at the
            // right and left of 3 at the bottom, stay transparent.
            for (QPointF p : { QPointF(41, 2.75), QPointF(2.75, 41) })
                EXPECT_EQ(pixelAt(image, p).alpha(), 0) << p.x() << "," << p.y();

            // The block behind "x": its padding left and right of the letter is solid.
            QImage probe(1, 1, QImage::Format_ARGB32_Premultiplied);
            // The block is measured through a painter, so the probe gets the ratio of the rendered
            // image to give the same rectangle.
            probe.setDevicePixelRatio(ratio);
            QPainter painter(&probe);
            const QRectF blockRect = InkQxMark::blockRect(painter, 40);
            painter.end();
            // The row ("q", 1.6 apart, the block 2.208 wider than "x" each side) sits in the middle.
            const qreal letterWidth = blockRect.width() - 2 * 2.208;
            // Uses the width of "x" for "q" too, which holds as long as the font gives both
            // letters the same advance.
            const qreal rowLeft = blockRect.left() - 1.6 - letterWidth;
            EXPECT_NEAR((rowLeft + blockRect.right()) / 2, 20, 0.01);
            EXPECT_NEAR(blockRect.center().y(), 20, 0.01);
            EXPECT_GT(rowLeft, 2); // inside the outline
            EXPECT_LT(blockRect.right(), 38);
            // One point in from the edge is still inside the 2.208 of padding, where no part of
            // the letter can change the colour.
            EXPECT_EQ(pixelAt(image, { blockRect.left() + 1, blockRect.center().y() }), block);
            EXPECT_EQ(pixelAt(image, { blockRect.right() - 1, blockRect.center().y() }), block);
            // Both letters are drawn: "q" in ink left of the block, "x" in the face's colour on it.
            EXPECT_GT(countIn(image, QRectF(rowLeft, 3, letterWidth, 34), ink), 6 * ratio * ratio);
            // Cutting 2.5 from each side removes the padding and leaves the letter's area. The
            // minimum grows with the square of the ratio, as a pixel count does.
            EXPECT_GT(countIn(image, blockRect.adjusted(2.5, 1, -2.5, -1), blockText), 6 * ratio * ratio);
        }
    }
}

TEST(ReleasePage, NoAddressIsInventedWhileThereIsNone)
{
    EXPECT_STREQ(kReleasePageURL, "");
    EXPECT_TRUE(releasePageURL().isEmpty());
}
