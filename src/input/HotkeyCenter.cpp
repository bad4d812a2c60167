/*
 * Brings key events from three sources, the registry's hot keys, the solo-key monitor and the key
 * watch for a bare F-key, to one activation machine and carries out what it answers. Presses,
 * releases, interruptions and timer expiries meet in handle, which notes the times and the holding
 * flag, asks the machine and passes the actions to perform; that drives the hold timer or calls
 * the closures. Registering a chord swaps the sources and starts the machine afresh, so no phase
 * carries over from the old chord. The cancel shortcut shares the registry handler but bypasses
 * the machine.
 */
#include "input/HotkeyCenter.h"

#include "platform/Clock.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tolvane {

HotkeyCenter& HotkeyCenter::shared()
{
    static HotkeyCenter instance;
    return instance;
}

HotkeyCenter::HotkeyCenter()
    : HotkeyCenter(nullptr)
{
}

HotkeyCenter::HotkeyCenter(std::shared_ptr<HotKeyRegistry> registry)
    : m_registry(std::move(registry))
{
    m_holdTimer.setSingleShot(true);
    // The connection has no context object; capturing this works because the timer is a member and
    // dies with the centre.
    QObject::connect(&m_holdTimer, &QTimer::timeout, [this] { handle(Event::timerFired()); });
}

HotkeyCenter::~HotkeyCenter()
{
    uninstall();
}

HotKeyRegistry* HotkeyCenter::registry()
{
    // Looked up again on each call until a platform is installed, then kept. Until then the answer
    // is null, which callers have to test for.
    if (!m_registry && Platform::isInstalled())
        m_registry = Platform::current().hotKeys;
    return m_registry.get();
}

double HotkeyCenter::now() const
{
    // Must run on the same time scale as the event timestamps: perform subtracts it from a
    // deadline built from one.
    if (Platform::isInstalled() && Platform::current().clock)
        return Platform::current().clock->monotonicSeconds();
    return SystemClock().monotonicSeconds();
}

void HotkeyCenter::install(const HotkeyChord& chord, HotkeyBehavior behavior)
{
    // Set before registerChord, which reads it to decide whether a bare F-key needs its release
    // watched.
    m_behavior = behavior;
    installHandlerIfNeeded();
    m_installed = true;
    registerChord(chord);
}

void HotkeyCenter::installHandlerIfNeeded()
{
    if (m_eventHandler || !registry())
        return;
    m_eventHandler = registry()->installHandler(
        [this](const HotKeyRegistry::HotKeyPress& press) { return hotKeyEventHandler(press); });
}

// Clears local state only: no stop or cancel goes out to the closures. The release of a key still
// down then finds the machine idle and is ignored.
void HotkeyCenter::freshMachine()
{
    m_machine.reset();
    m_holdTimer.stop();
    m_isHolding = false;
    m_soloTapPending = false;
}

// The solo key is Control, pressed in chords all day: toggling at the press would start or stop a
// session at every Right Ctrl + C. Under Toggle only it toggles at a clean release instead; the
// hold behaviours already throw away what a chord started.
bool HotkeyCenter::soloTogglesOnRelease() const
{
    return HotkeyActivationMachine::effectiveBehavior(m_behavior, m_chord) == HotkeyBehavior::toggleOnly;
}

void HotkeyCenter::soloDown(double at)
{
    if (soloTogglesOnRelease()) {
        m_soloTapPending = true;
        return;
    }
    handle(Event::down(at));
}

void HotkeyCenter::soloUp(double at)
{
    if (soloTogglesOnRelease()) {
        // Taking the flag and clearing it in one step makes one press toggle at most once. The
        // down does the toggling, stamped with the release time; the up that follows only
        // completes the pair for the time and holding fields.
        if (std::exchange(m_soloTapPending, false)) {
            handle(Event::down(at));
            handle(Event::up(at));
        }
        return;
    }
    handle(Event::up(at));
}

void HotkeyCenter::reset()
{
    freshMachine();
}

