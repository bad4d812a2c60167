/*
 * Drives the app with a real pointer and keyboard against a tray on an X server: the icon docks, a
 * click on it opens the panel, and the panel's commands and the global chord are tried while it is
 * open. Hot keys, pasteboard, key poster and tray appearance are the platform's X11 and Linux
 * classes; the event tap is a fake. Each test starts the tray first, then gets the app from
 * dockedApp, because the click positions come from the geometry of the docked icon. The last test
 * reads the screen's pixels to see the glyph's colour.
 */
#include "app/ScrivoltApp.h"

#include "app/AppSettings.h"
#include "app/TrayIconTint.h"
#include "input/HotkeyCenter.h"
#include "input/PasteFollowUp.h"
#include "menubar/TrayPanelPopup.h"
#include "platform/linux/LinuxKeyPoster.h"
#include "platform/linux/LinuxPasteboard.h"
#include "platform/linux/X11HotKeyRegistry.h"
#include "platform/linux/X11TrayAppearance.h"
#include "support/FakeEventTap.h"
#include "support/TestPlatform.h"
#include "support/WaitUntil.h"
#include "support/XClients.h"
#include "support/XTestKeyboard.h"
#include "support/XTrayer.h"
#include "support/XUser.h"

#include <QApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

// Q_INIT_RESOURCE cannot be used inside a namespace, so this function stands outside the anonymous
// one.
static void initResources() { Q_INIT_RESOURCE(resources); }

namespace {

constexpr std::uint32_t space = 49, ctrl = 0x1000, opt = 0x800;

// The window Qt draws the icon in.
quint32 trayIconWindow()
{
    // Qt's widget for the icon is private and is recognised by its class name. Without one the
    // result is 0, which is no X window.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (QByteArray(widget->metaObject()->className()) == "QSystemTrayIconSys")
            return quint32(widget->winId());
    return 0;
}

class TrayPanelTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        initResources();
        // Kept under its concrete type as well, so a test can ask whether a chord was really
        // grabbed.
        registry = std::make_shared<X11HotKeyRegistry>(platform().clock);
        platform().hotKeys = registry;
        platform().eventTap = std::make_shared<FakeEventTap>();
        platform().pasteboard = std::make_shared<LinuxPasteboard>();
        platform().keyPoster = std::make_shared<LinuxKeyPoster>();
        platform().trayAppearance = std::make_shared<X11TrayAppearance>();
    }

    // The app with its icon docked in the tray and placed.
    std::unique_ptr<ScrivoltApp> dockedApp()
    {
        // These are EXPECT and not ASSERT because a function that returns a value cannot use
        // ASSERT. A timeout is noted as a failure and the app is still returned.
        EXPECT_TRUE(waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
        auto app = std::make_unique<ScrivoltApp>();
        app->statusItem().show();
        // Docked: inside the tray's panel, far from the screen's left edge.
        EXPECT_TRUE(waitUntil([&] {
            const QRect icon = app->statusItem().geometry();
            return !icon.isEmpty() && icon.left() >= 100 && isWindowViewable(trayIconWindow());
        }));
        return app;
    }

    static bool panelShown(ScrivoltApp& app) { return app.trayPanel().isVisible(); }

    // A click as a hand makes it: the button held a moment, the app serving events meanwhile.
    void click(QPoint at)
    {
        // The pointer is moved and events are served before the press, so the app has had the
        // chance to see the pointer arrive before the button goes down.
        user.moveTo(at);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 30);
        user.press();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 60);
        user.release();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 30);
    }

    std::shared_ptr<X11HotKeyRegistry> registry;
    XUser user;
};

QRect screenRect()
{
    return QGuiApplication::primaryScreen()->geometry();
}

} // namespace

