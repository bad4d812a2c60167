/*
 * Checks that the controller passes on an updater's state and requests, and that it takes no
 * updater at all for a development bundle id, a missing updater or a test run. The fake keeps the
 * callback it is given, so a test can play the updater announcing a change.
 */
#include "app/UpdateController.h"
#include "platform/Updater.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace tolvane;

namespace {

class FakeUpdater final : public Updater {
public:
    bool canCheck = true;
    int checks = 0;
    std::function<void(bool)> changed;

    bool canCheckForUpdates() const override { return canCheck; }
    bool automaticallyChecksForUpdates() const override { return true; }
    void checkForUpdates() override { ++checks; }
    void setCanCheckChanged(std::function<void(bool)> callback) override { changed = std::move(callback); }
};

} // namespace

TEST(UpdateController, FollowsTheUpdatersCheckAvailability)
{
    auto updater = std::make_shared<FakeUpdater>();
    UpdateController controller("com.halvorn.Scrivolt", updater);
    EXPECT_TRUE(controller.canCheckForUpdates()); // the current value arrives at once
    ASSERT_EQ(controller.controller(), updater.get());

    QSignalSpy spy(&controller, &UpdateController::canCheckForUpdatesChanged);
    // Calls the stored callback directly while canCheck stays true, so the value that counts is
    // the one announced and not one asked for again.
    updater->changed(false);
    EXPECT_FALSE(controller.canCheckForUpdates());
    EXPECT_EQ(spy.count(), 1);

    controller.checkForUpdates();
    EXPECT_EQ(updater->checks, 1);
    EXPECT_TRUE(controller.automaticallyChecksForUpdates());
}

TEST(UpdateController, NoUpdaterInDevelopmentBuildsTestRunsOrWithoutOne)
{
    auto updater = std::make_shared<FakeUpdater>();
    {
        UpdateController dev("com.halvorn.Scrivolt.dev", updater);
        EXPECT_EQ(dev.controller(), nullptr);
        EXPECT_FALSE(dev.canCheckForUpdates());
        dev.checkForUpdates();
        EXPECT_EQ(updater->checks, 0);
        // An empty callback shows that setCanCheckChanged was not called.
        EXPECT_FALSE(updater->changed); // never observed
    }
    {
        UpdateController none("com.halvorn.Scrivolt", nullptr);
        EXPECT_FALSE(none.canCheckForUpdates());
        EXPECT_FALSE(none.automaticallyChecksForUpdates());
    }
    // Set last, so the two controllers above are judged by bundle id and updater alone.
    qputenv("XCTestConfigurationFilePath", "/tmp/x");
    UpdateController testRun("com.halvorn.Scrivolt", updater);
    EXPECT_EQ(testRun.controller(), nullptr);
}
