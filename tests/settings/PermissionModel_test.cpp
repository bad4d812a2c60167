/*
 * Checks when the permission model looks at the system and when it tells its listeners, using fake
 * probes a test can change at will. The model keeps the status it read at creation; a probe
 * changed later shows up, and the signal fires, after refresh is called.
 */
#include "settings/pages/PermissionModel.h"
#include "support/FakePermissionProbes.h"
#include "support/TestPlatform.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace tolvane;

namespace {

class PermissionModelTest : public test::PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        probes = std::make_shared<test::FakePermissionProbes>();
        // Must be in place before a test makes its model, which reads the probes in its
        // constructor.
        platform().permissions = probes;
    }
    std::shared_ptr<test::FakePermissionProbes> probes;
};

} // namespace

TEST_F(PermissionModelTest, ReadsOnceAtCreationAndAgainOnlyOnRefresh)
{
    probes->accessibilityGranted = false;
    probes->microphoneAccess = MicrophoneAccess::notDetermined;
    PermissionModel model;
    QSignalSpy changed(&model, &PermissionModel::statusChanged);
    // A microphone the user has not been asked about counts as not granted, the same as a denied
    // one below.
    EXPECT_EQ(model.status(), (Permissions::Status { false, false, true, true }));

    // A change in the system is not seen until the owner refreshes.
    probes->accessibilityGranted = true;
    probes->microphoneAccess = MicrophoneAccess::denied;
    probes->inputMonitoringGranted = false;
    EXPECT_FALSE(model.status().accessibility);
    EXPECT_EQ(changed.count(), 0);

    model.refresh();
    EXPECT_EQ(model.status(), (Permissions::Status { true, false, true, false }));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(probes->calls.isEmpty()); // nothing was asked of the user
}

TEST_F(PermissionModelTest, EveryRefreshIsAnnouncedEvenWithoutAChange)
{
    PermissionModel model;
    QSignalSpy changed(&model, &PermissionModel::statusChanged);
    model.refresh();
    model.refresh();
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(model.property("status").value<Permissions::Status>(), (Permissions::Status { true, true, true, true }));
}
