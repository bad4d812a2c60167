#include "platform/linux/PortalDesktopSettings.h"

#include "design/Appearance.h"
#include "design/DesignTokens.h"
#include "support/PrivateBus.h"
#include "support/Render.h"
#include "support/StandInPortal.h"
#include "support/WaitUntil.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QFile>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

using namespace tolvane;
using tolvane::test::PrivateBus;
using tolvane::test::StandInPortal;

namespace {

const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kGnome = QStringLiteral("org.gnome.desktop.interface");

// A private bus with the stand-in portal on one connection and the app's on another.
class PortalTest : public ::testing::Test {
protected:
    // Opens both connections but leaves the portal unpublished, so a test that skips publish()
    // sees a bus where nobody owns the portal's name.
    void SetUp() override
    {
        ASSERT_TRUE(bus.isRunning());
        portalBus = std::make_unique<QDBusConnection>(bus.connect(QStringLiteral("portal")));
        appBus = std::make_unique<QDBusConnection>(bus.connect(QStringLiteral("app")));
        ASSERT_TRUE(portalBus->isConnected() && appBus->isConnected());
    }
    void publish() { ASSERT_TRUE(portal.publish(*portalBus)); }

    // Waits until the answers to every read sent so far have been handled: the bus keeps the
    // order of one connection's messages, so a later round trip to the portal comes back after them.
    void settle()
    {
        QDBusMessage probe = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
            QStringLiteral("/org/freedesktop/portal/desktop"), QStringLiteral("org.freedesktop.portal.Settings"),
            QStringLiteral("Read"));
        probe << QStringLiteral("test") << QStringLiteral("probe");
        const QDBusPendingCall call = appBus->asyncCall(probe);
        // An error reply finishes the call as well, so the wait also ends when no portal is on the
        // bus.
        ASSERT_TRUE(test::waitUntil([&] { return call.isFinished(); }, 5000));
        QCoreApplication::processEvents();
    }

    // Members go in reverse order, so the connection handles and the portal are destroyed before
    // the bus they use.
    PrivateBus bus;
    StandInPortal portal;
    std::unique_ptr<QDBusConnection> portalBus, appBus;
};

} // namespace

TEST_F(PortalTest, ReadsTheSchemeAndMotionAnswersUnwrappingNestedVariants)
{
    struct Case {
        const char* name;
        QVariant scheme; // invalid: the portal lacks the key
        QVariant reducedMotion;
        QVariant animations;
        std::optional<ColorScheme> expectedScheme;
        // True when reduced-motion is 1 or enable-animations is false; either is enough, and a
        // missing key counts for neither.
        bool expectedReduce;
    };
    const Case cases[] = {
        { "dark, motion on", QVariant(uint(1)), QVariant(uint(0)), QVariant(true), ColorScheme::dark, false },
        { "light, reduced motion", QVariant(uint(2)), QVariant(uint(1)), QVariant(true), ColorScheme::light, true },
        { "no preference, animations off", QVariant(uint(0)), QVariant(uint(0)), QVariant(false), std::nullopt, true },
        { "unknown value, keys missing", QVariant(uint(7)), QVariant(), QVariant(), std::nullopt, false },
    };
    publish();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = portal.reads();
        const std::pair<std::pair<QString, QString>, QVariant> values[] = {
            { { kAppearance, QStringLiteral("color-scheme") }, c.scheme },
            { { kAppearance, QStringLiteral("reduced-motion") }, c.reducedMotion },
            { { kGnome, QStringLiteral("enable-animations") }, c.animations },
        };
        // One portal serves all the cases, so a key that a case lacks has to be removed: otherwise
        // the last case would still find enable-animations false from the one before and report
        // reduced motion.
        for (const auto& [key, value] : values) {
            if (value.isValid())
                portal.setValue(key.first, key.second, value);
            else
                portal.remove(key.first, key.second);
        }
        PortalDesktopSettings settings(*appBus);
        // Nothing is known before the portal answers: launch does not wait.
        EXPECT_FALSE(settings.colorScheme().has_value());
        EXPECT_FALSE(settings.reduceMotionEnabled());
        settle();
        EXPECT_EQ(portal.reads(), before + 4); // three settings and the probe
        EXPECT_EQ(settings.colorScheme(), c.expectedScheme);
        EXPECT_EQ(settings.reduceMotionEnabled(), c.expectedReduce);
    }
}

