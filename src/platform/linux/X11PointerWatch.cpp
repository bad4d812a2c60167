/*
 * Tells listeners that a left or right mouse button went down anywhere on the X display. Calls to
 * start() and stop() are counted, and the private connection exists only while the count is above
 * zero and opening it succeeded. A socket notifier on that connection runs readEvents(), which
 * drains the queue and emits at most one buttonPressed() per run.
 */
#include "platform/linux/X11PointerWatch.h"

#include "app/Logger.h"

#include <QSocketNotifier>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace tolvane {

X11PointerWatch::~X11PointerWatch() { close(); }

void X11PointerWatch::start()
{
    // The count rises even if open() fails, so another attempt comes only after it has dropped to
    // zero and start() is called again.
    if (m_count++ == 0)
        open();
}

void X11PointerWatch::stop()
{
    // A surplus stop() is ignored, so the count cannot go negative and swallow a later start().
    if (m_count > 0 && --m_count == 0)
        close();
}

void X11PointerWatch::open()
{
    Display* dpy = XOpenDisplay(nullptr);
    int event = 0, error = 0, major = 2, minor = 0;
    // The order matters: a null display must stop the chain, and the version has to be announced
    // before other XInput2 requests are made.
    if (!dpy || !XQueryExtension(dpy, "XInputExtension", &m_xiOpcode, &event, &error)
        || XIQueryVersion(dpy, &major, &minor) != Success) {
        if (dpy)
            XCloseDisplay(dpy);
        // Said once: the panels then close by their keys only.
        if (!m_failed)
            logs::app.info(QStringLiteral("Clicks outside the floating panels cannot be watched: no XInput2"));
        m_failed = true;
        return;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawButtonPress);
    XIEventMask mask { XIAllMasterDevices, int(sizeof bits), bits };
    XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1);
    // Nothing else here sends requests until the socket becomes readable, so an unflushed
    // selection could wait in Xlib's buffer indefinitely.
    XFlush(dpy);
    m_display = dpy;
    m_notifier = new QSocketNotifier(ConnectionNumber(dpy), QSocketNotifier::Read);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11PointerWatch::readEvents);
}

void X11PointerWatch::close()
{
    // The notifier goes first because it watches the descriptor that XCloseDisplay() closes.
    delete m_notifier;
    m_notifier = nullptr;
    if (m_display)
        XCloseDisplay(m_display);
    m_display = nullptr;
}

void X11PointerWatch::readEvents()
{
    bool pressed = false;
    // Drain everything: events Xlib has already buffered do not make the socket readable again.
    while (m_display && XPending(m_display)) {
        XEvent ev;
        XNextEvent(m_display, &ev);
        if (ev.xcookie.type != GenericEvent || ev.xcookie.extension != m_xiOpcode
            || !XGetEventData(m_display, &ev.xcookie))
            continue;
        if (ev.xcookie.evtype == XI_RawButtonPress) {
            const auto* raw = static_cast<XIRawEvent*>(ev.xcookie.data);
            // Left and right only: wheel steps are buttons 4 to 7.
            if (raw->detail == 1 || raw->detail == 3)
                pressed = true;
        }
        XFreeEventData(m_display, &ev.xcookie);
    }
    if (pressed)
        Q_EMIT buttonPressed();
}

} // namespace tolvane
