#include "platform/linux/X11EventTap.h"

#include "app/Logger.h"
#include "input/ModifierFlags.h"
#include "platform/HotKeyRegistry.h"
#include "platform/Clock.h"
#include "platform/Platform.h"
#include "platform/linux/X11Clients.h"
#include "platform/linux/X11KeyCodes.h"
#include "session/views/PointerCursors.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrender.h>
#include <X11/keysym.h>
#include <cmath>

// X11 names a macro None, which our enumerations also use.
#undef None

namespace tolvane {

namespace {

const Logger& log()
{
    static Logger logger("session");
    return logger;
}

bool g_grabFailed = false;
int recordGrabError(Display*, XErrorEvent* error)
{
    if (error->error_code == BadAccess)
        g_grabFailed = true;
    return 0;
}

// Grabs are made under every combination of the lock modifiers, so NumLock or CapsLock being on
// does not defeat them.
constexpr unsigned int kLockVariants[] = { 0, LockMask, Mod2Mask, LockMask | Mod2Mask };

double devicePixelRatio()
{
    auto* screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

} // namespace

X11EventTap::X11EventTap(std::shared_ptr<HotKeyRegistry> hotKeys)
    : m_hotKeys(std::move(hotKeys))
{
}

X11EventTap::~X11EventTap()
{
    stop();
}

bool X11EventTap::start(Handler handler)
{
    if (m_display)
        return true;
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        log().failure("Event tap", "no X11 display");
        return false;
    }
    int event, error, major = 2, minor = 2;
    int xtestEvent, xtestError, xtestMajor, xtestMinor;
    if (!XQueryExtension(dpy, "XInputExtension", &m_xiOpcode, &event, &error)
        || XIQueryVersion(dpy, &major, &minor) != Success
        || !XTestQueryExtension(dpy, &xtestEvent, &xtestError, &xtestMajor, &xtestMinor)) {
        log().failure("Event tap", "the X server lacks XInput2 or XTEST");
        XCloseDisplay(dpy);
        return false;
    }
    m_display = dpy;
    m_handler = std::move(handler);

    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    XISetMask(bits, XI_RawMotion);
    XIEventMask mask { XIAllMasterDevices, int(sizeof bits), bits };
    XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1);
    int autoRepeatSupported = 0;
    XkbSetDetectableAutoRepeat(dpy, True, &autoRepeatSupported);

    // Modifiers already down count at once.
    char keys[32];
    XQueryKeymap(dpy, keys);
    for (int code = 8; code < 256; ++code) {
        const unsigned long sym = XkbKeycodeToKeysym(dpy, KeyCode(code), 0, 0);
        if ((keys[code / 8] & (1 << (code % 8))) && x11::isModifierKeysym(sym)) {
            m_pressedModifierKeys.insert(code);
            updateModifier(sym, true);
        }
    }

    // One input-only window per screen; mapped while the session takes the pointer.
    const double ratio = devicePixelRatio();
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        XSetWindowAttributes attrs {};
        attrs.override_redirect = True;
        attrs.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
        const Window w = XCreateWindow(dpy, DefaultRootWindow(dpy), int(g.x() * ratio), int(g.y() * ratio),
            unsigned(std::max(1.0, g.width() * ratio)), unsigned(std::max(1.0, g.height() * ratio)), 0, 0, InputOnly,
            CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
        m_inputWindows.push_back(w);
    }
    XFlush(dpy);

    m_notifier = new QSocketNotifier(ConnectionNumber(dpy), QSocketNotifier::Read);
    QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier, [this] { processEvents(); });
    return true;
}

void X11EventTap::stop()
{
    if (!m_display)
        return;
    delete m_notifier;
    m_notifier = nullptr;
    applyPointerCapture(false);
    applyKeyCapture(TapCapture::Keys::None);
    for (auto w : m_inputWindows)
        XDestroyWindow(m_display, w);
    m_inputWindows.clear();
    freeImageCursors();
    x11::forgetDisplay(m_display);
    XCloseDisplay(m_display);
    m_display = nullptr;
    m_handler = nullptr;
    m_capture = {};
    m_pressedModifierKeys.clear();
    m_flags = 0;
    m_leftDown = false;
    m_pendingReplay.reset();
    m_pendingKeyReplay.reset();
}

