/*
 * Checks the session sounds from synthesis through WAV encoding to playback. toneSamples builds
 * float samples for a tone and theme, wavData wraps them as 16-bit mono PCM, and play returns
 * before the sound is made, so the playback tests call flush before they look at the fake output.
 * A new tone stops the one before it. Preview runs on a manual clock and scheduler, so its timing
 * can be checked without waiting.
 */
#include "input/SessionTones.h"

#include "support/FakeAudio.h"
#include "support/ManualScheduler.h"
#include "support/TestPlatform.h"

#include <QElapsedTimer>
#include <QTest>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;
namespace Tones = tolvane::SessionTones;

namespace {

const SoundTheme kThemes[] = { SoundTheme::classic, SoundTheme::soft, SoundTheme::click, SoundTheme::deep };

// Largest absolute sample in the half-open range [from, to), so negative swings count too; an
// empty range gives 0. The caller keeps `to` within s.size(), because the indexing is unchecked.
float peak(const std::vector<float>& s, size_t from, size_t to)
{
    float p = 0;
    for (size_t i = from; i < to; ++i)
        p = std::max(p, std::abs(s[i]));
    return p;
}

} // namespace

TEST(SessionTones, ClassicStartToneHasTwoPartialsAroundAPause)
{
    const auto samples = Tones::toneSamples(Tones::start, SoundTheme::classic);
    // An ASSERT, because the ranges below index up to sample 8,641 and must not run past a shorter
    // vector.
    ASSERT_EQ(samples.size(), 8642u); // 3,175 + 1,234 + 4,233
    EXPECT_FLOAT_EQ(peak(samples, 0, 3175), 0.62f);
    // A peak of exactly 0 means that each sample of the pause is silent.
    EXPECT_EQ(peak(samples, 3175, 3175 + 1234), 0.0f);
    EXPECT_FLOAT_EQ(peak(samples, 3175 + 1234, 8642), 0.70f);
    EXPECT_EQ(samples.front(), 0.0f) << "the attack starts from nothing";

    const QByteArray wav = Tones::wavData(samples);
    // 44 header bytes plus two bytes for each of the 8,642 samples.
    ASSERT_EQ(wav.size(), 44 + 17284);
    const char* p = wav.constData();
    EXPECT_EQ(wav.left(4), "RIFF");
    // The RIFF size leaves out the tag and the size field itself: 44 + 17,284 - 8 = 17,320.
    EXPECT_EQ(qFromLittleEndian<quint32>(p + 4), 17320u);
    EXPECT_EQ(wav.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(qFromLittleEndian<quint32>(p + 16), 16u);
    EXPECT_EQ(qFromLittleEndian<quint16>(p + 20), 1u);
    EXPECT_EQ(qFromLittleEndian<quint16>(p + 22), 1u);
    EXPECT_EQ(qFromLittleEndian<quint32>(p + 24), 44100u);
    // Byte rate: 44,100 frames of 2 bytes each. The next field is the size of one such frame.
    EXPECT_EQ(qFromLittleEndian<quint32>(p + 28), 88200u);
    EXPECT_EQ(qFromLittleEndian<quint16>(p + 32), 2u);
    EXPECT_EQ(qFromLittleEndian<quint16>(p + 34), 16u);
    EXPECT_EQ(wav.mid(36, 4), "data");
    EXPECT_EQ(qFromLittleEndian<quint32>(p + 40), 17284u);
}

TEST(SessionTones, EveryPartialPeaksAtItsLevel)
{
    // (tone, theme) → partial lengths and levels, from the tables.
    struct Partial {
        double duration, level;
    };
    struct Case {
        int tone;
        SoundTheme theme;
        std::vector<Partial> partials;
        // Seconds of silence between two partials; 0 for a tone with a single partial.
        double pause;
    };
    const Case cases[] = {
        { 0, SoundTheme::soft, { { 0.072, 0.62 }, { 0.096, 0.50 } }, 0.028 },
        { 0, SoundTheme::click, { { 0.026, 0.50 }, { 0.030, 0.55 } }, 0.018 },
        { 0, SoundTheme::deep, { { 0.12, 0.70 }, { 0.15, 0.76 } }, 0.04 },
        { 1, SoundTheme::classic, { { 0.06, 0.58 }, { 0.13, 0.72 } }, 0.024 },
        { 1, SoundTheme::deep, { { 0.10, 0.64 }, { 0.18, 0.78 } }, 0.036 },
        { 2, SoundTheme::classic, { { 0.11, 0.48 } }, 0 },
        { 2, SoundTheme::click, { { 0.038, 0.40 } }, 0 },
        { 3, SoundTheme::soft, { { 0.04, 0.26 } }, 0 },
        { 3, SoundTheme::deep, { { 0.055, 0.40 } }, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "tone " << c.tone << " theme " << rawValue(c.theme).toStdString());
        const auto samples = Tones::toneSamples(c.tone, c.theme);
        size_t at = 0;
        for (size_t i = 0; i < c.partials.size(); ++i) {
            // The cast truncates each part on its own: 44100 * 0.072 = 3175.2 gives 3,175 samples.
            // Adding up the seconds first could land on a different sample.
            const size_t n = size_t(44100 * c.partials[i].duration);
            ASSERT_LE(at + n, samples.size());
            EXPECT_FLOAT_EQ(peak(samples, at, at + n), float(c.partials[i].level));
            at += n;
            // Only a tone with two partials has a pause, and it follows the first: 0.028 * 44100 =
            // 1234.8, so 1,234 samples are skipped.
            if (i == 0 && c.partials.size() > 1)
                at += size_t(c.pause * 44100);
        }
        // The parts must fill the tone exactly, with no silence left over at the end.
        EXPECT_EQ(at, samples.size());
    }
    // The longest tone is the deep stop after speech: 0.316 s.
    size_t longest = 0;
    for (int tone = 0; tone < 4; ++tone)
        for (auto theme : kThemes)
            longest = std::max(longest, Tones::toneSamples(tone, theme).size());
    EXPECT_EQ(longest, Tones::toneSamples(1, SoundTheme::deep).size());
    // 0.10 + 0.036 + 0.18 = 0.316 s; the tolerance of 1 ms, about 44 samples, covers the
    // truncation of the three parts.
    EXPECT_NEAR(double(longest) / 44100, 0.316, 0.001);
}

TEST(SessionTones, WavSamplesAreClampedScaledBy32000AndTruncated)
{
    const QByteArray wav = Tones::wavData({ 0.5f, -1.5f, 0.99999f, -0.00001f, 1.0f });
    auto sample = [&](int i) { return qFromLittleEndian<qint16>(wav.constData() + 44 + 2 * i); };
    EXPECT_EQ(sample(0), 16000);
    // Clamped to -1 before scaling; -1.5 * 32000 = -48000 would not fit in 16 bits.
    EXPECT_EQ(sample(1), -32000);
    // 0.99999 * 32000 is about 31999.68, which rounding would turn into 32000.
    EXPECT_EQ(sample(2), 31999);
    EXPECT_EQ(sample(3), 0);
    EXPECT_EQ(sample(4), 32000);
}

class SessionTonesPlayTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        output = installFakeAudio(platform()).output;
    }
    void TearDown() override
    {
        // Comes before the base teardown, while the platform is still set up. The playing tone is
        // not a member of the fixture, so it could otherwise reach into the next test.
        Tones::stopPlaying();
        PlatformTest::TearDown();
    }
    std::shared_ptr<FakeAudioOutput> output;
};

