#include "platform/linux/X11EventTap.h"

#include "app/Logger.h"
#include "input/HotkeyChord.h"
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
#include <algorithm>
#include <cmath>
#include <utility>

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

// A screen's area in the X server's device pixels: Qt keeps its top-left as it is and scales its
// size by the screen's own ratio.
QRectF nativeGeometry(const QScreen* screen)
{
    const QRect g = screen->geometry();
    const double ratio = screen->devicePixelRatio();
    return QRectF(g.topLeft(), QSizeF(g.width() * ratio, g.height() * ratio));
}

// A key for each of Shift, Control, Alt and Super in `wanted` that is up now: pressed through
// XTest around a replayed click, it holds the modifier whatever the user's own key does
// meanwhile (the modifier stays while any of its keys is down), and letting it go afterwards
// takes nothing from a key the user holds. Never the solo key: the session watches it.
std::vector<KeyCode> modifierKeysToPress(Display* display, unsigned int wanted)
{
    struct Row {
        int index;
        std::initializer_list<unsigned long> keysyms;
    };
    const Row rows[] = { { ShiftMapIndex, { XK_Shift_L, XK_Shift_R } }, { ControlMapIndex, { XK_Control_L, XK_Control_R } },
        { Mod1MapIndex, { XK_Alt_L, XK_Alt_R, XK_Meta_L, XK_Meta_R } }, { Mod4MapIndex, { XK_Super_L, XK_Super_R } } };
    std::vector<KeyCode> keys;
    if (!(wanted & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask)))
        return keys;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map)
        return keys;
    char down[32] = {};
    XQueryKeymap(display, down);
    const unsigned long solo = x11::keysymForKeyCode(HotkeyChord::soloKeyCode);
    for (const Row& row : rows) {
        if (!(wanted & (1u << row.index)))
            continue;
        for (int i = 0; i < map->max_keypermod; ++i) {
            const KeyCode code = map->modifiermap[row.index * map->max_keypermod + i];
            const unsigned long sym = code ? XkbKeycodeToKeysym(display, code, 0, 0) : 0;
            if (code && !(down[code / 8] & (1 << (code % 8))) && sym != solo
                && std::find(row.keysyms.begin(), row.keysyms.end(), sym) != row.keysyms.end()) {
                keys.push_back(code);
                break;
            }
        }
    }
    XFreeModifiermap(map);
    return keys;
}

bool containsPoint(const QRectF& area, QPointF p)
{
    return p.x() >= area.left() && p.x() < area.right() && p.y() >= area.top() && p.y() < area.bottom();
}

} // namespace

QPointF X11EventTap::toLogical(QPointF native)
{
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRectF area = nativeGeometry(screen);
        if (containsPoint(area, native))
            return area.topLeft() + (native - area.topLeft()) / screen->devicePixelRatio();
    }
    return native / devicePixelRatio();
}

QPointF X11EventTap::toNative(QPointF logical)
{
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRectF area = screen->geometry();
        // A point on the far edges belongs to the screen, as the session's locator has it.
        if (logical.x() >= area.left() && logical.x() <= area.right() + 1 && logical.y() >= area.top()
            && logical.y() <= area.bottom() + 1)
            return area.topLeft() + (logical - area.topLeft()) * screen->devicePixelRatio();
    }
    return logical * devicePixelRatio();
}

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

    // One input-only window per screen, each sized by its own screen's ratio; mapped while the
    // session takes the pointer.
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect g = nativeGeometry(screen).toAlignedRect();
        XSetWindowAttributes attrs {};
        attrs.override_redirect = True;
        attrs.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
        const Window w = XCreateWindow(dpy, DefaultRootWindow(dpy), g.x(), g.y(), unsigned(std::max(1, g.width())),
            unsigned(std::max(1, g.height())), 0, 0, InputOnly, CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
        m_inputWindows.push_back(w);
    }
    m_lastLocation = pointerLocation();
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
    applyHoldGrabs({});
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
    m_pointerOwned = false;
    m_chromeGesture = 0;
    m_passedGesture.reset();
    m_replayDown = false;
    m_pendingReplays.clear();
    m_mapAfterReplay = false;
    m_postedKeys.clear();
    m_pendingKeyReplay.reset();
}

