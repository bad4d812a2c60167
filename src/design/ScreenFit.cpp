#include "design/ScreenFit.h"

#include <QEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QWindow>

namespace tolvane {

namespace {

const QString fitName = QStringLiteral("tolvane-screen-fit");

} // namespace

ScreenFit::ScreenFit(QWidget* window, Fitter fit) : QObject(window), m_window(window), m_fit(std::move(fit))
{
    setObjectName(fitName);
    window->installEventFilter(this);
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
    // Size hints go out only when they change: cleared first, they go out again in the device
    // pixels of the screen the window is on now.
    window->setMinimumSize(0, 0);
    window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    window->setMinimumSize(fit.minimum);
    window->setMaximumSize(fit.maximum);
    window->resize(fit.frame.size());
    window->move(fit.frame.topLeft());
    // The widget may already take itself for that size while the server holds the old pixels.
    if (QWindow* handle = window->windowHandle(); handle && window->isVisible())
        handle->setGeometry(fit.frame);
}

bool ScreenFit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_window || !m_window->isWindow())
        return false;
    switch (event->type()) {
    case QEvent::Show:
        m_ratio = m_window->devicePixelRatio();
        m_size = m_window->size();
        break;
    case QEvent::Resize:
        // A resize at another ratio is Qt's reading of the old pixels on the new screen, before
        // the fit below: not a size the window was given.
        if (m_window->devicePixelRatio() == m_ratio)
            m_size = static_cast<QResizeEvent*>(event)->size();
        break;
    case QEvent::ScreenChangeInternal:
        // Once Qt has taken in the new screen and the geometry it reads there.
        if (!m_queued && m_window->isVisible()) {
            m_queued = true;
            QMetaObject::invokeMethod(this, &ScreenFit::fitToScreen, Qt::QueuedConnection);
        }
        break;
    default:
        break;
    }
    return false;
}

void ScreenFit::fitToScreen()
{
    m_queued = false;
    if (!m_window || !m_window->isVisible())
        return;
    QWindow* handle = m_window->windowHandle();
    const QScreen* screen = handle ? handle->screen() : nullptr;
    if (!screen)
        return;
    const QSize size = m_size.isValid() ? m_size : m_window->size();
    m_ratio = m_window->devicePixelRatio();
    apply(m_window, m_fit(QRect(handle->position(), size), screen->availableGeometry()));
    m_size = m_window->size();
}

} // namespace tolvane
