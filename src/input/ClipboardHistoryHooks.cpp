/*
 * Keeps one process-wide hooks object in a function-local static; installed() returns a non-owning
 * pointer, null until install() has stored one.
 */
#include "input/ClipboardHistoryHooks.h"

namespace tolvane {

namespace {
std::shared_ptr<ClipboardHistoryHooks>& current()
{
    static std::shared_ptr<ClipboardHistoryHooks> hooks;
    return hooks;
}
} // namespace

ClipboardHistoryHooks* ClipboardHistoryHooks::installed() { return current().get(); }
void ClipboardHistoryHooks::install(std::shared_ptr<ClipboardHistoryHooks> hooks) { current() = std::move(hooks); }

} // namespace tolvane
