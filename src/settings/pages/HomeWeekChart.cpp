/*
 * Paints seven day columns, each a bar over its weekday label, with a caption below them. setWeek
 * stores the week with its labels and asks for a repaint; the size hint, barRect and the painting
 * share the constants below, so they have to change together. Index 6 is today.
 */
#include "settings/pages/HomeWeekChart.h"

#include "design/InkPaint.h"
#include "design/InkText.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace tolvane {

namespace {
constexpr qreal columnWidth = 14;
constexpr qreal columnGap = 6;
constexpr qreal columnHeight = HomeModel::chartHeight + 18;
constexpr qreal barWidth = 12;
constexpr qreal chartCaptionGap = 12;
} // namespace

HomeWeekChart::HomeWeekChart(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void HomeWeekChart::setWeek(const HomeModel::Week& week, QDate today)
{
    m_week = week;
    m_labels.clear();
    for (int i = 0; i < 7; ++i)
        m_labels << HomeModel::weekdayLabel(i, today);
    // The bars are only painted, so a screen reader gets the labels and word counts as one
    // accessible name.
    QStringList names;
    for (int i = 0; i < 7; ++i)
        names << m_labels[i] + QStringLiteral(", ") + QString::number(week.words[std::size_t(i)]) + QStringLiteral(" words");
    setAccessibleName(names.join(QStringLiteral("; ")));
    update();
}

QString HomeWeekChart::caption() const { return HomeModel::weekCaption(m_week.best); }

QSize HomeWeekChart::sizeHint() const
{
    const qreal caption = QFontMetricsF(InkFont::mono11()).height();
    // Seven columns and six gaps make 7 * 14 + 6 * 6 = 134 wide. The height is rounded up so that
    // a fractional font height does not cut the caption.
    return { int(7 * columnWidth + 6 * columnGap), int(std::ceil(columnHeight + chartCaptionGap + caption)) };
}

qreal HomeWeekChart::chartTop() const
{
    // Chart and caption sit in the middle of the height they are given.
    return std::max<qreal>(0, std::floor((height() - sizeHint().height()) / 2.0));
}

// index must lie in 0 to 6, as it indexes the week's words directly. Column 1 starts at 20 and
// centres a bar of 12 in 14, so its left is 21.
QRectF HomeWeekChart::barRect(int index) const
{
    const qreal labelHeight = QFontMetricsF(InkFont::mono11()).height();
    const qreal bottom = std::round(chartTop() + columnHeight - labelHeight - 4);
    const qreal h = HomeModel::barHeight(m_week.words[std::size_t(index)], m_week.scale);
    const qreal left = index * (columnWidth + columnGap) + (columnWidth - barWidth) / 2;
    return { left, bottom - h, barWidth, h };
}

void HomeWeekChart::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont font = InkFont::mono11();
    const qreal labelHeight = QFontMetricsF(font).height();
    const qreal top = chartTop();
    for (int i = 0; i < 7; ++i) {
        const bool today = i == 6;
        const qint64 v = m_week.words[std::size_t(i)];
        QColor color = (today ? Ink::red : Ink::ink).current();
        // A day without words is faint, today included.
        color.setAlphaF(v == 0 ? 0.22 : (today ? 1.0 : 0.75));
        InkPaint::fill(painter, barRect(i), 1, color);
        // The label box reaches 4 past its column on each side, so a label wider than 14 still
        // centres under the bar.
        const QRectF label(i * (columnWidth + columnGap) - 4, top + columnHeight - labelHeight, columnWidth + 8, labelHeight);
        InkPaint::plainText(painter, label, Qt::AlignHCenter | Qt::AlignVCenter, m_labels.value(i), font,
            (today ? Ink::ink : Ink::inkTertiary).current());
    }
    InkPaint::plainText(painter, QRectF(0, top + columnHeight + chartCaptionGap, width(), labelHeight),
        Qt::AlignLeft | Qt::AlignVCenter, caption(), font, Ink::inkTertiary.current());
}

} // namespace tolvane
