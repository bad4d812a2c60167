#pragma once

#include "design/AppAppearance.h"
#include "input/HotkeyBehavior.h"
#include "input/HotkeyChord.h"
#include "session/SessionPhase.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

namespace tolvane {

class AppSettings;
class SessionController;
class UpdateController;

// What a row of the tray panel runs. The panel looks each one up in its command table.
enum class MenuCommand {
    none,
    openApp,
    toggleSession,
    copyLastSession,
    pasteLastSession,
    revealLastSession,
    cycleAppearance,
    toggleClipboardHistory,
    clipboardSettings,
    checkForUpdates,
    quit,
};

// One element of the panel's column, top to bottom.
struct MenuBarPanelItem {
    enum class Kind { header, row, divider, caption };

    Kind kind = Kind::row;
    QString text; // a row's title, a caption's text
    MenuCommand command = MenuCommand::none;
    bool disabled = false;
    // The row runs without closing the panel (the theme row, clicked repeatedly).
    bool staysOpen = false;
    // A caption with room above it too (the version); the others sit right under their row.
    bool spacedAbove = false;

    static MenuBarPanelItem header() { return { Kind::header, {}, MenuCommand::none, false, false, false }; }
    static MenuBarPanelItem divider() { return { Kind::divider, {}, MenuCommand::none, false, false, false }; }
    static MenuBarPanelItem caption(const QString& text, bool spacedAbove = false)
    {
        return { Kind::caption, text, MenuCommand::none, false, false, spacedAbove };
    }
    static MenuBarPanelItem row(const QString& title, MenuCommand command, bool disabled = false, bool staysOpen = false)
    {
        return { Kind::row, title, command, disabled, staysOpen, false };
    }

    friend bool operator==(const MenuBarPanelItem&, const MenuBarPanelItem&) = default;
};

// Everything the panel's column depends on, read at one moment.
struct MenuBarPanelState {
    SessionPhase phase;
    std::optional<QString> lastSessionURL;
    bool hasLastSessionPayload = false;
    std::optional<QString> statusLine;
    HotkeyChord chord = HotkeyChord::fnAlone();
    // The style that runs for the chord (not necessarily the stored one).
    HotkeyBehavior behavior = HotkeyBehavior::holdAndDoubleTap;
    std::optional<HotkeyChord> cancelChord;
    bool clipboardHistoryEnabled = true;
    HotkeyChord clipboardChord;
    AppAppearance appearance = AppAppearance::system;
    bool canCheckForUpdates = false;
    QString version; // "1.0.1 (10)"
};

// The tray panel's content as data: which rows, captions and dividers it shows, with their
// texts and disabled states, built from the session, the settings and the updater. Observes the
// three and says when the column may have changed; it keeps no timer.
class MenuBarPanelModel : public QObject {
    Q_OBJECT
public:
    // Any of the three may be missing (a harness): its parts of the column then show their
    // resting state (idle, no last session; defaults; no updater).
    MenuBarPanelModel(SessionController* session, AppSettings* settings, UpdateController* updates,
        QObject* parent = nullptr);

    MenuBarPanelState state() const;
    QList<MenuBarPanelItem> items() const { return build(state()); }

    static QList<MenuBarPanelItem> build(const MenuBarPanelState& state);
    // "Tap Right Ctrl to toggle · hold to talk", "Hold F5 to talk", "⌥Space starts and stops".
    static QString shortcutHint(const HotkeyChord& chord, HotkeyBehavior behavior);
    // system → light → dark → system.
    static AppAppearance nextAppearance(AppAppearance current);
    // The installed version and build, "1.0.1 (10)".
    static QString versionCaption();

    static bool isBusy(const SessionPhase& phase);

Q_SIGNALS:
    void changed();

private:
    QPointer<SessionController> m_session;
    QPointer<AppSettings> m_settings;
    QPointer<UpdateController> m_updates;
};

} // namespace tolvane
