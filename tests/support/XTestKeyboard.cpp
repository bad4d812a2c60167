#include "support/XTestKeyboard.h"

#include "platform/linux/X11KeyCodes.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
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
    const KeyCode xKey = XKeysymToKeycode(m_display, x11::keysymForKeyCode(keyCode));
    if (xKey == 0) {
        std::fprintf(stderr, "XTestKeyboard: no X key for key code %u\n", keyCode);
        return;
    }
    XTestFakeKeyEvent(m_display, xKey, down ? True : False, CurrentTime);
    XSync(m_display, False);
}

void XTestKeyboard::press(std::uint32_t keyCode) { send(keyCode, true); }
void XTestKeyboard::release(std::uint32_t keyCode) { send(keyCode, false); }

void XTestKeyboard::tap(std::uint32_t keyCode)
{
    send(keyCode, true);
    send(keyCode, false);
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
    auto* previous = XSetErrorHandler(onError);
    grabFailed = 0;
    XGrabKey(m_display, xKey, x11::xModifiersForCarbon(carbonModifiers), DefaultRootWindow(m_display), False,
        GrabModeAsync, GrabModeAsync);
    XSync(m_display, False);
    XSetErrorHandler(previous);
    return grabFailed == 0;
}

} // namespace tolvane::test
