#include <QAudioDevice>
#include <QMediaDevices>
#include <gtest/gtest.h>

// The test main gives every audio test process a PulseAudio with a virtual microphone.
TEST(TestServices, EachAudioTestGetsAVirtualMicrophone)
{
    bool found = false;
    for (const auto& device : QMediaDevices::audioInputs())
        found = found || device.id() == QByteArray("virtmic");
    EXPECT_TRUE(found);
}
