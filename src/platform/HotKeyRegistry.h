#pragma once

#include "input/KeyEvent.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace tolvane {

// System-wide shortcuts and a watch on every key, for the hot-key centre, the paste follow-up and
// the clipboard history. Key codes and modifier masks are the stored formats (HotkeyChord).
//
// Each owner registers its chords under its own id and installs its own handler; a press goes to
// the handlers newest first until one answers true, so a handler declines ids that are not its own.
// Handlers and watchers run on the GUI thread, in the order the keys were pressed; they may
// register, unregister, install or remove during the call.
class HotKeyRegistry {
public:
    // The four-character signature every hot key of the app carries.
    static constexpr std::uint32_t appSignature = ('W' << 24) | ('q' << 16) | ('b' << 8) | 'd';
    enum Id : std::uint32_t { sessionId = 1, pasteFollowUpId = 2, cancelId = 3, clipboardHistoryId = 4 };

    struct HotKeyID {
        std::uint32_t signature = appSignature;
        std::uint32_t id = 0;
        friend bool operator==(const HotKeyID&, const HotKeyID&) = default;
    };
    struct HotKeyPress {
        HotKeyID hotKeyID;
        double timestamp = 0; // seconds on the monotonic clock
    };
    // A key going down or up anywhere on the desktop. Auto-repeated presses are marked as repeats.
    struct KeyStroke {
        KeyEvent event;
        bool isDown = true;
        bool isModifierKey = false;
    };

    // A pointer button going down or up anywhere on the desktop; a wheel step is a button press
    // (and release) too.
    struct PointerButton {
        int button = 0; // 1 left, 2 middle, 3 right, 4 to 7 wheel steps, then extra buttons
        double timestamp = 0; // seconds on the monotonic clock
        bool isDown = true;
    };

    using Token = std::uint64_t;
    using Handler = std::function<bool(const HotKeyPress&)>;
    using Watcher = std::function<void(const KeyStroke&)>;
    using PointerWatcher = std::function<void(const PointerButton&)>;

    virtual ~HotKeyRegistry() = default;

    // Registers keyCode with the counted bits of modifiers (mask 0x1B00). None when the system
    // refuses, e.g. because another application holds the same shortcut. Registering a chord that
    // is already registered (under any id) succeeds; it stays grabbed until its last registration
    // is released.
    std::optional<Token> registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers, HotKeyID id);
    void unregisterHotKey(Token token);

    Token installHandler(Handler handler);
    void removeHandler(Token token);

    Token watchKeys(Watcher watcher);
    void unwatchKeys(Token token);
    // Pointer buttons reach these watchers in their place among the keys: a press made while a
    // key is down comes after that key's stroke and before its release.
    Token watchPointer(PointerWatcher watcher);
    void unwatchPointer(Token token);
    // Whether a button (not a wheel step) is down, as of the buttons delivered so far: a key
    // pressed now is pressed during a drag. Known while the pointer is watched.
    bool isPointerButtonDown() const { return !m_buttonsDown.empty(); }

    // Offers a key press caught elsewhere (while another part of the app holds the keyboard) to
    // the handlers; answers whether it was a registered hot key.
    bool dispatchKeyPress(std::uint32_t keyCode, std::uint32_t modifiers, double timestamp);

    // Whether a chord is registered under any id (tests and diagnostics).
    bool isRegistered(std::uint32_t keyCode, std::uint32_t modifiers) const;

    // Counted suspension, for a shortcut recorder that must see the keys the app itself takes:
    // while suspended every grab is released and no press or stroke is delivered; the last
    // resume takes every registration again. A chord registered meanwhile is tried for real and
    // released at once, so its answer stays honest.
    void suspend();
    void resume();
    bool isSuspended() const { return m_suspendCount > 0; }

protected:
    // The system side: take and release a shortcut (counted modifier bits only).
    virtual bool grabKey(std::uint32_t keyCode, std::uint32_t modifiers) = 0;
    virtual void ungrabKey(std::uint32_t keyCode, std::uint32_t modifiers) = 0;
    // Called when the first watcher arrives and when the last one leaves.
    virtual void setWatching(bool watching) { }
    // The same for the pointer's watchers.
    virtual void setWatchingPointer(bool watching) { }
    // Called just before the last resume: reads what the system already sent, so keys typed while
    // suspended are dropped rather than delivered late.
    virtual void discardPendingInput() { }

    // For implementations: a registered chord was pressed; a key went down or up.
    void deliverPress(std::uint32_t keyCode, std::uint32_t modifiers, double timestamp);
    void deliverStroke(const KeyStroke& stroke);
    void deliverPointerButton(const PointerButton& button);
    // The buttons already down when the pointer's watch begins.
    void setButtonsDown(std::set<int> buttons) { m_buttonsDown = std::move(buttons); }

private:
    struct Registration {
        std::uint32_t keyCode;
        std::uint32_t modifiers;
        HotKeyID id;
    };
    using ChordKey = std::pair<std::uint32_t, std::uint32_t>;

    Token m_nextToken = 1;
    std::map<Token, Registration> m_registrations;
    std::map<ChordKey, int> m_grabCounts;
    std::vector<std::pair<Token, Handler>> m_handlers; // oldest first
    std::map<Token, Watcher> m_watchers;
    std::map<Token, PointerWatcher> m_pointerWatchers;
    std::set<int> m_buttonsDown;
    int m_suspendCount = 0;
};

} // namespace tolvane
