/*
 * Drives AudioInputDevice against a fake set of input devices and checks what it writes, what it
 * puts back and what it keeps in the user defaults in between. A session is an applySessionInput
 * followed by a restore; the fake logs writes in defaultWrites and volumeWrites, and comparing
 * whole lists makes a surplus write fail like a missing one. Pending changes are remembered
 * process-wide as well as in the user defaults, so a test must not leave any behind. Later tests
 * silence the fake or hold its answers to check that nothing is forgotten or done out of order.
 */
#include "input/AudioInputDevice.h"

#include "platform/UserDefaults.h"
#include "support/Await.h"
#include "support/FakeAudio.h"
#include "support/TestPlatform.h"

#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

// Two devices with "builtin" as the default, so that a switch to "usb" is a real change and one to
// "builtin" is none.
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
        awaitTask(AudioInputDevice::restoreSessionInput()); // the remembered state is process-wide
        PlatformTest::TearDown();
    }

    // The same fake the code under test talks to: tests set the system's state through it
    // directly, which is not logged as a write, and read the logs back.
    std::shared_ptr<FakeInputDevices> devices;
};

} // namespace

TEST_F(AudioInputDeviceTest, ListsInputDevicesByNameWithoutCaseAndKeepsTies)
{
    // "speakers" has 0 in its last field and is left out. "Alpha" and "alpha" compare equal
    // without case, so a1 stays before a2 as listed here, and b1 before b2. A device without a
    // name goes by its uid, which also decides its place: "nameless" sorts after "beta".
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
    awaitTask(AudioInputDevice::applySessionInput("usb", false));
    EXPECT_EQ(devices->defaultUid, QString("usb"));
    awaitTask(AudioInputDevice::restoreSessionInput());
    EXPECT_EQ(devices->defaultUid, QString("builtin"));
    // The first restore has used up what was remembered, so this one must write nothing: the log
    // ends at the switch and one put-back.
    awaitTask(AudioInputDevice::restoreSessionInput());
    EXPECT_EQ(devices->defaultWrites, QStringList({ "usb", "builtin" }));
}

TEST_F(AudioInputDeviceTest, LeavesTheDefaultAloneWhenNothingIsToBeSwitched)
{
    struct Case {
        const char* name;
        QString uid;
    };
    // None of these cases may write, so the default stays "builtin" from one round to the next and
    // needs no reset.
    for (const Case& c : { Case { "empty setting", "" }, Case { "unknown device", "gone" },
             Case { "already the default", "builtin" } }) {
        SCOPED_TRACE(c.name);
        devices->defaultWrites.clear();
        awaitTask(AudioInputDevice::applySessionInput(c.uid, false));
        // A restore after a session that changed nothing must not write either, not even the value
        // that is already there.
        awaitTask(AudioInputDevice::restoreSessionInput());
        EXPECT_TRUE(devices->defaultWrites.isEmpty());
        EXPECT_EQ(devices->defaultUid, QString("builtin"));
    }
}

TEST_F(AudioInputDeviceTest, AnUnreadableDefaultIsSwitchedButNotSetBack)
{
    // With no default to read there is no previous device to remember. The switch to "usb" still
    // happens, but the restore has nothing to write back.
    devices->defaultUid.reset();
    awaitTask(AudioInputDevice::applySessionInput("usb", false));
    awaitTask(AudioInputDevice::restoreSessionInput());
    EXPECT_EQ(devices->defaultWrites, QStringList({ "usb" }));
}

TEST_F(AudioInputDeviceTest, RaisesAQuietDefaultDeviceTo85PercentAndRestoresItOnce)
{
    struct Case {
        const char* name;
        // Volumes are keyed by device uid and element; a missing key means the device has no
        // volume there.
        std::map<std::pair<QString, int>, float> volumes;
        std::vector<std::tuple<QString, int, float>> writes;
    };
    // 0.3 lies below 0.85, so it is raised and later written back: two writes. 0.9 is above it and
    // is left alone rather than lowered. Where element 0 has no volume, element 1 is raised
    // instead, and the restore has to address that same element.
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
        // An empty uid asks for no switch, so the device to raise is the current default,
        // "builtin".
        awaitTask(AudioInputDevice::applySessionInput("", true));
        awaitTask(AudioInputDevice::restoreSessionInput());
        // The second restore would show up as a third write in the log if the raise were not
        // forgotten after the first.
        awaitTask(AudioInputDevice::restoreSessionInput());
        EXPECT_EQ(devices->volumeWrites, c.writes);
    }
}

