#include "platform/linux/LinuxPermissionProbes.h"

#include <gtest/gtest.h>

using namespace tolvane;

// Without an X11 display (a Wayland session, a console) the input and screen permissions are
// missing, so the session start asks the user to turn them on.
TEST(LinuxPermissionProbes, MissingWithoutADisplay)
{
    qunsetenv("DISPLAY");
    LinuxPermissionProbes probes;
    EXPECT_FALSE(probes.accessibility());
    EXPECT_FALSE(probes.inputMonitoring());
    EXPECT_FALSE(probes.screenRecording());
}
