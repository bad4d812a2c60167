#include "platform/linux/LinuxPermissionProbes.h"
#include "support/Await.h"

#include <gtest/gtest.h>

using namespace tolvane;

TEST(LinuxPermissionProbes, MicrophoneAllowedWhenAnInputExists)
{
    LinuxPermissionProbes probes;
    EXPECT_EQ(probes.microphone(), MicrophoneAccess::authorized);
    EXPECT_TRUE(test::awaitTask(probes.requestMicrophoneAccess()));
}