TEST_F(AudioInputDeviceTest, RaisesTheDeviceItSwitchedTo)
{
    // Both devices are quiet enough to be raised, so the test tells which one was picked: "usb"
    // goes from 0.5 to 0.85 while "builtin" stays at 0.2.
    devices->volumes = { { { "usb", 0 }, 0.5f }, { { "builtin", 0 }, 0.2f } };
    awaitTask(AudioInputDevice::applySessionInput("usb", true));
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ((devices->volumes[{ "usb", 0 }]), 0.85f);
    EXPECT_EQ((devices->volumes[{ "builtin", 0 }]), 0.2f);
    awaitTask(AudioInputDevice::restoreSessionInput());
    EXPECT_EQ((devices->volumes[{ "usb", 0 }]), 0.5f);
    EXPECT_EQ(devices->defaultUid, QString("builtin"));
}

TEST_F(AudioInputDeviceTest, ASessionsChangesAreStoredUntilTheyArePutBack)
{
    devices->volumes = { { { "usb", 0 }, 0.5f } };
    awaitTask(AudioInputDevice::applySessionInput("usb", true));
    UserDefaults& defaults = *platform().defaults;
    // Both sides of the switch are stored: "previous" is what to put back, "session" is what the
    // system must still show for a later launch to put it back.
    EXPECT_EQ(defaults.typedDictionary(AudioInputDevice::switchedDefaultKey),
        (QVariantMap { { "previous", "builtin" }, { "session", "usb" } }));
    const auto raised = defaults.typedDictionary(AudioInputDevice::raisedVolumeKey);
    // Stops the test here when nothing is stored, since the lines below dereference the value.
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->value("device").toString(), "usb");
    EXPECT_EQ(raised->value("element").toInt(), 0);
    EXPECT_NEAR(raised->value("volume").toDouble(), 0.5, 1e-6);

    awaitTask(AudioInputDevice::restoreSessionInput());
    EXPECT_FALSE(defaults.contains(AudioInputDevice::switchedDefaultKey));
    EXPECT_FALSE(defaults.contains(AudioInputDevice::raisedVolumeKey));
    // Nothing changed, nothing stored.
    awaitTask(AudioInputDevice::applySessionInput("builtin", false));
    // filter matches part of a key's name, so a leftover under this name is found even if it is
    // neither of the two known keys.
    EXPECT_TRUE(defaults.keys().filter("audio.sessionInput").isEmpty());
}

TEST_F(AudioInputDeviceTest, ALaunchPutsBackWhatACrashedSessionLeftAndForgetsIt)
{
    UserDefaults& defaults = *platform().defaults;
    // What a session stores before it switches to "usb" and raises it from 0.5.
    devices->volumes = { { { "usb", 0 }, 0.5f } };
    // The notes are taken from a real session rather than written by hand, so the test follows the
    // stored format if it changes.
    awaitTask(AudioInputDevice::applySessionInput("usb", true));
    const QVariant switched = defaults.object(AudioInputDevice::switchedDefaultKey);
    const QVariant raised = defaults.object(AudioInputDevice::raisedVolumeKey);
    // Clears the process-wide memory and the store, so that the rounds below work from the notes
    // they put back themselves, as a newly launched process would.
    awaitTask(AudioInputDevice::restoreSessionInput());

    struct Case {
        const char* name;
        QString defaultNow; // what the system shows at the next launch
        float volumeNow;
        QStringList defaultWrites;
        std::vector<std::tuple<QString, int, float>> volumeWrites;
    };
    // In the first round the system still shows the session's "usb" and 0.85, so both are put
    // back. In the second it shows "builtin" and 0.6, neither of them the session's value, so
    // nothing is written; the notes are dropped all the same.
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

        awaitTask(AudioInputDevice::restoreInterruptedSessionInput());
        EXPECT_EQ(devices->defaultWrites, c.defaultWrites);
        EXPECT_EQ(devices->volumeWrites, c.volumeWrites);
        EXPECT_FALSE(defaults.contains(AudioInputDevice::switchedDefaultKey));
        EXPECT_FALSE(defaults.contains(AudioInputDevice::raisedVolumeKey));
        // A second launch has nothing left to do.
        awaitTask(AudioInputDevice::restoreInterruptedSessionInput());
        EXPECT_EQ(devices->defaultWrites, c.defaultWrites);
    }
}

