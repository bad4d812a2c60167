/*
 * Draws the push buttons, the frame around a line edit and the page backdrop from the design
 * tokens. The hovering widgets attach a RetroHover, repaint on its changed signal and read its
 * lift offset while painting. The face moves inside a widget that stays put, so the room for the
 * lift is counted both in the size hint and in faceRect(), and the two must change together. The
 * secondary button and chrome share one set of measuring and painting functions and differ in
 * where the text and the pressed state come from.
 */
#include "design/InkButtons.h"

#include "design/ChromeFont.h"
#include "design/InkPaint.h"

#include <QFontMetricsF>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

namespace tolvane {

namespace {

// Rounds up, but forgives floating-point noise: 40.2 gives 41, while 40.0000000001 stays 40
// instead of costing a pixel.
int ceilInt(qreal v) { return int(std::ceil(v - 1e-9)); }

qreal textWidth(const QFont& font, const QString& text) { return QFontMetricsF(font).horizontalAdvance(text); }

} // namespace

// --- InkPrimaryButton

InkPrimaryButton::InkPrimaryButton(const QString& text, bool large, bool enabled, RetroLift lift, QWidget* parent)
    : QAbstractButton(parent), m_large(large), m_looksEnabled(enabled), m_liftRoom(RetroHover::liftRoom(lift))
{
    setText(text);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The frame is a function because the button has no final size yet. It also calls the virtual
    // faceRect() late: during this constructor the call would reach this class's version, not a
    // subclass's override.
    m_hover = RetroHover::attach(this,
        { .shape = HoverShape::roundedRectangle(Ink::controlRadius),
            .tint = Ink::primaryHoverWash,
            .lift = lift,
            .cursor = true,
            .enabled = enabled,
            .frame = [this] { return faceRect(); } });
    connect(m_hover, &RetroHover::changed, this, qOverload<>(&QWidget::update));
}

QFont InkPrimaryButton::labelFont() const { return m_large ? InkFont::buttonLarge() : InkFont::button(); }

void InkPrimaryButton::setLooksEnabled(bool enabled)
{
    if (enabled == m_looksEnabled)
        return;
    m_looksEnabled = enabled;
    m_hover->setEnabled(enabled);
    update();
}

// Room is taken off the left and top, so the face sits against the right and bottom edges. With
// room 2 on both sides, an 80 by 26 button has a 78 by 24 face at (2, 2).
QRectF InkPrimaryButton::faceRect() const
{
    return QRectF(rect()).adjusted(m_liftRoom.left(), m_liftRoom.top(), 0, 0);
}

void InkPrimaryButton::setWidthFor(const QStringList& titles)
{
    // The size policy is fixed, so the new width counts once the layout asks sizeHint() again.
    m_widthFor = titles;
    updateGeometry();
}

QSize InkPrimaryButton::sizeHint() const
{
    // The current title is measured too, so one missing from the list can still widen the button.
    // A small button whose widest title is 50.3 needs 50.3 + 22 = 72.3, hence 73, plus the lift's
    // room.
    qreal label = textWidth(labelFont(), text());
    for (const QString& title : m_widthFor)
        label = std::max(label, textWidth(labelFont(), title));
    return QSize(ceilInt(label + 2 * sidePadding()), m_large ? 30 : 24) + QSize(m_liftRoom.left(), m_liftRoom.top());
}

void InkPrimaryButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF face = faceRect().translated(m_hover->liftOffset());
    // The bounds are the whole widget because a lifted face covers room outside its resting
    // rectangle.
    InkPaint::withOpacity(painter, QRectF(rect()), isDown() ? 0.88 : 1, [&](QPainter& p) {
        InkPaint::fill(p, face, Ink::controlRadius, (m_looksEnabled ? Ink::buttonFill : Ink::wash).current());
        InkPaint::strokeInside(
            p, face, Ink::controlRadius, Ink::lineWidth, (m_looksEnabled ? Ink::border : Ink::inkTertiary).current());
        InkPaint::plainText(p, face.adjusted(sidePadding(), 0, -sidePadding(), 0), Qt::AlignCenter, text(),
            labelFont(), (m_looksEnabled ? Ink::buttonLabel : Ink::inkTertiary).current());
    });
}

// --- the secondary face

