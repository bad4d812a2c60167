/*
 * Turns the state of the session, the settings and the updater into the column of the tray panel.
 * The constructor funnels their change signals into one changed(), which does not say what
 * changed. A listener then asks for items(), which takes a fresh snapshot with state() and passes
 * it to build(). build() is static and works from that snapshot alone, so a column can be built
 * from a hand-made state too.
 */
#include "menubar/MenuBarPanelModel.h"

#include "app/AppSettings.h"
#include "app/AppVersion.h"
#include "app/UpdateController.h"
#include "session/SessionController.h"

#include <array>

namespace tolvane {

MenuBarPanelModel::MenuBarPanelModel(SessionController* session, AppSettings* settings, UpdateController* updates,
    QObject* parent)
    : QObject(parent), m_session(session), m_settings(settings), m_updates(updates)
{
    // One handler serves every signal, because state() reads all the values again anyway.
    const auto notify = [this] { Q_EMIT changed(); };
    if (session) {
        connect(session, &SessionController::phaseChanged, this, notify);
        connect(session, &SessionController::lastSessionURLChanged, this, notify);
        connect(session, &SessionController::lastErrorChanged, this, notify);
        connect(session, &SessionController::pasteReadyHintChanged, this, notify);
    }
    // A setting that state() reads needs its signal here, or a change to it alone would not be
    // announced.
    if (settings) {
        connect(settings, &AppSettings::chordChanged, this, notify);
        connect(settings, &AppSettings::hotkeyBehaviorChanged, this, notify);
        connect(settings, &AppSettings::cancelChordChanged, this, notify);
        connect(settings, &AppSettings::clipboardHistoryEnabledChanged, this, notify);
        connect(settings, &AppSettings::clipboardChordChanged, this, notify);
        connect(settings, &AppSettings::appearanceChanged, this, notify);
    }
    if (updates)
        connect(updates, &UpdateController::canCheckForUpdatesChanged, this, notify);
}

MenuBarPanelState MenuBarPanelModel::state() const
{
    MenuBarPanelState s;
    s.version = versionCaption();
    // The members are QPointers: a source destroyed after construction reads as null here, and its
    // fields keep the defaults of MenuBarPanelState.
    if (m_session) {
        s.phase = m_session->phase();
        s.lastSessionURL = m_session->lastSessionURL();
        s.hasLastSessionPayload = m_session->hasLastSessionPayload();
        s.statusLine = m_session->statusLine();
    }
    if (m_settings) {
        s.chord = m_settings->chord();
        s.behavior = m_settings->effectiveHotkeyBehavior();
        s.cancelChord = m_settings->cancelChord();
        s.clipboardHistoryEnabled = m_settings->clipboardHistoryEnabled();
        s.clipboardChord = m_settings->clipboardChord();
        s.appearance = m_settings->appearance();
    }
    if (m_updates)
        s.canCheckForUpdates = m_updates->canCheckForUpdates();
    return s;
}

// In a busy phase the session row can neither start nor stop anything, so build() disables it.
bool MenuBarPanelModel::isBusy(const SessionPhase& phase)
{
    return !phase.is(SessionPhase::Kind::idle) && !phase.is(SessionPhase::Kind::recording);
}

QList<MenuBarPanelItem> MenuBarPanelModel::build(const MenuBarPanelState& s)
{
    using Item = MenuBarPanelItem;
    // busy and idle are not opposites: while recording both are false. Stop Session and the file
    // manager row then stay enabled, while the copy and paste rows, which ask for idle, are
    // disabled.
    const bool busy = isBusy(s.phase);
    const bool idle = s.phase.is(SessionPhase::Kind::idle);
    const bool recording = s.phase.is(SessionPhase::Kind::recording);

    QList<Item> items;
    items << Item::header();
    items << Item::row(QStringLiteral("open tolvane"), MenuCommand::openApp);
    items << Item::divider();

    // The same command runs under either title; only the text follows the phase.
    items << Item::row(recording ? QStringLiteral("Stop Session") : QStringLiteral("Start Session"),
        MenuCommand::toggleSession, busy);
    items << Item::caption(shortcutHint(s.chord, s.behavior));
    if (s.cancelChord)
        items << Item::caption(QStringLiteral("Cancel: ") + s.cancelChord->displayString());
    if (s.statusLine && !s.statusLine->isEmpty())
        items << Item::caption(*s.statusLine);

    // The URL and the payload come independently. A payload alone gives just the copy row, a URL
    // alone the paste and file manager rows, and with neither the divider is left out too, so two
    // dividers never meet.
    if (s.lastSessionURL || s.hasLastSessionPayload) {
        items << Item::divider();
        if (s.hasLastSessionPayload)
            items << Item::row(QStringLiteral("Copy Last Again"), MenuCommand::copyLastSession, !idle);
        if (s.lastSessionURL) {
            items << Item::row(QStringLiteral("Paste Image and Text (⌃⌥V)"), MenuCommand::pasteLastSession, !idle);
            items << Item::row(QStringLiteral("Show Last Session in File Manager"), MenuCommand::revealLastSession, busy);
        }
    }

    items << Item::divider();
    items << Item::row(QStringLiteral("theme: ") + AppAppearances::rawValue(s.appearance), MenuCommand::cycleAppearance,
        false, true);
    items << Item::divider();
    // With the history off only this row goes; the clipboard settings row below stays.
    if (s.clipboardHistoryEnabled) {
        items << Item::row(QStringLiteral("Clipboard history (") + s.clipboardChord.displayString() + QLatin1Char(')'),
            MenuCommand::toggleClipboardHistory);
    }
    items << Item::row(QStringLiteral("Clipboard settings…"), MenuCommand::clipboardSettings);
    items << Item::divider();
    items << Item::caption(s.version, true);
    // canCheckForUpdates starts as false, so without an updater this row is shown disabled.
    items << Item::row(QStringLiteral("Check for Updates…"), MenuCommand::checkForUpdates, !s.canCheckForUpdates);
    items << Item::row(QStringLiteral("quit tolvane"), MenuCommand::quit);
    return items;
}

QString MenuBarPanelModel::shortcutHint(const HotkeyChord& chord, HotkeyBehavior behavior)
{
    const QString name = chord.displayString();
    switch (behavior) {
    case HotkeyBehavior::holdAndDoubleTap: return QStringLiteral("Tap ") + name + QStringLiteral(" to toggle · hold to talk");
    case HotkeyBehavior::holdOnly: return QStringLiteral("Hold ") + name + QStringLiteral(" to talk");
    case HotkeyBehavior::toggleOnly: return name + QStringLiteral(" starts and stops");
    }
    // Reached only by a value outside the enum: the hint is then the bare chord.
    return name;
}

AppAppearance MenuBarPanelModel::nextAppearance(AppAppearance current)
{
    constexpr std::array order { AppAppearance::system, AppAppearance::light, AppAppearance::dark };
    // The index wraps around: dark is at 2, and (2 + 1) % 3 = 0 leads back to system.
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (order[i] == current)
            return order[(i + 1) % order.size()];
    }
    // An appearance missing from the list starts the cycle over.
    return AppAppearance::system;
}

QString MenuBarPanelModel::versionCaption()
{
    return appShortVersion() + QStringLiteral(" (") + appBuildNumber() + QLatin1Char(')');
}

} // namespace tolvane
