/*
 * Converts the sound themes to and from the text they are stored as.
 */
#pragma once

#include <QString>
#include <optional>

namespace tolvane {

// The character of the session tones; stored by its raw value under "sound.theme".
enum class SoundTheme { classic, soft, click, deep };

inline QString rawValue(SoundTheme theme)
{
    switch (theme) {
    case SoundTheme::classic: return QStringLiteral("classic");
    case SoundTheme::soft: return QStringLiteral("soft");
    case SoundTheme::click: return QStringLiteral("click");
    case SoundTheme::deep: return QStringLiteral("deep");
    }
    return QStringLiteral("classic");
}

// Compares against rawValue(), so both directions share one set of strings. The match is
// case-sensitive; unknown text gives nullopt and leaves the fallback to the caller.
inline std::optional<SoundTheme> soundThemeFromRawValue(const QString& raw)
{
    // A theme missing from this list could be stored but not read back.
    for (auto theme : { SoundTheme::classic, SoundTheme::soft, SoundTheme::click, SoundTheme::deep })
        if (rawValue(theme) == raw)
            return theme;
    return std::nullopt;
}

} // namespace tolvane
