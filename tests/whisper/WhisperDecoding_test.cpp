#include "whisper/WhisperDecoding.h"

#include "whisper/VoiceActivity.h"

#include "whisper/WhisperModel.h"
#include "whisper/WhisperTokenizer.h"
#include "support/whisper/SyntheticModel.h"
#include "support/whisper/SyntheticTokenizer.h"

#include <cmath>
#include <gtest/gtest.h>
#include <deque>
#include <mutex>

using namespace tolvane;
using namespace tolvane::whisper;
using T = test::SyntheticTokens;

namespace {

WhisperTokenizer tokenizer(bool multilingual = true)
{
    return WhisperTokenizer::fromJson(test::syntheticTokenizerJson(), test::syntheticGenerationConfig(multilingual));
}

// One scripted token: the token and how far its logit stands above the others (all 0).
struct Pick {
    int token;
    float margin = 20.0f;
    int frame = -1; // where the step that chooses it attends (none: evenly everywhere)
};
using Attempt = std::vector<Pick>;

// The script of one window: the tokens each decoding attempt produces (the end follows the last),
// the no-speech logit after the prompt, and the language the detection step favours.
struct WindowScript {
    std::vector<Attempt> attempts;
    float noSpeech = 0.0f;
    int language = T::kFrench;
};

// A token source that plays a script per window and records what it was fed.
class ScriptedSource final : public WindowSource {
public:
    // The vocabulary may exceed the synthetic model's, for timestamps later than 3.76 s.
    explicit ScriptedSource(std::vector<WindowScript> windows, const float* base = nullptr,
                            int vocabulary = T::kVocabulary)
        : m_windows(std::move(windows)), m_base(base), m_vocabulary(vocabulary) { }

    struct Log {
        std::vector<std::pair<int, int>> windows; // first sample, length
        std::vector<std::vector<int>> feeds;
        std::vector<std::vector<int>> prompts; // each from its start token to the last prompt token
        int attempts = 0; // decodes of a window after its prompt
    };
    Log log() const
    {
        std::lock_guard lock(m_lock);
        return m_log;
    }

    std::unique_ptr<WindowTokens> open(std::span<const float> window) const override
    {
        std::lock_guard lock(m_lock);
        const size_t index = m_log.windows.size();
        m_log.windows.emplace_back(m_base ? int(window.data() - m_base) : 0, int(window.size()));
        const WindowScript script = index < m_windows.size() ? m_windows[index] : WindowScript {};
        return std::make_unique<Tokens>(script, const_cast<ScriptedSource*>(this));
    }

private:
    class Tokens final : public WindowTokens {
    public:
        Tokens(WindowScript script, ScriptedSource* owner) : m_script(std::move(script)), m_owner(owner) { }
        Step feed(const std::vector<int>& tokens) override
        {
            {
                std::lock_guard lock(m_owner->m_lock);
                m_owner->m_log.feeds.push_back(tokens);
            }
            m_length += int(tokens.size());
            Step step;
            step.logits.assign(size_t(m_owner->m_vocabulary), 0.0f);
            step.alignment.assign(1500, 1.0f / 1500);
            const bool hasStart = std::ranges::find(tokens, T::kStart) != tokens.end();
            // Sampled tokens come one at a time and are never among these specials.
            const bool prompt = hasStart || tokens.size() > 1
                || (tokens[0] >= T::kEnglish && tokens[0] <= T::kNoTimestamps && tokens[0] != T::kNoSpeech);
            if (prompt) {
                m_promptEnd = m_length;
                std::lock_guard lock(m_owner->m_lock);
                if (hasStart)
                    m_owner->m_log.prompts.emplace_back();
                m_owner->m_log.prompts.back().insert(m_owner->m_log.prompts.back().end(), tokens.begin(), tokens.end());
            }
            if (tokens.back() == T::kStart) {
                // Right after the start token the model tells the language and whether there is speech.
                step.logits[size_t(m_script.language)] = 10.0f;
                step.logits[T::kNoSpeech] = m_script.noSpeech;
            }
            const size_t position = size_t(m_length - m_promptEnd);
            const Attempt* attempt = m_script.attempts.empty()
                ? nullptr
                : &m_script.attempts[size_t(std::clamp(m_attempt, 0, int(m_script.attempts.size()) - 1))];
            if (attempt && position < attempt->size()) {
                const Pick& pick = (*attempt)[position];
                step.logits[size_t(pick.token)] = pick.margin;
                if (pick.frame >= 0) {
                    // A band wide enough to outlast the median filter.
                    std::ranges::fill(step.alignment, 0.0f);
                    for (int f = std::max(0, pick.frame - 5); f <= std::min(1499, pick.frame + 5); ++f)
                        step.alignment[size_t(f)] = 1.0f / 11;
                }
            } else {
                step.logits[T::kEndOfText] = 20.0f;
            }
            return step;
        }
        int length() const override { return m_length; }
        void rewind(int count) override
        {
            m_length = std::min(m_length, count);
            if (count > 0 && count == m_promptEnd) {
                ++m_attempt;
                std::lock_guard lock(m_owner->m_lock);
                ++m_owner->m_log.attempts;
            }
        }

