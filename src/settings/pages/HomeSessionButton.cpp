/*
 * Paints a button whose square and title sit centred, as one label, on a face that rises over a
 * fixed red block. present takes the card's values and asks for a new layout and a repaint.
 * faceRect and sizeHint set aside the same lift room and block depth, so a change to one needs the
 * other. The square is drawn by one static function, used by the button and by the small
 * standalone widget with different outlines.
 */
#include "settings/pages/HomeSessionButton.h"

#include "design/InkPaint.h"
#include "design/RetroHover.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace tolvane {

HomeRecordingSquare::HomeRecordingSquare(DynamicColor outline, QWidget* parent) : QWidget(parent), m_outline(outline)
{
    setFixedSize(8, 8);
}

void HomeRecordingSquare::paint(QPainter& painter, const QRectF& rect, const QColor& outline)
{
    InkPaint::fill(painter, rect, 0, Ink::recording.current());
    InkPaint::strokeInside(painter, rect, 0, Ink::lineWidth, outline);
}

void HomeRecordingSquare::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, QRectF(0, 0, 8, 8), m_outline.current());
}

HomeSessionButton::HomeSessionButton(QWidget* parent)
    : InkPrimaryButton(QStringLiteral("Start"), true, true, RetroLift::upLeft, parent)
{
    setObjectName(QStringLiteral("homeSessionButton"));
}

void HomeSessionButton::present(const HomeModel::SessionCard& card, const QString& hint)
{
    setText(card.buttonTitle);
    // Both are needed: paintEvent picks its colours from looksEnabled, while setEnabled is what
    // stops clicks.
    setLooksEnabled(card.buttonEnabled);
    setEnabled(card.buttonEnabled);
    setAccessibleName(card.accessibleLabel);
    setAccessibleDescription(hint);
    updateGeometry();
    update();
}

QRectF HomeSessionButton::faceRect() const
{
    // Left and top leave room for the rising face, right and bottom for the red block.
    const QMargins room = liftRoom();
    return QRectF(room.left(), room.top(), width() - Ink::paneDepth - room.left(), height() - Ink::paneDepth - room.top());
}

QSize HomeSessionButton::sizeHint() const
{
    // The same sum as labelWidth in paintEvent: square, gap, title. Rounded up below so a fraction
    // is not cut off the title.
    const qreal label = 8 + Ink::space8 + QFontMetricsF(labelFont()).horizontalAdvance(text());
    const QMargins room = liftRoom();
    return { int(std::ceil(label + 2 * sidePadding() + Ink::paneDepth)) + room.left(), int(30 + Ink::paneDepth) + room.top() };
}

void HomeSessionButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF rest = faceRect();
    // The red block stays where it is while the face rises.
    InkPaint::fill(painter, rest.translated(Ink::paneDepth, Ink::paneDepth), 0, Ink::red.current());
    const QRectF face = rest.translated(hover()->liftOffset());
    const bool on = looksEnabled();
    // Pressed, only the face and its label fade; the red block is already painted at full
    // strength.
    InkPaint::withOpacity(painter, QRectF(rect()), isDown() ? 0.88 : 1, [&](QPainter& p) {
        InkPaint::fill(p, face, Ink::controlRadius, (on ? Ink::buttonFill : Ink::wash).current());
        InkPaint::strokeInside(p, face, Ink::controlRadius, Ink::lineWidth, (on ? Ink::border : Ink::inkTertiary).current());
        const QFont font = labelFont();
        const qreal titleWidth = QFontMetricsF(font).horizontalAdvance(text());
        const qreal labelWidth = 8 + Ink::space8 + titleWidth;
        // Measured from the raised face, so the label travels with it.
        const qreal left = face.left() + (face.width() - labelWidth) / 2;
        HomeRecordingSquare::paint(p, QRectF(left, face.center().y() - 4, 8, 8), Ink::buttonLabel.current());
        InkPaint::plainText(p, QRectF(left + 8 + Ink::space8, face.top(), titleWidth + 1, face.height()),
            Qt::AlignLeft | Qt::AlignVCenter, text(), font, (on ? Ink::buttonLabel : Ink::inkTertiary).current());
    });
}

} // namespace tolvane
