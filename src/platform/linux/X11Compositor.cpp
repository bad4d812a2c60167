/*
 * Tracks whether a compositing manager runs by watching the owner of one X selection. The
 * constructor subscribes to owner changes and takes the first state; after that the socket
 * notifier drives readEvents, which asks for the owner again and emits only when the state flips.
 * Without a display, the state stays false.
 */
#include "platform/linux/X11Compositor.h"

#include <QByteArray>
#include <QSocketNotifier>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace tolvane {

X11Compositor::X11Compositor(QObject* parent)
    : Compositor(parent)
{
    const QByteArray name = qgetenv("DISPLAY");
    m_display = XOpenDisplay(name.isEmpty() ? nullptr : name.constData());
    if (!m_display)
        return;
    // Screen 0 gives _NET_WM_CM_S0.
    const QByteArray selection = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(m_display));
    m_selection = XInternAtom(m_display, selection.constData(), False);
    int errorBase = 0;
    if (XFixesQueryExtension(m_display, &m_eventBase, &errorBase)) {
        XFixesSelectSelectionInput(m_display, DefaultRootWindow(m_display), m_selection,
            XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask
                | XFixesSelectionClientCloseNotifyMask);
        m_notifier = new QSocketNotifier(ConnectionNumber(m_display), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &X11Compositor::readEvents);
    }
    // Asked after the subscription, so an earlier change is already in this answer and a later one
    // comes as an event.
    m_running = ownerExists();
    XFlush(m_display);
}

X11Compositor::~X11Compositor()
{
    // The notifier watches the connection's descriptor, so it goes before XCloseDisplay closes
    // that.
    delete m_notifier;
    if (m_display)
        XCloseDisplay(m_display);
}

bool X11Compositor::ownerExists() const
{
    return m_display && XGetSelectionOwner(m_display, m_selection) != None;
}

void X11Compositor::readEvents()
{
    bool ownerChanged = false;
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == m_eventBase + XFixesSelectionNotify)
            ownerChanged = true;
    }
    if (!ownerChanged)
        return;
    // Several events of one change (an owner leaving and a new one arriving) answer once.
    const bool running = ownerExists();
    if (running == m_running)
        return;
    m_running = running;
    Q_EMIT runningChanged(running);
}

} // namespace tolvane