void X11EventTap::processEvents()
{
    while (m_display && XPending(m_display)) {
        XEvent ev;
        XNextEvent(m_display, &ev);
        // While we hold the keyboard the server sends us core key events instead of raw ones.
        if ((ev.type == KeyPress || ev.type == KeyRelease) && m_keyboardGrabbed) {
            handleKey(ev.type == KeyPress, int(ev.xkey.keycode));
            continue;
        }
        if (ev.type != GenericEvent || ev.xcookie.extension != m_xiOpcode)
            continue;
        if (!XGetEventData(m_display, &ev.xcookie))
            continue;
        const auto* raw = static_cast<XIRawEvent*>(ev.xcookie.data);
        const int evtype = ev.xcookie.evtype;
        const int detail = raw->detail;
        XFreeEventData(m_display, &ev.xcookie);
        handleRaw(evtype, detail);
    }
}

QPointF X11EventTap::pointerLocation(unsigned int* mask) const
{
    Window root, child;
    int rootX = 0, rootY = 0, winX, winY;
    unsigned int m = 0;
    XQueryPointer(m_display, DefaultRootWindow(m_display), &root, &child, &rootX, &rootY, &winX, &winY, &m);
    if (mask)
        *mask = m;
    const double ratio = devicePixelRatio();
    return QPointF(rootX / ratio, rootY / ratio);
}

void X11EventTap::updateModifier(unsigned long keysym, bool down)
{
    const std::uint64_t flag = x11::eventFlagForModifierKeysym(keysym);
    if (down)
        m_flags |= flag;
    else
        m_flags &= ~flag;
}

void X11EventTap::handleKey(bool down, int detail)
{
    const unsigned long sym = XkbKeycodeToKeysym(m_display, KeyCode(detail), 0, 0);
    const std::uint64_t before = m_flags;
    updateModifier(sym, down);
    if (m_flags != before || x11::isModifierKeysym(sym)) {
        if (down)
            m_pressedModifierKeys.insert(detail);
        else
            m_pressedModifierKeys.erase(detail);
        // Another key of the same modifier may still be down.
        m_flags = 0;
        for (int code : m_pressedModifierKeys)
            updateModifier(XkbKeycodeToKeysym(m_display, KeyCode(code), 0, 0), true);
        TapEvent e;
        e.type = TapEvent::Type::FlagsChanged;
        e.location = pointerLocation();
        e.flags = m_flags;
        dispatch(e);
        return;
    }
    if (!down)
        return;
    if (m_pendingKeyReplay && *m_pendingKeyReplay == detail) {
        m_pendingKeyReplay.reset();
        return;
    }
    const std::uint32_t storedCode = x11::keyCodeForKeysym(sym, unsigned(detail));
    if (m_keyboardGrabbed && m_hotKeys) {
        // Passive grabs do not fire while we hold the keyboard: offer the press ourselves.
        std::uint32_t carbon = 0;
        if (m_flags & EventFlags::shift)
            carbon |= CarbonModifiers::shift;
        if (m_flags & EventFlags::control)
            carbon |= CarbonModifiers::control;
        if (m_flags & EventFlags::option)
            carbon |= CarbonModifiers::option;
        if (m_flags & EventFlags::command)
            carbon |= CarbonModifiers::command;
        const double now = Platform::current().clock->monotonicSeconds();
        if (m_hotKeys->dispatchKeyPress(storedCode, carbon, now))
            return;
    }
    TapEvent e;
    e.type = TapEvent::Type::KeyDown;
    e.location = pointerLocation();
    e.flags = m_flags;
    e.keyCode = int(storedCode);
    XkbStateRec state {};
    XkbGetState(m_display, XkbUseCoreKbd, &state);
    XKeyEvent key {};
    key.type = KeyPress;
    key.display = m_display;
    key.keycode = unsigned(detail);
    key.state = state.mods;
    char buffer[32];
    KeySym ignored;
    const int n = XLookupString(&key, buffer, sizeof buffer, &ignored, nullptr);
    if (n > 0)
        e.text = QString::fromLocal8Bit(buffer, n);
    dispatch(e);
}

