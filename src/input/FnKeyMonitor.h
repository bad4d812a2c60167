#pragma once

#include "platform/HotKeyRegistry.h"

#include <functional>
#include <memory>
#include <optional>

namespace tolvane {

// Watches the solo key (stored key code 63; Right Ctrl on Linux), which no hot-key grab can take:
// its press and release, and any other key, pointer button or wheel step that interrupts it
// while it is down (Control is also held for Ctrl-click and Ctrl-wheel). A press while a button
// is already down (a drag gaining Control) is no press of the key at all.
class FnKeyMonitor {
public:
    explicit FnKeyMonitor(std::shared_ptr<HotKeyRegistry> registry);
    ~FnKeyMonitor();
    FnKeyMonitor(const FnKeyMonitor&) = delete;
    FnKeyMonitor& operator=(const FnKeyMonitor&) = delete;

    std::function<void(double)> onDown;
    std::function<void(double)> onUp;
    std::function<void()> onInterrupted;

    // A second start while started does nothing.
    void start();
    void stop();
    // A modifier key went down or up.
    void handleFlagsChanged(const HotKeyRegistry::KeyStroke& stroke);

    bool isFnDown() const { return m_fnDown; }

private:
    void handleStroke(const HotKeyRegistry::KeyStroke& stroke);
    void interrupt();

    std::shared_ptr<HotKeyRegistry> m_registry;
    std::optional<HotKeyRegistry::Token> m_watch;
    std::optional<HotKeyRegistry::Token> m_pointerWatch;
    bool m_fnDown = false;
};

} // namespace tolvane