void X11EventTap::processEvents()
{
    // Events are read a batch at a time, so a raw event can be matched with the tap's own event of
    // the same input, which follows it and carries the position.
    std::vector<Input> batch;
    while (m_display && XPending(m_display)) {
        batch.clear();
        readInto(batch);
        // A raw left press or release and its own event come from one pass of the server; a
        // round trip makes sure both are read before the raw one is judged. So for raw motions
        // while the input windows are mapped and the tap reads raw motions (a press handed on
        // to the chrome, then dragged over the input windows): one alone would be placed where
        // the pointer is by then.
        const auto awaitsItsOwn = [this](const Input& last) {
            using Kind = Input::Kind;
            return ((last.kind == Kind::rawButtonDown || last.kind == Kind::rawButtonUp) && last.detail == 1)
                || (last.kind == Kind::rawMotion && m_windowsMapped && !m_pointerOwned);
        };
        if (!batch.empty() && awaitsItsOwn(batch.back())) {
            XSync(m_display, False);
            readInto(batch);
        }
        for (size_t i = 0; i < batch.size() && m_display; ++i)
            handle(batch[i], std::span(batch).subspan(i + 1));
    }
}

void X11EventTap::readInto(std::vector<Input>& batch)
{
    while (m_display && XPending(m_display)) {
        XEvent ev;
        XNextEvent(m_display, &ev);
        Input input;
        input.serial = ev.xany.serial;
        switch (ev.type) {
        case KeyPress:
        case KeyRelease:
            input.kind = ev.type == KeyPress ? Input::Kind::keyDown : Input::Kind::keyUp;
            input.detail = int(ev.xkey.keycode);
            input.time = ev.xkey.time;
            input.state = ev.xkey.state;
            break;
        case ButtonPress:
        case ButtonRelease:
            input.kind = ev.type == ButtonPress ? Input::Kind::buttonDown : Input::Kind::buttonUp;
            input.detail = int(ev.xbutton.button);
            input.time = ev.xbutton.time;
            input.native = QPointF(ev.xbutton.x_root, ev.xbutton.y_root);
            input.onRoot = ev.xbutton.window == DefaultRootWindow(m_display);
            input.subwindow = ev.xbutton.subwindow;
            input.state = ev.xbutton.state;
            break;
        case MotionNotify:
            input.kind = Input::Kind::motion;
            input.time = ev.xmotion.time;
            input.native = QPointF(ev.xmotion.x_root, ev.xmotion.y_root);
            break;
        case GenericEvent: {
            if (ev.xcookie.extension != m_xiOpcode || !XGetEventData(m_display, &ev.xcookie))
                continue;
            const auto* raw = static_cast<XIRawEvent*>(ev.xcookie.data);
            input.detail = raw->detail;
            input.time = raw->time;
            const int evtype = ev.xcookie.evtype;
            XFreeEventData(m_display, &ev.xcookie);
            static const std::map<int, Input::Kind> rawKinds = { { XI_RawKeyPress, Input::Kind::rawKeyDown },
                { XI_RawKeyRelease, Input::Kind::rawKeyUp }, { XI_RawButtonPress, Input::Kind::rawButtonDown },
                { XI_RawButtonRelease, Input::Kind::rawButtonUp }, { XI_RawMotion, Input::Kind::rawMotion } };
            const auto kind = rawKinds.find(evtype);
            if (kind == rawKinds.end())
                continue;
            input.kind = kind->second;
            break;
        }
        default:
            continue;
        }
        batch.push_back(input);
    }
}

QPointF X11EventTap::pointerLocation() const
{
    Window root, child;
    int rootX = 0, rootY = 0, winX, winY;
    unsigned int mask = 0;
    XQueryPointer(m_display, DefaultRootWindow(m_display), &root, &child, &rootX, &rootY, &winX, &winY, &mask);
    return toLogical(QPointF(rootX, rootY));
}

