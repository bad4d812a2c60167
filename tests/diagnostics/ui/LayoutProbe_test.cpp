/*
 * Checks that probeLayout finds the first horizontal edge of a window picture and the first
 * content below it. Pictures are painted with known shapes, and each answer is compared as a pair
 * of distances in points, with -1 for what was not found. The table runs at one and two pixels per
 * point, since the answers must not depend on the scale.
 */
#include "diagnostics/ui/LayoutProbe.h"

#include <QImage>
#include <QPainter>
#include <functional>
#include <gtest/gtest.h>

namespace tolvane {
namespace {

const QColor kPage(246, 244, 238);
const QColor kInk(30, 30, 30);

// A 560 × 720 point window at the scale: a plain page under a title strip, with shapes drawn in
// points.
QImage window(qreal scale, const std::function<void(QPainter&)>& draw)
{
    // The size is in pixels and grows with the scale. The ratio is set before the painter is
    // opened, so the shapes can be drawn in points at either scale.
    QImage image(QSize(560, 720) * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(kPage);
    QPainter painter(&image);
    painter.fillRect(QRectF(0, 0, 560, 40), QColor(220, 60, 40)); // the title strip, above the probe
    draw(painter);
    return image;
}

// Spans the full width, which is what sets an edge apart from a piece of text.
void rule(QPainter& p, qreal y, const QColor& color = kInk) { p.fillRect(QRectF(0, y, 560, 1), color); }

TEST(LayoutProbe, FindsTheEdgeAndTheContentInPoints)
{
    // The expected pair is the edge, then the content. Text starts at x 60 where it should be
    // found and at 300 where it should not. With a height of 720 the edge must lie above 360, so
    // the rule at 400 is missed, and content must lie above 540, so text at 545 is missed.
    const struct {
        const char* name;
        std::function<void(QPainter&)> draw;
        LayoutProbe expected;
    } cases[] = {
        { "a rule, then text", [](QPainter& p) {
             rule(p, 120);
             p.fillRect(QRectF(60, 150, 80, 10), kInk);
         }, { 120, 150 } },
        { "a band across the page is background, not content", [](QPainter& p) {
             rule(p, 120);
             p.fillRect(QRectF(0, 130, 560, 8), QColor(200, 200, 200));
             p.fillRect(QRectF(60, 170, 80, 10), kInk);
         }, { 120, 170 } },
        { "text right of the scanned columns is not seen", [](QPainter& p) {
             rule(p, 120);
             p.fillRect(QRectF(300, 150, 80, 10), kInk);
         }, { 120, -1 } },
        { "text in the bottom quarter is not seen", [](QPainter& p) {
             rule(p, 120);
             p.fillRect(QRectF(60, 545, 80, 10), kInk);
         }, { 120, -1 } },
        { "text closer than 3 points below the edge is skipped", [](QPainter& p) {
             rule(p, 120);
             p.fillRect(QRectF(60, 121, 80, 1), kInk);
             p.fillRect(QRectF(60, 200, 80, 10), kInk);
         }, { 120, 200 } },
        { "a change under the edge tolerance is no edge", [](QPainter& p) {
             // This rule is only a few levels darker than the page, so the search passes it and
             // settles on the dark one at 240.
             rule(p, 120, kPage.darker(103));
             rule(p, 240);
         }, { 240, -1 } },
        { "no edge in the top half", [](QPainter& p) { rule(p, 400); }, { -1, -1 } },
    };
    for (const auto& c : cases) {
        for (const qreal scale : { 1.0, 2.0 }) {
            SCOPED_TRACE(std::string(c.name) + (scale == 1 ? " at 1x" : " at 2x"));
            EXPECT_EQ(probeLayout(window(scale, c.draw)), c.expected);
        }
    }
}

TEST(LayoutProbe, AnswersInPointsAtTwiceThePixels)
{
    // A rule one pixel thick, on an odd pixel row: 241 pixels are 120.5 points.
    QImage image(QSize(1120, 1440), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(kPage);
    for (int x = 0; x < image.width(); ++x)
        image.setPixelColor(x, 241, kInk);
    // The text row is odd too: 301 pixels are 150.5 points. Both halves are dropped, giving 120
    // and 150.
    for (int x = 100; x < 200; ++x)
        image.setPixelColor(x, 301, kInk);
    EXPECT_EQ(probeLayout(image), (LayoutProbe { 120, 150 }));
}

TEST(LayoutProbe, PicturesTooSmallOrMissingAnswerNotFound)
{
    EXPECT_EQ(probeLayout(QImage()), LayoutProbe {});
    // A plain ratio of 1 applies here, so the 88 pixel rows are 88 points.
    QImage shallow(560, 88, QImage::Format_ARGB32_Premultiplied); // 44 points is half its height
    shallow.fill(kPage);
    EXPECT_EQ(probeLayout(shallow), LayoutProbe {});
}

} // namespace
} // namespace tolvane
