/*
 * Grabs global shortcuts on the X root window and turns the connection's events into chord
 * presses, key strokes and pointer button reports. A socket notifier or a zero-delay timer starts
 * readEvents, which empties the Xlib queue into handleEvent. Core events from grabbed chords and
 * raw XInput2 events meet there in one set of keys held down, from which modifier flags are worked
 * out. Calls that wait for the server with XSync must be followed by a read, since they can move
 * events into the queue where the notifier does not see them.
 */
#include "platform/linux/X11HotKeyRegistry.h"

#include "app/Logger.h"
#include "platform/Clock.h"
#include "platform/linux/X11KeyCodes.h"

#include <QTimer>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

namespace tolvane {

namespace {

// Xlib error handlers take no user data, so the code goes through this variable: 0 means no error
// since grabKey last reset it.
int grabError = 0;

int recordError(Display*, XErrorEvent* error)
{
    grabError = error->error_code;
    return 0;
}

} // namespace

X11HotKeyRegistry::X11HotKeyRegistry(std::shared_ptr<Clock> clock, const char* displayName)
    : m_clock(std::move(clock))
{
    // When this fails m_display stays null, and the methods that talk to the server return early
    // on it.
    m_display = XOpenDisplay(displayName);
    if (!m_display) {
        logs::app.error(QStringLiteral("No X11 display: global shortcuts are off"));
        return;
    }
    m_root = DefaultRootWindow(m_display);
    // Without this a held key sends a fake release before every repeat, which would end a hold.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(m_display, True, &supported);
    // Which modifier bit Num Lock has depends on the keyboard mapping, so it is asked for. With no
    // such key it is 0 and the lock variants merely repeat.
    m_numLockMask = XkbKeysymToModifiers(m_display, XK_Num_Lock);

    int event = 0, error = 0;
    if (XQueryExtension(m_display, "XInputExtension", &m_xiOpcode, &event, &error)) {
        int major = 2, minor = 2;
        if (XIQueryVersion(m_display, &major, &minor) != Success || major < 2)
            m_xiOpcode = -1;
    } else {
        // -1 marks XInput2 as unusable: selectRawEvents then does nothing, while key grabs still
        // work through core events.
        m_xiOpcode = -1;
    }
    if (m_xiOpcode < 0)
        logs::app.error(QStringLiteral("No XInput2: the solo key and key releases cannot be watched"));

    m_notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(m_display), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { readEvents(); });
    XFlush(m_display);
}

X11HotKeyRegistry::~X11HotKeyRegistry()
{
    // The notifier goes first because it watches the display's socket; as the context of the
    // zero-delay timer, it also takes a pending read with it.
    m_notifier.reset();
    if (m_display)
        XCloseDisplay(m_display); // releases every grab of this connection
}

double X11HotKeyRegistry::now() const
{
    return m_clock ? m_clock->monotonicSeconds() : SystemClock().monotonicSeconds();
}

// X matches a grab's modifiers exactly, so a chord needs one grab for each state of Caps Lock and
// Num Lock. With Control (4), Lock (2) and Num Lock on Mod2 (16), the masks grabbed are 4, 6, 20
// and 22. The index must be 0 to 3.
unsigned int X11HotKeyRegistry::lockVariants(unsigned int index) const
{
    const unsigned int variants[] = { 0, LockMask, m_numLockMask, LockMask | m_numLockMask };
    return variants[index];
}