TEST_F(PortalTest, FollowsSettingChanged)
{
    publish();
    portal.setValue(kAppearance, QStringLiteral("color-scheme"), uint(2));
    PortalDesktopSettings settings(*appBus);
    settle();
    ASSERT_EQ(settings.colorScheme(), ColorScheme::light);
    // Watched only from here, so the first answer, light, is not in the count.
    QSignalSpy changed(&settings, &DesktopSettings::changed);

    portal.change(kAppearance, QStringLiteral("color-scheme"), uint(1));
    ASSERT_TRUE(test::waitUntil([&] { return changed.count() == 1; }, 5000));
    EXPECT_EQ(settings.colorScheme(), ColorScheme::dark);

    portal.change(kGnome, QStringLiteral("enable-animations"), false);
    ASSERT_TRUE(test::waitUntil([&] { return changed.count() == 2; }, 5000));
    EXPECT_TRUE(settings.reduceMotionEnabled());

    // Settings the app does not read, and repeats, announce nothing.
    portal.change(kAppearance, QStringLiteral("accent-color"), uint(3));
    portal.change(kAppearance, QStringLiteral("color-scheme"), uint(1));
    portal.change(kAppearance, QStringLiteral("reduced-motion"), uint(1)); // still reduced
    settle(); // the signals come before the probe's answer
    EXPECT_EQ(changed.count(), 2);
    // Two changes, one announcement: with animations back on, reduced-motion is still 1 and the
    // result stays reduced; the 0 that follows turns it off. The count goes from 2 to 3, not 4.
    portal.change(kGnome, QStringLiteral("enable-animations"), true);
    portal.change(kAppearance, QStringLiteral("reduced-motion"), uint(0));
    ASSERT_TRUE(test::waitUntil([&] { return changed.count() == 3; }, 5000));
    EXPECT_FALSE(settings.reduceMotionEnabled());
}

TEST_F(PortalTest, OnlyThePortalsOwnSignalsCountAlsoAfterItRestarts)
{
    publish();
    PortalDesktopSettings settings(*appBus);
    settle();
    QSignalSpy changed(&settings, &DesktopSettings::changed);

    // Another client sends the same signal from the same path: ignored.
    StandInPortal impostor;
    // This connection only registers an object at the portal's path and does not ask for the
    // portal's name, so the sender is what tells its signals from the real ones.
    QDBusConnection other = bus.connect(QStringLiteral("impostor"));
    ASSERT_TRUE(other.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &impostor,
        QDBusConnection::ExportAllSignals | QDBusConnection::ExportAllSlots));
    impostor.change(kAppearance, QStringLiteral("color-scheme"), uint(1));
    // The portal's own change, sent after it, is heard: the impostor's came and went.
    portal.change(kAppearance, QStringLiteral("reduced-motion"), uint(1));
    ASSERT_TRUE(test::waitUntil([&] { return changed.count() == 1; }));
    settle();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(settings.reduceMotionEnabled());
    EXPECT_FALSE(settings.colorScheme().has_value());

    // The portal goes and another process takes its name: that one is heard.
    QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
    // Qt closes a named connection only when its last QDBusConnection handle is gone, so the
    // portal's name is not released until this reset.
    portalBus.reset();
    StandInPortal restarted;
    QDBusConnection again = bus.connect(QStringLiteral("portal-again"));
    ASSERT_TRUE(restarted.publish(again));
    // The change is sent anew on each try, so one that comes before the app follows the name's new
    // owner does not fail the test. The repeats cannot push the count past 2, because a value that
    // stays the same announces nothing.
    ASSERT_TRUE(test::waitUntil([&] {
        restarted.change(kAppearance, QStringLiteral("color-scheme"), uint(1));
        settle();
        return changed.count() == 2;
    }));
    EXPECT_EQ(settings.colorScheme(), ColorScheme::dark);
}

