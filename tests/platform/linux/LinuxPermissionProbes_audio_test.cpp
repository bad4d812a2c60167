#include "platform/linux/LinuxPermissionProbes.h"
#include "support/Await.h"
#include "support/Services.h"

#include <QTemporaryDir>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

// No desktop here asks the user for the microphone: whatever the audio server has (a microphone,
// none, or no answer at all), the permission reads as given. A missing microphone is the session
// start's to tell.
TEST(LinuxPermissionProbes, TheMicrophoneIsAllowedWhateverTheAudioServerHas)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    Services server;
    ASSERT_TRUE(server.startPulseAudio(runtime.path()));
    struct Case {
        const char* server;
        std::function<void()> make;
    };
    const Case cases[] {
        { "a microphone", [] { } },
        { "no microphone", [] { ASSERT_EQ(runCommand({ "pactl", "unload-module", "module-remap-source" }), 0); } },
        { "a server that does not answer", [&] { ASSERT_EQ(::kill(server.pulseAudioPid(), SIGSTOP), 0); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        c.make();
        LinuxPermissionProbes probes;
        EXPECT_EQ(probes.microphone(), MicrophoneAccess::authorized);
        EXPECT_TRUE(awaitTask(probes.requestMicrophoneAccess()));
    }
}
