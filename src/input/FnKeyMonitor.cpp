#include "input/FnKeyMonitor.h"

#include "input/HotkeyChord.h"

namespace tolvane {

FnKeyMonitor::FnKeyMonitor(std::shared_ptr<HotKeyRegistry> registry)
    : m_registry(std::move(registry))
{
}

FnKeyMonitor::~FnKeyMonitor()
{
    stop();
}

void FnKeyMonitor::start()
{
    if (m_watch || !m_registry)
        return;
    m_watch = m_registry->watchKeys([this](const HotKeyRegistry::KeyStroke& stroke) { handleStroke(stroke); });
    // A button pressed or released while the key is down makes a chord of it (Ctrl-click, a
    // drag that gains Control, Ctrl-wheel).
    m_pointerWatch = m_registry->watchPointer([this](const HotKeyRegistry::PointerButton&) {
        if (m_fnDown)
            interrupt();
    });
}

void FnKeyMonitor::stop()
{
    if (m_registry) {
        if (m_watch)
            m_registry->unwatchKeys(*m_watch);
        if (m_pointerWatch)
            m_registry->unwatchPointer(*m_pointerWatch);
    }
    m_watch.reset();
    m_pointerWatch.reset();
    m_fnDown = false;
}

void FnKeyMonitor::handleStroke(const HotKeyRegistry::KeyStroke& stroke)
{
    if (stroke.isModifierKey) {
        handleFlagsChanged(stroke);
        return;
    }
    if (m_fnDown && stroke.isDown && !stroke.event.isRepeat)
        interrupt();
}

void FnKeyMonitor::handleFlagsChanged(const HotKeyRegistry::KeyStroke& stroke)
{
    if (stroke.event.keyCode == HotkeyChord::soloKeyCode) {
        if (stroke.isDown == m_fnDown)
            return; // a repeat, or a release we never saw go down
        // Pressed during a drag: the key joins the drag (copy instead of move), it is no press
        // of its own, and its release is then one we never saw go down.
        if (stroke.isDown && m_registry && m_registry->isPointerButtonDown())
            return;
        m_fnDown = stroke.isDown;
        // A copy: the callback may end up replacing this monitor.
        const auto callback = stroke.isDown ? onDown : onUp;
        if (callback)
            callback(stroke.event.timestamp);
        return;
    }
    // Any other modifier changing turns the solo key into part of a chord.
    if (m_fnDown)
        interrupt();
}

void FnKeyMonitor::interrupt()
{
    m_fnDown = false;
    const auto callback = onInterrupted;
    if (callback)
        callback();
}

} // namespace tolvane
