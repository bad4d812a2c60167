/*
 * Ties the real registry, a hot-key centre and the XTest keyboard together for each test. The
 * centre's callback adds the kind of each activation to one list, which waitFor and settle hand
 * over and empty, so each call answers only what came since the last.
 */
#include "support/XHotkeyTest.h"

#include "platform/Clock.h"

#include <QTest>
#include <gtest/gtest.h>
#include <utility>

namespace tolvane::test {

void XHotkeyTest::SetUp()
{
    PlatformTest::SetUp();
    // The registry times key presses against real X events.
    platform().clock = std::make_shared<SystemClock>();
    // Takes the clock just set, so the swap has to come first.
    registry = std::make_shared<X11HotKeyRegistry>(platform().clock);
    ASSERT_TRUE(registry->isConnected());
    ASSERT_TRUE(keyboard.isOpen());
    platform().hotKeys = registry;
    center = std::make_unique<HotkeyCenter>();
    center->onActivation = [this](const HotkeyCenter::Action& action) { actions.push_back(action.kind); };
}

void XHotkeyTest::TearDown()
{
    // The centre goes while the platform and its registry are still installed; the base class then
    // removes the platform.
    center.reset();
    PlatformTest::TearDown();
}

void XHotkeyTest::tapChord(std::initializer_list<std::uint32_t> modifiers, std::uint32_t key)
{
    for (auto m : modifiers)
        keyboard.press(m);
    keyboard.tap(key);
    for (auto m : modifiers)
        keyboard.release(m);
}

std::vector<XHotkeyTest::Kind> XHotkeyTest::waitFor(size_t n)
{
    // A timeout is not reported here: the caller sees it as fewer than n actions.
    static_cast<void>(QTest::qWaitFor([&] { return actions.size() >= n; }, 3000));
    return std::exchange(actions, {});
}

std::vector<XHotkeyTest::Kind> XHotkeyTest::settle(int milliseconds)
{
    QTest::qWait(milliseconds);
    return std::exchange(actions, {});
}

} // namespace tolvane::test
