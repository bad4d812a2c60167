/*
 * Runs the app against an X tray with the keyboard, pasteboard and permission services replaced by
 * doubles. A change of the session's phase or last error has to travel to the status item's tool
 * tip and on to the accessible name of the widget Qt docks in the tray. The second test separates
 * Qt's idea of a visible item from the app's own answer, which depends on a tray having taken the
 * icon.
 */
#include "app/ScrivoltApp.h"

#include "session/SessionController.h"
#include "support/Await.h"
#include "support/FakeEventTap.h"
#include "support/FakeHotKeyRegistry.h"
#include "support/FakePasteboard.h"
#include "support/FakePermissionProbes.h"
#include "support/TestPlatform.h"
#include "support/XTrayManager.h"
#include "support/XTrayer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <gtest/gtest.h>

using namespace tolvane;

namespace {

class StatusItemTest : public test::PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        platform().hotKeys = std::make_shared<test::FakeHotKeyRegistry>();
        platform().eventTap = std::make_shared<test::FakeEventTap>();
        platform().pasteboard = std::make_shared<test::FakePasteboard>();
        // The test keeps its own pointer to the probes, so it can withdraw the microphone after
        // the app has been built.
        platform().permissions = permissions;
    }

    std::shared_ptr<test::FakePermissionProbes> permissions = std::make_shared<test::FakePermissionProbes>();

    static QWidget* trayWidget()
    {
        // The widget behind the icon is private to Qt and has no public accessor, so it is found
        // by its class name among the visible top-level widgets.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible() && QByteArray(widget->metaObject()->className()) == "QSystemTrayIconSys")
                return widget;
        return nullptr;
    }

    static bool waitFor(const std::function<bool()>& done)
    {
        QElapsedTimer timer;
        timer.start();
        // Gives up after five seconds. The condition is asked once more after the loop, so its
        // last state decides and not the clock.
        while (!done() && timer.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    }
};

TEST_F(StatusItemTest, TheTrayIconIsNamedAfterTheSessionPhase)
{
    test::XTrayManager tray;
    ASSERT_TRUE(tray.isOpen());
    ASSERT_TRUE(waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));

    // The app is made once a tray is known to be available, and the icon's widget must exist
    // before the checks below dereference it.
    ScrivoltApp app;
    app.statusItem().show();
    ASSERT_TRUE(waitFor([] { return trayWidget() != nullptr; }));
    // Trays draw the icon as it comes: it carries its own colour, no mask.
    EXPECT_FALSE(app.statusItem().icon().isMask());
    EXPECT_EQ(app.statusItem().toolTip(), "tolvane");
    // The status item is no window of the app's own.
    EXPECT_FALSE(ScrivoltApp::hasVisibleWindows());

    app.session().setPhase(SessionPhase::recording());
    EXPECT_EQ(app.statusItem().toolTip(), "tolvane, recording");
    EXPECT_EQ(trayWidget()->accessibleName(), "tolvane, recording");
    app.session().setPhase(SessionPhase::transcribing());
    EXPECT_EQ(trayWidget()->accessibleName(), "tolvane, transcribing");

    // A refused start changes the last error only: the title follows it.
    app.session().setPhase(SessionPhase::idle());
    // Access is denied and the user would refuse the prompt as well, so the start cannot get the
    // microphone either way.
    permissions->microphoneAccess = MicrophoneAccess::denied;
    permissions->userAllowsMicrophone = false;
    test::awaitTask(app.session().start());
    const QString refused = "tolvane, Turn on Microphone, then reopen the app.";
    EXPECT_EQ(app.statusItem().toolTip(), refused);
    EXPECT_EQ(trayWidget()->accessibleName(), refused);
}

TEST_F(StatusItemTest, TheIconCountsAsShownOnlyOnceATrayHasDockedIt)
{
    ScrivoltApp app;
    app.statusItem().show();
    // A bare X server has no tray, though Qt calls the item visible there.
    EXPECT_TRUE(app.statusItem().isVisible());
    // The answer has three states: no value while no tray has docked the icon, true once docked,
    // false after it is hidden.
    EXPECT_EQ(app.statusItemShown(), std::nullopt);

    test::XTrayer tray;
    ASSERT_TRUE(tray.start());
    EXPECT_TRUE(waitFor([&] { return app.statusItemShown() == std::optional<bool>(true); }));
    app.statusItem().hide();
    EXPECT_EQ(app.statusItemShown(), std::optional<bool>(false));
}

} // namespace