    private:
        WindowScript m_script;
        ScriptedSource* m_owner;
        int m_length = 0;
        int m_promptEnd = 0;
        int m_attempt = -1;
    };

    std::vector<WindowScript> m_windows;
    const float* m_base;
    int m_vocabulary;
    mutable std::mutex m_lock;
    mutable Log m_log;
};

Attempt words(std::initializer_list<const char*> texts, double from, double to)
{
    Attempt a { { T::timestamp(from) } };
    for (const char* t : texts)
        a.push_back({ T::word(QString::fromLatin1(t)) });
    a.push_back({ T::timestamp(to) });
    return a;
}

Attempt operator+(Attempt a, const Attempt& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

WhisperDecodingSettings english()
{
    WhisperDecodingSettings s;
    s.language = QStringLiteral("en");
    return s;
}

struct Segment {
    QString text;
    float start, end;
    bool operator==(const Segment&) const = default;
    friend std::ostream& operator<<(std::ostream& o, const Segment& s)
    {
        return o << '"' << s.text.toStdString() << "\" " << s.start << '-' << s.end;
    }
};

std::vector<Segment> segmentsOf(const std::vector<WhisperResult>& results)
{
    std::vector<Segment> out;
    for (const WhisperResult& r : results)
        for (const WhisperSegment& s : r.segments)
            out.push_back({ s.text, s.start, s.end });
    return out;
}

} // namespace

TEST(WhisperDecoding, SeeksToTheLastTimestampPairAndSplitsSegments)
{
    const std::vector<float> audio(10 * 16000, 0.0f);
    // Window 1 ends on a complete pair at 2.0 s, so window 2 starts there; window 2 ends on one
    // timestamp, so it covers the rest.
    ScriptedSource source({ { { words({ " the", " cat" }, 0.0, 1.0) + words({ " sat" }, 1.0, 2.0)
                                + Attempt { { T::timestamp(2.0) } } } },
                            { { words({ " on", " the", " mat" }, 0.5, 1.5) } } },
                          audio.data());
    const auto results = decodeSamples(source, tokenizer(), audio, english(), {});
    EXPECT_EQ(segmentsOf(results), (std::vector<Segment> { { " the cat", 0.0f, 1.0f }, { " sat", 1.0f, 2.0f },
                                                           { " on the mat", 2.5f, 3.5f } }));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].text, QStringLiteral(" the cat sat on the mat"));
    EXPECT_EQ(results[0].language, QStringLiteral("en"));
    EXPECT_EQ(source.log().windows, (std::vector<std::pair<int, int>> { { 0, 160000 }, { 32000, 128000 } }));
}

TEST(WhisperDecoding, WindowClipTimeDecodesACutSegmentAgain)
{
    const std::vector<float> audio(40 * 16000, 0.0f);
    const WindowScript first { { words({ " the" }, 0.0, 20.0) + words({ " cat" }, 20.0, 29.5) } };
    const WindowScript second { { words({ " cat", " sat" }, 0.0, 5.0) } };
    struct Case {
        float clip;
        std::vector<Segment> segments;
        int secondWindow;
    } cases[] = {
        { 1.0f, { { " the", 0, 20 }, { " cat sat", 20, 25 } }, 20 },
        { 0.0f, { { " the", 0, 20 }, { " cat", 20, 29.5f }, { " cat sat", 30, 35 } }, 30 },
    };
    for (const Case& c : cases) {
        ScriptedSource source({ first, second }, audio.data(), 2000);
        WhisperDecodingSettings s = english();
        s.windowClipTime = c.clip;
        EXPECT_EQ(segmentsOf(decodeSamples(source, tokenizer(), audio, s, {})), c.segments) << c.clip;
        EXPECT_EQ(source.log().windows.at(1).first, c.secondWindow * 16000) << c.clip;
    }
}