bool X11HotKeyRegistry::grabKey(std::uint32_t keyCode, std::uint32_t modifiers)
{
    if (!m_display)
        return false;
    const KeySym keysym = x11::keysymForKeyCode(keyCode);
    const KeyCode xKey = keysym == NoSymbol ? 0 : XKeysymToKeycode(m_display, keysym);
    if (xKey == 0)
        return false;
    const unsigned int mask = x11::xModifiersForCarbon(modifiers);

    // Errors arrive asynchronously: this sync leaves those of earlier requests to the previous
    // handler, and the one after the grabs brings theirs in before the handler is put back.
    XSync(m_display, False);
    auto* previous = XSetErrorHandler(recordError);
    grabError = 0;
    for (unsigned int i = 0; i < 4; ++i)
        XGrabKey(m_display, xKey, mask | lockVariants(i), m_root, False, GrabModeAsync, GrabModeAsync);
    XSync(m_display, False);
    const int error = grabError;
    if (error != 0) {
        // Another client holds the chord: take back the variants we did get.
        for (unsigned int i = 0; i < 4; ++i)
            XUngrabKey(m_display, xKey, mask | lockVariants(i), m_root);
        XSync(m_display, False);
    }
    XSetErrorHandler(previous);
    scheduleRead(); // XSync may have queued events without waking the notifier
    return error == 0;
}

void X11HotKeyRegistry::ungrabKey(std::uint32_t keyCode, std::uint32_t modifiers)
{
    if (!m_display)
        return;
    const KeySym keysym = x11::keysymForKeyCode(keyCode);
    const KeyCode xKey = keysym == NoSymbol ? 0 : XKeysymToKeycode(m_display, keysym);
    if (xKey == 0)
        return;
    const unsigned int mask = x11::xModifiersForCarbon(modifiers);
    for (unsigned int i = 0; i < 4; ++i)
        XUngrabKey(m_display, xKey, mask | lockVariants(i), m_root);
    // The key's release may no longer arrive here once it is ungrabbed, and a leftover entry would
    // make the next press of a new grab look like auto-repeat.
    m_coreDown.erase(xKey);
    XFlush(m_display);
}

void X11HotKeyRegistry::setWatching(bool watching)
{
    m_watching = watching;
    // Raw releases stop coming with the watch, so a key kept here would go on adding its modifier
    // flag to later strokes.
    if (!watching)
        m_rawDown.clear();
    selectRawEvents();
}

void X11HotKeyRegistry::setWatchingPointer(bool watching)
{
    m_watchingPointer = watching;
    // Selected before the pointer is queried, so a release that follows the query still arrives as
    // an event.
    selectRawEvents();
    if (!watching || !m_display)
        return;
    // A drag already under way when the watch begins: its release comes later.
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    std::set<int> down;
    if (XQueryPointer(m_display, m_root, &root, &child, &rootX, &rootY, &winX, &winY, &mask)) {
        const unsigned int buttons[] = { Button1Mask, Button2Mask, Button3Mask };
        for (int i = 0; i < 3; ++i) {
            // Button numbers start at 1: a mask with Button1Mask and Button3Mask gives the set 1,
            // 3.
            if (mask & buttons[i])
                down.insert(i + 1);
        }
    }
    setButtonsDown(std::move(down));
}

// One selection for both watches: a new one replaces this connection's old one.
void X11HotKeyRegistry::selectRawEvents()
{
    if (!m_display || m_xiOpcode < 0)
        return;
    // All bits start clear, so with both watches off the selection sent is empty and ends raw
    // events.
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (m_watching) {
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
    }
    if (m_watchingPointer) {
        XISetMask(bits, XI_RawButtonPress);
        XISetMask(bits, XI_RawButtonRelease);
    }
    XIEventMask mask { XIAllMasterDevices, int(sizeof(bits)), bits };
    XISelectEvents(m_display, m_root, &mask, 1);
    XSync(m_display, False);
    scheduleRead();
}

void X11HotKeyRegistry::discardPendingInput()
{
    if (!m_display)
        return;
    // The round trip brings in every event the server made before it; reading them keeps the key
    // state true while the base class drops the deliveries.
    XSync(m_display, False);
    readEvents();
}

