#include "input/FnKeyMonitor.h"
#include "input/HotkeyChord.h"
#include "input/ModifierFlags.h"
#include "settings/pages/ShortcutCapture.h"
#include "support/XHotkeyTest.h"

#include <QKeyEvent>
#include <QScopeGuard>
#include <QTest>
#include <X11/keysym.h>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

constexpr std::uint32_t space = 49, rightCtrl = 63, leftCtrl = 59, leftAlt = 58, ctrl = 0x1000, opt = 0x800;

// The shared X11 set-up holding Ctrl+Alt+Space and watching the solo key, and a window with a
// capture in it.
class ShortcutCaptureX11Test : public XHotkeyTest {
protected:
    void SetUp() override
    {
        XHotkeyTest::SetUp();
        if (HasFatalFailure())
            return;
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
        letArrive();
    }
    void TearDown() override
    {
        window.reset();
        soloWatch.reset();
        XHotkeyTest::TearDown();
    }
    // Lets the events of the last input arrive; the actions stay for the test to read.
    static void letArrive() { QTest::qWait(200); }
    void chord()
    {
        keyboard.press(leftCtrl);
        keyboard.press(leftAlt);
        keyboard.tap(space);
        keyboard.release(leftAlt);
        keyboard.release(leftCtrl);
        letArrive();
    }

    std::unique_ptr<FnKeyMonitor> soloWatch;
    std::unique_ptr<QWidget> window;
    ShortcutCapture* capture = nullptr;
    std::vector<KeyEvent> reported;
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
    letArrive();
    chord();
    keyboard.tap(rightCtrl);
    letArrive();
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0].keyCode, space);
    EXPECT_EQ(reported[0].modifierFlags, EventFlags::control | EventFlags::option);
    EXPECT_EQ(reported[1].keyCode, rightCtrl);
    EXPECT_EQ(reported[1].modifierFlags, 0u);
    EXPECT_TRUE(actions.empty());
    EXPECT_EQ(soloTaps, 0);

    // Ended, the chord works again (the session started above now stops).
    capture->setActive(false);
    letArrive();
    chord();
    keyboard.tap(rightCtrl);
    letArrive();
    EXPECT_EQ(actions.size(), 1u);
    EXPECT_EQ(soloTaps, 1);
    EXPECT_EQ(reported.size(), 2u);
}

TEST_F(ShortcutCaptureX11Test, ACaptureInAHiddenWindowTakesNothing)
{
    capture->setActive(true);
    letArrive();
    window->hide();
    QWidget other;
    other.setGeometry(100, 100, 300, 200);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    letArrive();

    chord();
    keyboard.tap(rightCtrl);
    letArrive();
    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(actions, std::vector { Kind::startRecording });
    EXPECT_EQ(soloTaps, 1);
}

namespace {

// Counts the releases of the main row's 5 that reach this application's windows.
class MainRowFiveReleases : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyRelease) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_5 && !(key->modifiers() & Qt::KeypadModifier) && !key->isAutoRepeat())
                ++count;
        }
        return false;
    }
};

} // namespace

// A key of the number pad is recorded as the pad's key, with Num Lock on or off, and the chord
// stored from it fires from the pad, not from the main-row key that types the same digit.
TEST_F(ShortcutCaptureX11Test, APadKeyIsRecordedAsItselfAndItsChordFiresFromThePadOnly)
{
    constexpr std::uint32_t keypad5 = 87, mainRow5 = 23;
    // Ctrl+Alt and the pad's 5, the key as X names it.
    const auto padChord = [this] {
        keyboard.press(leftCtrl);
        keyboard.press(leftAlt);
        keyboard.pressKeysym(XK_KP_5);
        keyboard.releaseKeysym(XK_KP_5);
        keyboard.release(leftAlt);
        keyboard.release(leftCtrl);
    };
    // The registry reads the keys in the server's order: once it has seen the pad key go up,
    // whatever the keys before it fired has fired.
    int padReleases = 0;
    const auto token = registry->watchKeys([&](const HotKeyRegistry::KeyStroke& stroke) {
        padReleases += !stroke.isDown && stroke.event.keyCode == keypad5;
    });
    const auto unwatch = qScopeGuard([&] { registry->unwatchKeys(token); });
    // The app's own connection may lag the registry's: the main row's 5, which the window gets,
    // must have reached it before a capture listens again, or the capture records that stale key.
    MainRowFiveReleases mainRowReleases;
    qApp->installEventFilter(&mainRowReleases);
    for (const bool numLock : { true, false }) {
        SCOPED_TRACE(numLock ? "num lock on" : "num lock off");
        keyboard.setNumLock(numLock);
        center->install({ space, ctrl | opt }, HotkeyBehavior::toggleOnly);
        reported.clear();
        capture->setActive(true);
        padChord();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !reported.empty(); }, 3000));
        capture->setActive(false);
        const HotkeyChord recorded = HotkeyChord::fromEvent(reported[0]);
        EXPECT_EQ(recorded, (HotkeyChord { keypad5, ctrl | opt }));
        EXPECT_EQ(recorded.displayString(), QStringLiteral("\u2303\u2325Key 87"));

        center->install(recorded, HotkeyBehavior::toggleOnly);
        padChord();
        EXPECT_EQ(waitFor(1), std::vector { Kind::startRecording });
        // The main row's 5 fires nothing: the pad's next press is the stop.
        const int seen = padReleases;
        const int seenHere = mainRowReleases.count;
        tapChord({ leftCtrl, leftAlt }, mainRow5);
        padChord();
        ASSERT_TRUE(QTest::qWaitFor([&] { return padReleases > seen && mainRowReleases.count > seenHere; }, 3000));
        EXPECT_EQ(std::exchange(actions, {}), std::vector { Kind::stopRecording });
    }
}
