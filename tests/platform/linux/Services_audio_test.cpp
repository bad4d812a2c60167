#include "platform/linux/PulseClient.h"

#include <gtest/gtest.h>

using namespace tolvane;

// The test main gives every audio test process a PulseAudio with a virtual microphone.
TEST(TestServices, EachAudioTestGetsAVirtualMicrophone)
{
    bool found = false;
    for (const auto& source : PulseClient().sources())
        found = found || source.name == QByteArray("virtmic");
    EXPECT_TRUE(found);
}
