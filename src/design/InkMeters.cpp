/*
 * Turns a fraction into a count of lit cells and paints two meters from it. Both widgets store the
 * fraction as given; the limiting happens in inkLitCells whenever the lit count is asked for, so a
 * setter only has to store the value and request a repaint. Painting walks the cells from the
 * leading end and takes each rectangle from the same public function callers can ask, so drawn and
 * reported places agree.
 */
#include "design/InkMeters.h"

#include "design/DesignTokens.h"
#include "design/InkPaint.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace tolvane {

int inkLitCells(int count, double fraction)
{
    if (count <= 0)
        return 0;
    // The NaN test has to come first, because clamp would hand a NaN on and converting that to int
    // is undefined.
    const double f = std::isnan(fraction) ? 0 : std::clamp(fraction, 0.0, 1.0);
    // With 5 cells, 0.5 gives 2.5 and lights 3, while 0.49 gives 2.45 and lights 2.
    return int(std::round(count * f));
}

// --- InkSegmentMeter

InkSegmentMeter::InkSegmentMeter(const QString& label, double fraction, bool emphasized, int segments, QWidget* parent)
    : QWidget(parent), m_label(label), m_fraction(fraction), m_emphasized(emphasized), m_segments(std::max(segments, 0))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void InkSegmentMeter::setFraction(double fraction)
{
    m_fraction = fraction;
    update();
}

int InkSegmentMeter::litSegments() const
{
    if (m_segments <= 0)
        return 0;
    // A fraction of 0 still lights one segment here, unlike the progress bar, which may be empty.
    return std::max(inkLitCells(m_segments, m_fraction), 1);
}

QRectF InkSegmentMeter::segmentRect(int i) const
{
    const qreal rowX = labelColumn + Ink::space8;
    const qreal rowWidth = std::max<qreal>(width() - rowX, 0);
    // In a row 100 wide, 10 segments leave 100 - 18 = 82, so each is 8.2 wide. Rounding both edges
    // then makes cells 8 or 9 wide, but the error never adds up along the row.
    const qreal each = m_segments > 0 ? std::max<qreal>((rowWidth - 2 * (m_segments - 1)) / m_segments, 0) : 0;
    // Edges on whole points keep the outlines sharp; the cells still share the row.
    const qreal left = std::round(rowX + i * (each + 2));
    const qreal right = std::round(rowX + i * (each + 2) + each);
    return { left, std::floor((height() - 7) / 2.0), right - left, 7 };
}

QSize InkSegmentMeter::sizeHint() const
{
    const int h = int(std::ceil(std::max<qreal>(QFontMetricsF(InkFont::label()).height(), 7)));
    return { int(labelColumn + Ink::space8) + 10 * std::max(m_segments, 1), h };
}

QSize InkSegmentMeter::minimumSizeHint() const { return { int(labelColumn + Ink::space8), sizeHint().height() }; }

void InkSegmentMeter::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    InkPaint::plainText(painter, QRectF(0, 0, labelColumn, height()), Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetricsF(InkFont::label()).elidedText(m_label, Qt::ElideRight, labelColumn), InkFont::label(),
        Ink::inkSecondary.current());
    const QColor ink = Ink::ink.current();
    const int lit = litSegments();
    for (int i = 0; i < m_segments; ++i) {
        const QRectF cell = segmentRect(i);
        if (i < lit)
            InkPaint::fill(painter, cell, 0, ink);
        InkPaint::strokeInside(painter, cell, 0, Ink::lineWidth, ink);
    }
}

// --- InkProgressBar

InkProgressBar::InkProgressBar(double fraction, int slots, QWidget* parent)
    : QWidget(parent), m_fraction(fraction), m_slots(std::max(slots, 0))
{
    setFixedHeight(12);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void InkProgressBar::setFraction(double fraction)
{
    m_fraction = fraction;
    update();
}

QRectF InkProgressBar::slotRect(int i) const { return { 2.0 + i * 7, 3, 5, 6 }; }

// Five slots need 4 + 33 = 37: the last one starts at 2 + 28 and ends at 35, leaving 2 at the far
// side as at the near one.
QSize InkProgressBar::sizeHint() const { return { 4 + std::max(m_slots * 7 - 2, 0), 12 }; }

void InkProgressBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor ink = Ink::ink.current();
    const int lit = litSlots();
    painter.save();
    // Slots keep their size on a narrow bar, so the clip cuts those that run past its end. It must
    // be lifted before the outline, which lies outside it.
    painter.setClipRect(QRectF(2, 2, width() - 4, 8));
    for (int i = 0; i < lit; ++i)
        painter.fillRect(slotRect(i), ink);
    painter.restore();
    InkPaint::strokeInside(painter, QRectF(rect()), 2, Ink::lineWidth, ink);
}

} // namespace tolvane
