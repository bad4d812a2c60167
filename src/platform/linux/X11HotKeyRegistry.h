#pragma once

#include "platform/HotKeyRegistry.h"

#include <QSocketNotifier>
#include <map>
#include <memory>
#include <set>

typedef struct _XDisplay Display;
union _XEvent;

namespace tolvane {

class Clock;

// Global shortcuts on X11: each chord is a passive key grab on the root window (under every
// NumLock and CapsLock combination); all keys, and pointer buttons, are watched through XInput2
// raw events, which arrive whoever holds the keyboard or the pointer. Keys and buttons come on
// the same connection, so they keep the order they were made in. Uses a connection of its own,
// read on the GUI thread.
class X11HotKeyRegistry final : public HotKeyRegistry {
public:
    // displayName empty: $DISPLAY.
    explicit X11HotKeyRegistry(std::shared_ptr<Clock> clock, const char* displayName = nullptr);
    ~X11HotKeyRegistry() override;

    bool isConnected() const { return m_display != nullptr; }

protected:
    bool grabKey(std::uint32_t keyCode, std::uint32_t modifiers) override;
    void ungrabKey(std::uint32_t keyCode, std::uint32_t modifiers) override;
    void setWatching(bool watching) override;
    void setWatchingPointer(bool watching) override;
    void discardPendingInput() override;

private:
    void readEvents();
    void scheduleRead();
    void handleEvent(_XEvent& event);
    void deliverKey(unsigned int xKeyCode, bool isDown, bool isRepeat);
    void selectRawEvents();
    unsigned int lockVariants(unsigned int index) const;
    double now() const;

    std::shared_ptr<Clock> m_clock;
    Display* m_display = nullptr;
    unsigned long m_root = 0;
    int m_xiOpcode = -1;
    unsigned int m_numLockMask = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::set<unsigned int> m_coreDown; // X key codes down as this connection's core events saw them
    std::set<unsigned int> m_rawDown; // every X key code now down, from either kind of event
    bool m_watching = false;
    bool m_watchingPointer = false;
    bool m_readScheduled = false;
};

} // namespace tolvane
