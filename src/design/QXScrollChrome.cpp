/*
 * Turns scroll measurements into a drawn thumb, and pointer positions back into scroll values. A
 * changed geometry on the chrome makes the rail repaint and the column decide whether the rail
 * shows. A press or drag on the rail writes the scroll bar's value and leaves the geometry alone:
 * the thumb moves once a new geometry is set on the chrome. Visible, hovering and dragging combine
 * into one shown state, and a change of that state starts the column's opacity animation.
 */
#include "design/QXScrollChrome.h"

#include "design/Appearance.h"
#include "design/DesignTokens.h"
#include "design/InkPaint.h"
#include "design/RetroHover.h"

#include <QHash>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVariantAnimation>
#include <cmath>

namespace tolvane {

// The visible share of the content, scaled to the track: 200 visible of 800 on a track of 200
// gives 50. Content of 10000 would give 4, so a larger minimum wins. Empty content or an empty
// track gives the minimum.
qreal QXScrollGeometry::thumbLength(qreal track, qreal minimum) const
{
    if (contentHeight > 0 && track > 0)
        return std::max(minimum, std::min(viewportHeight / contentHeight, qreal(1)) * track);
    return minimum;
}

qreal QXScrollGeometry::thumbOffset(qreal track, qreal minimum) const
{
    // Travel comes from the same clamped length, so a full scroll puts the thumb's end at the
    // track's end. With track 200, content 800, viewport 200, offset 300 and a minimum under 50,
    // travel is 150, scrollable 600 and the result 75.
    const qreal travel = std::max(track - thumbLength(track, minimum), qreal(0));
    const qreal scrollable = std::max(contentHeight - viewportHeight, qreal(0));
    if (travel <= 0 || scrollable <= 0)
        return 0;
    const qreal fraction = offset > 0 ? std::min(offset / scrollable, qreal(1)) : 0;
    return fraction * travel;
}

// --- chrome

QXScrollChrome::QXScrollChrome(QObject* parent) : QObject(parent)
{
    m_fade.setSingleShot(true);
    m_fade.setInterval(fadeDelayMs);
    connect(&m_fade, &QTimer::timeout, this, [this] {
        // The flags are read when the delay ends. If one is set, the timer is not armed again, and
        // visible stays true until a later flash runs out or hide() is called.
        if (!m_hovering && !m_dragging)
            hide();
    });
}

void QXScrollChrome::setGeometry(const QXScrollGeometry& geometry)
{
    if (geometry == m_geometry)
        return;
    m_geometry = geometry;
    Q_EMIT geometryChanged();
}

// Callers pass shown() as it was before they changed a flag. Leaving the view while visible is
// still true changes hovering but not shown, so no signal goes out.
void QXScrollChrome::announceShown(bool before)
{
    if (shown() != before)
        Q_EMIT shownChanged(shown());
}

void QXScrollChrome::setVisible(bool visible)
{
    if (visible == m_visible)
        return;
    const bool before = shown();
    m_visible = visible;
    Q_EMIT visibleChanged(visible);
    announceShown(before);
}

void QXScrollChrome::flash()
{
    setVisible(true);
    // A new flash replaces the pending fade: only the last one hides.
    m_fade.start();
}

void QXScrollChrome::hide() { setVisible(false); }

void QXScrollChrome::setHovering(bool hovering)
{
    if (hovering != m_hovering) {
        const bool before = shown();
        m_hovering = hovering;
        Q_EMIT hoveringChanged(hovering);
        announceShown(before);
    }
    // Outside the change check, so entering again restarts the delay even when hovering was
    // already set.
    if (hovering)
        flash();
}

void QXScrollChrome::setDragging(bool dragging)
{
    if (dragging != m_dragging) {
        const bool before = shown();
        m_dragging = dragging;
        Q_EMIT draggingChanged(dragging);
        announceShown(before);
    }
    // No timer is started while the thumb is held; one already pending runs out without hiding,
    // since its check sees dragging.
    if (!dragging)
        flash();
    else if (!m_visible)
        setVisible(true);
}

// --- checker

namespace {

QImage makeCheckerImage(QRgb a, QRgb b, int pixelsPerPoint)
{
    // Cells are measured in device pixels: the painter works at ratio 1 until the image gets its
    // real ratio at the end. Set earlier, the ratio would scale these rectangles up.
    const int cell = int(Ink::checkerCell) * pixelsPerPoint;
    QImage image(2 * cell, 2 * cell, QImage::Format_ARGB32_Premultiplied);
    image.fill(a);
    QPainter painter(&image);
    painter.fillRect(0, 0, cell, cell, QColor::fromRgba(b));
    painter.fillRect(cell, cell, cell, cell, QColor::fromRgba(b));
    painter.end();
    image.setDevicePixelRatio(pixelsPerPoint);
    return image;
}

} // namespace

QImage checkerImage(ColorScheme scheme, qreal devicePixelRatio)
{
    // 1× and 2× tiles, as the screens are; finer ratios use the 2× one.
    const int ratio = devicePixelRatio > 1 ? 2 : 1;
    static QHash<int, QImage> made;
    // The ratio is 1 or 2, under the factor 4, so no two pairs of scheme and ratio share a key.
    const int key = int(scheme) * 4 + ratio;
    auto it = made.constFind(key);
    if (it == made.constEnd()) {
        const bool dark = scheme == ColorScheme::dark;
        it = made.insert(key, makeCheckerImage(dark ? Ink::checkerDarkA : Ink::checkerLightA,
                                  dark ? Ink::checkerDarkB : Ink::checkerLightB, ratio));
    }
    return *it;
}

// --- rail

QXScrollerRail::QXScrollerRail(QXScrollChrome* chrome, QWidget* parent) : QWidget(parent), m_chrome(chrome)
{
    setAttribute(Qt::WA_NoSystemBackground);
    connect(chrome, &QXScrollChrome::geometryChanged, this, qOverload<>(&QWidget::update));
}

void QXScrollerRail::setPaintedOpacity(qreal opacity)
{
    if (opacity == m_opacity)
        return;
    m_opacity = opacity;
    update();
}

QRectF QXScrollerRail::thumbRect() const
{
    const QXScrollGeometry g = m_chrome->geometry();
    const qreal t = track();
    const qreal length = std::round(g.thumbLength(t, Ink::scrollThumbMinLength));
    const qreal top = std::round(g.thumbOffset(t, Ink::scrollThumbMinLength));
    return { 0, top, qreal(width()), length };
}

void QXScrollerRail::paintEvent(QPaintEvent*)
{
    const ColorScheme scheme = Appearance::shared().scheme();
    QPainter painter(this);
    painter.setOpacity(m_opacity);
    const QRectF track(rect());
    painter.fillRect(track, Ink::scrollTrack.resolve(scheme));
    InkPaint::strokeInside(painter, track, 0, Ink::lineWidth, Ink::ink.resolve(scheme));
    const QRectF thumb = thumbRect();
    // Tiled from the thumb's top left, never stretched.
    painter.save();
    painter.setClipRect(thumb);
    painter.setBrushOrigin(thumb.topLeft());
    painter.fillRect(thumb, QBrush(checkerImage(scheme, devicePixelRatioF())));
    // Ends the clip and the brush origin, so the outline below is stroked whole. The opacity was
    // set before the save and still applies.
    painter.restore();
    InkPaint::strokeInside(painter, thumb, 0, Ink::lineWidth, Ink::ink.resolve(scheme));
}

void QXScrollerRail::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_pressed = true;
    m_chrome->setDragging(true);
    const qreal y = event->position().y();
    const QXScrollGeometry g = m_chrome->geometry();
    const qreal t = track();
    const qreal length = g.thumbLength(t, Ink::scrollThumbMinLength);
    const qreal top = g.thumbOffset(t, Ink::scrollThumbMinLength);
    if (y >= top && y <= top + length) {
        // On the thumb: nothing scrolls until the pointer moves.
        m_dragThumb = true;
        // Kept for the whole drag, so the thumb does not jump to centre itself on the pointer.
        m_grabOffsetInThumb = y - top;
    } else {
        m_dragThumb = false;
        scrollToThumbCentre(y, t, length);
    }
}

