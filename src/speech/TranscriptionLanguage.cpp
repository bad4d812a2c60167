/*
 * Holds the table of dictation languages and picks a speech model, with a sentence to explain it,
 * for each. A stored code goes through normalizedCode first, so an unknown one is treated as
 * English from then on. recommendedModel and recommendationText then branch on the same tests:
 * English, covered by Parakeet v3, or the rest. The list is built once and shared.
 */
#include "speech/TranscriptionLanguage.h"

#include "speech/SpeechModelChoice.h"

#include <QSet>

namespace tolvane::TranscriptionLanguage {

const std::vector<Choice>& choices()
{
    // Built on the first call and never changed, so the references that choices() and choice()
    // hand out stay valid while the program runs.
    static const std::vector<Choice> list = [] {
        struct Row {
            const char* code;
            const char* name;
            const char* region;
        };
        const Row table[] = { { "en", "English", "US" }, { "es", "Spanish", "ES" }, { "fr", "French", "FR" },
            { "de", "German", "DE" }, { "it", "Italian", "IT" }, { "pt", "Portuguese", "PT" },
            { "nl", "Dutch", "NL" }, { "pl", "Polish", "PL" }, { "ru", "Russian", "RU" },
            { "uk", "Ukrainian", "UA" }, { "sv", "Swedish", "SE" }, { "da", "Danish", "DK" },
            { "fi", "Finnish", "FI" }, { "cs", "Czech", "CZ" }, { "sk", "Slovak", "SK" },
            { "ro", "Romanian", "RO" }, { "hu", "Hungarian", "HU" }, { "el", "Greek", "GR" },
            { "bg", "Bulgarian", "BG" }, { "hr", "Croatian", "HR" }, { "sl", "Slovenian", "SI" },
            { "et", "Estonian", "EE" }, { "lv", "Latvian", "LV" }, { "lt", "Lithuanian", "LT" },
            { "mt", "Maltese", "MT" }, { "ja", "Japanese", "JP" }, { "ko", "Korean", "KR" },
            { "zh", "Chinese", "CN" }, { "hi", "Hindi", "IN" } };
        std::vector<Choice> out;
        for (const auto& row : table)
            out.push_back({ QString::fromLatin1(row.code), QString::fromLatin1(row.name), flagEmoji(QString::fromLatin1(row.region)) });
        // This code point lies beyond 16 bits and takes two QChars, hence fromUcs4 with a length
        // of one code point.
        const char32_t globe = 0x1F310;
        out.push_back({ QStringLiteral("auto"), QStringLiteral("Other / many languages"), QString::fromUcs4(&globe, 1) });
        return out;
    }();
    return list;
}

bool isKnownCode(const QString& code)
{
    for (const auto& c : choices())
        if (c.code == code)
            return true;
    return false;
}

QString normalizedCode(const QString& code)
{
    // The match is exact and case-sensitive: "de" stays "de", while "DE", "de-AT" and an empty
    // string become "en".
    return isKnownCode(code) ? code : QStringLiteral("en");
}

const Choice& choice(const QString& code)
{
    const QString normalized = normalizedCode(code);
    for (const auto& c : choices())
        if (c.code == normalized)
            return c;
    // Not reached while "en" is in the table, since the normalized code is then found above. It
    // gives the function a reference to return on every path.
    return choices().front();
}

bool isParakeetV3Code(const QString& code)
{
    static const QSet<QString> v3 { "bg", "hr", "cs", "da", "nl", "et", "fi", "fr", "de", "el", "hu", "it",
        "lv", "lt", "mt", "pl", "pt", "ro", "sk", "sl", "es", "sv", "ru", "uk" };
    return v3.contains(code);
}

QString recommendedModel(const QString& code, bool appleSilicon)
{
    const QString c = normalizedCode(code);
    if (c == u"en")
        return appleSilicon ? QStringLiteral("parakeet-tdt-0.6b-v2") : QStringLiteral("small.en_217MB");
    // Both conditions count: "de" on Apple Silicon gets v3, while "de" elsewhere, "ja" and "auto"
    // fall through to the large Whisper model.
    if (isParakeetV3Code(c) && appleSilicon)
        return QStringLiteral("parakeet-tdt-0.6b-v3");
    return QStringLiteral("large-v3_turbo");
}

QString recommendationText(const QString& code, bool appleSilicon)
{
    const QString c = normalizedCode(code);
    const QString name = choice(c).name;
    if (c == u"en")
        return appleSilicon
            ? QStringLiteral("English dictation. Parakeet v2 is the default — fast and accurate on Apple Silicon.")
            : QStringLiteral("English dictation. Whisper small.en is the default here.");
    // These branches must keep step with recommendedModel, or the sentence would praise a model
    // other than the one recommended.
    if (isParakeetV3Code(c))
        return appleSilicon
            ? name + QStringLiteral(" is one of Parakeet v3's 25 European languages. It auto-detects which one you're speaking.")
            : name + QStringLiteral(" needs a multilingual model. Parakeet does not run on Linux, so Whisper large-v3 turbo is the pick here.");
    if (c == u"auto")
        return QStringLiteral("Whisper large-v3 turbo covers ~99 languages and auto-detects. Heavier download.");
    // With the present table this is reached by "ja", "ko", "zh" and "hi".
    return name + QStringLiteral(" is outside Parakeet's coverage. Whisper large-v3 turbo (~99 languages) auto-detects.");
}

} // namespace tolvane::TranscriptionLanguage
