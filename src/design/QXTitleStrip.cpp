/*
 * Gives frameless windows a title strip, window buttons, moving by drag and resizing from the
 * edges. A click on a light finds its window through targetWindow and acts on it in
 * performWindowButton. A left press elsewhere on the strip ends up in the drag region, which asks
 * the window manager to move the window or moves it by hand. hideStandardWindowButtons removes the
 * native frame and attaches one edge filter to the window. The button group filters the whole
 * application's events to follow the activation of the settings and onboarding windows.
 */
#include "design/QXTitleStrip.h"

#include "design/InkPaint.h"
#include "design/InkSurfaces.h"
#include "design/QXScrollChrome.h"
#include "design/WindowHandleFilter.h"
#include "menubar/OnboardingPresenter.h"
#include "platform/Displays.h"
#include "settings/SettingsPresenter.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>
#include <cmath>

namespace tolvane {

namespace {

constexpr qreal lightDiameter = 12;
constexpr int groupPadding = 4;
// How near an edge a press resizes the window.
constexpr int resizeBorder = 4;

QWidget* settingsWindow() { return SettingsPresenter::shared().window(); }
QWidget* onboardingWindow() { return OnboardingPresenter::shared().peekWindow(); }

bool isChromeWindow(const QObject* object)
{
    return object && ((settingsWindow() && object == settingsWindow()) || (onboardingWindow() && object == onboardingWindow()));
}

bool isChromeWindowActive()
{
    QWidget* settings = settingsWindow();
    QWidget* onboarding = onboardingWindow();
    return (settings && settings->isActiveWindow()) || (onboarding && onboarding->isActiveWindow());
}

// Moves or resizes a frameless window from its edges: the window manager's resize when one
// answers, else the window follows the pointer. Watches the window's QWindow, ahead of the
// widgets, so a press on a child at the edge resizes too.
class FramelessEdges final : public QObject {
public:
    // A child of the window, so it is deleted with it. The window is filtered as well because its
    // QWindow may not exist yet or may be replaced later.
    explicit FramelessEdges(QWidget* window) : QObject(window), m_window(window)
    {
        setObjectName(QStringLiteral("tolvane-frameless-edges"));
        window->installEventFilter(this);
        watchHandle();
    }

    // The class has no Q_OBJECT, so the object name set in the constructor is what identifies it;
    // calling again adds no second filter.
    static void ensure(QWidget* window)
    {
        if (!window->findChild<FramelessEdges*>(QStringLiteral("tolvane-frameless-edges"), Qt::FindDirectChildrenOnly))
            new FramelessEdges(window);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window) {
            // Either event can mean a new QWindow; the filter has to follow it or edge presses go
            // unseen.
            if (event->type() == QEvent::Show || event->type() == QEvent::WinIdChange)
                watchHandle();
            return false;
        }
        if (watched != m_handle)
            return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton || !resizable())
                return false;
            const Qt::Edges edges = edgesAt(mouse->position());
            if (!edges || yieldsTo(mouse->position(), edges))
                return false;
            // On success the window manager has the pointer and m_edges stays empty, so moves and
            // the release pass through below.
            if (m_handle->startSystemResize(edges))
                return true;
            // Resizing by hand. Global positions are used because dragging the left or top edge
            // moves the window under the pointer. Each move is applied to the starting geometry,
            // so rounding does not add up.
            m_edges = edges;
            m_pressGlobal = mouse->globalPosition();
            m_start = m_window->geometry();
            return true;
        }
        case QEvent::MouseMove:
            if (!m_edges)
                return false;
            m_window->setGeometry(resized(static_cast<QMouseEvent*>(event)->globalPosition() - m_pressGlobal));
            return true;
        case QEvent::MouseButtonRelease:
            if (!m_edges)
                return false;
            // A non-empty m_edges is what marks a resize by hand. The release is taken too, since
            // the widgets did not see its press.
            m_edges = {};
            return true;
        default:
            return false;
        }
    }

