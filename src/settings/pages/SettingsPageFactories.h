#pragma once

#include "design/Binding.h"
#include "documents/SessionLibrary.h"

#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

namespace tolvane {

class AppSettings;
class PermissionModel;
class SessionController;
enum class SettingsPage : std::uint8_t;
struct SettingsSearchHit;

// What the Home page's links do: open History (on a session or none), Models, Sound.
struct HomePageActions {
    std::function<void(const std::optional<QString>& sessionID)> openHistory;
    std::function<void()> openModels;
    std::function<void()> openSound;
};

// The History page's share of the window's state.
struct HistoryPageBindings {
    std::function<void()> reload;
    Binding<QString> query;
    Binding<bool> focusSearch;
    Binding<std::optional<QString>> selectedID;
};

// One maker per settings page, each with the arguments that page is built with. The window
// builds the shown page afresh on every switch; a page without a maker shows the placeholder.
// The session controller may be absent (nothing installed yet).
struct SettingsPageFactories {
    std::function<QWidget*(SessionController* session, AppSettings& settings, PermissionModel& permissions,
        const QList<SessionSummary>& sessions, HomePageActions actions)>
        home;
    std::function<QWidget*(AppSettings& settings, SessionController* session)> appearance;
    std::function<QWidget*(const QList<SessionSummary>& sessions, HistoryPageBindings bindings)> history;
    std::function<QWidget*(AppSettings& settings)> clipboard;
    std::function<QWidget*(AppSettings& settings)> configuration;
    std::function<QWidget*(AppSettings& settings)> sound;
    std::function<QWidget*()> model;
    std::function<QWidget*()> performance;
    // The command palette over the window: it calls onSelect with the chosen hit (after closing
    // itself through dismiss) and dismiss to close.
    std::function<QWidget*(const QList<SessionSummary>& sessions, const QStringList& modelTitles,
        std::function<void(const SettingsSearchHit&)> onSelect, std::function<void()> dismiss)>
        palette;

    // The pages this build has; each page registers here as it is built.
    static SettingsPageFactories& shared();
    // Whether the page has a maker.
    bool has(SettingsPage page) const;
};

// The stand-in for a page this build does not have: its header and a dashed notice.
QWidget* makeSettingsPagePlaceholder(SettingsPage page);
// The stand-in for the palette: a notice that closes on Esc or a click.
QWidget* makeSettingsPalettePlaceholder(std::function<void()> dismiss);

} // namespace tolvane
