#include "whisper/WordTimings.h"

#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::whisper;

namespace {

std::vector<TextToken> tokensOf(std::initializer_list<const char*> texts)
{
    std::vector<TextToken> tokens;
    for (const char* t : texts)
        tokens.push_back({ int(tokens.size()), QByteArray(t), 1.0f });
    return tokens;
}

std::vector<QString> textsOf(const std::vector<WordTokens>& words)
{
    std::vector<QString> texts;
    for (const auto& w : words)
        texts.push_back(w.text);
    return texts;
}

} // namespace

TEST(WordTimingsTest, TimeWarpFollowsTheCheapestPath)
{
    struct Case {
        const char* name;
        int rows, columns;
        std::vector<float> cost;
        std::vector<std::pair<int, int>> path;
    };
    const std::vector<Case> cases {
        { "diagonal then along the last row", 3, 5,
          { 0, 0, 9, 9, 9,
            9, 9, 0, 9, 9,
            9, 9, 9, 0, 0 },
          { { 0, 0 }, { 0, 1 }, { 1, 2 }, { 2, 3 }, { 2, 4 } } },
        { "two tokens on one frame", 3, 3,
          { 0, 9, 9,
            0, 9, 9,
            9, 0, 0 },
          { { 0, 0 }, { 1, 0 }, { 2, 1 }, { 2, 2 } } },
        { "one row", 1, 3, { 5, 5, 5 }, { { 0, 0 }, { 0, 1 }, { 0, 2 } } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(dynamicTimeWarp(c.cost, c.rows, c.columns), c.path) << c.name;
}

// The row is reflected at its ends without repeating the edge value, as the averaging of
// attention over frames expects; a row too short to reflect stays as it is.
TEST(WordTimingsTest, MedianFilterReflectsAtTheEdges)
{
    const std::vector<float> matrix { 5, 1, 9, 2, 8,
                                      0, 0, 7, 0, 0 };
    EXPECT_EQ(medianFilterRows(matrix, 2, 5, 7), (std::vector<float> { 2, 5, 2, 5, 2, 0, 0, 0, 0, 0 }));
    EXPECT_EQ(medianFilterRows(matrix, 2, 5, 3), (std::vector<float> { 1, 5, 2, 8, 2, 0, 0, 0, 0, 0 }));
    const std::vector<float> shortRow { 3, 1, 2 };
    EXPECT_EQ(medianFilterRows(shortRow, 1, 3, 7), shortRow);
}

TEST(WordTimingsTest, TokensBecomeWordsWithPunctuationMerged)
{
    struct Case {
        const char* name;
        std::vector<TextToken> tokens;
        bool spaceless;
        std::vector<QString> words;
    };
    const std::vector<Case> cases {
        { "English",
          tokensOf({ " Hello", ",", " world", "!", " (", "it", "'s", ")", " ok", "...", " \"", " yes", "\"" }), false,
          { " Hello,", " world!", " (it's)", " ok...", " \" yes\"" } },
        { "an opening mark with a space joins the next word", tokensOf({ " ¿", " Qué", "?" }), false, { " ¿ Qué?" } },
        { "a mark after a space stays apart", tokensOf({ " so ", "." }), false, { " so ", "." } },
        { "a lone space joins the next word", tokensOf({ " the", " ", " cat" }), false, { " the", "  cat" } },
        { "a character over two tokens", tokensOf({ " caf", "\xC3", "\xA9", " ok" }), false, { " café", " ok" } },
        { "a three-byte character split after its first byte", tokensOf({ " 5", "\xE2", "\x82\xAC" }), false,
          { " 5€" } },
        { "Japanese, one word per character piece",
          tokensOf({ "こん", "に", "\xE3\x81", "\xA1", "は", "。" }), true, { "こん", "に", "ち", "は。" } },
        { "spaceless marks on both sides", tokensOf({ "(", "猫", ")", "，", "狗" }), true, { "(猫)，", "狗" } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(textsOf(splitWords(c.tokens, c.spaceless)), c.words) << c.name;
}

// A merged mark belongs to the word's tokens but not to the tokens that time it.
TEST(WordTimingsTest, MergedWordsKeepTheirTokenRanges)
{
    const auto words = splitWords(tokensOf({ " (", " Hi", ".", " caf", "\xC3", "\xA9" }), false);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].text, " ( Hi.");
    EXPECT_EQ(std::tie(words[0].firstToken, words[0].tokenCount), std::make_tuple(0, 3));
    EXPECT_EQ(std::tie(words[0].timedFirstToken, words[0].timedTokenCount), std::make_tuple(1, 1));
    EXPECT_EQ(std::tie(words[1].firstToken, words[1].tokenCount), std::make_tuple(3, 3));
    EXPECT_EQ(std::tie(words[1].timedFirstToken, words[1].timedTokenCount), std::make_tuple(3, 3));
}

// Bytes that end inside a character are decoded with a replacement rather than dropped.
TEST(WordTimingsTest, AnUnfinishedCharacterAtTheEndIsKept)
{
    const auto words = splitWords(tokensOf({ " x", "\xE2\x82" }), false);
    ASSERT_EQ(words.size(), 1u);
    EXPECT_TRUE(words[0].text.startsWith(QStringLiteral(" x\uFFFD")));
    EXPECT_EQ(words[0].tokenCount, 2);
}

namespace {

// Attention where decoding step r looks at the frames [r·span, (r+1)·span) of `frames` real
// ones, with a misleading pattern in the padding after them.
WordTimingInput diagonalAttention(std::vector<TextToken> tokens, int rows, int span, int frames, int heads)
{
    WordTimingInput input;
    input.tokens = std::move(tokens);
    input.heads = heads;
    input.audioFrames = frames;
    for (int r = 0; r < rows; ++r) {
        std::vector<float> step(size_t(heads) * kAudioFrames, 0.001f);
        for (int h = 0; h < heads; ++h) {
            float* row = step.data() + size_t(h) * kAudioFrames;
            // Heads differ in scale; each is normalised on its own.
            for (int f = r * span; f < (r + 1) * span && f < frames; ++f)
                row[f] = 0.02f * float(h + 1);
            const int decoy = kAudioFrames - 1 - (rows - r) * 60;
            for (int f = decoy; f < decoy + 60; ++f)
                row[f] = 0.5f;
        }
        input.alignment.push_back(std::move(step));
    }
    return input;
}

} // namespace

TEST(WordTimingsTest, DiagonalAttentionGivesEvenlySpacedWords)
{
    auto tokens = tokensOf({ " one", " tw", "o", ",", " three", " four" });
    tokens[1].probability = 0.4f;
    tokens[2].probability = 0.8f;
    tokens[3].probability = 0.3f;
    // Six tokens and the row that ended the text, 40 frames (0.8 s) each, in 12 s of audio.
    WordTimingInput input = diagonalAttention(tokens, 7, 40, 600, 2);
    input.timeOffset = 2.0;
    const auto words = alignWords(input);

    ASSERT_EQ(words.size(), 4u);
    struct Expected {
        const char* text;
        double start, end;
    };
    const Expected expected[] = { { " one", 2.0, 2.8 }, { " two,", 2.8, 4.4 }, { " three", 5.2, 6.0 },
                                  { " four", 6.0, 6.8 } };
    for (size_t i = 0; i < words.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(words[i].timing.word, expected[i].text);
        EXPECT_NEAR(words[i].timing.start, expected[i].start, 0.021);
        EXPECT_NEAR(words[i].timing.end, expected[i].end, 0.021);
    }
    EXPECT_NEAR(words[1].timing.probability, 0.5, 1e-6);
    EXPECT_EQ(std::tie(words[1].firstToken, words[1].tokenCount), std::make_tuple(1, 3));
}

// Without the row after the last token the last word runs to the end of the real audio.
TEST(WordTimingsTest, WithoutTheEndRowTheLastWordEndsWithTheAudio)
{
    const auto words = wordTimings(diagonalAttention(tokensOf({ " a", " b" }), 2, 50, 150, 1));
    ASSERT_EQ(words.size(), 2u);
    EXPECT_NEAR(words[0].start, 0.0, 0.021);
    EXPECT_NEAR(words[1].start, 1.0, 0.021);
    EXPECT_NEAR(words[1].end, 3.0, 1e-6);
}

// More words than frames: the warp puts several tokens on one frame; each word still lasts a
// frame, in order, since a word of no length would be dropped as no speech.
TEST(WordTimingsTest, WordsSharingAFrameStillTakeOneEach)
{
    const auto words = wordTimings(diagonalAttention(tokensOf({ " a", " b", " c", " d", " e" }), 6, 1, 2, 1));
    ASSERT_EQ(words.size(), 5u);
    for (size_t i = 0; i < words.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GT(words[i].end, words[i].start);
        if (i > 0) {
            EXPECT_GE(words[i].start, words[i - 1].end);
        }
    }
}

TEST(WordTimingsTest, MismatchedAlignmentIsRefusedAndNothingGivesNoWords)
{
    WordTimingInput input = diagonalAttention(tokensOf({ " a", " b" }), 3, 10, 100, 1);
    input.alignment.resize(1);
    EXPECT_THROW(alignWords(input), WhisperEngineError);
    input = diagonalAttention(tokensOf({ " a", " b" }), 3, 10, 100, 1);
    input.alignment[1].pop_back();
    EXPECT_THROW(alignWords(input), WhisperEngineError);
    EXPECT_TRUE(alignWords(WordTimingInput {}).empty());
}

TEST(WordTimingsTest, AudioFramesOfAWindow)
{
    EXPECT_EQ(audioFramesFor(0), 1);
    EXPECT_EQ(audioFramesFor(16000), 50);
    EXPECT_EQ(audioFramesFor(480000), 1500);
    EXPECT_EQ(audioFramesFor(900000), 1500);
}

TEST(WordTimingsTest, SpacelessLanguages)
{
    for (const char* code : { "zh", "ja", "th", "lo", "my", "yue" })
        EXPECT_TRUE(isSpacelessLanguage(code)) << code;
    for (const char* code : { "en", "ko", "", "auto" })
        EXPECT_FALSE(isSpacelessLanguage(code)) << code;
}
