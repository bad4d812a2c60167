/*
 * Checks the list of dictation languages and the model and sentence recommended for a language
 * code. A code is first normalised, with anything unrecognised becoming English, and the result
 * together with the Apple silicon flag picks the model and its explanation. Parakeet's coverage is
 * a separate set of codes that decides between Parakeet v3 and Whisper.
 */
#include "speech/TranscriptionLanguage.h"

#include <gtest/gtest.h>

using namespace tolvane;
namespace TL = tolvane::TranscriptionLanguage;

TEST(TranscriptionLanguage, ChoicesHoldThirtyLanguagesEndingWithAuto)
{
    const auto& list = TL::choices();
    ASSERT_EQ(list.size(), 30u);
    EXPECT_EQ(list.front().code, "en");
    EXPECT_EQ(list.front().flag, QString::fromUtf8("\U0001F1FA\U0001F1F8"));
    // "uk" is the language code for Ukrainian, so the flag is the pair U and A, not the British
    // one.
    EXPECT_EQ(TL::choice("uk").flag, QString::fromUtf8("\U0001F1FA\U0001F1E6"));
    EXPECT_EQ(list.back().code, "auto");
    EXPECT_EQ(list.back().name, "Other / many languages");
    EXPECT_EQ(list.back().flag, QString::fromUtf8("\U0001F310"));
}

TEST(TranscriptionLanguage, UnknownCodesReadAsEnglish)
{
    // The list also has an "auto" entry, but unknown codes must not end up there.
    for (const char* code : { "xx", "", "EN", "en-US" }) {
        EXPECT_EQ(TL::normalizedCode(code), "en") << code;
        EXPECT_EQ(TL::choice(code).name, "English") << code;
        EXPECT_EQ(TL::recommendedModel(code, false), "small.en_217MB") << code;
        EXPECT_EQ(TL::recommendationText(code, false), "English dictation. Whisper small.en is the default here.");
    }
}

TEST(TranscriptionLanguage, RecommendationsFollowCoverageAndHardware)
{
    struct Case {
        const char* code;
        bool appleSilicon;
        const char* model;
        const char* text;
    };
    // Hardware changes the answer only for languages Parakeet covers: "de" moves from v3 to
    // Whisper when the flag is false, while "ja" and "auto" get the same model and text either
    // way.
    const Case cases[] = {
        { "en", true, "parakeet-tdt-0.6b-v2",
            "English dictation. Parakeet v2 is the default — fast and accurate on Apple Silicon." },
        { "de", true, "parakeet-tdt-0.6b-v3",
            "German is one of Parakeet v3's 25 European languages. It auto-detects which one you're speaking." },
        { "de", false, "large-v3_turbo",
            "German needs a multilingual model. Parakeet does not run on Linux, so Whisper large-v3 turbo is the pick "
            "here." },
        { "ja", true, "large-v3_turbo",
            "Japanese is outside Parakeet's coverage. Whisper large-v3 turbo (~99 languages) auto-detects." },
        { "ja", false, "large-v3_turbo",
            "Japanese is outside Parakeet's coverage. Whisper large-v3 turbo (~99 languages) auto-detects." },
        { "auto", true, "large-v3_turbo", "Whisper large-v3 turbo covers ~99 languages and auto-detects. Heavier download." },
        { "auto", false, "large-v3_turbo", "Whisper large-v3 turbo covers ~99 languages and auto-detects. Heavier download." },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TL::recommendedModel(c.code, c.appleSilicon), c.model) << c.code << c.appleSilicon;
        EXPECT_EQ(TL::recommendationText(c.code, c.appleSilicon), QString::fromUtf8(c.text)) << c.code << c.appleSilicon;
    }
}

TEST(TranscriptionLanguage, ParakeetV3SetHasTwentyFourCodes)
{
    int count = 0;
    // Each true adds one. Of the 30 choices, 24 are in the set; "en" is left out because it is
    // routed to Parakeet v2, and "auto" is no single language.
    for (const auto& c : TL::choices())
        count += TL::isParakeetV3Code(c.code);
    EXPECT_EQ(count, 24);
    EXPECT_FALSE(TL::isParakeetV3Code("en"));
    EXPECT_FALSE(TL::isParakeetV3Code("auto"));
}
