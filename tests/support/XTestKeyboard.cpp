/*
 * Turns key codes and keysyms into the server's own key numbers and sends them as XTest events,
 * which the server treats like real typing. Requests end in XSync, so the server has handled them
 * when a call returns, though the app may not yet have read its events. Without a display the
 * calls do nothing.
 */
#include "support/XTestKeyboard.h"

#include "platform/linux/X11KeyCodes.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <cstdio>

namespace tolvane::test {

XTestKeyboard::XTestKeyboard()
    : m_display(XOpenDisplay(nullptr))
{
}

XTestKeyboard::~XTestKeyboard()
{
    if (m_display)
        XCloseDisplay(m_display);
}

void XTestKeyboard::send(std::uint32_t keyCode, bool down)
{
    if (!m_display)
        return;
    const KeySym keysym = x11::keysymForKeyCode(keyCode);
    if (keysym == NoSymbol) {
        std::fprintf(stderr, "XTestKeyboard: no X key for key code %u\n", keyCode);
        return;
    }
    sendKeysym(keysym, down);
}

void XTestKeyboard::sendKeysym(unsigned long keysym, bool down)
{
    if (!m_display)
        return;
    // Finds the key that carries the keysym, at whatever shift level, and adds no modifier: for a
    // capital letter the caller must press Shift itself.
    const KeyCode xKey = XKeysymToKeycode(m_display, keysym);
    if (xKey == 0) {
        std::fprintf(stderr, "XTestKeyboard: no X key for keysym 0x%lx\n", keysym);
        return;
    }
    XTestFakeKeyEvent(m_display, xKey, down ? True : False, CurrentTime);
    XSync(m_display, False);
}

void XTestKeyboard::pressKeysym(unsigned long keysym) { sendKeysym(keysym, true); }
void XTestKeyboard::releaseKeysym(unsigned long keysym) { sendKeysym(keysym, false); }

void XTestKeyboard::press(std::uint32_t keyCode) { send(keyCode, true); }
void XTestKeyboard::release(std::uint32_t keyCode) { send(keyCode, false); }

void XTestKeyboard::tap(std::uint32_t keyCode)
{
    send(keyCode, true);
    send(keyCode, false);
}

void XTestKeyboard::setNumLock(bool on)
{
    if (!m_display)
        return;
    // Which modifier bit Num Lock has depends on the keymap, so it is looked up. Only that bit is
    // changed below, leaving other locks such as Caps Lock as they were.
    const unsigned int mask = XkbKeysymToModifiers(m_display, XK_Num_Lock);
    XkbLockModifiers(m_display, XkbUseCoreKbd, mask, on ? mask : 0);
    XSync(m_display, False);
}

void XTestKeyboard::setAutoRepeat(unsigned int delayMs, unsigned int intervalMs)
{
    if (!m_display)
        return;
    XAutoRepeatOn(m_display);
    XkbSetAutoRepeatRate(m_display, XkbUseCoreKbd, delayMs, intervalMs);
    XSync(m_display, False);
}

namespace {
// Xlib passes no user data to an error handler, so the result has to travel through a variable at
// file level.
int grabFailed = 0;
int onError(Display*, XErrorEvent* error)
{
    grabFailed = error->error_code;
    return 0;
}
} // namespace

bool XTestKeyboard::grabAsOtherClient(std::uint32_t keyCode, std::uint32_t carbonModifiers)
{
    if (!m_display)
        return false;
    const KeyCode xKey = XKeysymToKeycode(m_display, x11::keysymForKeyCode(keyCode));
    // Xlib's default handler would end the process on a refused grab. Errors arrive later than the
    // request, so the XSync must come before the old handler is put back and before the result is
    // read. A grab that succeeds lasts until this object closes its connection.
    auto* previous = XSetErrorHandler(onError);
    grabFailed = 0;
    XGrabKey(m_display, xKey, x11::xModifiersForCarbon(carbonModifiers), DefaultRootWindow(m_display), False,
        GrabModeAsync, GrabModeAsync);
    XSync(m_display, False);
    XSetErrorHandler(previous);
    return grabFailed == 0;
}

} // namespace tolvane::test
