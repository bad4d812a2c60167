/*
 * On an X11 display the three permission probes report granted, with nobody being asked first.
 */
#include "platform/linux/LinuxPermissionProbes.h"

#include <gtest/gtest.h>

using namespace tolvane;

TEST(LinuxPermissionProbes, GrantedOnAnX11Display)
{
    LinuxPermissionProbes probes;
    EXPECT_TRUE(probes.accessibility());
    EXPECT_TRUE(probes.inputMonitoring());
    EXPECT_TRUE(probes.screenRecording());
}