private:
    void watchHandle() { followWindowHandle(m_window, this, m_handle); }

    // A scroller's rail stands flush with the side edge: a press on it scrolls. Corners still
    // resize.
    bool yieldsTo(QPointF p, Qt::Edges edges) const
    {
        // An exact comparison: a corner carries two flags, matches neither and skips the search
        // for a rail.
        if (edges != Qt::LeftEdge && edges != Qt::RightEdge)
            return false;
        // childAt gives the deepest child, so the walk up finds a rail even from a widget inside
        // it.
        for (QWidget* w = m_window->childAt(p.toPoint()); w && w != m_window; w = w->parentWidget()) {
            if (qobject_cast<QXScrollerRail*>(w))
                return true;
        }
        return false;
    }

    bool resizable() const
    {
        // A window fixed in one dimension only still passes; the clamps in resized() hold that
        // dimension.
        return m_window->minimumSize() != m_window->maximumSize() && !m_window->isMaximized() && !m_window->isFullScreen();
    }

    Qt::Edges edgesAt(QPointF p) const
    {
        Qt::Edges edges;
        const qreal w = m_window->width(), h = m_window->height();
        // In a window 400 wide, x below 4 is the left edge and x from 396 on the right edge. One
        // flag from each axis together make a corner.
        if (p.x() < resizeBorder)
            edges |= Qt::LeftEdge;
        else if (p.x() >= w - resizeBorder)
            edges |= Qt::RightEdge;
        if (p.y() < resizeBorder)
            edges |= Qt::TopEdge;
        else if (p.y() >= h - resizeBorder)
            edges |= Qt::BottomEdge;
        return edges;
    }

    QRect resized(QPointF delta) const
    {
        const QSize minimum = m_window->minimumSize().expandedTo(QSize(1, 1)), maximum = m_window->maximumSize();
        const int dx = int(std::lround(delta.x())), dy = int(std::lround(delta.y()));
        QRect r = m_start;
        if (m_edges & Qt::RightEdge)
            r.setWidth(std::clamp(m_start.width() + dx, minimum.width(), maximum.width()));
        if (m_edges & Qt::BottomEdge)
            r.setHeight(std::clamp(m_start.height() + dy, minimum.height(), maximum.height()));
        if (m_edges & Qt::LeftEdge) {
            // The opposite edge stays put. QRect's right() is left + width - 1, hence the + 1: a
            // start at 100, 400 wide, dragged by 50 gives width 350 and left 150. The width is
            // clamped first, so at the minimum the window stops rather than slides.
            const int width = std::clamp(m_start.width() - dx, minimum.width(), maximum.width());
            r.setLeft(m_start.right() + 1 - width);
        }
        if (m_edges & Qt::TopEdge) {
            const int height = std::clamp(m_start.height() - dy, minimum.height(), maximum.height());
            r.setTop(m_start.bottom() + 1 - height);
        }
        return r;
    }

    QWidget* m_window;
    QPointer<QWindow> m_handle;
    // Empty unless a resize by hand is under way.
    Qt::Edges m_edges;
    QPointF m_pressGlobal;
    QRect m_start;
};

} // namespace

QString QXWindowButtons::title(QXWindowButtonKind kind)
{
    switch (kind) {
    case QXWindowButtonKind::close:
        return QStringLiteral("Close");
    case QXWindowButtonKind::miniaturize:
        return QStringLiteral("Minimize");
    case QXWindowButtonKind::zoom:
        return QStringLiteral("Zoom");
    }
    return {};
}

DynamicColor QXWindowButtons::fill(QXWindowButtonKind kind)
{
    switch (kind) {
    case QXWindowButtonKind::close:
        return Ink::red;
    case QXWindowButtonKind::miniaturize:
        return Ink::yellow;
    case QXWindowButtonKind::zoom:
        return Ink::green;
    }
    return Ink::canvas;
}

// The window the event came from wins if it is one of the two. Otherwise settings is tried before
// onboarding, shown or not, and last the active window. Null when there is none of these.
QWidget* targetWindow(QWidget* eventWindow)
{
    if (eventWindow && isChromeWindow(eventWindow))
        return eventWindow;
    if (QWidget* settings = settingsWindow())
        return settings;
    if (QWidget* onboarding = onboardingWindow())
        return onboarding;
    return QApplication::activeWindow();
}

