#include "input/FocusedEditableProbe.h"
#include "platform/linux/LinuxFocusedElementProbe.h"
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