TEST_F(TrayPanelTest, AClickOnTheIconOpensThePanelAtItAndASecondOrAnOutsideClickClosesIt)
{
    // Both edges are tried because the panel has to open away from the edge the tray sits on.
    for (XTrayer::Edge edge : { XTrayer::Edge::top, XTrayer::Edge::bottom }) {
        const bool top = edge == XTrayer::Edge::top;
        SCOPED_TRACE(top ? "tray at the top" : "tray at the bottom");
        XTrayer tray(edge);
        ASSERT_TRUE(tray.start());
        auto app = dockedApp();
        const QRect icon = app->statusItem().geometry();
        ASSERT_FALSE(icon.isEmpty());

        click(icon.center());
        ASSERT_TRUE(waitUntil([&] { return panelShown(*app); }));
        // QRect's bottom is the last row inside the rectangle, hence the one pixel in the check
        // below. An icon in rows 0 to 23 puts the panel's top at 24; an icon starting at row 776
        // puts the panel's bottom at 775.
        const QRect panel = app->trayPanel().geometry();
        EXPECT_EQ(panel.width(), 263);
        EXPECT_EQ(panel.left(), icon.left());
        // Below the icon at the top, above it at the bottom.
        EXPECT_EQ(top ? panel.top() : panel.bottom(), top ? icon.bottom() + 1 : icon.top() - 1);
        EXPECT_TRUE(screenRect().contains(panel));
        EXPECT_TRUE(isWindowViewable(quint32(app->trayPanel().winId())));

        // A click on the icon while it is open only closes it.
        click(icon.center());
        ASSERT_TRUE(waitUntil([&] { return !panelShown(*app); }));
        // The same click could close the panel on the press and open it again on the release. The
        // pause gives such a reopening time to show.
        QTest::qWait(400);
        EXPECT_FALSE(panelShown(*app));

        // Opened again, a click elsewhere closes it.
        click(icon.center());
        ASSERT_TRUE(waitUntil([&] { return panelShown(*app); }));
        click(QPoint(640, 400));
        EXPECT_TRUE(waitUntil([&] { return !panelShown(*app); }));

        // And Escape.
        click(icon.center());
        ASSERT_TRUE(waitUntil([&] { return panelShown(*app); }));
        user.tap("Escape");
        EXPECT_TRUE(waitUntil([&] { return !panelShown(*app); }));
        // The app goes before the tray it is docked in, and both go before the next round starts a
        // tray at the other edge.
        app.reset();
        tray.stop();
    }
}

TEST_F(TrayPanelTest, PasteImageAndTextLandsTheRememberedTranscriptInTheFieldThatHadFocus)
{
    XTrayer tray;
    ASSERT_TRUE(tray.start());
    auto app = dockedApp();

    QProcess field;
    // The text field is a separate program, so the paste has to cross from one X client to
    // another. It prints "ready" once it can be used and then reports its contents in lines
    // beginning with "text: ".
    field.start(TOLVANE_TEST_WINDOW, { "lineedit" });
    ASSERT_TRUE(waitUntil([&] { return field.canReadLine() && field.readLine().trimmed() == "ready"; }, 15000))
        << field.readAllStandardError().toStdString();

    // The test puts nothing on the clipboard itself. The words are handed to the follow-up, so
    // their arrival in the field shows that the command fetched them from there.
    PasteFollowUp::shared().remember(std::nullopt, std::nullopt, "words of the last session",
        platform().pasteboard->changeCount());
    click(app->statusItem().geometry().center());
    ASSERT_TRUE(waitUntil([&] { return panelShown(*app); }));

    // The row as the panel runs it, while the popup still holds the keyboard.
    app->trayPanel().panel()->run(
        MenuBarPanelItem::row("Paste Image and Text (⌃⌥V)", MenuCommand::pasteLastSession));
    // Checked without waiting: the popup must have closed by the time run returns, or the
    // keystroke would go to the popup and not to the field.
    EXPECT_FALSE(panelShown(*app));
    QByteArray seen;
    EXPECT_TRUE(waitUntil([&] {
        // Takes all waiting lines and keeps the last, since the field may report an earlier state
        // before the full text.
        while (field.canReadLine())
            seen = field.readLine().trimmed();
        return seen == "text: words of the last session";
    }, 10000)) << seen.toStdString();
    // The helper is ended here and waited for, so that the QProcess is not destroyed with its
    // program still running.
    field.kill();
    field.waitForFinished();
}