TEST(WhisperDecoding, WordsAreTimedFromTheAttentionOfTheStepsThatChoseThem)
{
    const std::vector<float> audio(3 * 16000, 0.0f);
    // Frames of 20 ms: "the" at 0.2 s, "cat" at 0.6 s, "sat" at 1.2 s.
    const Attempt script { { T::timestamp(0), 20, 5 }, { T::word(" the"), 20, 10 }, { T::word(" cat"), 20, 30 },
                           { T::timestamp(1), 20, 45 }, { T::timestamp(1), 20, 50 }, { T::word(" sat"), 20, 60 },
                           { T::timestamp(2), 20, 80 } };
    ScriptedSource source({ { { script } } });
    const auto results = decodeSamples(source, tokenizer(), audio, english(), {});
    ASSERT_EQ(results.size(), 1u);
    ASSERT_EQ(results[0].segments.size(), 2u);
    const auto& first = results[0].segments[0].words;
    const auto& second = results[0].segments[1].words;
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0].word.trimmed(), QStringLiteral("the"));
    EXPECT_EQ(first[1].word.trimmed(), QStringLiteral("cat"));
    EXPECT_EQ(second[0].word.trimmed(), QStringLiteral("sat"));
    // Each word begins between the attention peaks of its neighbours; spread evenly over the 3 s,
    // "cat" would begin at 0.75 s and "sat" at 1.5 s.
    EXPECT_LE(first[0].start, 0.3f);
    EXPECT_GE(first[1].start, 0.1f);
    EXPECT_LE(first[1].start, 0.7f);
    EXPECT_GE(second[0].start, 0.5f);
    EXPECT_LE(second[0].start, 1.3f);
    EXPECT_LE(second[0].end, 1.7f);
    EXPECT_GT(first[0].probability, 0.9f);

    WhisperDecodingSettings off = english();
    off.wordTimestamps = false;
    ScriptedSource again({ { { script } } });
    EXPECT_TRUE(decodeSamples(again, tokenizer(), audio, off, {}).at(0).allWords().empty());
}

TEST(WhisperDecoding, VoiceActivityChunksAreDecodedOnTheirOwnByConcurrentWorkers)
{
    // Two bursts of tone with a quiet second between them, 40 s in all.
    std::vector<float> audio(40 * 16000, 0.0f);
    for (size_t i = 0; i < audio.size(); ++i)
        if (i < 24 * 16000 || i >= 25 * 16000)
            audio[i] = 0.3f * float(std::sin(2 * M_PI * 440 * double(i) / 16000));
    const std::vector<AudioChunk> chunks = voiceActivityChunks(audio);
    ASSERT_GE(chunks.size(), 2u);
    const WindowScript script { { words({ " the", " cat" }, 0.0, 1.0) } };
    ScriptedSource source(std::vector<WindowScript>(8, script), audio.data());
    WhisperDecodingSettings s = english();
    s.chunkingStrategy = WhisperChunkingStrategy::voiceActivity;
    s.concurrentWorkerCount = 2;
    const auto results = decodeSamples(source, tokenizer(), audio, s, {});
    ASSERT_EQ(results.size(), chunks.size());
    for (size_t i = 0; i < chunks.size(); ++i) {
        ASSERT_EQ(results[i].segments.size(), 1u);
        EXPECT_FLOAT_EQ(results[i].segments[0].start, float(chunks[i].startSeconds())) << "in time order";
    }
    auto windows = source.log().windows;
    std::ranges::sort(windows);
    ASSERT_EQ(windows.size(), chunks.size()) << "each chunk ends on one timestamp, so it is one window";
    for (size_t i = 0; i < chunks.size(); ++i)
        EXPECT_EQ(windows[i], (std::pair<int, int>(int(chunks[i].start), int(chunks[i].count))));
}