TEST_F(PortalTest, NoPortalOrNoBusIsNoPreference)
{
    // Nobody holds the portal's name on this bus.
    PortalDesktopSettings withoutPortal(*appBus);
    settle();
    EXPECT_FALSE(withoutPortal.colorScheme().has_value());
    EXPECT_FALSE(withoutPortal.reduceMotionEnabled());

    const QDBusConnection nowhere = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("nowhere"));
    ASSERT_FALSE(nowhere.isConnected());
    // settle() would go through appBus and tell nothing about this connection, so the defaults are
    // checked at once.
    PortalDesktopSettings withoutBus(nowhere);
    EXPECT_FALSE(withoutBus.colorScheme().has_value());
    EXPECT_FALSE(withoutBus.reduceMotionEnabled());

}

TEST(PortalSessionBus, OnlyABusThatIsThereIsUsed)
{
    QTemporaryDir runtime;
    // An address in the environment is enough on its own, as the last check shows, so it has to go
    // before the runtime folder can decide.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    EXPECT_FALSE(PortalDesktopSettings::sessionBusKnown());
    PortalDesktopSettings none; // asks for no bus, so none is started
    EXPECT_FALSE(none.colorScheme().has_value());
    qunsetenv("XDG_RUNTIME_DIR");
    EXPECT_FALSE(PortalDesktopSettings::sessionBusKnown());

    // An ordinary empty file stands for the socket: the check is content with a file of this name
    // and does not need a bus behind it.
    QFile socket(runtime.filePath(QStringLiteral("bus")));
    ASSERT_TRUE(socket.open(QIODevice::WriteOnly));
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    EXPECT_TRUE(PortalDesktopSettings::sessionBusKnown());
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    EXPECT_TRUE(PortalDesktopSettings::sessionBusKnown());
}

TEST_F(PortalTest, UnwrapsEveryLevelOfVariant)
{
    // uint(1) inside two QDBusVariant layers; removing just one would leave a QDBusVariant, which
    // does not equal QVariant(uint(1)).
    const QVariant twice = QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(uint(1)))));
    EXPECT_EQ(PortalDesktopSettings::unwrap(twice), QVariant(uint(1)));
    EXPECT_EQ(PortalDesktopSettings::unwrap(QVariant(true)), QVariant(true));
}

TEST_F(PortalTest, TheDesktopTurnedDarkRepaintsTheAppDark)
{
    publish();
    // 0 is no preference, so the scheme first comes from the launch palette and not from the
    // portal.
    portal.setValue(kAppearance, QStringLiteral("color-scheme"), uint(0));
    auto settings = std::make_shared<PortalDesktopSettings>(*appBus);
    settle();
    Appearance& appearance = Appearance::shared();
    applyAppAppearance(AppAppearance::light);
    appearance.setDesktopSettings(settings);
    applyAppAppearance(AppAppearance::system);

    // A colour reaches a widget in two ways: painted asks the design token at each paint, while
    // plain is filled from its palette. Both have to turn dark.
    struct Canvas : QWidget {
        void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Ink::canvas.current()); }
    } painted;
    QWidget plain;
    plain.setAutoFillBackground(true);
    painted.resize(10, 10);
    plain.resize(10, 10);
    ASSERT_EQ(appearance.scheme(), ColorScheme::light); // the offscreen launch palette is light
    EXPECT_EQ(test::pixelAt(test::renderWidget(painted, 1), { 2, 2 }), QColor(0xFF, 0xFF, 0xFF));

    portal.change(kAppearance, QStringLiteral("color-scheme"), uint(1));
    ASSERT_TRUE(test::waitUntil([&] { return appearance.scheme() == ColorScheme::dark; }, 5000));
    QCoreApplication::processEvents(); // widgets take the application's palette from a posted event
    EXPECT_EQ(test::pixelAt(test::renderWidget(painted, 2), { 2, 2 }), QColor(0x2C, 0x2C, 0x2E));
    EXPECT_EQ(test::pixelAt(test::renderWidget(plain, 1), { 2, 2 }), QColor(0x2C, 0x2C, 0x2E));
    // Appearance is shared by the whole process and outlives this test; letting go of the settings
    // here keeps it from holding an object whose bus ends with the fixture.
    appearance.setDesktopSettings(nullptr);
}