void X11HotKeyRegistry::scheduleRead()
{
    // Several requests before the event loop runs share one read; readEvents clears the flag.
    if (m_readScheduled || !m_notifier)
        return;
    m_readScheduled = true;
    QTimer::singleShot(0, m_notifier.get(), [this] { readEvents(); });
}

void X11HotKeyRegistry::readEvents()
{
    m_readScheduled = false;
    if (!m_display)
        return;
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        handleEvent(event);
    }
}

void X11HotKeyRegistry::handleEvent(XEvent& event)
{
    // While a grabbed chord is down the keyboard belongs to this connection, and the server sends
    // its keys as core events instead of raw ones; both feed the same key state.
    if (event.type == KeyPress || event.type == KeyRelease) {
        const unsigned int xKey = event.xkey.keycode;
        if (event.type == KeyRelease) {
            m_coreDown.erase(xKey);
            // Erased before delivery, so the flags of a modifier's own release no longer include
            // it. The erase also fails if the raw release came first, which keeps the stroke from
            // being delivered twice.
            if (m_rawDown.erase(xKey))
                deliverKey(xKey, false, false);
            return;
        }
        if (!m_coreDown.insert(xKey).second) {
            deliverKey(xKey, true, true); // auto-repeat: never a second press of the chord
            return;
        }
        // The raw event may already have reported this key; the stroke is then skipped, but the
        // chord press below is still delivered.
        if (m_rawDown.insert(xKey).second)
            deliverKey(xKey, true, false);
        // Group 0, level 0 gives the unshifted symbol, so the key code does not change with the
        // modifiers held.
        const KeySym keysym = XkbKeycodeToKeysym(m_display, KeyCode(xKey), 0, 0);
        deliverPress(x11::keyCodeForKeysym(keysym, xKey), x11::carbonModifiersForX(event.xkey.state), now());
        return;
    }
    if (event.type == GenericEvent && event.xcookie.extension == m_xiOpcode
        && XGetEventData(m_display, &event.xcookie)) {
        const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
        if (raw->evtype == XI_RawKeyPress || raw->evtype == XI_RawKeyRelease) {
            const unsigned int xKey = unsigned(raw->detail);
            if (raw->evtype == XI_RawKeyPress) {
                const bool isNew = m_rawDown.insert(xKey).second;
                // Either sign marks a repeat: the key is already known to be down, or the server
                // flagged the event.
                deliverKey(xKey, true, !isNew || (raw->flags & XIKeyRepeat));
            } else if (m_rawDown.erase(xKey)) {
                // Reached only for a key known to be down, so a release whose press was never seen
                // is dropped.
                deliverKey(xKey, false, false);
            }
        } else if ((raw->evtype == XI_RawButtonPress || raw->evtype == XI_RawButtonRelease) && m_watchingPointer) {
            deliverPointerButton(PointerButton { raw->detail, now(), raw->evtype == XI_RawButtonPress });
        }
        // Data fetched by XGetEventData must be freed whichever event type it was.
        XFreeEventData(m_display, &event.xcookie);
    }
}

void X11HotKeyRegistry::deliverKey(unsigned int xKeyCode, bool isDown, bool isRepeat)
{
    if (!m_watching)
        return;
    const KeySym keysym = XkbKeycodeToKeysym(m_display, KeyCode(xKeyCode), 0, 0);
    std::uint64_t flags = 0;
    // Flags come from the keys held rather than from an event's state, since raw events carry none
    // of use here; a modifier's own press is already in the set and counts.
    for (unsigned int down : m_rawDown)
        flags |= x11::eventFlagForModifierKeysym(XkbKeycodeToKeysym(m_display, KeyCode(down), 0, 0));
    KeyStroke stroke;
    stroke.event = KeyEvent { x11::keyCodeForKeysym(keysym, xKeyCode), flags, now(), isRepeat };
    stroke.isDown = isDown;
    stroke.isModifierKey = x11::isModifierKeysym(keysym);
    deliverStroke(stroke);
}

} // namespace tolvane