void X11EventTap::handle(const Input& input, std::span<const Input> later)
{
    using Kind = Input::Kind;
    // The server sends a raw event's own event right after it (their times may differ by a
    // millisecond on a busy machine).
    const auto hasOwn = [&](Kind kind) {
        return !later.empty() && later.front().kind == kind && (kind == Kind::motion || later.front().detail == input.detail);
    };
    settleReplays(input.serial);
    switch (input.kind) {
    case Kind::keyDown:
    case Kind::keyUp:
        // While we hold the keyboard the server sends us core key events instead of raw ones.
        if (m_keyboardGrabbed && !isPostedKey(input))
            handleKey(input.kind == Kind::keyDown, input.detail, input.state);
        return;
    case Kind::rawKeyDown:
    case Kind::rawKeyUp:
        if (!m_keyboardGrabbed && !isPostedKey(input))
            handleKey(input.kind == Kind::rawKeyDown, input.detail, std::nullopt);
        if (input.kind == Kind::rawKeyDown)
            retryKeyboardGrab();
        return;
    case Kind::rawButtonDown:
    case Kind::rawButtonUp:
        if (input.detail == 1 && !hasOwn(input.kind == Kind::rawButtonDown ? Kind::buttonDown : Kind::buttonUp))
            handleRawButton(input);
        return;
    case Kind::rawMotion:
        // Another window's drag or a move over another window: only the raw event tells of it.
        if (!m_pointerOwned && !hasOwn(Kind::motion))
            handleMotion(pointerLocation());
        return;
    case Kind::buttonDown:
        if (input.detail != 1)
            return;
        m_pointerOwned = true;
        handleButton(true, toLogical(input.native), input, input.onRoot ? &input : nullptr);
        return;
    case Kind::buttonUp:
        // A release on the tap's own windows ends whatever press it follows, the tap's own or one
        // handed on to the chrome (its drag then crossed onto the input windows).
        if (input.detail != 1 || !(m_pointerOwned || m_leftDown))
            return;
        m_pointerOwned = false;
        handleButton(false, toLogical(input.native), input, nullptr);
        endChromeGesture(input, true);
        return;
    case Kind::motion:
        handleMotion(toLogical(input.native));
        return;
    }
}

// A left press or release that went to another window: the pointer is read where it is now. Our
// own replay was made where the click was, wherever the pointer has gone since.
void X11EventTap::handleRawButton(const Input& input)
{
    const bool down = input.kind == Input::Kind::rawButtonDown;
    if (!down && m_pointerOwned)
        m_pointerOwned = false; // the tap's window went away under its drag: no release of its own comes
    const PendingReplay* replay = replayOf(input, down);
    const QPointF location = !replay ? pointerLocation() : down ? replay->pressLocation : replay->releaseLocation;
    handleButton(down, location, input, nullptr);
    if (!down)
        endChromeGesture(input, false);
}

X11EventTap::PendingReplay* X11EventTap::replayOf(const Input& input, bool down)
{
    for (PendingReplay& replay : m_pendingReplays) {
        if (down ? !replay.pressSeen && input.serial == replay.pressSerial
                 // The first release after the replayed press is its own: a window manager that
                 // held the click lets the release go later, under a later serial.
                 : !replay.releaseSeen && (replay.pressSeen || input.serial == replay.releaseSerial))
            return &replay;
    }
    return nullptr;
}

void X11EventTap::settleReplays(unsigned long serial)
{
    // A replay whose press has not come by a later request's event never will; one whose press
    // came is over at its release, which comes whatever holds it meanwhile.
    std::erase_if(m_pendingReplays, [&](const PendingReplay& r) {
        return (r.pressSeen && r.releaseSeen) || (!r.pressSeen && r.releaseSerial < serial);
    });
    std::erase_if(m_postedKeys, [&](const PostedKey& key) { return key.serial < serial; });
    if (m_mapAfterReplay && m_pendingReplays.empty() && m_display) {
        m_mapAfterReplay = false;
        if (m_capture.pointer) {
            applyPointerCapture(true);
            XFlush(m_display);
        }
    }
}

bool X11EventTap::isPostedKey(const Input& input)
{
    const bool down = input.kind == Input::Kind::keyDown || input.kind == Input::Kind::rawKeyDown;
    const auto posted = std::find_if(m_postedKeys.begin(), m_postedKeys.end(), [&](const PostedKey& key) {
        return key.serial == input.serial && key.keycode == input.detail && key.down == down;
    });
    if (posted == m_postedKeys.end())
        return false;
    m_postedKeys.erase(posted);
    return true;
}