void performWindowButton(QWidget* window, QXWindowButtonKind kind)
{
    if (!window)
        return;
    switch (kind) {
    case QXWindowButtonKind::close:
        // Hidden, not closed: the window and its state live on to be shown again.
        // A minimised window is withdrawn as it is, and its native window let go before the state
        // is cleared: restoring first races the window manager (seen to leave the window unmapped
        // at the next show), and on X11 clearing the state of a live native window maps it.
        window->hide();
        if (window->isMinimized()) {
            // Only the minimised bit goes; a window that was also maximised keeps that state.
            const Qt::WindowStates restored = window->windowState() & ~Qt::WindowMinimized;
            if (QWindow* handle = window->windowHandle()) {
                handle->destroy();
                handle->setWindowStates(restored);
            }
            // The widget holds its own record of the state. This changes that record without
            // acting on the native window, so it agrees with the handle at the next show.
            window->overrideWindowState(restored);
        }
        break;
    case QXWindowButtonKind::miniaturize:
        window->showMinimized();
        break;
    case QXWindowButtonKind::zoom:
        if (window->isMaximized())
            window->showNormal();
        else
            window->showMaximized();
        break;
    }
}

// Calling this again on a window changes nothing: the flag is found set and the edge filter
// present. Child widgets, popups, tooltips, splash screens, the desktop and windows that bypass
// the window manager are left as they are.
void hideStandardWindowButtons(QWidget* window)
{
    if (!window || !window->isWindow())
        return;
    const Qt::WindowFlags flags = window->windowFlags();
    const Qt::WindowType type = window->windowType();
    if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen || type == Qt::Desktop
        || flags.testFlag(Qt::X11BypassWindowManagerHint))
        return;
    if (!flags.testFlag(Qt::FramelessWindowHint)) {
        // New flags unmap a shown window: show it again where it was.
        const bool shown = window->isVisible();
        const QPoint at = window->pos();
        window->setWindowFlag(Qt::FramelessWindowHint, true);
        if (shown) {
            window->move(at);
            window->show();
        }
    }
    FramelessEdges::ensure(window);
}

