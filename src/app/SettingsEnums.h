/*
 * Declares the settings enumerations and the conversion between a case and its stored text.
 * Reading a setting goes through fromRawValue, which relies on the two specialized functions of
 * that enumeration, so a new enumeration needs both before it can be read back.
 */
#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace tolvane {

// Settings enumerations stored as their case names.

enum class SoundTheme { classic, soft, click, deep };
enum class IslandStyle { classic, compact, minimal, hidden };
enum class ClipboardSortMode { lastCopy, firstCopy, copyCount };
enum class ClipboardPopupPosition { cursor, menuBar, screenCenter };
enum class ClipboardPinEdge { top, bottom };

// Every case in order, the raw value, and the case of a raw value (exact match).
template <typename E> const std::vector<E>& allCases();
template <typename E> QString rawValue(E value);
// Tries the cases one after another: "soft" fails against "classic" and then matches
// SoundTheme::soft. "Soft" or an empty string matches no case and gives none, which leaves the
// choice of a default to the caller.
template <typename E> std::optional<E> fromRawValue(const QString& raw)
{
    for (E value : allCases<E>())
        if (rawValue(value) == raw)
            return value;
    return std::nullopt;
}

// The specializations are declared here so that other source files link to the definitions; the
// primary templates above have no body.
template <> const std::vector<SoundTheme>& allCases<SoundTheme>();
template <> const std::vector<IslandStyle>& allCases<IslandStyle>();
template <> const std::vector<ClipboardSortMode>& allCases<ClipboardSortMode>();
template <> const std::vector<ClipboardPopupPosition>& allCases<ClipboardPopupPosition>();
template <> const std::vector<ClipboardPinEdge>& allCases<ClipboardPinEdge>();
template <> QString rawValue(SoundTheme value);
template <> QString rawValue(IslandStyle value);
template <> QString rawValue(ClipboardSortMode value);
template <> QString rawValue(ClipboardPopupPosition value);
template <> QString rawValue(ClipboardPinEdge value);

} // namespace tolvane