void X11EventTap::handleButton(bool down, QPointF location, const Input& input, const Input* grabbed)
{
    m_lastLocation = location;
    TapEvent e;
    e.type = down ? TapEvent::Type::LeftDown : TapEvent::Type::LeftUp;
    e.location = location;
    e.flags = m_flags;
    if (PendingReplay* replay = replayOf(input, down)) {
        e.replayed = true;
        (down ? replay->pressSeen : replay->releaseSeen) = true;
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
    m_replayDown = down && e.replayed;
    const TapVerdict verdict = dispatchWithVerdict(e);
    if (e.replayed && !down)
        settleReplays(0);
    if (!m_display)
        return;
    if (down) {
        // A press the tap took (its grab, its input windows) that the session lets go goes on: to
        // the chrome when over it, else to the window below once the gesture is over (the
        // button must be up before XTest can press it again).
        m_passedGesture.reset();
        if (input.kind != Input::Kind::buttonDown || verdict != TapVerdict::Pass || e.replayed)
            return;
        if (grabbed
            && std::find(m_chromeWindows.begin(), m_chromeWindows.end(), grabbed->subwindow) != m_chromeWindows.end())
            handOnToChrome(*grabbed);
        else
            m_passedGesture = PassedGesture { { location }, e.flags };
        return;
    }
    if (auto gesture = std::exchange(m_passedGesture, std::nullopt); gesture && verdict == TapVerdict::Pass) {
        gesture->path.push_back(location);
        replayGesture(gesture->path, gesture->flags);
    }
}

// The press is the chrome's after all: the grab lets go (the drag and the release then reach the
// window under the pointer as usual) and the chrome is sent the press itself, and its release
// later when that lands elsewhere.
void X11EventTap::handOnToChrome(const Input& press)
{
    XUngrabPointer(m_display, press.time);
    m_pointerOwned = false;
    m_chromeGesture = press.subwindow;
    sendButton(press.subwindow, true, press.native, press.state, press.time);
}

void X11EventTap::endChromeGesture(const Input& release, bool ownEvent)
{
    const Window window = std::exchange(m_chromeGesture, 0);
    if (!window || !m_display)
        return;
    QPointF native = release.native;
    unsigned int state = release.state;
    if (!ownEvent) {
        // It went to another window: the chrome's own, when the pointer is over it, needs nothing.
        Window root = 0, child = 0;
        int rootX = 0, rootY = 0, winX = 0, winY = 0;
        if (!XQueryPointer(m_display, DefaultRootWindow(m_display), &root, &child, &rootX, &rootY, &winX, &winY, &state)
            || child == window)
            return;
        native = QPointF(rootX, rootY);
        state |= Button1Mask; // as a release reports the state before it
    }
    sendButton(window, false, native, state, release.time);
}

void X11EventTap::sendButton(unsigned long target, bool down, QPointF native, unsigned int state, unsigned long time)
{
    const Window root = DefaultRootWindow(m_display);
    const auto window = Window(target);
    x11::installErrorFilter();
    x11::ignoreErrorsOn(m_display); // the chrome may be gone meanwhile
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(m_display, root, window, int(native.x()), int(native.y()), &x, &y, &child))
        return;
    XEvent event {};
    event.xbutton.type = down ? ButtonPress : ButtonRelease;
    event.xbutton.display = m_display;
    event.xbutton.window = window;
    event.xbutton.root = root;
    event.xbutton.time = time;
    event.xbutton.x = x;
    event.xbutton.y = y;
    event.xbutton.x_root = int(native.x());
    event.xbutton.y_root = int(native.y());
    event.xbutton.state = state;
    event.xbutton.button = Button1;
    event.xbutton.same_screen = True;
    // No mask: the event goes to the client that made the window, whatever it selected.
    XSendEvent(m_display, window, False, 0, &event);
    XFlush(m_display);
}