// Where the settings leave the suppressed tokens or the initial timestamp open, the variant's
// generation_config.json decides (tokens 1 and 2; at most 1.0 s).
TEST(WhisperDecoding, SettingsOverrideTheGenerationDefaults)
{
    const std::vector<float> audio(5 * 16000, 0.0f);
    const Attempt script { { T::timestamp(1.5) }, { 1 }, { T::word(" cat") }, { T::timestamp(2.5) } };
    struct Case {
        std::optional<std::vector<int>> suppress;
        std::optional<float> maxInitial;
        float start;
        QString text;
    } cases[] = {
        { std::nullopt, std::nullopt, 0.0f, QString::fromUtf8(" cat").prepend(QChar(0)) }, // the earliest of the equal timestamps, byte 0 for byte 1
        { std::vector<int> {}, 2.0f, 1.5f, QString::fromUtf8("\x01 cat") },
    };
    for (const Case& c : cases) {
        ScriptedSource source({ { { script } } });
        WhisperDecodingSettings s = english();
        s.suppressTokens = c.suppress;
        s.maxInitialTimestamp = c.maxInitial;
        const auto results = decodeSamples(source, tokenizer(), audio, s, {});
        ASSERT_EQ(results.size(), 1u);
        EXPECT_FLOAT_EQ(results[0].segments.at(0).start, c.start);
        EXPECT_EQ(results[0].text, c.text);
    }
}

TEST(WhisperDecoding, BuildsThePrompt)
{
    const std::vector<float> audio(16000, 0.0f);
    auto firstPrompt = [&](const WhisperDecodingSettings& s, bool multilingual = true) {
        ScriptedSource source({ { { words({ " the" }, 0, 0.5) } } });
        const auto results = decodeSamples(source, tokenizer(multilingual), audio, s, {});
        return std::make_pair(source.log().prompts, results.empty() ? QString() : *results[0].language);
    };

    WhisperDecodingSettings s = english();
    s.language = QStringLiteral("de");
    EXPECT_EQ(firstPrompt(s).first, (std::vector<std::vector<int>> { { T::kStart, T::kGerman, T::kTranscribe } }));

    s.task = WhisperTask::translate;
    s.withoutTimestamps = true;
    s.promptTokens = std::vector<int> { T::word(" cat"), T::word(" sat") };
    s.prefixTokens = std::vector<int> { T::word(" on") };
    EXPECT_EQ(firstPrompt(s).first,
              (std::vector<std::vector<int>> { { T::kStartOfPrevious, T::word(" cat"), T::word(" sat"), T::kStart,
                                                 T::kGerman, T::kTranslate, T::kNoTimestamps, T::word(" on") } }));

    // Detection asks the start token alone, then decodes in the likeliest language.
    WhisperDecodingSettings detect;
    detect.detectLanguage = true;
    const auto [prompts, language] = firstPrompt(detect);
    EXPECT_EQ(prompts, (std::vector<std::vector<int>> { { T::kStart }, { T::kStart, T::kFrench, T::kTranscribe } }));
    EXPECT_EQ(language, QStringLiteral("fr"));

    // An English-only model has no language or task tokens.
    EXPECT_EQ(firstPrompt(english(), false).first, (std::vector<std::vector<int>> { { T::kStart } }));
}