bool HotkeyCenter::registerChord(const HotkeyChord& chord)
{
    // The solo key is watched by a monitor rather than registered as a hot key, so the old hot key
    // is let go at once and this branch cannot be refused.
    if (chord.isFnAlone()) {
        stopMonitors();
        freshMachine();
        if (m_hotKey && registry())
            registry()->unregisterHotKey(*m_hotKey);
        m_hotKey.reset();
        // Watching keys needs no permission on X11, so there is nothing to request here.
        m_fnMonitor = std::make_unique<FnKeyMonitor>(m_registry);
        m_fnMonitor->onDown = [this](double t) { soloDown(t); };
        m_fnMonitor->onUp = [this](double t) { soloUp(t); };
        // For Right Ctrl + C, dropping the pending tap keeps the later release from toggling;
        // under a hold behaviour the machine gets the interruption instead and cancels what the
        // press began.
        m_fnMonitor->onInterrupted = [this] {
            m_soloTapPending = false;
            handle(Event::interruption());
        };
        m_fnMonitor->start();
        m_chord = chord;
        return true;
    }
    if (!chord.isRegistrable() || !registry())
        return false;
    installHandlerIfNeeded();
    // Take the new chord before letting the old one go, so a refusal leaves the old one working.
    const auto hotKey = registry()->registerHotKey(chord.keyCode, chord.carbonModifiers,
        { HotKeyRegistry::appSignature, HotKeyRegistry::sessionId });
    if (!hotKey)
        return false;
    // From here on nothing can refuse, so the old chord's watches, timer and phase may go. Doing
    // this earlier would break the old chord on a refusal.
    stopMonitors();
    freshMachine();
    if (m_hotKey)
        registry()->unregisterHotKey(*m_hotKey);
    m_hotKey = hotKey;
    m_chord = chord;
    // The hot key reports presses only. Holding needs the release too, which comes from the key
    // watch; toggling does without it.
    if (chord.isBareFKey() && m_behavior != HotkeyBehavior::toggleOnly)
        installKeyMonitors();
    return true;
}

bool HotkeyCenter::setChord(const HotkeyChord& chord, std::optional<HotkeyBehavior> behavior)
{
    const HotkeyBehavior previousBehavior = m_behavior;
    // Stored before the registration because registerChord acts on it, and put back below if the
    // chord is refused.
    if (behavior)
        m_behavior = *behavior;
    // Before anything is set up the chord is just remembered, so true here does not mean a
    // registry accepted it.
    if (!m_installed && !m_eventHandler && !m_fnMonitor) {
        m_chord = chord; // install registers it
        return true;
    }
    if (registerChord(chord))
        return true;
    m_behavior = previousBehavior;
    return false;
}

void HotkeyCenter::setBehavior(HotkeyBehavior behavior)
{
    m_behavior = behavior;
    // Needed although registerChord also resets: it does not run when not installed, and a refused
    // chord returns before its reset.
    freshMachine();
    // Registering again adds or removes the release watch of a bare F-key as the behaviour needs.
    if (m_installed)
        registerChord(m_chord);
}

bool HotkeyCenter::setCancelChord(const std::optional<HotkeyChord>& chord)
{
    installHandlerIfNeeded();
    if (!chord) {
        if (m_cancelKey && registry())
            registry()->unregisterHotKey(*m_cancelKey);
        m_cancelKey.reset();
        return true;
    }
    if (!chord->isRegistrable() || !registry())
        return false;
    const auto cancelKey = registry()->registerHotKey(chord->keyCode, chord->carbonModifiers,
        { HotKeyRegistry::appSignature, HotKeyRegistry::cancelId });
    if (!cancelKey)
        return false;
    if (m_cancelKey)
        registry()->unregisterHotKey(*m_cancelKey);
    m_cancelKey = cancelKey;
    return true;
}

void HotkeyCenter::uninstall()
{
    stopMonitors();
    freshMachine();
    m_installed = false;
    // Uses the registry already held instead of registry(), so tearing down never looks up a
    // platform. The tokens are emptied afterwards, which makes a second call, such as the
    // destructor's, harmless.
    if (HotKeyRegistry* reg = m_registry.get()) {
        if (m_hotKey)
            reg->unregisterHotKey(*m_hotKey);
        if (m_cancelKey)
            reg->unregisterHotKey(*m_cancelKey);
        if (m_eventHandler)
            reg->removeHandler(*m_eventHandler);
    }
    m_hotKey.reset();
    m_cancelKey.reset();
    m_eventHandler.reset();
}

