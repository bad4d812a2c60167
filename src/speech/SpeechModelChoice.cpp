/*
 * Holds the fixed list of speech models and works out which one the stored settings select. The
 * catalogue is built once, with speed and quality scored relative to the other rows, and find, the
 * default lookups and selected hand out pointers or references into it. The functions at the end
 * combine that selection with the custom Whisper model and the engines' state callbacks, to tell
 * which backend is in use and whether its model is loaded or on disk.
 */
#include "speech/SpeechModelChoice.h"

#include "app/SettingsKeys.h"
#include "platform/UserDefaults.h"
#include "speech/CustomWhisperModel.h"

#include <algorithm>

namespace tolvane {

// These strings are also what the reverse lookups below compare with, so changing one would make
// values stored earlier unreadable.
QString rawValue(OnDeviceSpeechBackend backend)
{
    return backend == OnDeviceSpeechBackend::whisper ? QStringLiteral("whisper") : QStringLiteral("parakeet");
}

QString rawValue(SpeechEngineKind kind)
{
    return kind == SpeechEngineKind::onDevice ? QStringLiteral("onDevice") : QStringLiteral("openAICompatible");
}

std::optional<OnDeviceSpeechBackend> onDeviceSpeechBackendFromRaw(const QString& raw)
{
    // The lookup goes through rawValue, so the two directions cannot drift apart; text that
    // matches no backend, including a different case, gives no value.
    for (auto backend : allOnDeviceSpeechBackends)
        if (rawValue(backend) == raw)
            return backend;
    return std::nullopt;
}

std::optional<SpeechEngineKind> speechEngineKindFromRaw(const QString& raw)
{
    for (auto kind : allSpeechEngineKinds)
        if (rawValue(kind) == raw)
            return kind;
    return std::nullopt;
}

// Maps each letter to its regional indicator symbol, a pair of which displays as a flag. For "US",
// U is 20 letters after A and gives U+1F1FA, S is 18 after and gives U+1F1F8. The code must
// consist of the letters A to Z in either case, as nothing else is checked.
QString flagEmoji(const QString& regionCode)
{
    QString flag;
    for (QChar c : regionCode) {
        const char32_t indicator = 0x1F1E6 + (c.toUpper().unicode() - u'A');
        // The symbols lie above U+FFFF, so each one takes two QChars and has to go through
        // fromUcs4.
        flag += QString::fromUcs4(&indicator, 1);
    }
    return flag;
}

// Scores are relative to the rows passed in, so the first loop finds the extremes and the second
// applies them. Scoring a partial list would give different numbers.
void scoreSpeechModelChoices(std::vector<SpeechModelChoice>& rows)
{
    std::optional<double> fastest;
    std::optional<double> bestWER;
    std::optional<double> worstWER;
    int werCount = 0;
    for (const auto& row : rows) {
        if (row.openASRRTFx)
            fastest = std::max(fastest.value_or(*row.openASRRTFx), *row.openASRRTFx);
        if (row.openASRAvgWER) {
            ++werCount;
            bestWER = std::min(bestWER.value_or(*row.openASRAvgWER), *row.openASRAvgWER);
            worstWER = std::max(worstWER.value_or(*row.openASRAvgWER), *row.openASRAvgWER);
        }
    }
    for (auto& row : rows) {
        // Old scores are cleared first, so a row without measurements ends up with no score and
        // not a stale one.
        row.speed.reset();
        row.quality.reset();
        // Speed is the share of the fastest row: with 3386 as the fastest, 348 gives about 0.10,
        // while 200 gives 0.06 and is raised to the floor of 0.08.
        if (row.openASRRTFx && *fastest > 0)
            row.speed = std::clamp(*row.openASRRTFx / *fastest, 0.08, 1.0);
        if (row.openASRAvgWER) {
            // Quality runs from the lowest error rate at 1.0 to the highest at the floor of 0.2.
            // With 6.05 best and 12.81 worst, 8.59 gives 1 - 2.54 / 6.76, about 0.62. A single
            // rate, or equal ones, would make the divisor zero, so those rows get a fixed 0.85.
            if (werCount >= 2 && *worstWER > *bestWER)
                row.quality = std::clamp(1.0 - (*row.openASRAvgWER - *bestWER) / (*worstWER - *bestWER), 0.2, 1.0);
            else
                row.quality = 0.85;
        }
    }
}

namespace {

// The regions and names are parallel lists, one name per flag, and the overflow counts the
// languages not shown: six flags plus 19 make the 25 European ones. Values are given by position,
// so the field order matters.
struct LanguageInfo {
    QString languages;
    QStringList regions;
    QStringList names;
    int overflow;
    QString tooltip;
    QString behavior;
    bool benefitsFromPicker;
};

void applyLanguages(SpeechModelChoice& row, const LanguageInfo& info)
{
    row.languages = info.languages;
    // Flags are appended, so the row must come in with an empty list.
    for (const auto& region : info.regions)
        row.languageFlagEmojis.append(flagEmoji(region));
    row.languageFlagNames = info.names;
    row.languageOverflowCount = info.overflow;
    row.languageTooltip = info.tooltip;
    row.languageBehavior = info.behavior;
    row.benefitsFromLanguagePicker = info.benefitsFromPicker;
}

std::vector<SpeechModelChoice> buildCatalogue()
{
    const LanguageInfo english { "English", { "US" }, { "English" }, 0, "English", "English only", false };
    const LanguageInfo european { "25 European", { "GB", "ES", "FR", "DE", "IT", "PL" },
        { "English", "Spanish", "French", "German", "Italian", "Polish" }, 19,
        "Bulgarian, Croatian, Czech, Danish, Dutch, English, Estonian, Finnish, French, German, Greek, "
        "Hungarian, Italian, Latvian, Lithuanian, Maltese, Polish, Portuguese, Romanian, Slovak, "
        "Slovenian, Spanish, Swedish, Russian, Ukrainian (25). Auto-detects language.",
        "Auto-detects language", false };
    const LanguageInfo multilingual { "Multilingual", { "US", "ES", "FR", "DE", "JP", "CN" },
        { "English", "Spanish", "French", "German", "Japanese", "Chinese" }, 93,
        "Whisper multilingual (~99 languages). Auto-detects by default; an explicit language picker "
        "(#66) should only apply to this family.",
        "Auto-detects language", true };

    auto row = [](QString variant, QString title, QString detail, int megabytes, std::optional<double> wer,
                   std::optional<double> rtfx, QString license, OnDeviceSpeechBackend backend, QString repo,
                   const LanguageInfo& languages) {
        SpeechModelChoice c;
        c.variant = std::move(variant);
        c.title = std::move(title);
        c.detail = std::move(detail);
        c.megabytes = megabytes;
        c.openASRAvgWER = wer;
        c.openASRRTFx = rtfx;
        c.license = std::move(license);
        c.backend = backend;
        // Derived from the backend, so a Parakeet row cannot be entered without the restriction.
        c.appleSiliconOnly = backend == OnDeviceSpeechBackend::parakeet;
        c.huggingFaceRepo = std::move(repo);
        applyLanguages(c, languages);
        return c;
    };
    const auto parakeet = OnDeviceSpeechBackend::parakeet;
    const auto whisper = OnDeviceSpeechBackend::whisper;
    const QString whisperRepo = QString::fromLatin1(kDefaultWhisperRepository);

    // The variant strings are keys used elsewhere: ParakeetTranscriber::modelVersion must know
    // each Parakeet one, and kDefaultVariant must match a Whisper row. Rows with no measurements
    // stay in the list but get no speed or quality score.
    std::vector<SpeechModelChoice> rows {
        row("parakeet-tdt-0.6b-v2", "Parakeet TDT 0.6B v2",
            "English. Best accuracy/speed among these for dictation. Batch final transcript (no live captions).",
            443, 6.05, 3386, "CC-BY-4.0", parakeet, "nvidia/parakeet-tdt-0.6b-v2", english),
        row("parakeet-tdt-0.6b-v3", "Parakeet TDT 0.6B v3",
            "25 European languages; auto-detects language. Slightly higher English WER than v2. Batch final "
            "transcript.",
            467, 6.32, 3333, "CC-BY-4.0", parakeet, "nvidia/parakeet-tdt-0.6b-v3", european),
        row("parakeet-ultra", "Parakeet Ultra",
            "Full-precision post-training of v3 (Parakeet engine). Same 25 languages; auto-detects. Larger "
            "download.",
            600, std::nullopt, std::nullopt, "CC-BY-4.0", parakeet, "nvidia/parakeet-tdt-0.6b-v3", european),
        row("tiny.en", "Whisper tiny.en", "Smallest English Whisper model. Fastest download; weakest accuracy of the list.",
            153, 12.81, 348, "MIT", whisper, whisperRepo, english),
        row("base.en", "Whisper base.en", "Small English Whisper step up from tiny. Live captions supported.", 147,
            std::nullopt, std::nullopt, "MIT", whisper, whisperRepo, english),
        row("small.en_217MB", "Whisper small.en", "Former default. Solid English Whisper; default on Intel Macs.", 217,
            8.59, 269, "MIT", whisper, whisperRepo, english),
        row("large-v3_turbo", "Whisper large-v3 turbo",
            "Multilingual Whisper (~99 languages); auto-detects. Heavier download; live captions supported.", 954,
            7.83, 200, "MIT", whisper, whisperRepo, multilingual),
    };
    // Scoring waits until the list is complete, because each score depends on the other rows.
    scoreSpeechModelChoices(rows);
    return rows;
}

const QString kDefaultVariant = QStringLiteral("small.en_217MB");

} // namespace

const std::vector<SpeechModelChoice>& SpeechModelChoice::catalogue()
{
    // Built on first use and never changed afterwards, so pointers and references to its rows stay
    // valid while the program runs.
    static const std::vector<SpeechModelChoice> rows = buildCatalogue();
    return rows;
}

const SpeechModelChoice* SpeechModelChoice::find(const QString& variant, Qt::CaseSensitivity sensitivity)
{
    for (const auto& row : catalogue())
        if (row.variant.compare(variant, sensitivity) == 0)
            return &row;
    return nullptr;
}

const SpeechModelChoice& SpeechModelChoice::defaultChoice()
{
    // The first row is a fallback for a default variant that is no longer in the catalogue; it is
    // a Parakeet row, which is why defaultWhisperChoice looks for a Whisper one before settling
    // for it.
    if (const auto* row = find(kDefaultVariant))
        return *row;
    return catalogue().front();
}

const SpeechModelChoice& SpeechModelChoice::defaultWhisperChoice()
{
    if (const auto* row = find(kDefaultVariant))
        return *row;
    for (const auto& row : catalogue())
        if (row.backend == OnDeviceSpeechBackend::whisper)
            return row;
    return catalogue().front();
}

const SpeechModelChoice& SpeechModelChoice::selected(const UserDefaults& defaults, bool appleSilicon)
{
    const auto stored = defaults.typedString(SettingsKeys::speechModel);
    if (!stored)
        return defaultChoice();
    const auto* row = find(*stored);
    // A variant that is unknown, or not usable on this machine, yields the default without
    // rewriting the setting, so the stored choice counts again where it is usable.
    if (!row || !row->isUsable(appleSilicon))
        return defaultChoice();
    return *row;
}

OnDeviceSpeechBackend selectedLocalBackend(const UserDefaults& defaults, bool appleSilicon)
{
    // The custom model is checked first because the catalogue setting may still name a Parakeet
    // variant beside it.
    if (CustomWhisperModel::selectedID(defaults))
        return OnDeviceSpeechBackend::whisper;
    return SpeechModelChoice::selected(defaults, appleSilicon).backend;
}

bool isSpeechModelResident(const UserDefaults& defaults, const LocalModelState& engines, bool appleSilicon)
{
    const auto& flag = selectedLocalBackend(defaults, appleSilicon) == OnDeviceSpeechBackend::whisper
        ? engines.whisperResident
        : engines.parakeetResident;
    // The callback may be unset, and an engine that cannot answer counts as not resident.
    return flag && flag();
}

bool isSelectedSpeechModelOnDisk(const UserDefaults& defaults, const LocalModelState& engines, bool appleSilicon)
{
    if (selectedLocalBackend(defaults, appleSilicon) == OnDeviceSpeechBackend::parakeet) {
        // Parakeet is asked about the selected variant, as several can be on disk independently;
        // the Whisper callback below takes no variant. A missing callback means not on disk in
        // both cases.
        if (!appleSilicon || !engines.parakeetModelOnDisk)
            return false;
        return engines.parakeetModelOnDisk(SpeechModelChoice::selected(defaults, appleSilicon).variant);
    }
    return engines.whisperModelAvailable && engines.whisperModelAvailable();
}

} // namespace tolvane
