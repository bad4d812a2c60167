/*
 * Tests how permission states are read, summed up and requested, which settings pane opens, and
 * when the app relaunches. Fake probes and a fake workspace are installed in the test platform,
 * where the static Permissions functions find them. Tests set the fakes' answers, call a function,
 * then check its result or what the fakes recorded.
 */
#include "app/Permissions.h"
#include "support/Await.h"
#include "support/FakePermissionProbes.h"
#include "support/FakeWorkspace.h"
#include "support/QtPrinters.h"
#include "support/TestPlatform.h"

#include <gtest/gtest.h>

using namespace tolvane;

namespace {

class PermissionsTest : public test::PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        probes = std::make_shared<test::FakePermissionProbes>();
        workspace = std::make_shared<test::FakeWorkspace>();
        // The fixture keeps its own pointers to the installed fakes, so a test can change an
        // answer between two calls.
        platform().permissions = probes;
        platform().workspace = workspace;
    }
    std::shared_ptr<test::FakePermissionProbes> probes;
    std::shared_ptr<test::FakeWorkspace> workspace;
};

Permissions::Status status(bool accessibility, bool microphone, bool screen, bool inputMonitoring = true)
{
    // Four bools passed by position: a new field order in Status would still compile and mix them
    // up.
    return { accessibility, microphone, screen, inputMonitoring };
}

} // namespace

TEST_F(PermissionsTest, MissingSummaryListsTheThreeSessionPermissionsInOrder)
{
    EXPECT_EQ(Permissions::missingSummary(status(false, true, false)), std::optional<QString>("Accessibility, Screen Recording"));
    EXPECT_EQ(Permissions::missingSummary(status(false, false, false)), std::optional<QString>("Accessibility, Microphone, Screen Recording"));
    EXPECT_EQ(Permissions::missingSummary(status(true, false, true)), std::optional<QString>("Microphone"));
    // Input Monitoring isn't one of the session permissions, so lacking it alone gives no summary.
    EXPECT_FALSE(Permissions::missingSummary(status(true, true, true, false)).has_value());
}

TEST_F(PermissionsTest, CurrentStatusReadsEachProbe)
{
    probes->accessibilityGranted = false;
    // An undecided microphone reads as not granted.
    probes->microphoneAccess = MicrophoneAccess::notDetermined;
    probes->inputMonitoringGranted = false;
    EXPECT_EQ(Permissions::currentStatus(), status(false, false, true, false));
    probes->microphoneAccess = MicrophoneAccess::authorized;
    EXPECT_EQ(Permissions::currentStatus(), status(false, true, true, false));
}

TEST_F(PermissionsTest, RequestMicrophoneAsksOnlyWhenUndecided)
{
    probes->microphoneAccess = MicrophoneAccess::denied;
    EXPECT_FALSE(test::awaitTask(Permissions::requestMicrophone()));
    probes->microphoneAccess = MicrophoneAccess::authorized;
    EXPECT_TRUE(test::awaitTask(Permissions::requestMicrophone()));
    // Checked after both decided answers: neither denied nor authorized may lead to a request.
    EXPECT_TRUE(probes->calls.isEmpty());

    probes->microphoneAccess = MicrophoneAccess::notDetermined;
    probes->userAllowsMicrophone = false;
    EXPECT_FALSE(test::awaitTask(Permissions::requestMicrophone()));
    EXPECT_EQ(probes->calls, QStringList { "requestMicrophone" });
}

TEST_F(PermissionsTest, OpenFirstMissingPane)
{
    // The status is what the caller read earlier; the two "now" values are what the probes answer
    // during the call, and the rows let them differ.
    struct Case {
        Permissions::Status status;
        bool accessibilityNow, screenNow;
        QStringList expected;
    };
    const Case cases[] = {
        // Screen recording is registered first, then the Accessibility pane opens, not the screen one.
        { status(false, true, false), false, false, { "requestScreenCapture", "promptAccessibility", "open:accessibility" } },
        // Trusted meanwhile: no prompt, the pane still opens.
        { status(false, true, true), true, true, { "open:accessibility" } },
        { status(true, false, false), true, false, { "requestScreenCapture", "open:microphone" } },
        // Granted meanwhile: no request, but the pane of the status read earlier opens.
        { status(true, true, false), true, true, { "open:screenCapture" } },
        { status(true, true, true, false), true, true, {} },
    };
    for (const auto& c : cases) {
        // The fake adds to one list across rows, so each row has to start empty.
        probes->calls.clear();
        probes->accessibilityGranted = c.accessibilityNow;
        probes->screenGranted = c.screenNow;
        Permissions::openFirstMissingPane(c.status);
        // Comparing the full list also shows that no second pane opened. The last row lacks only
        // Input Monitoring and expects no call at all.
        EXPECT_EQ(probes->calls, c.expected) << c.expected.join(' ').toStdString();
    }
}

TEST_F(PermissionsTest, RelaunchStartsANewInstanceExceptInATestRun)
{
    qputenv("XCTestConfigurationFilePath", "");
    Permissions::relaunch();
    EXPECT_EQ(workspace->relaunches, 0);

    // The variable marked the test run; with it gone the same call has to reach the workspace.
    qunsetenv("XCTestConfigurationFilePath");
    // The attempt counts even though it fails, taking the number from 0 to 1.
    workspace->relaunchSucceeds = false;
    Permissions::relaunch();
    EXPECT_EQ(workspace->relaunches, 1);
}