TEST_F(TrayPanelTest, TheStartStopChordWorksWhileThePanelIsOpen)
{
    XTrayer tray;
    ASSERT_TRUE(tray.start());
    auto app = dockedApp();
    int toggles = 0;
    HotkeyCenter hotkeys(registry);
    // Both callbacks feed one counter, so the test does not depend on which of them a press
    // reaches. One press may count more than once, hence the check for more than zero.
    hotkeys.onActivation = [&](const HotkeyCenter::Action&) { ++toggles; };
    hotkeys.handler = [&] { ++toggles; };
    hotkeys.install({ space, ctrl | opt }, HotkeyBehavior::toggleOnly);
    ASSERT_TRUE(registry->isRegistered(space, ctrl | opt));

    click(app->statusItem().geometry().center());
    ASSERT_TRUE(waitUntil([&] { return panelShown(*app); }));
    // The modifiers are held around the tap and let go in reverse order, so the server sees Space
    // pressed with both down.
    user.keyDown("Control_L");
    user.keyDown("Alt_L");
    user.tap("space");
    user.keyUp("Alt_L");
    user.keyUp("Control_L");
    EXPECT_TRUE(waitUntil([&] { return toggles > 0; }, 3000));
    hotkeys.uninstall();
}

TEST_F(TrayPanelTest, TheGlyphStandsOutFromTheTraysPanelOrTakesTheColourTheTrayNames)
{
    // The fills carry no alpha byte. QColor built from a QRgb ignores it and is opaque, so
    // 0x202020 is a solid dark grey here.
    for (QRgb fill : { QRgb(0x202020), QRgb(0xF0F0F0) }) {
        SCOPED_TRACE(QColor(fill).name().toStdString());
        XTrayer tray(XTrayer::Edge::top, fill);
        ASSERT_TRUE(tray.start());
        auto app = dockedApp();
        app->updateTrayIcon();
        EXPECT_GE(TrayIconTint::contrastRatio(app->trayIconColor(), QColor(fill)), 3.0)
            << app->trayIconColor().name().toStdString();
        // What reaches the screen: the icon's middle is the glyph.
        const QRect icon = app->statusItem().geometry();
        // The icon may be drawn some time after its colour has been chosen, so the screen is
        // grabbed again until one pixel stands out from the fill.
        EXPECT_TRUE(waitUntil([&] {
            const QImage pixels = grabRootPixels(icon);
            for (int y = 0; y < pixels.height(); ++y)
                for (int x = 0; x < pixels.width(); ++x)
                    if (TrayIconTint::contrastRatio(pixels.pixelColor(x, y), QColor(fill)) >= 3.0)
                        return true;
            return false;
        }, 3000));

        // A tray that names its icons' colour.
        QProcess::execute("xprop", { "-id", QString::number(tray.trayWindow()), "-f", "_NET_SYSTEM_TRAY_COLORS", "32c",
                                       "-set", "_NET_SYSTEM_TRAY_COLORS",
                                       "0,51400,0,65535,0,0,65535,65535,0,0,65535,0" });
        // The property holds 16-bit channels in groups of three, the normal icon colour first. Its
        // green of 51400 becomes 51400 / 257 = 200 in 8 bits, so 0, 51400, 0 is QColor(0, 200, 0).
        EXPECT_TRUE(waitUntil([&] { return app->trayIconColor() == QColor(0, 200, 0); }, 3000))
            << app->trayIconColor().name().toStdString();
        // The app is dropped before its tray, and the next round begins with a tray of the other
        // fill.
        app.reset();
        tray.stop();
    }
}