// A restore the system does not answer (an audio server that stopped) forgets nothing: the
// session's change stays remembered, in the user defaults too, and is put back as soon as the
// system answers again. A session started meanwhile changes nothing more.
TEST_F(AudioInputDeviceTest, WhatARestoreCouldNotPutBackIsPutBackOnceTheSystemAnswersAgain)
{
    UserDefaults& defaults = *platform().defaults;
    devices->volumes = { { { "usb", 0 }, 0.3f } };
    awaitTask(AudioInputDevice::applySessionInput("usb", true));
    // From here the fake gives no answers, so the restore below ends without having put anything
    // back.
    devices->answering = false;
    awaitTask(AudioInputDevice::restoreSessionInput());
    EXPECT_TRUE(AudioInputDevice::hasChangesToPutBack());
    EXPECT_TRUE(defaults.contains(AudioInputDevice::switchedDefaultKey));
    EXPECT_TRUE(defaults.contains(AudioInputDevice::raisedVolumeKey));

    // A whole further session while the put-back is pending. The logs keep the one switch and the
    // one raise of the first session, and its remembered "builtin" and 0.3 are not replaced by
    // "usb" and 0.85.
    awaitTask(AudioInputDevice::applySessionInput("usb", true));
    awaitTask(AudioInputDevice::restoreSessionInput());
    EXPECT_EQ(devices->defaultWrites, QStringList { "usb" });
    EXPECT_EQ(devices->volumeWrites.size(), 1u);

    // The put-back hangs on the system's return, not on another restore call: the checks follow at
    // once, with nothing awaited.
    devices->answerAgain();
    EXPECT_EQ(devices->defaultUid, QString("builtin"));
    EXPECT_EQ((devices->volumes[{ "usb", 0 }]), 0.3f);
    EXPECT_FALSE(AudioInputDevice::hasChangesToPutBack());
    EXPECT_TRUE(defaults.keys().filter("audio.sessionInput").isEmpty());
    devices->answerAgain();
    EXPECT_EQ(devices->defaultWrites, QStringList({ "usb", "builtin" })) << "put back once";
}

