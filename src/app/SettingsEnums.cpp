/*
 * Gives each settings enumeration its list of cases and its stored name, by specializing the
 * templates declared in the header. The header's fromRawValue joins the two: it walks allCases and
 * compares rawValue with the stored text. A new case therefore has to be added in the enumeration,
 * in its case list and in its name list, and the names must keep the order of the declaration.
 */
#include "app/SettingsEnums.h"

namespace tolvane {

namespace {

// The enumerator's number is the index into the names, so SoundTheme::click, the third case, has
// value 2 and yields "click". The list needs one name per case in declaration order.
template <typename E> QString nameIn(E value, std::initializer_list<const char*> names)
{
    return QString::fromLatin1(*(names.begin() + int(value)));
}

} // namespace

// The vector is built on first use and lives until the process ends, so callers may keep the
// reference.
template <> const std::vector<SoundTheme>& allCases<SoundTheme>()
{
    static const std::vector<SoundTheme> cases { SoundTheme::classic, SoundTheme::soft, SoundTheme::click, SoundTheme::deep };
    return cases;
}

template <> const std::vector<IslandStyle>& allCases<IslandStyle>()
{
    static const std::vector<IslandStyle> cases { IslandStyle::classic, IslandStyle::compact, IslandStyle::minimal,
        IslandStyle::hidden };
    return cases;
}

template <> const std::vector<ClipboardSortMode>& allCases<ClipboardSortMode>()
{
    static const std::vector<ClipboardSortMode> cases { ClipboardSortMode::lastCopy, ClipboardSortMode::firstCopy,
        ClipboardSortMode::copyCount };
    return cases;
}

template <> const std::vector<ClipboardPopupPosition>& allCases<ClipboardPopupPosition>()
{
    static const std::vector<ClipboardPopupPosition> cases { ClipboardPopupPosition::cursor,
        ClipboardPopupPosition::menuBar, ClipboardPopupPosition::screenCenter };
    return cases;
}

template <> const std::vector<ClipboardPinEdge>& allCases<ClipboardPinEdge>()
{
    static const std::vector<ClipboardPinEdge> cases { ClipboardPinEdge::top, ClipboardPinEdge::bottom };
    return cases;
}

// These strings are what is stored, so changing one makes fromRawValue return none for settings
// saved under the old name.
template <> QString rawValue(SoundTheme value)
{
    return nameIn(value, { "classic", "soft", "click", "deep" });
}

template <> QString rawValue(IslandStyle value)
{
    return nameIn(value, { "classic", "compact", "minimal", "hidden" });
}

template <> QString rawValue(ClipboardSortMode value)
{
    return nameIn(value, { "lastCopy", "firstCopy", "copyCount" });
}

template <> QString rawValue(ClipboardPopupPosition value)
{
    return nameIn(value, { "cursor", "menuBar", "screenCenter" });
}

template <> QString rawValue(ClipboardPinEdge value)
{
    return nameIn(value, { "top", "bottom" });
}

} // namespace tolvane
