#include "design/ScreenFit.h"

#include "design/WindowHandleFilter.h"

#include "platform/Displays.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QResizeEvent>
#include <utility>

namespace tolvane {

namespace {

const QString fitName = QStringLiteral("tolvane-screen-fit");

// Qt keeps a screen's device-pixel origin as its origin in points and divides only the offset
// within the screen by the screen's ratio; a window's points follow the screen it is on.
QPointF toDevice(QPointF points, const QScreen* screen)
{
    const QPointF origin = screen->geometry().topLeft();
    return origin + (points - origin) * screen->devicePixelRatio();
}

QPointF toPoints(QPointF device, const QScreen* screen)
{
    const QPointF origin = screen->geometry().topLeft();
    return origin + (device - origin) / screen->devicePixelRatio();
}

QRectF toDevice(const QRect& points, const QScreen* screen)
{
    return QRectF(toDevice(points.topLeft(), screen), QSizeF(points.size()) * screen->devicePixelRatio());
}

} // namespace

ScreenFit::ScreenFit(QWidget* window, Fitter fit) : QObject(window), m_window(window), m_fit(std::move(fit))
{
    setObjectName(fitName);
    window->installEventFilter(this);
    watchHandle();
}

void ScreenFit::keep(QWidget* window, Fitter fit)
{
    if (auto* kept = window->findChild<ScreenFit*>(fitName, Qt::FindDirectChildrenOnly))
        kept->m_fit = std::move(fit);
    else
        new ScreenFit(window, std::move(fit));
}

void ScreenFit::apply(QWidget* window, const WindowFit& fit)
{
    // Size hints go out only when they change: cleared first, they go out again once the window
    // stands on the frame's screen, in its device pixels. The frame goes out in one request: a
    // resize at the old screen's ratio first would be a frame of its own, which the window
    // manager may place elsewhere.
    window->setMinimumSize(0, 0);
    window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    window->setGeometry(fit.frame);
    window->setMinimumSize(fit.minimum);
    window->setMaximumSize(fit.maximum);
    // The widget may already take itself for that frame while the server holds other pixels.
    if (QWindow* handle = window->windowHandle(); handle && window->isVisible())
        handle->setGeometry(fit.frame);
}

void ScreenFit::watchHandle()
{
    followWindowHandle(m_window, this, m_handle);
}

bool ScreenFit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_handle) {
        // The release that ends a drag the window manager had (it reaches the window after it).
        if (event->type() == QEvent::MouseButtonRelease && m_awaitingRelease
            && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            queueSettle();
        return false;
    }
    if (watched != m_window || !m_window->isWindow())
        return false;
    switch (event->type()) {
    case QEvent::Show:
        watchHandle();
        m_ratio = m_window->devicePixelRatio();
        m_size = m_window->size();
        m_fitted = QSize();
        m_restScreen = m_handle ? m_handle->screen() : nullptr;
        m_screenChanged = false;
        m_fittedWhileDragged = false;
        m_awaitingRelease = false;
        break;
    case QEvent::WinIdChange:
        watchHandle();
        break;
    case QEvent::Resize:
        // A resize at another ratio is Qt's reading of the old pixels on the new screen, before
        // the fit, and one to the fitted size is the fit's own: neither is a size the window was
        // given, which it takes back on a screen with room for it.
        if (qFuzzyCompare(m_window->devicePixelRatio(), m_ratio) && static_cast<QResizeEvent*>(event)->size() != m_fitted)
            m_size = static_cast<QResizeEvent*>(event)->size();
        break;
    case QEvent::ScreenChangeInternal:
        if (m_window->isVisible()) {
            m_screenChanged = true;
            queueSettle();
        }
        break;
    case QEvent::Move:
        if (m_window->isVisible())
            queueSettle();
        break;
    default:
        break;
    }
    return false;
}

void ScreenFit::queueSettle()
{
    // Once Qt has taken in the new screen and the geometry it reads there.
    if (m_queued)
        return;
    m_queued = true;
    QMetaObject::invokeMethod(this, &ScreenFit::settle, Qt::QueuedConnection);
}

void ScreenFit::settle()
{
    m_queued = false;
    if (!m_window || !m_window->isVisible() || !m_handle || !m_handle->screen())
        return;
    if (primaryButtonHeld()) {
        // Still being dragged: it draws fitted to the screen it is over now; where it rests is
        // the release's to say, as the window manager places it until then.
        if (std::exchange(m_screenChanged, false)) {
            fitTo(m_handle->screen());
            m_fittedWhileDragged = true;
        }
        m_awaitingRelease = true;
        return;
    }
    m_awaitingRelease = false;
    QScreen* screen = droppedOn();
    // Not a move within one screen, nor the fit's own.
    const bool moved = screen != m_restScreen || m_screenChanged || m_fittedWhileDragged;
    m_screenChanged = false;
    m_fittedWhileDragged = false;
    if (!moved)
        return;
    fitTo(screen);
    m_restScreen = screen;
}

QScreen* ScreenFit::droppedOn() const
{
    // Qt places a window by its centre; so does this, where the centre is on a screen.
    QScreen* own = m_handle->screen();
    const QRectF frame = toDevice(m_handle->geometry(), own);
    for (QScreen* screen : QGuiApplication::screens()) {
        if (toDevice(screen->geometry(), screen).contains(frame.center()))
            return screen;
    }
    // A window larger than the screen it was dragged to by its strip may have its centre on
    // none: it goes where the pointer left it, not to the last screen it overlaps, as Qt has it.
    const QPointF pointer = cursorPosition();
    QScreen* under = QGuiApplication::screenAt(pointer.toPoint());
    return under && frame.contains(toDevice(pointer, under)) ? under : own;
}

void ScreenFit::fitTo(QScreen* screen)
{
    const QSize size = m_size.isValid() ? m_size : m_window->size();
    const QPoint topLeft = toPoints(toDevice(m_handle->position(), m_handle->screen()), screen).toPoint();
    m_ratio = screen->devicePixelRatio();
    const WindowFit fit = m_fit(QRect(topLeft, size), screen->availableGeometry());
    // Known before the resize it sends, which may come at once.
    m_fitted = fit.frame.size();
    apply(m_window, fit);
    // Its own move onto the screen is no news.
    m_screenChanged = false;
}

} // namespace tolvane