namespace InkSecondaryFace {

QFont font() { return InkFont::button(); }

// paint() takes the same padding off both sides, so a face of this width just fits its label.
qreal width(const QString& text) { return textWidth(font(), text) + 2 * Ink::space12; }

QRectF faceRect(qreal hostWidth) { return { 0, qreal(RetroHover::liftRoom(RetroLift::up).top()), hostWidth, height }; }

// With room 2 and depth 2 this is 2 + 24 + 2 = 28. The conversion drops a fraction, so the sum has
// to be whole for the shadow to fit.
int hostHeight() { return int(RetroHover::liftRoom(RetroLift::up).top() + height + Ink::paneDepth); }

void paint(QPainter& painter, const QRectF& faceRect, const QString& text, QPointF lift, bool pressed)
{
    // The bounds cover both face and shadow. A lift of (0, -2) moves the top edge up by 2; a
    // positive lift adds nothing, since min() holds it at 0.
    const QRectF bounds = faceRect.adjusted(std::min<qreal>(lift.x(), 0), std::min<qreal>(lift.y(), 0), 0, Ink::paneDepth);
    InkPaint::withOpacity(painter, bounds, pressed ? 0.85 : 1, [&](QPainter& p) {
        // The shadow keeps its place while the face rises.
        InkPaint::fill(p, faceRect.translated(0, Ink::paneDepth), Ink::controlRadius, Ink::paneShadow.current());
        const QRectF face = faceRect.translated(lift);
        InkPaint::fill(p, face, Ink::controlRadius, Ink::paper.current());
        InkPaint::strokeInside(p, face, Ink::controlRadius, Ink::lineWidth, Ink::border.current());
        InkPaint::plainText(
            p, face.adjusted(Ink::space12, 0, -Ink::space12, 0), Qt::AlignCenter, text, font(), Ink::ink.current());
    });
}

RetroHover::Options hoverOptions(QWidget* host)
{
    // The function holds a bare pointer to the host, so it must not be called after the host is
    // gone. Reading the width on call makes it follow a resize.
    return { .shape = HoverShape::roundedRectangle(Ink::controlRadius),
        .tint = Ink::hoverWash,
        .lift = RetroLift::up,
        .cursor = true,
        .enabled = true,
        .frame = [host] { return faceRect(host->width()); } };
}

} // namespace InkSecondaryFace

// --- InkSecondaryButton

InkSecondaryButton::InkSecondaryButton(const QString& text, QWidget* parent) : QAbstractButton(parent)
{
    setText(text);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_hover = RetroHover::attach(this, InkSecondaryFace::hoverOptions(this));
    connect(m_hover, &RetroHover::changed, this, qOverload<>(&QWidget::update));
}

QSize InkSecondaryButton::sizeHint() const
{
    return { ceilInt(InkSecondaryFace::width(text())), InkSecondaryFace::hostHeight() };
}

void InkSecondaryButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // A button that cannot act is drawn faded, as disabled rows are.
    if (!isEnabled())
        painter.setOpacity(0.55);
    InkSecondaryFace::paint(painter, faceRect(), text(), m_hover->liftOffset(), isDown());
}

// --- InkSecondaryChrome

InkSecondaryChrome::InkSecondaryChrome(const QString& text, bool pressed, QWidget* parent)
    : QWidget(parent), m_text(text), m_pressed(pressed)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_hover = RetroHover::attach(this, InkSecondaryFace::hoverOptions(this));
    connect(m_hover, &RetroHover::changed, this, qOverload<>(&QWidget::update));
}

void InkSecondaryChrome::setPressed(bool pressed)
{
    if (pressed == m_pressed)
        return;
    m_pressed = pressed;
    update();
}

void InkSecondaryChrome::setText(const QString& text)
{
    m_text = text;
    // Both calls are needed: the width depends on the text, and a new text of equal width causes
    // no resize that would repaint it.
    updateGeometry();
    update();
}

QSize InkSecondaryChrome::sizeHint() const
{
    return { ceilInt(InkSecondaryFace::width(m_text)), InkSecondaryFace::hostHeight() };
}

void InkSecondaryChrome::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    InkSecondaryFace::paint(painter, faceRect(), m_text, m_hover->liftOffset(), m_pressed);
}

// --- InkFieldBackground

InkFieldBackground::InkFieldBackground(QLineEdit* field, QWidget* parent) : QWidget(parent), m_field(field)
{
    field->setFrame(false);
    // The face paints the field's fill; the edit draws only its text.
    QPalette palette = field->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    field->setPalette(palette);
    field->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 5, 8, 5);
    layout->setSpacing(0);
    // Adding the field to the layout makes it a child of this widget, which then deletes it.
    layout->addWidget(field);
    // Copied once, so the face stretches as the bare field would; a later change to the field's
    // policy is not followed.
    setSizePolicy(field->sizePolicy());
}

void InkFieldBackground::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    InkPaint::fill(painter, QRectF(rect()), Ink::fieldRadius, Ink::fieldFill.current());
    InkPaint::strokeInside(painter, QRectF(rect()), Ink::fieldRadius, Ink::lineWidth, Ink::ink.current());
}

// --- InkPageBackground

InkPageBackground::InkPageBackground(QWidget* page, QWidget* parent) : QWidget(parent), m_page(page)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Expanding pages fill the backdrop; the others keep their size at the top left.
    const QSizePolicy policy = page->sizePolicy();
    // A layout item without alignment is stretched to its cell, one with alignment keeps its own
    // size. A page expanding sideways but fixed in height gets AlignTop alone, and so the full
    // width.
    Qt::Alignment alignment;
    if (!(policy.horizontalPolicy() & QSizePolicy::ExpandFlag))
        alignment |= Qt::AlignLeft;
    if (!(policy.verticalPolicy() & QSizePolicy::ExpandFlag))
        alignment |= Qt::AlignTop;
    layout->addWidget(page, 0, alignment);
    // The stretch takes the spare height, so the page's cell does not grow with the backdrop.
    if (!(policy.verticalPolicy() & QSizePolicy::ExpandFlag))
        layout->addStretch(1);
}

void InkPageBackground::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Ink::paper.current());
}

} // namespace tolvane
