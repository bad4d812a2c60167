/*
 * Waits one event-loop turn after a show or reparent event, then looks up the enclosing window and
 * hands it to the callback.
 */
#include "design/HostWindowAccessor.h"

#include <QEvent>
#include <QTimer>

namespace tolvane {

HostWindowAccessor::HostWindowAccessor(std::function<void(QWidget*)> onResolve, QWidget* parent)
    : QWidget(parent), m_onResolve(std::move(onResolve))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(0, 0);
}

bool HostWindowAccessor::event(QEvent* event)
{
    // A reparent followed at once by a show leads to one lookup, not two.
    if ((event->type() == QEvent::Show || event->type() == QEvent::ParentChange) && !m_scheduled) {
        // Once the window has taken it in.
        m_scheduled = true;
        QTimer::singleShot(0, this, [this] {
            m_scheduled = false;
            resolve();
        });
    }
    return QWidget::event(event);
}

void HostWindowAccessor::resolve()
{
    QWidget* host = window();
    // Without a parent, window() returns the widget itself, which is no host.
    if (!host || host == this || host == m_last)
        return;
    m_last = host;
    if (m_onResolve)
        m_onResolve(host);
}

} // namespace tolvane
