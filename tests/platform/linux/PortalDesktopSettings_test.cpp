#include "platform/linux/PortalDesktopSettings.h"

#include "design/Appearance.h"
#include "design/DesignTokens.h"
#include "support/PrivateBus.h"
#include "support/Render.h"
#include "support/StandInPortal.h"
#include "support/WaitUntil.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QPainter>
#include <QSignalSpy>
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
    void SetUp() override
    {
        ASSERT_TRUE(bus.isRunning());
        portalBus = std::make_unique<QDBusConnection>(bus.connect(QStringLiteral("portal")));
        appBus = std::make_unique<QDBusConnection>(bus.connect(QStringLiteral("app")));
        ASSERT_TRUE(portalBus->isConnected() && appBus->isConnected());
    }
    void publish() { ASSERT_TRUE(portal.publish(*portalBus)); }

    // Waits until the settings have had every first answer.
    void settle(PortalDesktopSettings& settings, int reads)
    {
        ASSERT_TRUE(test::waitUntil([&] { return portal.reads() == reads; }, 5000));
        // The answers are on their way back; a round trip of our own comes after them.
        QDBusMessage ping = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
            QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
        appBus->call(ping);
        QCoreApplication::processEvents();
        QTest::qWait(50);
        (void)settings;
    }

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
        settle(settings, before + 3);
        EXPECT_EQ(settings.colorScheme(), c.expectedScheme);
        EXPECT_EQ(settings.reduceMotionEnabled(), c.expectedReduce);
    }
}

TEST_F(PortalTest, FollowsSettingChanged)
{
    publish();
    portal.setValue(kAppearance, QStringLiteral("color-scheme"), uint(2));
    PortalDesktopSettings settings(*appBus);
    settle(settings, 3);
    ASSERT_EQ(settings.colorScheme(), ColorScheme::light);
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
    QTest::qWait(200);
    EXPECT_EQ(changed.count(), 2);
    portal.change(kGnome, QStringLiteral("enable-animations"), true);
    portal.change(kAppearance, QStringLiteral("reduced-motion"), uint(0));
    ASSERT_TRUE(test::waitUntil([&] { return changed.count() == 3; }, 5000));
    EXPECT_FALSE(settings.reduceMotionEnabled());
}

TEST_F(PortalTest, NoPortalOrNoBusIsNoPreference)
{
    // Nobody holds the portal's name on this bus.
    PortalDesktopSettings withoutPortal(*appBus);
    QTest::qWait(300);
    EXPECT_FALSE(withoutPortal.colorScheme().has_value());
    EXPECT_FALSE(withoutPortal.reduceMotionEnabled());

    const QDBusConnection nowhere = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("nowhere"));
    ASSERT_FALSE(nowhere.isConnected());
    PortalDesktopSettings withoutBus(nowhere);
    QTest::qWait(50);
    EXPECT_FALSE(withoutBus.colorScheme().has_value());
    EXPECT_FALSE(withoutBus.reduceMotionEnabled());

    // Without an address libdbus would start a bus of its own; the app never asks it to.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("XDG_RUNTIME_DIR", QByteArray("/nonexistent"));
    PortalDesktopSettings unset;
    EXPECT_FALSE(unset.colorScheme().has_value());
}

TEST_F(PortalTest, UnwrapsEveryLevelOfVariant)
{
    const QVariant twice = QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(uint(1)))));
    EXPECT_EQ(PortalDesktopSettings::unwrap(twice), QVariant(uint(1)));
    EXPECT_EQ(PortalDesktopSettings::unwrap(QVariant(true)), QVariant(true));
}

TEST_F(PortalTest, TheDesktopTurnedDarkRepaintsTheAppDark)
{
    publish();
    portal.setValue(kAppearance, QStringLiteral("color-scheme"), uint(0));
    auto settings = std::make_shared<PortalDesktopSettings>(*appBus);
    settle(*settings, 3);
    Appearance& appearance = Appearance::shared();
    applyAppAppearance(AppAppearance::light);
    appearance.setDesktopSettings(settings);
    applyAppAppearance(AppAppearance::system);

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
    appearance.setDesktopSettings(nullptr);
}
