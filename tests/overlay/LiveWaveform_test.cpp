/*
 * Checks the live waveform in two halves: the model that holds the levels and decides when a new
 * list deserves a signal, and the painter that lays a list out as bars. The model tests feed
 * update() and compare the signal count with what levels() returns afterwards. The painter tests
 * render to an off-screen image and count inked pixels, so the layout numbers and the picture are
 * checked apart.
 */
#include "overlay/LiveWaveform.h"

#include "support/Render.h"

#include <QPainter>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tolvane;
using namespace tolvane::test;

namespace {

TEST(LiveWaveform, PublishesOnlyANoticeableChangeOrANewCount)
{
    // Each change takes the current levels and returns the next list. Adding 0.0019 to all 64
    // levels stays silent although the sum is about 0.12, while 0.0021 on one level publishes, so
    // the largest single difference decides and not the total.
    struct Case {
        const char* what;
        std::function<std::vector<double>(std::vector<double>)> change;
        bool publishes;
    };
    const Case cases[] = {
        { "every level within 0.002", [](auto l) { for (auto& v : l) v += 0.0019; return l; }, false },
        { "the same levels", [](auto l) { return l; }, false },
        { "the last level moved by 0.0021", [](auto l) { l.back() += 0.0021; return l; }, true },
        { "63 levels after 64", [](auto l) { l.pop_back(); return l; }, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LiveWaveform waveform;
        QSignalSpy published(&waveform, &LiveWaveform::levelsChanged);
        const auto before = waveform.levels();
        const auto next = c.change(before);
        waveform.update(next);
        EXPECT_EQ(published.count(), c.publishes ? 1 : 0);
        // An ignored update must leave the old list in place, or a reader of levels() would see
        // values that no signal announced.
        EXPECT_EQ(waveform.levels(), c.publishes ? next : before);
    }
}

TEST(LiveWaveform, StartsAtTheRestingTent)
{
    LiveWaveform waveform;
    ASSERT_EQ(waveform.levels().size(), 64u);
    EXPECT_NEAR(waveform.levels().front(), 0.08, 1e-12);
    EXPECT_NEAR(waveform.levels().back(), 0.08, 1e-12);
    // With an even count the centre falls between indices 31 and 32, so the top of the tent gets a
    // looser tolerance than its ends.
    EXPECT_NEAR(waveform.levels()[31], 0.13, 0.002);
}

TEST(WaveformBars, SixtyFourLevelsFillTheIslandsWaveExactly)
{
    // 63 gaps of 1.35 take 85.05 of the 200, which leaves 114.95 for 64 bars, or 1.796 each.
    const auto g = WaveformBars::geometry(64, 200);
    EXPECT_DOUBLE_EQ(g.gap, 1.35);
    EXPECT_NEAR(g.barWidth, 1.796, 0.0005);
    EXPECT_NEAR(g.x0, 0, 1e-9);
    EXPECT_EQ(WaveformBars::geometry(24, 200).gap, 2.25);
    EXPECT_EQ(WaveformBars::geometry(25, 200).gap, 1.35);

    // Levels 0 and 1 at the ends, out-of-range and non-finite ones clamped, drawn at 1× and 2×.
    std::vector<double> levels(64, 0.5);
    levels[0] = 0;
    levels[1] = -3;
    levels[2] = std::numeric_limits<double>::quiet_NaN();
    levels[62] = 7;
    levels[63] = 1;
    for (qreal ratio : { 1.0, 2.0 }) {
        SCOPED_TRACE(ratio);
        const QImage image = renderPainted(QSize(200, 22), ratio, [&](QPainter& p) {
            WaveformBars::paint(p, QRectF(0, 0, 200, 22), levels, Qt::black);
        });
        // Height in points of the ink in one pixel column. Pixels covered by less than about half
        // do not count, and whole pixels are summed, so a 2.5 bar may read as 2 at 1×; the 0.6
        // tolerance allows for that.
        const auto columnHeight = [&](double x) {
            const int px = int(std::floor(x * ratio));
            int ink = 0;
            for (int y = 0; y < image.height(); ++y)
                ink += qAlpha(image.pixel(px, y)) > 127 ? 1 : 0;
            return ink / ratio;
        };
        const double step = g.barWidth + g.gap;
        // Height grows linearly from 2.5 at level 0 to the full 22 at level 1, so -3 and NaN must
        // draw the same stub as 0.
        for (int i : { 0, 1, 2 })
            EXPECT_NEAR(columnHeight(i * step + g.barWidth / 2), 2.5, 0.6) << i;
        for (int i : { 62, 63 })
            EXPECT_NEAR(columnHeight(i * step + g.barWidth / 2), 22, 0.6) << i;
        EXPECT_NEAR(columnHeight(10 * step + g.barWidth / 2), 0.5 * 19.5 + 2.5, 0.6);
        // The gaps stay clear.
        EXPECT_EQ(columnHeight(10 * step + g.barWidth + g.gap / 2), 0);
    }
}

TEST(WaveformBars, AnEmptyListIsOneFullWidthBarAndATinyCanvasNothing)
{
    const QImage one = renderPainted(QSize(100, 20), 1, [](QPainter& p) {
        WaveformBars::paint(p, QRectF(0, 0, 100, 20), {}, Qt::black);
    });
    // 0.1 × 17.5 + 2.5 = 4.25 tall, centred, across the whole width.
    EXPECT_GT(qAlpha(one.pixel(1, 10)), 200);
    EXPECT_GT(qAlpha(one.pixel(98, 10)), 200);
    EXPECT_EQ(qAlpha(one.pixel(50, 4)), 0);

    // One point in either direction is too small to draw in, even with every level at full.
    for (QSizeF size : { QSizeF(1, 20), QSizeF(100, 1) }) {
        const QImage none = renderPainted(QSize(100, 20), 1, [&](QPainter& p) {
            WaveformBars::paint(p, QRectF(QPointF(0, 0), size), { 1, 1, 1 }, Qt::black);
        });
        int ink = 0;
        for (int y = 0; y < none.height(); ++y)
            for (int x = 0; x < none.width(); ++x)
                ink += qAlpha(none.pixel(x, y)) > 0 ? 1 : 0;
        EXPECT_EQ(ink, 0);
    }
}

TEST(WaveformBars, MoreBarsThanTheirSlotHoldsAreCutAtItsEdges)
{
    // 64 bars of at least 1.25 with 1.35 gaps need about 165 points: wider than a 60-point slot.
    const std::vector<double> levels(64, 1.0);
    for (int ratio : { 1, 2 }) {
        const QImage image = renderPainted(QSize(100, 20), ratio, [&](QPainter& p) {
            WaveformBars::paint(p, QRectF(20, 0, 60, 20), levels, Qt::black);
        });
        int outside = 0, inside = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // Here the faintest edge pixel counts as ink, so a bar that bleeds past the slot
                // by a fraction is caught. The slot edges, 20 and 80, fall on whole pixels at both
                // ratios.
                const bool ink = qAlpha(image.pixel(x, y)) > 0;
                const bool in = x >= 20 * ratio && x < 80 * ratio;
                (in ? inside : outside) += ink ? 1 : 0;
            }
        }
        EXPECT_EQ(outside, 0) << "ratio " << ratio;
        EXPECT_GT(inside, 0) << "ratio " << ratio;
    }
}

} // namespace