void QXTrafficLightGlyph::paint(QPainter& painter, const QRectF& box, QXWindowButtonKind kind, const QColor& color)
{
    // The inset is 28 % of the width on all four sides, so the box is expected to be square: a box
    // of 12 loses 3.36 a side and leaves 5.28 for the strokes.
    const QRectF r = box.adjusted(0.28 * box.width(), 0.28 * box.width(), -0.28 * box.width(), -0.28 * box.width());
    QPainterPath path;
    switch (kind) {
    case QXWindowButtonKind::close:
        path.moveTo(r.topLeft());
        path.lineTo(r.bottomRight());
        path.moveTo(r.topRight());
        path.lineTo(r.bottomLeft());
        break;
    case QXWindowButtonKind::miniaturize:
        path.moveTo(r.left(), r.center().y());
        path.lineTo(r.right(), r.center().y());
        break;
    case QXWindowButtonKind::zoom:
        path.moveTo(r.left(), r.center().y());
        path.lineTo(r.right(), r.center().y());
        path.moveTo(r.center().x(), r.top());
        path.lineTo(r.center().x(), r.bottom());
        break;
    }
    QPen pen(color, 1.25, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(pen);
    painter.drawPath(path);
    painter.restore();
}

// --- QXTrafficLight

QXTrafficLight::QXTrafficLight(QXWindowButtonKind kind, bool isKey, bool showGlyph, qreal diameter, QWidget* parent)
    : QAbstractButton(parent), m_kind(kind), m_isKey(isKey), m_showGlyph(showGlyph), m_diameter(diameter)
{
    const QString title = QXWindowButtons::title(kind);
    setToolTip(title);
    setAccessibleName(title);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(sizeHint());
    connect(this, &QAbstractButton::clicked, this, [this] {
        // The click happened in this button's window.
        if (QWidget* target = targetWindow(window()))
            performWindowButton(target, m_kind);
    });
}

QSize QXTrafficLight::sizeHint() const
{
    // Rounded up so a fractional diameter is not cut off: 12.5 takes 13.
    const int side = int(std::ceil(m_diameter));
    return { side, side };
}

void QXTrafficLight::setKey(bool key)
{
    if (key == m_isKey)
        return;
    m_isKey = key;
    update();
}

void QXTrafficLight::setShowGlyph(bool show)
{
    if (show == m_showGlyph)
        return;
    m_showGlyph = show;
    update();
}

// Tests the pixel's centre against the circle. At diameter 12 the squared distance of corner pixel
// (0, 0) is 60.5, over 36, a miss; (0, 5) gives 30.5 and hits. QAbstractButton ignores a missed
// press, so it passes to the parents and can drag the window.
bool QXTrafficLight::hitButton(const QPoint& pos) const
{
    const QPointF c(m_diameter / 2, m_diameter / 2);
    const QPointF d = QPointF(pos) + QPointF(0.5, 0.5) - c;
    return d.x() * d.x() + d.y() * d.y() <= (m_diameter / 2) * (m_diameter / 2);
}

void QXTrafficLight::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(0, 0, m_diameter, m_diameter);
    QPainterPath round;
    round.addEllipse(circle);
    painter.fillPath(round, (m_isKey ? QXWindowButtons::fill(m_kind) : Ink::canvas).current());
    // The pen is centred on its path, so moving the path in by half the width keeps the outline
    // inside the circle.
    const qreal half = Ink::lineWidth / 2;
    QPen pen(Ink::ink.current(), Ink::lineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(circle.adjusted(half, half, -half, -half));
    if (m_showGlyph)
        QXTrafficLightGlyph::paint(painter, QRectF(circle.center() - QPointF(6, 6), QSizeF(12, 12)), m_kind, Ink::ink.current());
}

// --- QXTrafficLights

QXTrafficLights::QXTrafficLights(QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(groupPadding, groupPadding, groupPadding, groupPadding);
    row->setSpacing(int(Ink::space8));
    // The kind's value is the index into m_lights. The slots must be filled before the application
    // filter goes in below, because setWindowIsKey walks the array without null checks.
    for (QXWindowButtonKind kind : { QXWindowButtonKind::close, QXWindowButtonKind::miniaturize, QXWindowButtonKind::zoom }) {
        auto* light = new QXTrafficLight(kind, m_windowIsKey, false, lightDiameter, this);
        m_lights[int(kind)] = light;
        row->addWidget(light, 0, Qt::AlignVCenter);
    }
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Window buttons"));
    // Activation of the settings and onboarding windows, wherever this group stands.
    qApp->installEventFilter(this);
}

QXTrafficLights::~QXTrafficLights()
{
    // qApp is null once the application object is gone.
    if (qApp)
        qApp->removeEventFilter(this);
}

bool QXTrafficLights::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Show: {
        QWidget* settings = settingsWindow();
        setWindowIsKey(settings ? settings->isActiveWindow() : true);
        break;
    }
    case QEvent::Enter:
        // Enter and Leave concern the group as a whole, so moving between lights or over a gap
        // keeps all three glyphs showing.
        setGroupHovering(true);
        break;
    case QEvent::Leave:
    // Hiding counts as leaving, so the glyphs are not still showing when the group is shown again.
    case QEvent::Hide:
        setGroupHovering(false);
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

bool QXTrafficLights::eventFilter(QObject* watched, QEvent* event)
{
    // The filter sits on the application and sees events of every kind, so the cheap type test
    // comes first. It only observes: returning false lets each event go on.
    const QEvent::Type type = event->type();
    // Qt activates the new window before it deactivates the old one: a move from one of the two
    // windows to the other ends on a deactivation. The windows' own state is read instead.
    if ((type == QEvent::WindowActivate || type == QEvent::WindowDeactivate) && watched->isWidgetType()
        && isChromeWindow(watched))
        setWindowIsKey(isChromeWindowActive());
    return false;
}

void QXTrafficLights::setWindowIsKey(bool key)
{
    m_windowIsKey = key;
    for (QXTrafficLight* light : m_lights)
        light->setKey(key);
}

void QXTrafficLights::setGroupHovering(bool hovering)
{
    m_groupHovering = hovering;
    for (QXTrafficLight* light : m_lights)
        light->setShowGlyph(hovering);
}

// --- WindowDragRegion

WindowDragRegion::WindowDragRegion(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_NoSystemBackground);
}