void X11EventTap::handleRaw(int evtype, int detail)
{
    switch (evtype) {
    case XI_RawKeyPress:
    case XI_RawKeyRelease:
        if (!m_keyboardGrabbed)
            handleKey(evtype == XI_RawKeyPress, detail);
        if (evtype == XI_RawKeyPress)
            retryKeyboardGrab();
        return;
    case XI_RawButtonPress:
    case XI_RawButtonRelease: {
        if (detail != 1)
            return;
        const bool down = evtype == XI_RawButtonPress;
        TapEvent e;
        e.type = down ? TapEvent::Type::LeftDown : TapEvent::Type::LeftUp;
        e.location = pointerLocation();
        e.flags = m_flags;
        if (m_pendingReplay && QLineF(m_pendingReplay->location, e.location).length() < 2.0) {
            e.replayed = true;
            if (--m_pendingReplay->remaining == 0)
                m_pendingReplay.reset();
        }
        if (down) {
            const bool again = m_lastPressTime.isValid() && m_lastPressTime.elapsed() < 400
                && QLineF(m_lastPress, e.location).length() < 5.0;
            m_clickCount = again ? m_clickCount + 1 : 1;
            m_lastPress = e.location;
            m_lastPressTime.start();
        }
        e.clickState = std::max<qint64>(1, m_clickCount);
        m_leftDown = down;
        dispatch(e);
        return;
    }
    case XI_RawMotion: {
        TapEvent e;
        e.type = m_leftDown ? TapEvent::Type::LeftDragged : TapEvent::Type::MouseMoved;
        e.location = pointerLocation();
        e.flags = m_flags;
        dispatch(e);
        return;
    }
    default:
        return;
    }
}

void X11EventTap::dispatch(TapEvent event)
{
    if (!m_handler)
        return;
    const TapVerdict verdict = m_handler(event);
    // A key we took but the session let pass goes on to the focused window.
    if (event.type == TapEvent::Type::KeyDown && verdict == TapVerdict::Pass && m_display) {
        const unsigned long sym = x11::keysymForKeyCode(std::uint32_t(event.keyCode));
        const int code = sym ? XKeysymToKeycode(m_display, sym) : 0;
        if (code && (m_keyboardGrabbed || m_grabbedCapturedKeys.count(code)))
            replayKey(code);
    }
}

void X11EventTap::replayKey(int keycode)
{
    const TapCapture::Keys keys = m_capture.keys;
    applyKeyCapture(TapCapture::Keys::None);
    m_pendingKeyReplay = keycode;
    XTestFakeKeyEvent(m_display, unsigned(keycode), True, 0);
    XTestFakeKeyEvent(m_display, unsigned(keycode), False, 0);
    applyKeyCapture(keys);
    XFlush(m_display);
}

void X11EventTap::setCapture(const TapCapture& capture)
{
    if (!m_display)
        return;
    applyPointerCapture(capture.pointer);
    applyKeyCapture(capture.keys);
    m_capture = capture;
    XFlush(m_display);
}

void X11EventTap::applyPointerCapture(bool on)
{
    if (on == m_windowsMapped)
        return;
    for (auto w : m_inputWindows) {
        if (on)
            XMapRaised(m_display, w);
        else
            XUnmapWindow(m_display, w);
    }
    m_windowsMapped = on;
    if (on)
        stackBelowChrome();
    if (on)
        setCursor(m_cursor);
}

