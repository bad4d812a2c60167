/*
 * Drives PasteFollowUp end to end on a running X11 desktop: synthetic key events enter through
 * XTest on a second connection, and the pasted text is read back from a focused QLineEdit. SetUp
 * puts the X11 services into the platform and waits for focus, because a paste sent earlier would
 * have no field to land in. Each test then presses keys, lets the Qt event loop run through
 * spinUntil or spinFor, and compares the field's text.
 */
#include "input/ModifierFlags.h"
#include "input/PasteFollowUp.h"
#include "platform/linux/LinuxKeyPoster.h"
#include "platform/linux/LinuxPasteboard.h"
#include "platform/linux/X11HotKeyRegistry.h"
#include "support/QtPrinters.h"
#include "support/TestPlatform.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

using namespace tolvane;

namespace {

// The user at the keyboard, on a connection of their own.
class User {
public:
    User() : m_display(XOpenDisplay(nullptr)) { }
    ~User() { XCloseDisplay(m_display); }
    void key(KeySym sym, bool down)
    {
        XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, sym), down ? True : False, CurrentTime);
        // Xlib buffers requests, and this connection never waits for a reply or an event, so
        // without the flush the key could stay in the buffer.
        XFlush(m_display);
    }

private:
    Display* m_display;
};

// The real clipboard, keys and hot keys of an X11 desktop, with a focused text field.
class PasteOnX11Test : public test::PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        platform().pasteboard = board = std::make_shared<LinuxPasteboard>();
        platform().keyPoster = keys = std::make_shared<LinuxKeyPoster>();
        platform().hotKeys = std::make_shared<X11HotKeyRegistry>(std::make_shared<SystemClock>());
        platform().clock = std::make_shared<SystemClock>();
        field.show();
        field.activateWindow();
        field.setFocus();
        ASSERT_TRUE(spinUntil([&] { return field.hasFocus() && QApplication::focusWindow() != nullptr; }));
    }

    // Runs the event loop in slices of up to 20 ms until the condition holds or the time is up.
    // The condition is evaluated once more for the result, so it must be repeatable.
    static bool spinUntil(const std::function<bool()>& condition, int ms = 15000)
    {
        QDeadlineTimer deadline(ms);
        while (!condition() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return condition();
    }
    static void spinFor(int ms)
    {
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    std::shared_ptr<LinuxPasteboard> board;
    std::shared_ptr<LinuxKeyPoster> keys;
    QLineEdit field;
};

} // namespace

// A still-held Alt would make the paste Control+Alt+V; the paste carries only its own modifier.
TEST_F(PasteOnX11Test, APasteWhileAltIsHeldIsStillAPaste)
{
    User user;
    user.key(XK_Alt_L, true);
    // The press travels through the X server, so delivery waits until the key poster itself sees
    // Alt held.
    ASSERT_TRUE(spinUntil([&] { return keys->currentModifierFlags() == EventFlags::option; }));

    PasteFollowUp followUp(board);
    followUp.deliver(std::nullopt, std::nullopt, "typed with Alt down");
    EXPECT_TRUE(spinUntil([&] { return field.text() == "typed with Alt down"; })) << field.text().toStdString();
}

TEST_F(PasteOnX11Test, ControlAltVPastesTheRememberedResultOnceTheKeysAreUp)
{
    PasteFollowUp followUp(board);
    followUp.remember(std::nullopt, std::nullopt, "remembered words", board->changeCount());
    followUp.installHotKey();
    ASSERT_TRUE(followUp.hasHotKey());

    // The user presses Control-Alt-V and lets go 0.2 s later.
    User user;
    user.key(XK_Control_L, true);
    user.key(XK_Alt_L, true);
    user.key(XK_v, true);
    user.key(XK_v, false);
    // Spinning instead of sleeping lets the hot key arrive and a premature paste reach the field,
    // so the empty text checked next proves something.
    spinFor(200);
    EXPECT_EQ(field.text(), ""); // held: nothing pasted yet
    user.key(XK_Alt_L, false);
    user.key(XK_Control_L, false);

    EXPECT_TRUE(spinUntil([&] { return field.text() == "remembered words"; })) << field.text().toStdString();
    followUp.teardown();
}