// Only records the start; the move begins with the first dragTo. Positions are global because the
// window moves along with the pointer.
void WindowDragRegion::pressAt(QPointF globalPos)
{
    m_pressed = true;
    m_moving = false;
    m_byHand = false;
    m_pressGlobal = globalPos;
    m_startPos = window()->pos();
}

void WindowDragRegion::dragTo(QPointF globalPos)
{
    if (!m_pressed)
        return;
    // Decided once for each press, on its first motion: either the window manager moves the window
    // or it is moved by hand.
    if (!m_moving) {
        // The motion may have been read before a release already made: the server says.
        if (!primaryButtonHeld()) {
            m_pressed = false;
            return;
        }
        m_moving = true;
        QWindow* handle = window()->windowHandle();
        if (handle && handle->startSystemMove()) {
            // The window manager has the pointer until the release.
            m_pressed = false;
            return;
        }
        // No window manager took it: follow the pointer.
        m_byHand = true;
    }
    if (!m_byHand)
        return;
    // A press at (500, 300) on a window at (100, 50), then the pointer at (530.4, 290), gives a
    // delta of (30.4, -10) and moves the window to (130, 40). Measuring from the press keeps
    // rounding from adding up.
    const QPointF delta = globalPos - m_pressGlobal;
    window()->move(m_startPos + QPoint(int(std::lround(delta.x())), int(std::lround(delta.y()))));
}

void WindowDragRegion::release() { m_pressed = false; }

void WindowDragRegion::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    pressAt(event->globalPosition());
}

void WindowDragRegion::mouseMoveEvent(QMouseEvent* event) { dragTo(event->globalPosition()); }

void WindowDragRegion::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        release();
}

// --- QXTitleStrip

QXTitleStrip::QXTitleStrip(QWidget* parent) : QWidget(parent)
{
    // Created first, so it lies beneath its later siblings and gets only the presses they let
    // through.
    m_drag = new WindowDragRegion(this);
    m_wordmark = new QXWordmark(13, this);
    // Presses on the wordmark fall through to the drag region behind it.
    m_wordmark->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_lights = new QXTrafficLights(this);
    m_lights->raise();
    setFixedHeight(int(Ink::titleStripHeight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("tolvane window"));
}

QSize QXTitleStrip::sizeHint() const
{
    const int width = int(Ink::space12) + m_lights->sizeHint().width() + 2 * m_wordmark->sizeHint().width();
    return { width, int(Ink::titleStripHeight) };
}

// There is no layout; the children are placed here. The drag region covers the whole strip, and
// the wordmark is centred on the full width, not on the room beside the lights.
void QXTitleStrip::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_drag->setGeometry(rect());
    const QSize group = m_lights->sizeHint();
    m_lights->setGeometry(QRect(QPoint(int(Ink::space12), (height() - group.height()) / 2), group));
    const QSize mark = m_wordmark->sizeHint();
    m_wordmark->setGeometry(QRect(QPoint((width() - mark.width()) / 2, (height() - mark.height()) / 2), mark));
}

void QXTitleStrip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Ink::canvas.current());
    painter.fillRect(QRectF(0, height() - 1, width(), 1), Ink::ink.current());
}

// Presses the button group does not take (its border, the gaps) drag as well.
void QXTitleStrip::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    // The strip keeps no drag state of its own. It shares the region's, so a drag runs the same
    // way whichever of the two widgets got the press.
    m_drag->pressAt(event->globalPosition());
}

void QXTitleStrip::mouseMoveEvent(QMouseEvent* event) { m_drag->dragTo(event->globalPosition()); }

void QXTitleStrip::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_drag->release();
}

} // namespace tolvane
