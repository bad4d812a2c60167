/*
 * Pins down how suspending a hot key registry affects its grabs and what it delivers, using the
 * fake registry. Registrations outlive a suspension while their grabs are released, and the grabs
 * return at the resume that balances the last suspend. The second test registers and unregisters
 * during a suspension, to show that the resume takes only what is still registered.
 */
#include "support/FakeHotKeyRegistry.h"

#include <gtest/gtest.h>

using namespace tolvane;
using test::FakeHotKeyRegistry;

namespace {

constexpr std::uint32_t space = 49, keyK = 40, ctrlAlt = 0x1800, solo = 63;

struct Recorder {
    int presses = 0;
    int strokes = 0;
};

// Both callbacks hold the recorder by reference, so it must live for as long as events are sent.
// The press handler returns true to claim the press.
void listen(FakeHotKeyRegistry& registry, Recorder& recorder)
{
    registry.installHandler([&recorder](const HotKeyRegistry::HotKeyPress&) {
        ++recorder.presses;
        return true;
    });
    registry.watchKeys([&recorder](const HotKeyRegistry::KeyStroke&) { ++recorder.strokes; });
}

} // namespace

TEST(HotKeyRegistrySuspension, ReleasesGrabsAndDeliversNothingUntilTheLastResume)
{
    FakeHotKeyRegistry registry;
    Recorder heard;
    listen(registry, heard);
    ASSERT_TRUE(registry.registerHotKey(space, ctrlAlt, { HotKeyRegistry::appSignature, HotKeyRegistry::sessionId }));

    // Suspensions nest: after two of these, the first resume below leaves the registry suspended
    // and the chord not grabbed.
    registry.suspend();
    registry.suspend();
    EXPECT_TRUE(registry.grabbed.empty());
    EXPECT_TRUE(registry.isRegistered(space, ctrlAlt)); // still registered, only not taken
    registry.stroke(solo, true, 1, true);
    registry.stroke(solo, false, 2, true);
    // Dispatched directly, so it is the suspension that turns the press away, not just the missing
    // grab.
    EXPECT_FALSE(registry.dispatchKeyPress(space, ctrlAlt, 3));

    registry.resume();
    EXPECT_TRUE(registry.isSuspended());
    EXPECT_TRUE(registry.grabbed.empty());
    EXPECT_EQ(heard.strokes, 0);
    EXPECT_EQ(heard.presses, 0);

    registry.resume();
    EXPECT_FALSE(registry.isSuspended());
    EXPECT_EQ(registry.grabbed, (std::set<FakeHotKeyRegistry::Chord> { { space, ctrlAlt } }));
    registry.press(space, ctrlAlt, 4);
    registry.stroke(solo, true, 5, true);
    EXPECT_EQ(heard.presses, 1);
    EXPECT_EQ(heard.strokes, 1);

    registry.resume(); // one too many changes nothing
    EXPECT_FALSE(registry.isSuspended());
    EXPECT_EQ(registry.grabbed.size(), 1u);
}

TEST(HotKeyRegistrySuspension, ARegistrationWhileSuspendedAnswersForRealAndIsTakenOnResume)
{
    FakeHotKeyRegistry registry;
    registry.refused.insert({ keyK, ctrlAlt });
    registry.suspend();

    // A refused chord fails during the suspension too, so the caller learns of it now and not at
    // the resume.
    EXPECT_FALSE(registry.registerHotKey(keyK, ctrlAlt, { HotKeyRegistry::appSignature, HotKeyRegistry::sessionId }));
    const auto token = registry.registerHotKey(space, ctrlAlt, { HotKeyRegistry::appSignature, HotKeyRegistry::sessionId });
    ASSERT_TRUE(token);
    EXPECT_TRUE(registry.grabbed.empty());

    // Released while suspended: the resume takes nothing back.
    const auto other = registry.registerHotKey(space, 0, { HotKeyRegistry::appSignature, HotKeyRegistry::cancelId });
    ASSERT_TRUE(other);
    registry.unregisterHotKey(*other);

    registry.resume();
    // Neither the refused chord nor the one released during the suspension is grabbed.
    EXPECT_EQ(registry.grabbed, (std::set<FakeHotKeyRegistry::Chord> { { space, ctrlAlt } }));
    registry.unregisterHotKey(*token);
    EXPECT_TRUE(registry.grabbed.empty());
}