std::uint64_t HotkeyCenter::heldModifierFlags() const
{
    return m_isHolding ? m_chord.heldEventFlags() : 0;
}

bool HotkeyCenter::hotKeyEventHandler(const HotKeyRegistry::HotKeyPress& press)
{
    if (press.hotKeyID.signature != HotKeyRegistry::appSignature)
        return false;
    // Cancel leaves the phase alone; a later reset brings the machine back to idle.
    if (press.hotKeyID.id == HotKeyRegistry::cancelId) {
        if (cancelHandler)
            cancelHandler();
        return true;
    }
    if (press.hotKeyID.id == HotKeyRegistry::sessionId) {
        handle(Event::down(press.timestamp));
        return true;
    }
    return false; // the paste follow-up's and the clipboard history's own
}

// The times and the holding flag are updated before the actions run, so a closure that asks for
// them sees the event that caused it. The machine has changed phase by then too, so a reset made
// inside a closure lasts.
void HotkeyCenter::handle(const Event& event)
{
    const HotkeyBehavior effective = HotkeyActivationMachine::effectiveBehavior(m_behavior, m_chord);
    switch (event.kind) {
    case Event::keyDown:
        m_lastPressUptime = event.at;
        m_lastKeyUptime = event.at;
        m_isHolding = effective != HotkeyBehavior::toggleOnly;
        break;
    case Event::keyUp:
        m_lastKeyUptime = event.at;
        m_isHolding = false;
        break;
    case Event::interrupted:
        m_isHolding = false;
        break;
    // Interruptions and expiries carry no time of their own, so the last key time stays that of
    // the real key event.
    case Event::holdTimerFired:
        break;
    }
    perform(m_machine.handle(event, effective));
}

void HotkeyCenter::perform(const std::vector<Action>& actions)
{
    for (const Action& action : actions) {
        switch (action.kind) {
        case Action::armHoldTimer: {
            // The wait is what remains until the deadline, not the full threshold: a press at 10.0
            // handled at 10.05 waits 250 ms. A deadline already past gives 0, and rounding up
            // keeps the timer from being set short.
            const double delay = std::max(0.0, action.deadline - now());
            m_holdTimer.start(int(std::ceil(delay * 1000.0)));
            break;
        }
        case Action::cancelHoldTimer:
            m_holdTimer.stop();
            break;
        case Action::startRecording:
        case Action::stopRecording:
        case Action::cancelRecording:
            // With onActivation set, handler is not called at all. handler receives no action and
            // could not tell a cancel from a start or stop, so cancels are withheld from it.
            if (onActivation)
                onActivation(action);
            else if (handler && action.kind != Action::cancelRecording)
                handler();
            break;
        }
    }
}

void HotkeyCenter::stopMonitors()
{
    if (m_fnMonitor) {
        m_fnMonitor->stop();
        m_fnMonitor.reset();
    }
    if (m_keyMonitor && m_registry)
        m_registry->unwatchKeys(*m_keyMonitor);
    m_keyMonitor.reset();
}

// registerChord calls this after it has found a registry, hence no null test. A press of the
// chord's own key is passed over because the hot key already reports it. Another key going down
// while the chord is held interrupts, unless it is a modifier or a repeat; the interruption clears
// the holding flag, so further keys do nothing until the next press.
void HotkeyCenter::installKeyMonitors()
{
    m_keyMonitor = registry()->watchKeys([this](const HotKeyRegistry::KeyStroke& stroke) {
        if (!stroke.isDown) {
            if (stroke.event.keyCode == m_chord.keyCode)
                handle(Event::up(stroke.event.timestamp));
        } else if (m_isHolding && !stroke.isModifierKey && stroke.event.keyCode != m_chord.keyCode
            && !stroke.event.isRepeat) {
            handle(Event::interruption());
        }
    });
}

} // namespace tolvane
