#pragma once

#include "settings/SettingsPage.h"

#include <QString>
#include <cstdint>
#include <optional>

namespace tolvane {

// One result of the settings search, as the palette lists it and the settings window carries it
// out: the page to open, and the setting to light up there or the session to select.
struct SettingsSearchHit {
    enum class Kind : std::uint8_t { page, setting, history, model };
    // Where the query stands inside the snippet, in UTF-16 code units.
    struct Range {
        qsizetype location = 0;
        qsizetype length = 0;
        friend bool operator==(const Range&, const Range&) = default;
    };

    QString id;
    Kind kind = Kind::page;
    QString title;
    QString subtitle;
    SettingsPage page = SettingsPage::home;
    std::optional<QString> highlightTitle;
    std::optional<QString> sessionID;
    std::optional<QString> snippet;
    std::optional<Range> matchRange;

    friend bool operator==(const SettingsSearchHit&, const SettingsSearchHit&) = default;
};

} // namespace tolvane