void X11EventTap::grabKey(unsigned long keysym, unsigned int modifiers, bool grab)
{
    const int code = XKeysymToKeycode(m_display, keysym);
    if (!code)
        return;
    const Window root = DefaultRootWindow(m_display);
    for (unsigned int lock : kLockVariants) {
        if (grab)
            XGrabKey(m_display, code, modifiers | lock, root, False, GrabModeAsync, GrabModeAsync);
        else
            XUngrabKey(m_display, code, modifiers | lock, root);
    }
    if (grab)
        m_grabbedCapturedKeys.insert(code);
}

bool X11EventTap::grabKeyboard()
{
    m_keyboardGrabbed = XGrabKeyboard(m_display, DefaultRootWindow(m_display), False, GrabModeAsync, GrabModeAsync,
                            CurrentTime)
        == GrabSuccess;
    if (m_keyboardGrabbed)
        m_keyboardRefused = false;
    return m_keyboardGrabbed;
}

void X11EventTap::retryKeyboardGrab()
{
    if (!m_display || m_capture.keys != TapCapture::Keys::All || m_keyboardGrabbed || !m_keyboardRefused)
        return;
    grabKeyboard();
    XFlush(m_display);
}

void X11EventTap::applyKeyCapture(TapCapture::Keys keys)
{
    // A refused keyboard grab is not tried again by every event that states the same capture,
    // only by the next key press.
    if (keys == m_capture.keys && (keys != TapCapture::Keys::All || m_keyboardGrabbed || m_keyboardRefused)
        && (keys == TapCapture::Keys::None || keys == TapCapture::Keys::All || !m_grabbedCapturedKeys.empty()))
        return;
    // Release what the previous capture took.
    if (m_keyboardGrabbed) {
        XUngrabKeyboard(m_display, CurrentTime);
        m_keyboardGrabbed = false;
    }
    m_keyboardRefused = false;
    const Window root = DefaultRootWindow(m_display);
    for (int code : m_grabbedCapturedKeys)
        XUngrabKey(m_display, code, AnyModifier, root);
    m_grabbedCapturedKeys.clear();

    auto* previous = XSetErrorHandler(recordGrabError);
    g_grabFailed = false;
    switch (keys) {
    case TapCapture::Keys::None:
        break;
    case TapCapture::Keys::Annotate:
        grabKey(XK_z, ControlMask, true);
        grabKey(XK_z, ControlMask | ShiftMask, true);
        [[fallthrough]];
    case TapCapture::Keys::Escape:
        grabKey(XK_Escape, 0, true);
        grabKey(XK_Escape, ShiftMask, true);
        break;
    case TapCapture::Keys::All:
        if (!grabKeyboard()) {
            m_keyboardRefused = true;
            log().failure("Keyboard grab", "another client holds the keyboard");
        }
        break;
    }
    XSync(m_display, False);
    XSetErrorHandler(previous);
    if (g_grabFailed)
        log().failure("Key grab", "another client holds the key");
    m_capture.keys = keys;
}

void X11EventTap::replayClick(QPointF location, std::uint64_t flags, qint64 clickState)
{
    if (!m_display)
        return;
    const bool mapped = m_windowsMapped;
    applyPointerCapture(false); // the click must land on the window below
    const double ratio = devicePixelRatio();
    m_pendingReplay = PendingReplay { location, 2 };
    XTestFakeMotionEvent(m_display, -1, int(std::lround(location.x() * ratio)), int(std::lround(location.y() * ratio)), 0);
    XTestFakeButtonEvent(m_display, 1, True, 0);
    XTestFakeButtonEvent(m_display, 1, False, 0);
    if (mapped)
        applyPointerCapture(true);
    XFlush(m_display);
}