// The logits after the prompt are the same for every attempt (only sampling differs), so every
// scripted attempt shares its first token.
TEST(WhisperDecoding, FallsBackToAHotterDecode)
{
    const std::vector<float> audio(16000, 0.0f);
    const Pick on { T::word(" on") };
    Attempt repetitive { on };
    for (int i = 0; i < 40; ++i)
        repetitive.push_back({ T::word(" the") });
    const Attempt good { on, { T::word(" cat") }, { T::word(" sat") } };
    Attempt unsure { on };
    for (int i = 0; i < 4; ++i)
        unsure.push_back({ T::word(" mat"), 0.5f }); // log-probability about -5.7 each
    Attempt unsureStart { { T::word(" on"), 4.0f } }; // about -2.3, then confident
    for (int i = 0; i < 5; ++i)
        unsureStart.push_back(on);

    struct Case {
        const char* what;
        Attempt first;
        std::function<void(WhisperDecodingSettings&)> tweak;
        QString text;
        int attempts;
    } cases[] = {
        { "a repetitive text", repetitive, [](auto&) { }, " on cat sat", 2 },
        { "no threshold keeps the repetitive text", repetitive,
          [](auto& s) { s.compressionRatioThreshold.reset(); }, " on" + QString(" the").repeated(40), 1 },
        { "a low average log-probability", unsure, [](auto& s) { s.firstTokenLogProbThreshold.reset(); },
          " on cat sat", 2 },
        { "an unsure first token", unsureStart, [](auto&) { }, " on cat sat", 2 },
        { "no fallbacks left", unsure, [](auto& s) { s.temperatureFallbackCount = 0; }, " on mat mat mat mat", 1 },
        { "a confident text", good, [](auto&) { }, " on cat sat", 1 },
    };
    for (const Case& c : cases) {
        ScriptedSource source({ { { c.first, good } } });
        WhisperDecodingSettings s = english();
        s.withoutTimestamps = true;
        s.noSpeechThreshold.reset();
        c.tweak(s);
        const auto results = decodeSamples(source, tokenizer(), audio, s, {});
        ASSERT_EQ(results.size(), 1u) << c.what;
        EXPECT_EQ(results[0].text, c.text) << c.what;
        const ScriptedSource::Log log = source.log();
        EXPECT_EQ(log.attempts, c.attempts) << c.what;
        EXPECT_EQ(log.prompts.size(), 1u) << c.what << ": a retry reuses the prompt";
    }
    EXPECT_GT(compressionRatio(QString(" the").repeated(40)), 2.4);
    EXPECT_LT(compressionRatio(QStringLiteral(" on cat sat")), 2.4);
}

TEST(WhisperDecoding, SkipsSilenceOnlyWhenTheTextIsUnsureToo)
{
    const std::vector<float> audio(16000, 0.0f);
    Attempt unsure;
    for (int i = 0; i < 3; ++i)
        unsure.push_back({ T::word(" mat"), 0.5f });
    auto decode = [&](Attempt attempt, float noSpeech) {
        ScriptedSource source({ { { attempt }, noSpeech } });
        WhisperDecodingSettings s = english();
        s.withoutTimestamps = true;
        s.firstTokenLogProbThreshold.reset();
        s.temperatureFallbackCount = 0;
        return decodeSamples(source, tokenizer(), audio, s, {});
    };
    // Logit 20 for no-speech makes its probability about 1; the script gives it right after the
    // start token, before the language and task tokens, where the model tells silence.
    EXPECT_TRUE(decode(unsure, 20.0f).empty());
    EXPECT_EQ(decode({ { T::word(" cat") } }, 20.0f).at(0).text, QStringLiteral(" cat"));
    EXPECT_EQ(decode(unsure, 0.0f).at(0).text, QStringLiteral(" mat mat mat")) << "confident enough despite silence";
}

// Likely silence spares a text from the retry only when the text is unsure too: a confident loop
// over it is retried like any other.
TEST(WhisperDecoding, LikelySilenceDoesNotSpareAConfidentLoopFromTheRetry)
{
    const std::vector<float> audio(16000, 0.0f);
    Attempt repetitive { { T::word(" on") } };
    for (int i = 0; i < 40; ++i)
        repetitive.push_back({ T::word(" the") });
    const Attempt good { { T::word(" on") }, { T::word(" cat") }, { T::word(" sat") } };
    // Logit 30 for no-speech puts its probability near 1 (the first pick stands at 20 there too).
    ScriptedSource source({ { { repetitive, good }, 30.0f } });
    WhisperDecodingSettings s = english();
    s.withoutTimestamps = true;
    const auto results = decodeSamples(source, tokenizer(), audio, s, {});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].text, QStringLiteral(" on cat sat"));
    EXPECT_EQ(source.log().attempts, 2);
}

TEST(WhisperDecoding, SampleLengthAndClipTimestamps)
{
    const std::vector<float> audio(5 * 16000, 0.0f);
    Attempt endless;
    for (int i = 0; i < 100; ++i)
        endless.push_back({ T::word(i % 2 ? " cat" : " w10") });
    ScriptedSource source({ { { endless } } }, audio.data());
    WhisperDecodingSettings s = english();
    s.withoutTimestamps = true;
    s.compressionRatioThreshold.reset();
    s.sampleLength = 5;
    s.clipTimestamps = { 2.0f };
    const auto results = decodeSamples(source, tokenizer(), audio, s, {});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].text, QStringLiteral(" w10 cat w10 cat w10"));
    EXPECT_EQ(results[0].segments.at(0).start, 2.0f);
    EXPECT_EQ(source.log().windows.at(0), (std::pair<int, int> { 32000, 48000 }));
}

