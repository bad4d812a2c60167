/*
 * Checks a fixed catalogue of speech models, the scores worked out for its rows, and how a stored
 * setting plus the hardware picks one row. The pick then decides which engine is asked whether its
 * model is resident or on disk. Stored settings go in through a UserDefaults under "speech.model"
 * and "speech.customModelID"; engine state goes in as callbacks, so no real engine runs. Hardware
 * is passed as a flag, which lets Apple silicon behaviour be tested on other machines.
 */
#include "platform/UserDefaults.h"
#include "speech/SpeechModelChoice.h"

#include <gtest/gtest.h>

using namespace tolvane;

namespace {

const SpeechModelChoice& row(const char* variant)
{
    const auto* r = SpeechModelChoice::find(QString::fromLatin1(variant));
    EXPECT_NE(r, nullptr) << variant;
    return *r;
}

} // namespace

TEST(SpeechModelChoice, CatalogueHoldsTheSevenRowsInOrder)
{
    QStringList variants;
    for (const auto& r : SpeechModelChoice::catalogue())
        variants << r.variant;
    EXPECT_EQ(variants,
        QStringList({ "parakeet-tdt-0.6b-v2", "parakeet-tdt-0.6b-v3", "parakeet-ultra", "tiny.en", "base.en",
            "small.en_217MB", "large-v3_turbo" }));
    EXPECT_EQ(row("base.en").megabytes, 147);
    EXPECT_TRUE(row("parakeet-ultra").appleSiliconOnly);
    EXPECT_EQ(row("parakeet-ultra").backend, OnDeviceSpeechBackend::parakeet);
    EXPECT_EQ(row("large-v3_turbo").languageOverflowCount, 93);
    EXPECT_TRUE(row("large-v3_turbo").benefitsFromLanguagePicker);
    // Compared with the constant rather than a literal, so a changed default repository needs no
    // edit here.
    EXPECT_EQ(row("tiny.en").huggingFaceRepo, QString::fromLatin1(kDefaultWhisperRepository));
    // Flags are pairs of regional-indicator symbols.
    EXPECT_EQ(row("tiny.en").languageFlagEmojis, QStringList { QString::fromUtf8("\U0001F1FA\U0001F1F8") });
    EXPECT_EQ(row("parakeet-tdt-0.6b-v3").languageFlagEmojis.first(), QString::fromUtf8("\U0001F1EC\U0001F1E7"));
}

TEST(SpeechModelChoice, ScoresAreComputedAndClamped)
{
    struct Case {
        const char* variant;
        std::optional<double> speed;
        std::optional<double> quality;
    };
    // nullopt means the row must have no score at all, which is different from a score at the
    // lower bound. The lower bounds differ: 0.08 for speed and 0.2 for quality.
    const Case cases[] = {
        { "parakeet-tdt-0.6b-v2", 1.0, 1.0 },
        { "parakeet-tdt-0.6b-v3", 0.9843, 0.9601 },
        { "parakeet-ultra", std::nullopt, std::nullopt },
        { "tiny.en", 0.1028, 0.2 }, // quality clamped up from 0
        { "base.en", std::nullopt, std::nullopt },
        { "small.en_217MB", 0.08, 0.6243 }, // speed clamped up from 0.0794
        { "large-v3_turbo", 0.08, 0.7367 }, // speed clamped up from 0.0591
    };
    for (const auto& c : cases) {
        const auto& r = row(c.variant);
        // These two must be fatal: the checks below dereference the row's optional whenever the
        // table expects a value.
        ASSERT_EQ(r.speed.has_value(), c.speed.has_value()) << c.variant;
        ASSERT_EQ(r.quality.has_value(), c.quality.has_value()) << c.variant;
        if (c.speed) {
            // The table gives four decimals, so the tolerance is half a unit of the last one.
            EXPECT_NEAR(*r.speed, *c.speed, 5e-5) << c.variant;
        }
        if (c.quality) {
            EXPECT_NEAR(*r.quality, *c.quality, 5e-5) << c.variant;
        }
    }
}

TEST(SpeechModelChoice, ScoringWithFewFiguresFallsBack)
{
    // Row 0 has only an error rate, row 1 only a speed figure of zero, and row 2 nothing, so there
    // is never a spread of values to scale against.
    std::vector<SpeechModelChoice> rows(3);
    rows[0].openASRAvgWER = 9.0;
    rows[1].openASRRTFx = 0.0; // no positive speed figure: no speed score
    EXPECT_NO_FATAL_FAILURE(scoreSpeechModelChoices(rows));
    EXPECT_EQ(rows[0].quality, 0.85); // a single error rate
    EXPECT_FALSE(rows[1].speed.has_value());
    EXPECT_FALSE(rows[2].quality.has_value());

    // Row 0 still holds 9.0, so best and worst rate coincide. Scaling by their difference would
    // divide by zero; both rows get the fixed 0.85 instead. The same vector is scored twice, so
    // scoring must also work on rows that already carry scores.
    rows[1].openASRAvgWER = 9.0; // two equal rates
    scoreSpeechModelChoices(rows);
    EXPECT_EQ(rows[0].quality, 0.85);
    EXPECT_EQ(rows[1].quality, 0.85);
}

