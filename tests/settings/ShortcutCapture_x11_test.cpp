#include "input/FnKeyMonitor.h"
#include "input/HotkeyCenter.h"
#include "input/ModifierFlags.h"
#include "platform/linux/X11HotKeyRegistry.h"
#include "settings/pages/ShortcutCapture.h"
#include "support/TestPlatform.h"
#include "support/XTestKeyboard.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

using Kind = HotkeyActivationMachine::Action::Kind;
constexpr std::uint32_t space = 49, rightCtrl = 63, leftCtrl = 59, leftAlt = 58, ctrl = 0x1000, opt = 0x800;

// The real registry holding Ctrl+Alt+Space and watching the solo key, the user played through
// XTest, and a window with a capture in it.
class ShortcutCaptureX11Test : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        platform().clock = std::make_shared<SystemClock>();
        registry = std::make_shared<X11HotKeyRegistry>(platform().clock);
        ASSERT_TRUE(registry->isConnected());
        ASSERT_TRUE(keyboard.isOpen());
        platform().hotKeys = registry;
        center = std::make_unique<HotkeyCenter>();
        center->onActivation = [this](const HotkeyCenter::Action& action) { actions.push_back(action.kind); };
        center->install({ space, ctrl | opt }, HotkeyBehavior::toggleOnly);
        soloWatch = std::make_unique<FnKeyMonitor>(registry);
        soloWatch->onUp = [this](double) { ++soloTaps; };
        soloWatch->start();

        window = std::make_unique<QWidget>();
        window->setGeometry(100, 100, 300, 200);
        capture = new ShortcutCapture(window.get());
        capture->onKey = [this](const KeyEvent& event) { reported.push_back(event); };
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        settle();
    }
    void TearDown() override
    {
        window.reset();
        soloWatch.reset();
        center.reset();
        PlatformTest::TearDown();
    }
    static void settle() { QTest::qWait(200); }
    void chord()
    {
        keyboard.press(leftCtrl);
        keyboard.press(leftAlt);
        keyboard.tap(space);
        keyboard.release(leftAlt);
        keyboard.release(leftCtrl);
        settle();
    }

    XTestKeyboard keyboard;
    std::shared_ptr<X11HotKeyRegistry> registry;
    std::unique_ptr<HotkeyCenter> center;
    std::unique_ptr<FnKeyMonitor> soloWatch;
    std::unique_ptr<QWidget> window;
    ShortcutCapture* capture = nullptr;
    std::vector<KeyEvent> reported;
    std::vector<Kind> actions;
    int soloTaps = 0;
};

} // namespace

TEST_F(ShortcutCaptureX11Test, TheCaptureRecordsTheSessionChordAndTheSoloKeyInsteadOfTriggeringThem)
{
    // Before: both reach the app's shortcuts.
    keyboard.tap(rightCtrl);
    chord();
    EXPECT_EQ(soloTaps, 1);
    EXPECT_EQ(actions, std::vector { Kind::startRecording });
    actions.clear();
    soloTaps = 0;

    capture->setActive(true);
    settle();
    chord();
    keyboard.tap(rightCtrl);
    settle();
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0].keyCode, space);
    EXPECT_EQ(reported[0].modifierFlags, EventFlags::control | EventFlags::option);
    EXPECT_EQ(reported[1].keyCode, rightCtrl);
    EXPECT_EQ(reported[1].modifierFlags, 0u);
    EXPECT_TRUE(actions.empty());
    EXPECT_EQ(soloTaps, 0);

    // Ended, the chord works again (the session started above now stops).
    capture->setActive(false);
    settle();
    chord();
    keyboard.tap(rightCtrl);
    settle();
    EXPECT_EQ(actions.size(), 1u);
    EXPECT_EQ(soloTaps, 1);
    EXPECT_EQ(reported.size(), 2u);
}

TEST_F(ShortcutCaptureX11Test, ACaptureInAHiddenWindowTakesNothing)
{
    capture->setActive(true);
    settle();
    window->hide();
    QWidget other;
    other.setGeometry(100, 100, 300, 200);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    settle();

    chord();
    keyboard.tap(rightCtrl);
    settle();
    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(actions, std::vector { Kind::startRecording });
    EXPECT_EQ(soloTaps, 1);
}