// Audio with nothing to decode answers nothing and opens no window: none at all, less than one
// spectrogram hop, or a clip that starts at or after its end.
TEST(WhisperDecoding, NothingToDecodeAnswersNothing)
{
    struct Case {
        const char* what;
        size_t samples;
        std::vector<float> clips;
    } cases[] = {
        { "no audio", 0, {} },
        { "less than a hop", 100, {} },
        { "a clip at the end", 16000, { 1.0f } },
        { "a clip past the end", 16000, { 2.5f } },
    };
    for (const Case& c : cases) {
        const std::vector<float> audio(c.samples, 0.1f);
        ScriptedSource source({ { { words({ " the" }, 0, 0.5) } } });
        WhisperDecodingSettings s = english();
        s.clipTimestamps = c.clips;
        s.concurrentWorkerCount = 4;
        EXPECT_TRUE(decodeSamples(source, tokenizer(), audio, s, {}).empty()) << c.what;
        EXPECT_TRUE(source.log().windows.empty()) << c.what;
    }
}

TEST(WhisperDecoding, EarlyStopEndsDecodingWithWhatWasDecoded)
{
    const std::vector<float> audio(70 * 16000, 0.0f);
    const Attempt script = words({ " the", " cat", " sat", " on", " the" }, 0.0, 3.0);
    ScriptedSource source({ { { script } }, { { script } }, { { script } } });
    int asked = 0;
    const auto results = decodeSamples(source, tokenizer(), audio, english(), [&] { return ++asked > 3; });
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].text, QStringLiteral(" the cat"));
    EXPECT_EQ(source.log().windows.size(), 1u) << "no further window is opened";
}

// The whole decode on the synthetic model: deterministic, and bounded by the sample length.
TEST(WhisperDecoding, SyntheticModelDecodesDeterministically)
{
    auto model = std::make_shared<const WhisperModel>(test::syntheticWhisperWeights({}));
    const std::vector<float> audio = test::referenceSignal();
    // Counts the tokens fed one by one (the sampled ones) in each window.
    class Counting final : public WindowSource {
    public:
        explicit Counting(std::shared_ptr<WindowSource> inner) : m_inner(std::move(inner)) { }
        std::unique_ptr<WindowTokens> open(std::span<const float> w) const override
        {
            counts.push_back(0);
            return std::make_unique<Tokens>(m_inner->open(w), counts.back());
        }
        mutable std::deque<int> counts;

    private:
        struct Tokens final : WindowTokens {
            Tokens(std::unique_ptr<WindowTokens> inner, int& count) : inner(std::move(inner)), count(count) { }
            Step feed(const std::vector<int>& tokens) override
            {
                count += tokens.size() == 1 && tokens[0] != T::kStart;
                return inner->feed(tokens);
            }
            int length() const override { return inner->length(); }
            void rewind(int n) override { inner->rewind(n); }
            std::unique_ptr<WindowTokens> inner;
            int& count;
        };
        std::shared_ptr<WindowSource> m_inner;
    };
    WhisperDecodingSettings s = english();
    s.sampleLength = 12;
    s.compressionRatioThreshold.reset();
    s.logProbThreshold.reset();
    s.noSpeechThreshold.reset();
    s.firstTokenLogProbThreshold.reset();
    s.skipSpecialTokens = false;
    const WhisperTokenizer tok = tokenizer();
    Counting counting(modelWindowSource(model));
    const auto first = decodeSamples(counting, tok, audio, s, {});
    const auto second = decodeSamples(model, tok, audio, s, {});
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(segmentsOf(first), segmentsOf(second));
    ASSERT_FALSE(counting.counts.empty());
    for (int fed : counting.counts)
        EXPECT_LE(fed, 11) << "twelve tokens at most: every one but the last is fed back";
    // With specials spelled out, the first window opens on a timestamp.
    EXPECT_TRUE(first[0].segments.at(0).text.startsWith(QStringLiteral("<|")));
    for (const WhisperSegment& segment : first[0].segments)
        EXPECT_LE(segment.start, segment.end);
}
