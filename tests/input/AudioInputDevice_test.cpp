#include "input/AudioInputDevice.h"

#include "platform/UserDefaults.h"
#include "support/FakeAudio.h"
#include "support/TestPlatform.h"

#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

class AudioInputDeviceTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        devices = installFakeAudio(platform()).devices;
        devices->list = {
            { "usb", QString("USB Mic"), 1 },
            { "builtin", QString("Built-in Microphone"), 2 },
        };
        devices->defaultUid = "builtin";
    }
    void TearDown() override
    {
        AudioInputDevice::restoreSessionInput(); // the remembered state is process-wide
        PlatformTest::TearDown();
    }

    std::shared_ptr<FakeInputDevices> devices;
};

} // namespace

TEST_F(AudioInputDeviceTest, ListsInputDevicesByNameWithoutCaseAndKeepsTies)
{
    devices->list = {
        { "speakers", QString("Speakers"), 0 },
        { "b1", QString("beta"), 1 },
        { "nameless", std::nullopt, 1 },
        { "a1", QString("Alpha"), 2 },
        { "b2", QString("Beta"), 1 },
        { "a2", QString("alpha"), 1 },
    };
    const std::vector<AudioInputDevice> expected {
        { "a1", "Alpha" }, { "a2", "alpha" }, { "b1", "beta" }, { "b2", "Beta" }, { "nameless", "nameless" },
    };
    EXPECT_EQ(AudioInputDevice::inputDevices(), expected);
}

TEST_F(AudioInputDeviceTest, SwitchesToTheChosenDeviceForTheSessionAndBackOnce)
{
    AudioInputDevice::applySessionInput("usb", false);
    EXPECT_EQ(devices->defaultUid, QString("usb"));
    AudioInputDevice::restoreSessionInput();
    EXPECT_EQ(devices->defaultUid, QString("builtin"));
    AudioInputDevice::restoreSessionInput();
    EXPECT_EQ(devices->defaultWrites, QStringList({ "usb", "builtin" }));
}

TEST_F(AudioInputDeviceTest, LeavesTheDefaultAloneWhenNothingIsToBeSwitched)
{
    struct Case {
        const char* name;
        QString uid;
    };
    for (const Case& c : { Case { "empty setting", "" }, Case { "unknown device", "gone" },
             Case { "already the default", "builtin" } }) {
        SCOPED_TRACE(c.name);
        devices->defaultWrites.clear();
        AudioInputDevice::applySessionInput(c.uid, false);
        AudioInputDevice::restoreSessionInput();
        EXPECT_TRUE(devices->defaultWrites.isEmpty());
        EXPECT_EQ(devices->defaultUid, QString("builtin"));
    }
}

TEST_F(AudioInputDeviceTest, AnUnreadableDefaultIsSwitchedButNotSetBack)
{
    devices->defaultUid.reset();
    AudioInputDevice::applySessionInput("usb", false);
    AudioInputDevice::restoreSessionInput();
    EXPECT_EQ(devices->defaultWrites, QStringList({ "usb" }));
}

