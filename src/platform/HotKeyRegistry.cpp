/*
 * Keeps a table of chords and their owners, takes each distinct chord from the system once, and
 * fans incoming presses, strokes and pointer buttons out to callbacks. A subclass supplies the
 * grabs and feeds input through the deliver methods, while dispatchKeyPress lets a press caught
 * elsewhere join the same path. Registrations, handlers and watchers draw tokens from one counter
 * that is never reset, so a removed token cannot later name a newcomer. A nested suspend count
 * gates both the grabs and the delivery.
 */
#include "platform/HotKeyRegistry.h"

#include "input/ModifierFlags.h"

#include <algorithm>

namespace tolvane {

namespace {

// Each watcher still watching when its turn comes: a watcher may change the set.
template <typename Watchers, typename Value>
void notifyEach(const Watchers& watchers, const Value& value)
{
    // Iterating a copy keeps the loop valid when a watcher adds or removes entries; the lookup in
    // the live map then skips those removed during this round, and newcomers wait for the next
    // event.
    const Watchers copy = watchers;
    for (const auto& [token, watcher] : copy) {
        if (watchers.contains(token))
            watcher(value);
    }
}

} // namespace

std::optional<HotKeyRegistry::Token> HotKeyRegistry::registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
    HotKeyID id)
{
    // Uncounted bits are dropped so equal chords share one key: with the mask 0x1B00, 0x0500 and
    // 0x0100 both become 0x0100.
    modifiers &= CarbonModifiers::counted;
    const ChordKey key { keyCode, modifiers };
    int& count = m_grabCounts[key];
    if (count == 0) {
        if (!grabKey(keyCode, modifiers)) {
            // The lookup above already inserted a zero entry; left behind, it would make
            // isRegistered answer true for a refused chord.
            m_grabCounts.erase(key);
            return std::nullopt;
        }
        if (isSuspended())
            ungrabKey(keyCode, modifiers);
    }
    ++count;
    const Token token = m_nextToken++;
    m_registrations.emplace(token, Registration { keyCode, modifiers, id });
    return token;
}

void HotKeyRegistry::unregisterHotKey(Token token)
{
    const auto it = m_registrations.find(token);
    if (it == m_registrations.end())
        return;
    // Copied out because erasing the registration invalidates the iterator.
    const ChordKey key { it->second.keyCode, it->second.modifiers };
    m_registrations.erase(it);
    // With two registrations of a chord the first release leaves the count at 1 and the grab in
    // place; the second drops it. During suspension the grab is already released, so only the
    // bookkeeping changes.
    if (--m_grabCounts[key] == 0) {
        m_grabCounts.erase(key);
        if (!isSuspended())
            ungrabKey(key.first, key.second);
    }
}

HotKeyRegistry::Token HotKeyRegistry::installHandler(Handler handler)
{
    const Token token = m_nextToken++;
    m_handlers.emplace_back(token, std::move(handler));
    return token;
}

void HotKeyRegistry::removeHandler(Token token)
{
    std::erase_if(m_handlers, [token](const auto& entry) { return entry.first == token; });
}

HotKeyRegistry::Token HotKeyRegistry::watchKeys(Watcher watcher)
{
    const Token token = m_nextToken++;
    m_watchers.emplace(token, std::move(watcher));
    if (m_watchers.size() == 1)
        setWatching(true);
    return token;
}

void HotKeyRegistry::unwatchKeys(Token token)
{
    if (m_watchers.erase(token) && m_watchers.empty())
        setWatching(false);
}

HotKeyRegistry::Token HotKeyRegistry::watchPointer(PointerWatcher watcher)
{
    const Token token = m_nextToken++;
    m_pointerWatchers.emplace(token, std::move(watcher));
    if (m_pointerWatchers.size() == 1)
        setWatchingPointer(true);
    return token;
}

void HotKeyRegistry::unwatchPointer(Token token)
{
    if (m_pointerWatchers.erase(token) && m_pointerWatchers.empty()) {
        setWatchingPointer(false);
        // Without a watch no release would arrive to clear a held button.
        m_buttonsDown.clear();
    }
}

bool HotKeyRegistry::dispatchKeyPress(std::uint32_t keyCode, std::uint32_t modifiers, double timestamp)
{
    modifiers &= CarbonModifiers::counted;
    if (isSuspended() || !m_grabCounts.contains({ keyCode, modifiers }))
        return false;
    // The answer is true even if every handler declines the press.
    deliverPress(keyCode, modifiers, timestamp);
    return true;
}

bool HotKeyRegistry::isRegistered(std::uint32_t keyCode, std::uint32_t modifiers) const
{
    return m_grabCounts.contains({ keyCode, modifiers & CarbonModifiers::counted });
}

void HotKeyRegistry::suspend()
{
    if (m_suspendCount++ > 0)
        return;
    for (const auto& [key, count] : m_grabCounts)
        ungrabKey(key.first, key.second);
}

void HotKeyRegistry::resume()
{
    if (m_suspendCount == 0)
        return;
    if (m_suspendCount == 1)
        discardPendingInput(); // still suspended: nothing read here is delivered
    if (--m_suspendCount > 0)
        return;
    // A chord another client took meanwhile stays registered here; it answers again once that
    // client lets go and the registration is renewed.
    for (const auto& [key, count] : m_grabCounts)
        grabKey(key.first, key.second);
}

void HotKeyRegistry::deliverPress(std::uint32_t keyCode, std::uint32_t modifiers, double timestamp)
{
    if (isSuspended())
        return;
    modifiers &= CarbonModifiers::counted;
    // While one chord is being replaced by an equal one it has two registrations; each id hears
    // the press once.
    std::vector<HotKeyID> ids;
    for (const auto& [token, registration] : m_registrations) {
        if (registration.keyCode == keyCode && registration.modifiers == modifiers
            && std::find(ids.begin(), ids.end(), registration.id) == ids.end())
            ids.push_back(registration.id);
    }
    for (const HotKeyID& id : ids) {
        // Copied afresh for each id, so a handler installed while one id was delivered can hear
        // the next.
        const auto handlers = m_handlers; // a handler may change the list
        for (auto it = handlers.rbegin(); it != handlers.rend(); ++it) {
            const bool stillInstalled = std::any_of(m_handlers.begin(), m_handlers.end(),
                [token = it->first](const auto& entry) { return entry.first == token; });
            if (stillInstalled && it->second(HotKeyPress { id, timestamp }))
                break;
        }
    }
}

void HotKeyRegistry::deliverStroke(const KeyStroke& stroke)
{
    if (isSuspended())
        return;
    notifyEach(m_watchers, stroke);
}

void HotKeyRegistry::deliverPointerButton(const PointerButton& button)
{
    // Wheel steps are never held.
    if (button.button < 4 || button.button > 7) {
        if (button.isDown)
            m_buttonsDown.insert(button.button);
        else
            m_buttonsDown.erase(button.button);
    }
    // Checked only after the held buttons are updated, so a release during suspension still ends
    // the drag.
    if (isSuspended())
        return;
    notifyEach(m_pointerWatchers, button);
}

} // namespace tolvane
