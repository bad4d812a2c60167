/*
 * Drives an X server with fake input through XTest, and holds the keyboard as a second client.
 * Each object owns its own display connection, and callers check isOpen() first because the
 * methods don't. Xlib queues requests, so every call that sends input ends in a sync, and the
 * server has processed it on return.
 */
#include "support/XUser.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace tolvane::test {

XUser::XUser() : m_display(XOpenDisplay(nullptr)) { }

XUser::~XUser()
{
    if (m_display)
        XCloseDisplay(m_display);
}

void XUser::flush()
{
    XSync(m_display, False);
}

void XUser::moveTo(QPoint p)
{
    XTestFakeMotionEvent(m_display, -1, p.x(), p.y(), 0);
    flush();
}

void XUser::press(int button)
{
    XTestFakeButtonEvent(m_display, unsigned(button), True, 0);
    flush();
}

void XUser::release(int button)
{
    XTestFakeButtonEvent(m_display, unsigned(button), False, 0);
    flush();
}

void XUser::click(QPoint p)
{
    moveTo(p);
    press();
    release();
}

QPoint XUser::pointer() const
{
    Window root = 0, child = 0;
    int x = 0, y = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    XQueryPointer(m_display, DefaultRootWindow(m_display), &root, &child, &x, &y, &winX, &winY, &mask);
    return { x, y };
}

void XUser::tapButton(std::optional<QPoint> twitch, int button)
{
    // Press, motion and release go out under one flush. Using press() and release() here would
    // sync after each, so the app could read the press alone.
    XTestFakeButtonEvent(m_display, unsigned(button), True, 0);
    if (twitch)
        XTestFakeMotionEvent(m_display, -1, twitch->x(), twitch->y(), 0);
    XTestFakeButtonEvent(m_display, unsigned(button), False, 0);
    flush();
}

void XUser::keyDown(const char* keysym)
{
    // Only the key's code is sent, without modifiers: "A" presses the same key as "a" unless
    // Shift_L is already down.
    XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, XStringToKeysym(keysym)), True, 0);
    flush();
}

void XUser::keyUp(const char* keysym)
{
    XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, XStringToKeysym(keysym)), False, 0);
    flush();
}

void XUser::tap(const char* keysym)
{
    keyDown(keysym);
    keyUp(keysym);
}

XKeyboardGrabber::XKeyboardGrabber() : m_display(XOpenDisplay(nullptr)) { }

XKeyboardGrabber::~XKeyboardGrabber()
{
    if (m_display)
        XCloseDisplay(m_display);
}

bool XKeyboardGrabber::grab()
{
    const int answer
        = XGrabKeyboard(m_display, DefaultRootWindow(m_display), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    XSync(m_display, False);
    return answer == GrabSuccess;
}

void XKeyboardGrabber::release()
{
    XUngrabKeyboard(m_display, CurrentTime);
    XSync(m_display, False);
}

} // namespace tolvane::test
