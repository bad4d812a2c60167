/*
 * Keeps the last published levels and paints a list of levels as a row of vertically centred bars.
 * update() drops small changes before it stores and signals. The painting holds no state of its
 * own: paint() asks geometry() once for the gap, bar width and start, then barRect() for each bar.
 */
#include "overlay/LiveWaveform.h"

#include <QPainter>
#include <QVarLengthArray>
#include <algorithm>
#include <cmath>

namespace tolvane {

LiveWaveform::LiveWaveform(QObject* parent) : QObject(parent) { }

void LiveWaveform::update(const std::vector<double>& levels)
{
    bool changed = levels.size() != m_levels.size();
    // Compared with the published levels, not the last received, so a slow drift adds up: after
    // 0.5, a level of 0.5015 is dropped but 0.503 goes out. The negated test makes NaN count as a
    // change.
    for (size_t i = 0; !changed && i < levels.size(); ++i)
        changed = !(std::abs(levels[i] - m_levels[i]) <= 0.002);
    if (!changed)
        return;
    m_levels = levels;
    ++m_publishes;
    Q_EMIT levelsChanged();
}

namespace WaveformBars {

Geometry geometry(int count, double width)
{
    const int n = std::max(count, 1);
    Geometry g;
    g.gap = n < 25 ? 2.25 : 1.35;
    g.barWidth = std::max((width - (n - 1) * g.gap) / n, 1.25);
    // Negative when the bars overflow, which spreads the excess over both sides: 100 bars in a
    // width of 100 need 258.65, so x0 is -79.325.
    g.x0 = (width - (n * g.barWidth + (n - 1) * g.gap)) / 2;
    return g;
}

QRectF barRect(const Geometry& g, int index, double level, double height)
{
    // std::clamp would let NaN through, hence the check before it.
    const double l = std::isfinite(level) ? std::clamp(level, 0.0, 1.0) : 0.0;
    // At height 26 a level of 0.5 gives a bar of 14.25, starting 5.875 from the top. The outer max
    // matters only for heights under 2.5.
    const double h = std::max(l * (height - 2.5) + 2.5, 2.5);
    return QRectF(g.x0 + index * (g.barWidth + g.gap), (height - h) / 2, g.barWidth, h);
}

void paint(QPainter& painter, const QRectF& rect, const std::vector<double>& levels, const QColor& ink)
{
    if (!(rect.width() > 1 && rect.height() > 1))
        return;
    static const std::vector<double> resting { 0.1 };
    const auto& drawn = levels.empty() ? resting : levels;
    const Geometry g = geometry(int(drawn.size()), rect.width());
    painter.save();
    // A row wider than its slot (many bars at their least width) is cut at the slot's edges, never
    // drawn over what lies beside it.
    painter.setClipRect(rect, Qt::IntersectClip);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    QVarLengthArray<QRectF, 64> bars;
    for (size_t i = 0; i < drawn.size(); ++i)
        bars.append(barRect(g, int(i), drawn[i], rect.height()).translated(rect.topLeft()));
    painter.drawRects(bars.constData(), int(bars.size()));
    painter.restore();
}

} // namespace WaveformBars

} // namespace tolvane
