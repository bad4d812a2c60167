/*
 * Paints the square logo from measured text, scaling every part from one side length. layoutRow
 * measures the letters and places them in a face whose corner is (0, 0); paint draws the shadow,
 * face and outline, then moves the painter and draws that row. blockRect answers from the same
 * layout, so it matches what is painted as long as the painter's device is the same.
 */
#include "design/InkQxMark.h"

#include "design/ChromeFont.h"
#include "design/DesignTokens.h"
#include "design/InkPaint.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace tolvane {

namespace {

struct Row {
    QFont font;
    QRectF q; // the letter "q"'s text box
    QRectF block; // the block behind "x"
    QRectF x; // the letter "x"'s text box
    qreal ascent;
};

// Places the row in face coordinates, without the position at which the mark is painted. The
// metrics are taken for the given device, since the same font can measure differently on another
// one.
Row layoutRow(const QPaintDevice* device, qreal side)
{
    const InkQxMark::Metrics m = InkQxMark::metrics(side);
    Row row;
    row.font = chromeFont(m.letterSize);
    setFontSizePx(row.font, m.letterSize, device);
    const QFontMetricsF fm(row.font, device);
    const qreal textHeight = fm.height();
    const qreal qWidth = fm.horizontalAdvance(QStringLiteral("q"));
    const qreal xWidth = fm.horizontalAdvance(QStringLiteral("x"));
    const QSizeF blockSize(xWidth + 2 * m.blockPadH, textHeight + 2 * m.blockPadV);
    const qreal rowWidth = qWidth + m.spacing + blockSize.width();
    // The block is the taller part because its padding is added to the text height; "q" is then
    // centred against it, which puts both letters on one baseline.
    const qreal rowHeight = std::max(textHeight, blockSize.height());
    // The row keeps its size and sits in the middle of the face.
    const QPointF origin((side - rowWidth) / 2, (side - rowHeight) / 2);
    row.q = QRectF(origin.x(), origin.y() + (rowHeight - textHeight) / 2, qWidth, textHeight);
    row.block = QRectF(QPointF(origin.x() + qWidth + m.spacing, origin.y() + (rowHeight - blockSize.height()) / 2), blockSize);
    row.x = QRectF(row.block.x() + m.blockPadH, row.block.y() + m.blockPadV, xWidth, textHeight);
    row.ascent = fm.ascent();
    return row;
}

} // namespace

InkQxMark::InkQxMark(qreal side, QWidget* parent) : QWidget(parent), m_side(side)
{
    setAccessibleName(QStringLiteral("tolvane"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

InkQxMark::Metrics InkQxMark::metrics(qreal side)
{
    // A side of 100 gives letters of 46, a gap of 4, padding of 14 and block padding of 5.52 and
    // 0.92. Below a side of 25 the gap stays at 1.
    const qreal f = 0.46 * side;
    return { f, std::max<qreal>(1, 0.04 * side), 0.14 * side, 0.12 * f, 0.02 * f };
}

QRectF InkQxMark::blockRect(QPainter& painter, qreal side)
{
    return layoutRow(painter.device(), side).block;
}

void InkQxMark::paint(QPainter& painter, QPointF topLeft, qreal side)
{
    // The face already contains topLeft, so it has to be drawn before the painter is translated;
    // afterwards the offset would count twice.
    const QRectF face(topLeft, QSizeF(side, side));
    painter.save();
    InkPaint::offsetShadow(painter, face, 0, Ink::paneDepth, Ink::paneShadow.current());
    InkPaint::fill(painter, face, 0, Ink::markFace.current());
    InkPaint::strokeInside(painter, face, 0, Ink::lineWidth, Ink::markInk.current());

    const Row row = layoutRow(painter.device(), side);
    painter.translate(topLeft);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(row.font);
    painter.setPen(Ink::markInk.current());
    // Drawing text at a point places its baseline there, hence the ascent added to the box's top.
    painter.drawText(QPointF(row.q.x(), row.q.y() + row.ascent), QStringLiteral("q"));
    // The block goes down before its letter, which it would otherwise cover.
    painter.fillRect(row.block, Ink::markBlock.current());
    painter.setPen(Ink::markBlockText.current());
    painter.drawText(QPointF(row.x.x(), row.x.y() + row.ascent), QStringLiteral("x"));
    painter.restore();
}

QSize InkQxMark::sizeHint() const
{
    // Rounded up so that a fractional side does not cut the shadow's last edge.
    const int extent = int(std::ceil(m_side + Ink::paneDepth));
    return { extent, extent };
}

void InkQxMark::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, QPointF(0, 0), m_side);
}

} // namespace tolvane