TEST_F(SessionTonesPlayTest, QuietWhenSoundsAreOffOrDuringAPerformanceRun)
{
    Tones::play(Tones::start, { .enabled = false });
    Tones::play(Tones::start, { .performanceRun = true });
    // Without this wait the empty list would prove nothing, since a sound might still be on its
    // way.
    Tones::flush();
    EXPECT_TRUE(output->sounds.empty());
}

TEST_F(SessionTonesPlayTest, PlaysAtTheVolumeTimesTheThemeGainAndStopsThePreviousTone)
{
    Tones::play(Tones::capture, { .volume = 0.5, .theme = SoundTheme::soft });
    Tones::flush();
    ASSERT_EQ(output->sounds.size(), 1u);
    // The volume of 0.5 times a gain of 0.78 for the soft theme. The click tone below, at full
    // volume, shows its gain of 0.9 directly.
    EXPECT_FLOAT_EQ(output->sounds[0]->volume, 0.39f);
    EXPECT_TRUE(output->sounds[0]->playing);
    EXPECT_EQ(output->sounds[0]->wav, Tones::wavData(Tones::toneSamples(3, SoundTheme::soft)));

    Tones::play(Tones::stopAfterSpeech, { .volume = 1.0, .theme = SoundTheme::click });
    Tones::flush();
    ASSERT_EQ(output->sounds.size(), 2u);
    EXPECT_TRUE(output->sounds[0]->stopped);
    EXPECT_TRUE(output->sounds[1]->playing);
    EXPECT_FLOAT_EQ(output->sounds[1]->volume, 0.9f);

    // A sound that cannot be made leaves the playing one alone.
    output->refuse = true;
    // The new sound has to exist before the old one is stopped; in the other order a refusal would
    // leave silence.
    Tones::play(Tones::start, {});
    Tones::flush();
    EXPECT_TRUE(output->sounds[1]->playing);
}

