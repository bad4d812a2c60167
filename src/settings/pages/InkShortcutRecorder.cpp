/*
 * Shows a shortcut as keycaps or as a line of placeholder text, on a rounded face that rises off
 * its shadow on hover. The setters store a value and call rebuild(), which decides between the two
 * through placeholder(), the same test that sizeHint() and paintEvent() use. The text is painted
 * here, while the keycaps are a child widget that place() has to keep on the face. faceRect() is
 * the resting position that both start from, adding the hover's lift themselves.
 */
#include "settings/pages/InkShortcutRecorder.h"

#include "design/ChromeFont.h"
#include "design/DesignTokens.h"
#include "design/InkSurfaces.h"
#include "design/RetroHover.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace tolvane {

namespace {

constexpr qreal contentPadding = 4; // around the content, inside the border
constexpr qreal textPadding = 10; // leading and trailing, around a placeholder
constexpr qreal textMinHeight = 26;

QFont placeholderFont()
{
    return chromeFont(11);
}

QPainterPath roundedFace(const QRectF& rect)
{
    QPainterPath path;
    path.addRoundedRect(rect, Ink::fieldRadius, Ink::fieldRadius);
    return path;
}

} // namespace

InkShortcutRecorder::InkShortcutRecorder(const QStringList& keys, bool listening, const QString& emptyLabel,
    QWidget* parent)
    : QAbstractButton(parent)
    , m_keys(keys)
    , m_listening(listening)
    , m_emptyLabel(emptyLabel)
{
    setFocusPolicy(Qt::TabFocus);
    RetroHover::Options options;
    options.shape = HoverShape::roundedRectangle(Ink::fieldRadius);
    options.tint = Ink::hoverWash;
    options.lift = RetroLift::upLeft;
    options.frame = [this] { return faceRect(); };
    m_hover = RetroHover::attach(this, options);
    // The keycap row is a child widget and does not follow the painted face by itself, so a hover
    // change has to move it as well as repaint.
    connect(m_hover, &RetroHover::changed, this, [this] {
        place();
        update();
    });
    rebuild();
}

void InkShortcutRecorder::setKeys(const QStringList& keys)
{
    // An unchanged value returns here, which spares the keycap row from being deleted and made
    // again.
    if (keys == m_keys)
        return;
    m_keys = keys;
    rebuild();
}

void InkShortcutRecorder::setListening(bool listening)
{
    if (listening == m_listening)
        return;
    m_listening = listening;
    rebuild();
}

void InkShortcutRecorder::setEmptyLabel(const QString& label)
{
    if (label == m_emptyLabel)
        return;
    m_emptyLabel = label;
    rebuild();
}

QString InkShortcutRecorder::placeholder() const
{
    if (m_listening)
        return QStringLiteral("press keys…");
    // With no keys and an empty label this is empty too, so rebuild() then makes a row without
    // keys.
    return m_keys.isEmpty() ? m_emptyLabel : QString();
}

// Runs after each change of keys, listening state or label. While a placeholder shows, m_row stays
// null, and place() has nothing to move.
void InkShortcutRecorder::rebuild()
{
    delete m_row;
    m_row = nullptr;
    if (placeholder().isEmpty()) {
        m_row = new InkKeycapRow(m_keys, true, this);
        m_row->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_row->show();
    }
    // The label reads what the face shows; listening wins over any keys.
    if (m_listening)
        setAccessibleName(QStringLiteral("Listening for shortcut"));
    else
        setAccessibleName(m_keys.isEmpty() ? m_emptyLabel : m_keys.join(QLatin1Char(' ')));
    updateGeometry();
    place();
    update();
}

QSize InkShortcutRecorder::sizeHint() const
{
    QSizeF content;
    const QString text = placeholder();
    if (!text.isEmpty()) {
        const QFontMetricsF metrics(placeholderFont());
        // 10 on each side here and 4 of content padding below make 28 more than the text's own
        // width, the same 28 that paintEvent() takes off the face.
        content = { metrics.horizontalAdvance(text) + 2 * textPadding, std::max(textMinHeight, metrics.height()) };
    } else if (m_row) {
        content = m_row->sizeHint();
    }
    const QSizeF face = content + QSizeF(2 * contentPadding, 2 * contentPadding);
    const QMargins room = RetroHover::liftRoom(RetroLift::upLeft);
    return { int(std::ceil(face.width() + Ink::paneDepth)) + room.left(),
        int(std::ceil(face.height() + Ink::paneDepth)) + room.top() };
}

QRectF InkShortcutRecorder::faceRect() const
{
    // The lift rises into room kept above and left of the face.
    const QMargins room = RetroHover::liftRoom(RetroLift::upLeft);
    // The right and bottom keep Ink::paneDepth free for the shadow. A widget smaller than these
    // margins gets an empty face, not one of negative size.
    return QRectF(room.left(), room.top(), std::max<qreal>(0, width() - Ink::paneDepth - room.left()),
        std::max<qreal>(0, height() - Ink::paneDepth - room.top()));
}

void InkShortcutRecorder::resizeEvent(QResizeEvent* event)
{
    QAbstractButton::resizeEvent(event);
    place();
}

void InkShortcutRecorder::place()
{
    if (!m_row)
        return;
    const QPointF lift = m_hover ? m_hover->liftOffset() : QPointF();
    const QRectF inner = faceRect().adjusted(contentPadding, contentPadding, -contentPadding, -contentPadding);
    const QSize size = m_row->sizeHint();
    // The row starts at the left of the padded face and is centred in its height, at its own
    // preferred size.
    const QPointF topLeft(inner.left(), inner.top() + (inner.height() - size.height()) / 2);
    m_row->setGeometry(QRect((topLeft + lift).toPoint(), size));
}

void InkShortcutRecorder::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF face = faceRect();

    // The shadow stays where it is; the face rises off it on hover.
    painter.fillPath(roundedFace(face.translated(Ink::paneDepth, Ink::paneDepth)), Ink::paneShadow.current());

    const QRectF lifted = face.translated(m_hover ? m_hover->liftOffset() : QPointF());
    painter.fillPath(roundedFace(lifted), Ink::wash.current());

    const QString text = placeholder();
    if (!text.isEmpty()) {
        painter.setFont(placeholderFont());
        painter.setPen(Ink::inkSecondary.current());
        const QRectF inner = lifted.adjusted(contentPadding + textPadding, contentPadding, -contentPadding - textPadding,
            -contentPadding);
        painter.drawText(inner, Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine, text);
    }

    // The border lies inside the face: the pen's centre line is half its width in.
    const qreal half = Ink::lineWidth / 2;
    QPen pen((m_listening ? Ink::cyan : Ink::border).current(), Ink::lineWidth);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The radius shrinks by the same half width as the rectangle, which keeps the border's outer
    // edge on the curve of the filled face.
    painter.drawRoundedRect(lifted.adjusted(half, half, -half, -half), Ink::fieldRadius - half, Ink::fieldRadius - half);
}

} // namespace tolvane