void X11EventTap::handleMotion(QPointF location)
{
    m_lastLocation = location;
    TapEvent e;
    e.type = m_leftDown ? TapEvent::Type::LeftDragged : TapEvent::Type::MouseMoved;
    e.location = location;
    e.flags = m_flags;
    e.replayed = m_leftDown && m_replayDown;
    const TapVerdict verdict = dispatchWithVerdict(e);
    // The drag of a press owed to the window below goes with it, unless the session takes it.
    if (m_passedGesture && m_leftDown) {
        if (verdict == TapVerdict::Swallow)
            m_passedGesture.reset();
        else
            m_passedGesture->path.push_back(location);
    }
}

void X11EventTap::updateModifier(unsigned long keysym, bool down)
{
    const std::uint64_t flag = x11::eventFlagForModifierKeysym(keysym);
    if (down)
        m_flags |= flag;
    else
        m_flags &= ~flag;
}

void X11EventTap::handleKey(bool down, int detail, std::optional<unsigned int> xState)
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
        e.location = m_lastLocation;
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
        const double now = Platform::current().clock->monotonicSeconds();
        if (m_hotKeys->dispatchKeyPress(storedCode, x11::carbonModifiersForEventFlags(m_flags), now))
            return;
    }
    TapEvent e;
    e.type = TapEvent::Type::KeyDown;
    e.location = m_lastLocation;
    e.flags = m_flags;
    e.keyCode = int(storedCode);
    // The text the key typed when it was pressed: the server's state by the time it is read (the
    // GUI thread late, Shift already up) would make "A" an "a".
    XKeyEvent key {};
    key.type = KeyPress;
    key.display = m_display;
    key.keycode = unsigned(detail);
    key.state = xState ? *xState : keyStateAsRead();
    char buffer[32];
    KeySym ignored;
    const int n = XLookupString(&key, buffer, sizeof buffer, &ignored, nullptr);
    if (n > 0)
        e.text = QString::fromLocal8Bit(buffer, n);
    dispatch(e);
}

// A raw key carries no state: the modifiers are those of the keys the tap has read down before
// it, in order; only the locks and the layout group, which typing rarely changes, are the
// server's now.
unsigned int X11EventTap::keyStateAsRead() const
{
    XkbStateRec keyboard {};
    XkbGetState(m_display, XkbUseCoreKbd, &keyboard);
    unsigned int mods = keyboard.locked_mods;
    if (XModifierKeymap* map = XGetModifierMapping(m_display)) {
        for (int i = 0; i < 8 * map->max_keypermod; ++i) {
            const KeyCode code = map->modifiermap[i];
            if (code && m_pressedModifierKeys.count(code))
                mods |= 1u << (i / map->max_keypermod);
        }
        XFreeModifiermap(map);
    }
    return XkbBuildCoreState(mods, keyboard.group);
}

void X11EventTap::dispatch(TapEvent event)
{
    dispatchWithVerdict(event);
}

TapVerdict X11EventTap::dispatchWithVerdict(const TapEvent& event)
{
    if (!m_handler)
        return TapVerdict::Pass;
    const TapVerdict verdict = m_handler(event);
    // A key we took but the session let pass goes on to the focused window.
    if (event.type == TapEvent::Type::KeyDown && verdict == TapVerdict::Pass && m_display) {
        const unsigned long sym = x11::keysymForKeyCode(std::uint32_t(event.keyCode));
        const int code = sym ? XKeysymToKeycode(m_display, sym) : 0;
        if (code && (m_keyboardGrabbed || m_grabbedCapturedKeys.count(code)))
            replayKey(code);
    }
    return verdict;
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
    applyHoldGrabs(capture.holdFlags);
    m_capture = capture;
    XFlush(m_display);
}

void X11EventTap::applyHoldGrabs(const QList<std::uint64_t>& holdFlags)
{
    if (holdFlags == m_holdFlags || !m_display)
        return;
    grabHoldButtons(false);
    m_holdFlags = holdFlags;
    m_holdMasks.clear();
    for (const std::uint64_t flags : holdFlags) {
        const unsigned int mask = x11::xModifiersForCarbon(x11::carbonModifiersForEventFlags(flags));
        if (mask && std::find(m_holdMasks.begin(), m_holdMasks.end(), mask) == m_holdMasks.end())
            m_holdMasks.push_back(mask);
    }
    grabHoldButtons(true);
}

