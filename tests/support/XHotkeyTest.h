#pragma once

#include "input/HotkeyCenter.h"
#include "platform/linux/X11HotKeyRegistry.h"
#include "support/TestPlatform.h"
#include "support/XTestKeyboard.h"

#include <initializer_list>
#include <memory>
#include <vector>

namespace tolvane::test {

// The real hot-key registry on the test's own Xvfb with a hot-key centre over it that records its
// actions, and the user played through XTest: what the X11 tests of global shortcuts share. The
// test installs the chords it needs.
class XHotkeyTest : public PlatformTest {
protected:
    using Kind = HotkeyActivationMachine::Action::Kind;

    void SetUp() override;
    void TearDown() override;

    // The modifiers pressed in order, the key tapped, the modifiers released in order.
    void tapChord(std::initializer_list<std::uint32_t> modifiers, std::uint32_t key);
    // Waits until n actions have arrived (3 s at most), then answers them and forgets them.
    std::vector<Kind> waitFor(size_t n);
    // Lets the events of the last input arrive, then answers the actions and forgets them.
    std::vector<Kind> settle(int milliseconds = 150);

    XTestKeyboard keyboard;
    std::shared_ptr<X11HotKeyRegistry> registry;
    std::unique_ptr<HotkeyCenter> center;
    std::vector<Kind> actions;
};

} // namespace tolvane::test