void X11EventTap::setCursor(TapCursor cursor)
{
    m_cursor = cursor;
    if (!m_display || !m_windowsMapped)
        return;
    unsigned int shape = XC_left_ptr;
    switch (cursor) {
    case TapCursor::Arrow:
        shape = XC_left_ptr;
        break;
    case TapCursor::Crosshair:
        shape = XC_crosshair;
        break;
    case TapCursor::IBeam:
        shape = XC_xterm;
        break;
    case TapCursor::Pen:
    case TapCursor::Highlighter:
        shape = XC_pencil;
        break;
    case TapCursor::SystemCrosshair:
        shape = XC_tcross;
        break;
    }
    const Cursor drawn = imageCursor(cursor);
    const Cursor c = drawn ? drawn : XCreateFontCursor(m_display, shape);
    for (auto w : m_inputWindows)
        XDefineCursor(m_display, w, c);
    if (!drawn)
        XFreeCursor(m_display, c);
    XFlush(m_display);
}

void X11EventTap::setChromeWindows(const QList<quint32>& windows)
{
    m_chromeWindows.clear();
    for (quint32 w : windows) {
        if (w != 0)
            m_chromeWindows.push_back(w);
    }
    if (m_display && m_windowsMapped) {
        stackBelowChrome();
        XFlush(m_display);
    }
}

void X11EventTap::stackBelowChrome()
{
    if (m_chromeWindows.empty() || m_inputWindows.empty())
        return;
    // The chrome goes on top, the input windows right below it: a press on the island or the
    // toolbar during a hold reaches them, everything else hits the input windows. A chrome
    // window gone meanwhile only raises an error the process-wide filter drops.
    x11::installErrorFilter();
    x11::ignoreErrorsOn(m_display);
    std::vector<Window> order(m_chromeWindows.begin(), m_chromeWindows.end());
    order.insert(order.end(), m_inputWindows.begin(), m_inputWindows.end());
    XRaiseWindow(m_display, order.front());
    XRestackWindows(m_display, order.data(), int(order.size()));
}

unsigned long X11EventTap::imageCursor(TapCursor cursor)
{
    if (const auto it = m_imageCursors.find(cursor); it != m_imageCursors.end())
        return it->second;
    const std::optional<CursorImage> drawn = cursorImage(cursor, devicePixelRatio());
    int eventBase = 0, errorBase = 0;
    if (!drawn || !XRenderQueryExtension(m_display, &eventBase, &errorBase))
        return 0;
    XRenderPictFormat* format = XRenderFindStandardFormat(m_display, PictStandardARGB32);
    if (!format)
        return 0;
    // Premultiplied ARGB words, as the picture format wants them.
    QImage pixels = drawn->image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const unsigned w = unsigned(pixels.width()), h = unsigned(pixels.height());
    const Window root = DefaultRootWindow(m_display);
    XImage* image = XCreateImage(m_display, nullptr, 32, ZPixmap, 0, reinterpret_cast<char*>(pixels.bits()), w, h, 32,
        int(pixels.bytesPerLine()));
    if (!image)
        return 0;
    image->byte_order = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? LSBFirst : MSBFirst;
    const Pixmap pixmap = XCreatePixmap(m_display, root, w, h, 32);
    GC gc = XCreateGC(m_display, pixmap, 0, nullptr);
    XPutImage(m_display, pixmap, gc, image, 0, 0, 0, 0, w, h);
    image->data = nullptr; // the QImage owns the pixels
    XDestroyImage(image);
    XFreeGC(m_display, gc);
    const Picture picture = XRenderCreatePicture(m_display, pixmap, format, 0, nullptr);
    const Cursor made = XRenderCreateCursor(m_display, picture, unsigned(drawn->hotSpot.x()), unsigned(drawn->hotSpot.y()));
    XRenderFreePicture(m_display, picture);
    XFreePixmap(m_display, pixmap);
    m_imageCursors[cursor] = made;
    return made;
}

void X11EventTap::freeImageCursors()
{
    for (const auto& [cursor, made] : m_imageCursors) {
        if (made)
            XFreeCursor(m_display, made);
    }
    m_imageCursors.clear();
}

} // namespace tolvane