// Put back late, a change is written only where the system still shows it: a default or a volume
// the user set meanwhile stays, and so does what the restore's own writes did once the system
// carried them out after all.
TEST_F(AudioInputDeviceTest, ALatePutBackWritesOnlyWhereTheSystemStillShowsTheSessionsChange)
{
    struct Case {
        const char* name;
        bool heldWritesCarriedOut; // the restore's writes, held by the silent system
        // An empty optional leaves the system as the session left it.
        std::optional<QString> defaultMeanwhile;
        std::optional<float> volumeMeanwhile;
        QStringList defaultWrites; // after the session's own
        std::vector<std::tuple<QString, int, float>> volumeWrites;
    };
    // In the last round the restore's own writes arrive late and set "builtin" and 0.3. The late
    // put-back then no longer finds the session's values, so the logs hold one write of each kind,
    // not two.
    const Case cases[] = {
        { "as the session left it", false, std::nullopt, std::nullopt, { "builtin" }, { { "usb", 0, 0.3f } } },
        { "the user set both meanwhile", false, QString("usb-2"), 0.6f, {}, {} },
        { "the restore's writes carried out late", true, std::nullopt, std::nullopt, { "builtin" }, { { "usb", 0, 0.3f } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        devices->list.push_back({ "usb-2", QString("USB Mic 2"), 1 });
        // The round before ended with the fake's state changed, so the state is set afresh before
        // the session starts.
        devices->answering = true;
        devices->holdWrites = c.heldWritesCarriedOut;
        devices->defaultUid = "builtin";
        devices->volumes = { { { "usb", 0 }, 0.3f } };
        awaitTask(AudioInputDevice::applySessionInput("usb", true));
        // Drops the session's own switch and raise, leaving the logs to the put-back alone.
        devices->defaultWrites.clear();
        devices->volumeWrites.clear();

        devices->answering = false;
        awaitTask(AudioInputDevice::restoreSessionInput());
        // Set straight on the fake, as a user's change in the system settings would be, so it does
        // not count as a write.
        if (c.defaultMeanwhile)
            devices->defaultUid = c.defaultMeanwhile;
        if (c.volumeMeanwhile)
            devices->volumes[{ "usb", 0 }] = *c.volumeMeanwhile;
        devices->answerAgain();
        EXPECT_EQ(devices->defaultWrites, c.defaultWrites);
        EXPECT_EQ(devices->volumeWrites, c.volumeWrites);
        EXPECT_FALSE(AudioInputDevice::hasChangesToPutBack());
        EXPECT_TRUE(platform().defaults->keys().filter("audio.sessionInput").isEmpty());
    }
}

// A quit waits for no later answer: what the system took at once is forgotten, what it did not
// answer is left in the user defaults, and the next launch puts it back.
TEST_F(AudioInputDeviceTest, AQuitLeavesWhatTheSystemDidNotAnswerToTheNextLaunch)
{
    UserDefaults& defaults = *platform().defaults;
    for (const bool answering : { true, false }) {
        SCOPED_TRACE(answering ? "answering" : "silent");
        devices->answering = true;
        devices->defaultUid = "builtin";
        devices->volumes = { { { "usb", 0 }, 0.3f } };
        awaitTask(AudioInputDevice::applySessionInput("usb", true));
        devices->answering = answering;
        // A plain call, not a task, given no time to wait: what is not answered at once stays
        // stored.
        AudioInputDevice::restoreSessionInputBeforeExit(std::chrono::milliseconds(0));
        // The notes must survive exactly when the system was silent. If they stayed after an
        // answered put-back, the next launch would work from a session that is already undone.
        EXPECT_EQ(defaults.contains(AudioInputDevice::switchedDefaultKey), !answering);
        EXPECT_EQ(defaults.contains(AudioInputDevice::raisedVolumeKey), !answering);

        devices->answering = true;
        // After the answered round this finds nothing stored and the values already back; after
        // the silent one it is what moves "usb" and 0.85 back to "builtin" and 0.3.
        awaitTask(AudioInputDevice::restoreInterruptedSessionInput());
        EXPECT_EQ(devices->defaultUid, QString("builtin"));
        EXPECT_EQ((devices->volumes[{ "usb", 0 }]), 0.3f);
        EXPECT_TRUE(defaults.keys().filter("audio.sessionInput").isEmpty());
    }
}

// The system is changed one step at a time, in the order asked: a start's switch waits for the
// put-back of the session before, or it would take the session's device for the user's.
TEST_F(AudioInputDeviceTest, AStartsSwitchWaitsForThePutBackBeforeIt)
{
    awaitTask(AudioInputDevice::applySessionInput("usb", false));
    // Holds the fake's answers until finish, which keeps the restore under way while the start is
    // asked for.
    QPromise<void> answer;
    answer.start();
    devices->gate = answer.future();
    QCoro::Task<> restoring = AudioInputDevice::restoreSessionInput();
    QCoro::Task<> applying = AudioInputDevice::applySessionInput("usb", false);
    // Read before the gate opens, because afterwards the start's own questions add to the count
    // and would hide one asked too early.
    const int asked = devices->questions;
    answer.finish();
    awaitTask(std::move(restoring));
    awaitTask(std::move(applying));
    EXPECT_EQ(asked, 4) << "the start asked the system before the restore had its answer";
    EXPECT_EQ(devices->defaultWrites, QStringList({ "usb", "builtin", "usb" }));
    // Had the switch run before the put-back, "previous" would be "usb", and the user's own device
    // would be lost.
    EXPECT_EQ(platform().defaults->typedDictionary(AudioInputDevice::switchedDefaultKey),
        (QVariantMap { { "previous", "builtin" }, { "session", "usb" } }));
}
