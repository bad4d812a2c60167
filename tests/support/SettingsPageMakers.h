#pragma once

#include "settings/SettingsCommandPalette.h"
#include "settings/pages/HistoryPage.h"
#include "settings/pages/SettingsPageFactories.h"

namespace tolvane::test {

// The real History page (no snapshot switch, the solo key as the chord) and command palette, as
// the settings window builds them.
inline void makeHistoryAndPalette(SettingsPageFactories& factories)
{
    factories.history = [](const QList<SessionSummary>& sessions, HistoryPageBindings bindings) {
        HistoryPageServices services;
        services.chordDisplay = QStringLiteral("Right Ctrl");
        services.snapshotExpand = [] { return std::nullopt; };
        return new HistoryPage(sessions, std::move(bindings), services);
    };
    factories.palette = [](const QList<SessionSummary>& sessions, const QStringList& titles,
                            std::function<void(const SettingsSearchHit&)> onSelect, std::function<void()> dismiss) {
        return new SettingsCommandPalette(sessions, titles, std::move(onSelect), std::move(dismiss));
    };
}

} // namespace tolvane::test