// The grab on the root outranks every window's own (the window manager's Alt+drag included). It
// does not hold the pointer until the session has judged the press: events held back by the
// server lose their positions (a late GUI thread would get one straight line).
void X11EventTap::grabHoldButtons(bool grab)
{
    const Window root = DefaultRootWindow(m_display);
    if (!grab) {
        for (const unsigned int mask : m_holdMasks) {
            for (unsigned int lock : kLockVariants)
                XUngrabButton(m_display, Button1, mask | lock, root);
        }
        return;
    }
    if (m_holdMasks.empty())
        return;
    auto* previous = XSetErrorHandler(recordGrabError);
    g_grabFailed = false;
    for (const unsigned int mask : m_holdMasks) {
        for (unsigned int lock : kLockVariants)
            XGrabButton(m_display, Button1, mask | lock, root, False,
                ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync, GrabModeAsync, 0, 0);
    }
    XSync(m_display, False);
    XSetErrorHandler(previous);
    if (g_grabFailed)
        log().failure("Button grab", "another client holds the hold key with the left button");
}

void X11EventTap::applyPointerCapture(bool on)
{
    if (on && !m_pendingReplays.empty()) {
        m_mapAfterReplay = true; // once the click replayed is read back
        return;
    }
    if (!on)
        m_mapAfterReplay = false;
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
    Q_UNUSED(clickState); // the window below counts its clicks itself, by their times and places
    replayGesture({ location }, flags);
}

void X11EventTap::replayGesture(const std::vector<QPointF>& path, std::uint64_t flags)
{
    if (!m_display || path.empty())
        return;
    const bool mapped = m_windowsMapped || m_mapAfterReplay;
    applyPointerCapture(false); // the click must land on the window below
    grabHoldButtons(false); // and not come back here, the hold key being still down
    // The pointer goes back where the user has it now: a late replay must not pull it to the click.
    Window root = 0, child = 0;
    int userX = 0, userY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    const bool known
        = XQueryPointer(m_display, DefaultRootWindow(m_display), &root, &child, &userX, &userY, &winX, &winY, &mask);
    // The click carries the modifiers that were down when it was made, though they may be let go
    // meanwhile (Shift up with the button, even between two of these requests). One pressed since
    // stays: XTest cannot let go a key another device holds.
    const std::vector<KeyCode> added
        = modifierKeysToPress(m_display, x11::xModifiersForCarbon(x11::carbonModifiersForEventFlags(flags)));
    const auto postKey = [&](KeyCode code, bool down) {
        XTestFakeKeyEvent(m_display, code, down, 0);
        m_postedKeys.push_back({ NextRequest(m_display) - 1, int(code), down });
    };
    for (const KeyCode code : added)
        postKey(code, true);
    PendingReplay replay { path.front(), path.back() };
    QPoint native = toNative(path.front()).toPoint();
    XTestFakeMotionEvent(m_display, -1, native.x(), native.y(), 0);
    XTestFakeButtonEvent(m_display, 1, True, 0);
    replay.pressSerial = NextRequest(m_display) - 1;
    for (size_t i = 1; i < path.size(); ++i) {
        const QPoint next = toNative(path[i]).toPoint();
        if (next != native)
            XTestFakeMotionEvent(m_display, -1, next.x(), next.y(), 0);
        native = next;
    }
    XTestFakeButtonEvent(m_display, 1, False, 0);
    replay.releaseSerial = NextRequest(m_display) - 1;
    m_pendingReplays.push_back(replay);
    for (auto code = added.rbegin(); code != added.rend(); ++code)
        postKey(*code, false);
    if (known && QPoint(userX, userY) != native)
        XTestFakeMotionEvent(m_display, -1, userX, userY, 0);
    grabHoldButtons(true);
    // The input windows come back once the click is read back: a window manager may hold it (openbox
    // does, to raise and focus the window under it) and let it go to the window under the pointer
    // only then, which must not be ours.
    if (mapped)
        m_mapAfterReplay = true;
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
