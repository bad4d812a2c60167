#include "input/FocusedEditableProbe.h"
#include "platform/linux/LinuxFocusedElementProbe.h"
#include "support/Await.h"
#include "support/PrivateBus.h"
#include "support/TestPlatform.h"

#include <gtest/gtest.h>

using namespace tolvane;

// Without an accessibility bus nothing can be known, so the paste goes ahead.
class LinuxFocusedElementProbeTest : public test::PlatformTest { };

TEST_F(LinuxFocusedElementProbeTest, NoAccessibilityBusIsUnknown)
{
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("AT_SPI_BUS_ADDRESS");
    auto probe = std::make_shared<LinuxFocusedElementProbe>();
    EXPECT_EQ(probe->focusedElement().outcome, FocusedElementProbe::Outcome::unavailable);
    platform().focusProbe = probe;
    EXPECT_EQ(SystemFocusedEditableProbe().probe(), FocusedEditability::unknown);
}

TEST_F(LinuxFocusedElementProbeTest, AnUnreachableBusIsUnknownAndDoesNotStopTheProcess)
{
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    LinuxFocusedElementProbe probe;
    EXPECT_EQ(probe.focusedElement().outcome, FocusedElementProbe::Outcome::unavailable);
    EXPECT_EQ(probe.focusedElement().outcome, FocusedElementProbe::Outcome::unavailable);
}

// A bus with no accessibility registry on it: learnt on the first look, after which no look
// asks until the re-check is due, and the awaited probe answers unknown without asking.
TEST_F(LinuxFocusedElementProbeTest, ABusWithoutARegistryIsLearntOnceAndRecheckedLater)
{
    test::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    // The accessibility bus is named directly, so nothing is started on demand to serve it.
    qputenv("AT_SPI_BUS_ADDRESS", bus.address().toLocal8Bit());
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toLocal8Bit());

    auto probe = std::make_shared<LinuxFocusedElementProbe>(50, 60'000);
    EXPECT_FALSE(probe->knownUnavailable());
    EXPECT_EQ(probe->focusedElement().outcome, FocusedElementProbe::Outcome::unavailable);
    EXPECT_TRUE(probe->knownUnavailable());
    platform().focusProbe = probe;
    auto task = SystemFocusedEditableProbe().probeAsync();
    EXPECT_TRUE(task.isReady());
    EXPECT_EQ(test::awaitTask(std::move(task)), FocusedEditability::unknown);

    // A probe whose re-check is due asks again (and learns the same).
    LinuxFocusedElementProbe eager(50, 0);
    EXPECT_EQ(eager.focusedElement().outcome, FocusedElementProbe::Outcome::unavailable);
    EXPECT_FALSE(eager.knownUnavailable());

    // A warm-up after launch learns it before any paste asks.
    LinuxFocusedElementProbe warmed(50, 60'000);
    warmed.warmUp();
    EXPECT_TRUE(warmed.knownUnavailable());
}