TEST(SpeechModelChoice, SelectionFallsBackToTheDefault)
{
    struct Case {
        std::optional<QString> stored;
        bool appleSilicon;
        QString expected;
    };
    // An absent key and an empty string are separate cases with the same result. The v3 row
    // appears twice to show that a valid stored name is still passed over when the hardware flag
    // is false.
    const Case cases[] = {
        { std::nullopt, false, "small.en_217MB" },
        { "", false, "small.en_217MB" },
        { "whisper-xl", false, "small.en_217MB" },
        { "Small.en_217MB", false, "small.en_217MB" }, // exact comparison
        { "parakeet-tdt-0.6b-v3", false, "small.en_217MB" },
        { "parakeet-tdt-0.6b-v3", true, "parakeet-tdt-0.6b-v3" },
        { "tiny.en", false, "tiny.en" },
        { "tiny.en", true, "tiny.en" },
    };
    for (const auto& c : cases) {
        UserDefaults d;
        if (c.stored)
            d.set("speech.model", *c.stored);
        EXPECT_EQ(SpeechModelChoice::selected(d, c.appleSilicon).variant, c.expected)
            << c.stored.value_or("<absent>").toStdString() << " " << c.appleSilicon;
    }
    UserDefaults wrongType;
    // A number where a string belongs is treated like an unknown name.
    wrongType.set("speech.model", 3);
    EXPECT_EQ(SpeechModelChoice::selected(wrongType).variant, "small.en_217MB");
    // The calls here that leave out the hardware flag expect the answers of a machine without
    // Apple silicon, so this test fails on a build where the constant is true.
    EXPECT_FALSE(isAppleSilicon);
    EXPECT_EQ(SpeechModelChoice::defaultWhisperChoice().variant, "small.en_217MB");
}

TEST(SpeechModelChoice, ResidencyAndDiskAnswersComeFromTheSelectedEngine)
{
    int whisperAsked = 0, parakeetAsked = 0, diskAsked = 0;
    // The callbacks are positional: Whisper resident, Parakeet resident, Whisper on disk, Parakeet
    // on disk by variant. The two resident answers differ, so the result itself shows which engine
    // was asked.
    LocalModelState engines {
        [&] { ++whisperAsked; return true; },
        [&] { ++parakeetAsked; return false; },
        [&] { ++diskAsked; return true; },
        [&](const QString&) { return true; },
    };

    UserDefaults d;
    d.set("speech.model", "parakeet-tdt-0.6b-v2");
    // Not usable here: the default Whisper row answers.
    EXPECT_TRUE(isSpeechModelResident(d, engines));
    EXPECT_TRUE(isSelectedSpeechModelOnDisk(d, engines));
    // Where Parakeet runs, its own flag and cache answer.
    EXPECT_FALSE(isSpeechModelResident(d, engines, true));
    // The count covers the calls so far, so it also proves that the first residency question did
    // not reach Parakeet.
    EXPECT_EQ(parakeetAsked, 1);
    // A Parakeet row never counts as on disk where Parakeet cannot run.
    engines.parakeetModelOnDisk = [](const QString& v) { return v == "parakeet-tdt-0.6b-v2"; };
    // The replaced callback accepts one name only, so a true answer shows that the stored variant
    // was passed to it.
    EXPECT_TRUE(isSelectedSpeechModelOnDisk(d, engines, true));

    // A custom model makes the Whisper engine answer even with a Parakeet row stored.
    d.set("speech.customModelID", "m1");
    // Earlier calls have already raised these counters, so they restart before the exact counts
    // below.
    whisperAsked = parakeetAsked = diskAsked = 0;
    EXPECT_TRUE(isSpeechModelResident(d, engines, true));
    EXPECT_TRUE(isSelectedSpeechModelOnDisk(d, engines, true));
    EXPECT_EQ(whisperAsked, 1);
    EXPECT_EQ(diskAsked, 1);
    EXPECT_EQ(parakeetAsked, 0);

    // An empty selection is no selection.
    d.set("speech.customModelID", "");
    // The Parakeet row is still stored under "speech.model", so it takes effect again once the
    // custom ID is blank.
    EXPECT_EQ(selectedLocalBackend(d, true), OnDeviceSpeechBackend::parakeet);
}

TEST(SpeechModelChoice, EnumerationsRoundTripTheirRawValues)
{
    for (auto kind : allSpeechEngineKinds)
        EXPECT_EQ(speechEngineKindFromRaw(rawValue(kind)), kind);
    for (auto backend : allOnDeviceSpeechBackends)
        EXPECT_EQ(onDeviceSpeechBackendFromRaw(rawValue(backend)), backend);
    // The round trip would pass with any consistent spelling; this pins the actual string.
    EXPECT_EQ(rawValue(SpeechEngineKind::openAICompatible), "openAICompatible");
    EXPECT_FALSE(speechEngineKindFromRaw("OnDevice").has_value());
}