TEST_F(AudioInputDeviceTest, RaisesAQuietDefaultDeviceTo85PercentAndRestoresItOnce)
{
    struct Case {
        const char* name;
        std::map<std::pair<QString, int>, float> volumes;
        std::vector<std::tuple<QString, int, float>> writes;
    };
    const Case cases[] = {
        { "quiet main volume", { { { "builtin", 0 }, 0.3f } },
            { { "builtin", 0, 0.85f }, { "builtin", 0, 0.3f } } },
        { "volume only on element 1", { { { "builtin", 1 }, 0.3f } },
            { { "builtin", 1, 0.85f }, { "builtin", 1, 0.3f } } },
        { "loud enough already", { { { "builtin", 0 }, 0.9f } }, {} },
        { "no volume at all", {}, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        devices->volumes = c.volumes;
        devices->volumeWrites.clear();
        AudioInputDevice::applySessionInput("", true);
        AudioInputDevice::restoreSessionInput();
        AudioInputDevice::restoreSessionInput();
        EXPECT_EQ(devices->volumeWrites, c.writes);
    }
}

TEST_F(AudioInputDeviceTest, RaisesTheDeviceItSwitchedTo)
{
    devices->volumes = { { { "usb", 0 }, 0.5f }, { { "builtin", 0 }, 0.2f } };
    AudioInputDevice::applySessionInput("usb", true);
    EXPECT_EQ((devices->volumes[{ "usb", 0 }]), 0.85f);
    EXPECT_EQ((devices->volumes[{ "builtin", 0 }]), 0.2f);
    AudioInputDevice::restoreSessionInput();
    EXPECT_EQ((devices->volumes[{ "usb", 0 }]), 0.5f);
    EXPECT_EQ(devices->defaultUid, QString("builtin"));
}

TEST_F(AudioInputDeviceTest, ASessionsChangesAreStoredUntilTheyArePutBack)
{
    devices->volumes = { { { "usb", 0 }, 0.5f } };
    AudioInputDevice::applySessionInput("usb", true);
    UserDefaults& defaults = *platform().defaults;
    EXPECT_EQ(defaults.typedDictionary(AudioInputDevice::switchedDefaultKey),
        (QVariantMap { { "previous", "builtin" }, { "session", "usb" } }));
    const auto raised = defaults.typedDictionary(AudioInputDevice::raisedVolumeKey);
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->value("device").toString(), "usb");
    EXPECT_EQ(raised->value("element").toInt(), 0);
    EXPECT_NEAR(raised->value("volume").toDouble(), 0.5, 1e-6);

    AudioInputDevice::restoreSessionInput();
    EXPECT_FALSE(defaults.contains(AudioInputDevice::switchedDefaultKey));
    EXPECT_FALSE(defaults.contains(AudioInputDevice::raisedVolumeKey));
    // Nothing changed, nothing stored.
    AudioInputDevice::applySessionInput("builtin", false);
    EXPECT_TRUE(defaults.keys().filter("audio.sessionInput").isEmpty());
}

TEST_F(AudioInputDeviceTest, ALaunchPutsBackWhatACrashedSessionLeftAndForgetsIt)
{
    UserDefaults& defaults = *platform().defaults;
    // What a session stores before it switches to "usb" and raises it from 0.5.
    devices->volumes = { { { "usb", 0 }, 0.5f } };
    AudioInputDevice::applySessionInput("usb", true);
    const QVariant switched = defaults.object(AudioInputDevice::switchedDefaultKey);
    const QVariant raised = defaults.object(AudioInputDevice::raisedVolumeKey);
    AudioInputDevice::restoreSessionInput();

    struct Case {
        const char* name;
        QString defaultNow; // what the system shows at the next launch
        float volumeNow;
        QStringList defaultWrites;
        std::vector<std::tuple<QString, int, float>> volumeWrites;
    };
    const Case cases[] = {
        { "as the session left it", "usb", 0.85f, { "builtin" }, { { "usb", 0, 0.5f } } },
        { "the user has set both since", "builtin", 0.6f, {}, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The process died mid-session: the system keeps the session's change, the store its note.
        devices->defaultUid = c.defaultNow;
        devices->volumes = { { { "usb", 0 }, c.volumeNow } };
        devices->defaultWrites.clear();
        devices->volumeWrites.clear();
        defaults.set(AudioInputDevice::switchedDefaultKey, switched);
        defaults.set(AudioInputDevice::raisedVolumeKey, raised);

        AudioInputDevice::restoreInterruptedSessionInput();
        EXPECT_EQ(devices->defaultWrites, c.defaultWrites);
        EXPECT_EQ(devices->volumeWrites, c.volumeWrites);
        EXPECT_FALSE(defaults.contains(AudioInputDevice::switchedDefaultKey));
        EXPECT_FALSE(defaults.contains(AudioInputDevice::raisedVolumeKey));
        // A second launch has nothing left to do.
        AudioInputDevice::restoreInterruptedSessionInput();
        EXPECT_EQ(devices->defaultWrites, c.defaultWrites);
    }
}
