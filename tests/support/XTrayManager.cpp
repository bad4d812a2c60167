/*
 * Claims the tray selection and tells the clients watching the root window about it. Nothing here
 * reads events, so a request to dock an icon gets no answer: only the presence of a tray is
 * played.
 */
#include "support/XTrayManager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tolvane::test {

XTrayManager::XTrayManager()
{
    m_display = XOpenDisplay(nullptr);
    if (!m_display)
        return;
    const Window root = DefaultRootWindow(m_display);
    m_window = XCreateSimpleWindow(m_display, root, 0, 0, 1, 1, 0, 0, 0);
    const Atom selection = XInternAtom(m_display, "_NET_SYSTEM_TRAY_S0", False);
    XSetSelectionOwner(m_display, selection, m_window, CurrentTime);
    // XSetSelectionOwner reports no refusal, so the server is asked. Clearing the window makes
    // isOpen() false.
    if (XGetSelectionOwner(m_display, selection) != m_window) {
        XDestroyWindow(m_display, m_window);
        m_window = 0;
        return;
    }
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = root;
    event.xclient.message_type = XInternAtom(m_display, "MANAGER", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = long(selection);
    event.xclient.data.l[2] = long(m_window);
    XSendEvent(m_display, root, False, StructureNotifyMask, &event);
    // No later request would push the buffered event out, so without this the announcement could
    // stay unsent.
    XFlush(m_display);
}

XTrayManager::~XTrayManager()
{
    if (!m_display)
        return;
    if (m_window)
        XDestroyWindow(m_display, m_window);
    XCloseDisplay(m_display);
}

} // namespace tolvane::test
