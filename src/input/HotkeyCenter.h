#pragma once

#include "input/FnKeyMonitor.h"
#include "input/HotkeyActivationMachine.h"
#include "input/HotkeyBehavior.h"
#include "input/HotkeyChord.h"
#include "platform/HotKeyRegistry.h"

#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tolvane {

// The one owner of the start/stop shortcut and the cancel shortcut. It registers chords as hot
// keys, watches the solo key and the release of a bare F-key, runs the activation machine with its
// hold timer, and hands start, stop and cancel to the closures start-up points at the session.
class HotkeyCenter {
public:
    using Action = HotkeyActivationMachine::Action;
    using Event = HotkeyActivationMachine::Event;

    // The process's centre, over the installed platform's hot-key registry.
    static HotkeyCenter& shared();

    // A centre over the registry of the platform installed when it is first needed.
    HotkeyCenter();
    explicit HotkeyCenter(std::shared_ptr<HotKeyRegistry> registry);
    ~HotkeyCenter();
    HotkeyCenter(const HotkeyCenter&) = delete;
    HotkeyCenter& operator=(const HotkeyCenter&) = delete;

    // Receives start, stop and cancel.
    std::function<void(const Action&)> onActivation;
    // Start and stop when onActivation is not set.
    std::function<void()> handler;
    // The cancel chord was pressed.
    std::function<void()> cancelHandler;

    void install(const HotkeyChord& chord, HotkeyBehavior behavior);
    // Registers the new chord before releasing the old one: a refused chord leaves the previous
    // chord and behaviour working and answers false.
    bool setChord(const HotkeyChord& chord, std::optional<HotkeyBehavior> behavior = std::nullopt);
    void setBehavior(HotkeyBehavior behavior);
    // None removes the cancel hot key. A refused chord keeps the previous one and answers false.
    bool setCancelChord(const std::optional<HotkeyChord>& chord);
    // Releases everything; the closures and the chord stay.
    void uninstall();
    // A fresh machine, no hold timer, not holding. The session controller calls it whenever a
    // session returns to idle, so a hands-free phase left behind by a session that ended
    // elsewhere does not swallow the next press.
    void reset();

    // Key-event flags the held chord itself holds down (0 unless held under a hold behaviour);
    // the session's hold keys ignore them. The solo key holds Control.
    std::uint64_t heldModifierFlags() const;

    // Time of the last press fed to the machine, on the monotonic clock.
    double lastPressUptime() const { return m_lastPressUptime; }
    // Time of the last press or release fed to the machine: the key event behind its last action.
    double lastKeyUptime() const { return m_lastKeyUptime; }
    bool isHolding() const { return m_isHolding; }
    bool isInstalled() const { return m_installed; }
    const HotkeyChord& chord() const { return m_chord; }
    HotkeyBehavior behavior() const { return m_behavior; }
    const HotkeyActivationMachine& machine() const { return m_machine; }
    bool isHoldTimerArmed() const { return m_holdTimer.isActive(); }

    void handle(const Event& event);

private:
    HotKeyRegistry* registry();
    bool registerChord(const HotkeyChord& chord);
    void perform(const std::vector<Action>& actions);
    void stopMonitors();
    void installKeyMonitors();
    void installHandlerIfNeeded();
    bool hotKeyEventHandler(const HotKeyRegistry::HotKeyPress& press);
    void freshMachine();
    bool soloTogglesOnRelease() const;
    void soloDown(double at);
    void soloUp(double at);
    double now() const;

    std::shared_ptr<HotKeyRegistry> m_registry;
    double m_lastPressUptime = 0;
    double m_lastKeyUptime = 0;
    bool m_isHolding = false;
    std::optional<HotKeyRegistry::Token> m_hotKey;
    std::optional<HotKeyRegistry::Token> m_cancelKey;
    std::optional<HotKeyRegistry::Token> m_eventHandler;
    HotkeyChord m_chord = HotkeyChord::fnAlone();
    HotkeyBehavior m_behavior = HotkeyBehavior::holdAndDoubleTap;
    HotkeyActivationMachine m_machine;
    QTimer m_holdTimer;
    std::unique_ptr<FnKeyMonitor> m_fnMonitor;
    bool m_soloTapPending = false; // Toggle only: the solo key is down and no chord has come yet
    std::optional<HotKeyRegistry::Token> m_keyMonitor; // release and interruption of a bare F-key
    bool m_installed = false;
};

} // namespace tolvane
