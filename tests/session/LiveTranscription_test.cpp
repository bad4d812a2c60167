#include "session/LiveTranscription.h"
#include "support/FakeSession.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

// Its owner goes while the series runs: the loop ends at once, a pass in flight is abandoned,
// and once that pass has ended nothing of the series is left holding the engine.
TEST(LiveTranscription, ASeriesDestroyedMidwayEndsAndLetsGoOfEverything)
{
    const struct {
        const char* name;
        bool passInFlight;
    } cases[] = { { "waiting for the pause", false }, { "a pass in flight", true } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto log = std::make_shared<QStringList>();
        auto engine = std::make_shared<ScriptedTranscriber>(log);
        engine->liveMs = 600000; // a pass outlasts the test unless it is abandoned
        RecordingSessionAudio audio(log);
        auto live = std::make_unique<LiveTranscription>(audio, engine);
        live->start();
        if (c.passInFlight) {
            audio.samples.assign(20000, 0.f);
            ASSERT_TRUE(waitUntil([&] { return engine->livePassRunning(); }));
            ASSERT_TRUE(live->passInFlight());
        }
        ASSERT_GT(engine.use_count(), 1) << "the running series holds the engine";

        live.reset();
        EXPECT_EQ(log->contains(QStringLiteral("engine.abandonLive")), c.passInFlight);
        if (!c.passInFlight) {
            EXPECT_EQ(engine.use_count(), 1) << "the loop's frame is freed with its owner";
        }
        EXPECT_TRUE(waitUntil([&] { return engine.use_count() == 1 && !engine->livePassRunning(); }))
            << "the abandoned pass ends and frees its frame";
    }
}

} // namespace