// An output that takes its time to make a sound, as one connecting to a busy audio server does.
class SlowOutput final : public AudioOutput {
public:
    explicit SlowOutput(std::shared_ptr<AudioOutput> inner) : m_inner(std::move(inner)) { }
    std::unique_ptr<Sound> makeSound(const QByteArray& wav) override
    {
        QThread::msleep(200);
        auto sound = m_inner->makeSound(wav);
        // Set after the inner output has returned, so false means that not even the first sound is
        // finished.
        made = true;
        return sound;
    }
    // Atomic because the test reads it while another thread may be making the sound.
    std::atomic<bool> made { false };

private:
    std::shared_ptr<AudioOutput> m_inner;
};

TEST_F(SessionTonesPlayTest, ATonePlaysWithoutHoldingTheCallerAndTonesKeepTheirOrder)
{
    auto slow = std::make_shared<SlowOutput>(output);
    platform().audioOutput = slow;
    Tones::play(Tones::start, {});
    Tones::play(Tones::stopAfterSpeech, {});
    EXPECT_FALSE(slow->made); // the caller went on while the first was being made
    Tones::flush();
    ASSERT_EQ(output->sounds.size(), 2u);
    EXPECT_EQ(output->sounds[0]->wav, Tones::wavData(Tones::toneSamples(Tones::start, SoundTheme::classic)));
    // The first tone was made and then stopped by the second, so neither was skipped and they did
    // not swap places.
    EXPECT_TRUE(output->sounds[0]->stopped);
    EXPECT_EQ(output->sounds[1]->wav, Tones::wavData(Tones::toneSamples(Tones::stopAfterSpeech, SoundTheme::classic)));
    EXPECT_TRUE(output->sounds[1]->playing);
}

TEST(SessionTonesPreview, PlaysStartThenBothStopsAndALaterPickCutsTheEarlierShort)
{
    ManualClock clock;
    ManualScheduler scheduler(clock);
    std::vector<std::tuple<char, int, double>> played; // preview, tone, seconds since the first pick
    const double origin = clock.monotonicSeconds();
    auto recorder = [&](char name) {
        // `name` is copied because the returned lambda outlives this call; the references are to
        // locals that last for the whole test.
        return [&, name](int tone) { played.emplace_back(name, tone, clock.monotonicSeconds() - origin); };
    };
    Tones::Preview preview(scheduler);

    preview.start(recorder('a'));
    scheduler.advance(0.2); // a second pick before the first's spoken stop
    preview.start(recorder('b'));
    scheduler.advance(2);
    using Played = std::tuple<char, int, double>;
    // Counted from the second pick at 0.2 s, tone 1 comes 0.36 s later and tone 2 another 0.46 s
    // after that. The missing later entries of 'a' show that a new start drops what the earlier
    // one had scheduled.
    const std::vector<Played> expected { { 'a', 0, 0.0 }, { 'b', 0, 0.2 }, { 'b', 1, 0.56 }, { 'b', 2, 1.02 } };
    ASSERT_EQ(played.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(std::get<0>(played[i]), std::get<0>(expected[i])) << i;
        EXPECT_EQ(std::get<1>(played[i]), std::get<1>(expected[i])) << i;
        EXPECT_NEAR(std::get<2>(played[i]), std::get<2>(expected[i]), 1e-9) << i;
    }

    // A cancelled preview plays nothing more.
    played.clear();
    preview.start(recorder('c'));
    preview.cancel();
    scheduler.advance(2);
    // The one entry is the start tone, which plays inside start() before cancel() is reached.
    EXPECT_EQ(played.size(), 1u);
}