void QXScrollerRail::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressed)
        return;
    const qreal y = event->position().y();
    const qreal t = track();
    const qreal length = m_chrome->geometry().thumbLength(t, Ink::scrollThumbMinLength);
    // The grabbed point of the thumb stays under the pointer; after a track press the centre follows.
    const qreal centre = m_dragThumb ? y - m_grabOffsetInThumb + length / 2 : y;
    scrollToThumbCentre(centre, t, length);
}

void QXScrollerRail::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_pressed)
        return;
    m_pressed = false;
    m_dragThumb = false;
    m_chrome->setDragging(false);
}

// The inverse of thumbOffset: track 200, thumb 50 and y 100 give 75 / 150 = 0.5, and with 600
// scrollable the bar goes to its minimum plus 300. The divisor is at least 1, for a thumb that
// fills the track, and the clamp holds the ends when the pointer leaves it.
void QXScrollerRail::scrollToThumbCentre(qreal y, qreal track, qreal length)
{
    QScrollBar* bar = m_chrome->scrollBar();
    if (!bar)
        return;
    qreal f = (y - length / 2) / std::max<qreal>(1, track - length);
    f = std::clamp(f, qreal(0), qreal(1));
    const QXScrollGeometry g = m_chrome->geometry();
    const qreal scrollable = std::max(g.contentHeight - g.viewportHeight, qreal(0));
    bar->setValue(bar->minimum() + int(std::round(f * scrollable)));
}

// --- column

QXScrollerColumn::QXScrollerColumn(QXScrollChrome* chrome, QWidget* parent) : QWidget(parent), m_chrome(chrome)
{
    setFixedWidth(int(Ink::scrollRailWidth));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setAttribute(Qt::WA_NoSystemBackground);
    m_rail = new QXScrollerRail(chrome, this);
    m_rail->setPaintedOpacity(chrome->shown() ? 1 : 0.55);
    m_fade = new QVariantAnimation(this);
    m_fade->setDuration(180);
    m_fade->setEasingCurve(RetroHover::easeOut());
    connect(m_fade, &QVariantAnimation::valueChanged, m_rail, [this](const QVariant& v) { m_rail->setPaintedOpacity(v.toDouble()); });
    connect(chrome, &QXScrollChrome::shownChanged, this, [this](bool shown) {
        // The fade starts from the opacity painted now, so a change of state halfway, say at 0.8,
        // turns back without a jump.
        m_fade->stop();
        m_fade->setStartValue(m_rail->paintedOpacity());
        m_fade->setEndValue(shown ? 1.0 : 0.55);
        m_fade->start();
    });
    connect(chrome, &QXScrollChrome::geometryChanged, this, &QXScrollerColumn::updateRail);
    updateRail();
}

qreal QXScrollerColumn::targetOpacity() const
{
    return m_chrome->shown() ? 1 : 0.55;
}

void QXScrollerColumn::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_rail->setGeometry(rect());
}

void QXScrollerColumn::updateRail()
{
    // The slack of 1 keeps the rail hidden for content of 301 over a viewport of 300.
    const QXScrollGeometry g = m_chrome->geometry();
    // Not built while the content fits.
    m_rail->setVisible(g.contentHeight > g.viewportHeight + 1);
}

} // namespace tolvane
