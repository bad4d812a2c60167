#pragma once

#include "app/Permissions.h"
#include "documents/SessionLibrary.h"
#include "input/AudioInputDevice.h"
#include "input/HotkeyChord.h"
#include "input/SessionModifier.h"
#include "session/SessionPhase.h"
#include "speech/SpeechModelChoice.h"

#include <QDate>
#include <QList>
#include <QLocale>
#include <QString>
#include <array>
#include <optional>
#include <vector>

namespace tolvane {

class AppSettings;

// What the Home page shows, worked out without widgets: the session card's texts, the
// get-started checklist and its completion rule, the readiness verdict, the totals, the recent
// list's rows and the week chart's figures.
namespace HomeModel {

// Below this content width the sections use their compact arrangement.
inline constexpr double compactBreakpoint = 720;
// The content's least height once the checklist is complete.
inline constexpr double completeMinHeight = 464;
inline constexpr double initialContentWidth = 2400;
inline constexpr double rowUnit = 40;
inline constexpr double minListHeight = 2 * rowUnit;
inline constexpr int recentLimit = 12;
inline constexpr int compactRecentRows = 4;
inline constexpr double glyphSide = 32;
inline constexpr double chartHeight = 56;
inline constexpr double minBarHeight = 2;
inline constexpr double weekCardWidth = 220;
inline constexpr double thumbnailSide = 28;
// Stored once, in the standard user defaults, when every checklist item was done at one check.
inline constexpr const char* completeKey = "home.getStarted.complete";

bool isWide(double contentWidth);
// The content width after a measurement: the reported one when it is above 1 and differs by
// more than 0.5, else none (the width stays).
std::optional<double> measuredWidth(double current, double reported);
// The content's height once the checklist is complete, for a visible height.
double completeContentHeight(double visibleHeight);

// The session card in one phase.
struct SessionCard {
    QString status;
    QString buttonTitle;
    bool buttonEnabled = false;
    QString accessibleLabel;
    bool operator==(const SessionCard&) const = default;
};
SessionCard sessionCard(const SessionPhase& phase);
// "Shortcut " and the chord as the app shows it.
QString buttonHint(const HotkeyChord& chord);

// Everything the checklist and the readiness line read, taken at one moment.
struct State {
    Permissions::Status permissions;
    SpeechEngineKind engine = SpeechEngineKind::onDevice;
    QString speechModel;
    // The chosen custom model's name while one is in use.
    std::optional<QString> customModelName;
    bool modelOnDisk = false;
    bool hasKey = false;
    // A key is stored but the keyring is locked: a session asks to unlock it.
    bool keyLocked = false;
    HotkeyChord chord;
    HotkeyChord clipboardChord;
    bool clipboardHistoryEnabled = true;
    qint64 sessionCount = 0;
    QString inputDeviceUID;
    std::vector<AudioInputDevice> devices;
    SessionModifier screenshotKey = SessionModifier::shift;
    std::optional<SessionModifier> annotateKey;
};
// The settings' part of the state; the caller adds permissions, the model and key answers, the
// session count and the devices.
State stateFrom(const AppSettings& settings);
// The name of the custom model in use: the chosen id names a stored entry.
std::optional<QString> customModelName(const AppSettings& settings);

// Accessibility, Microphone and Screen Recording (Input Monitoring is not needed).
bool permissionsOn(const Permissions::Status& status);
QString permissionsDetail(const Permissions::Status& status);
bool speechModelReady(const State& state);
QString speechModelDetail(const State& state);
// The First take hint while there are no sessions.
QString firstTakeDetail(const State& state);

enum class Trail { none, permissionButtons };
struct ChecklistItem {
    bool done = false;
    QString title;
    QString detail;
    Trail trail = Trail::none;
    bool operator==(const ChecklistItem&) const = default;
};
QList<ChecklistItem> checklistItems(const State& state);
int doneCount(const QList<ChecklistItem>& items);
bool allDone(const QList<ChecklistItem>& items);
// "1 OF 4 DONE".
QString progressText(int done, int total);
// The lime part of a progress bar of that width.
double progressWidth(double width, int done, int total);

enum class BlockerAction { fixPermissions, openModels, openSound };
struct Blocker {
    QString message;
    QString actionLabel;
    BlockerAction action = BlockerAction::fixPermissions;
    bool operator==(const Blocker&) const = default;
};
// The first thing that keeps a dictation from starting now, or none.
std::optional<Blocker> readinessBlocker(const State& state);
QString engineStatus(const State& state);
QString microphoneStatus(const State& state);
QString readinessStatus(const State& state);
// "Talk, or hold Shift and drag".
QString talkHint(SessionModifier screenshotKey);
QString captureTooltip(SessionModifier screenshotKey, std::optional<SessionModifier> annotateKey);

struct StripEntry {
    qint64 number = 0;
    QString label;
    bool operator==(const StripEntry&) const = default;
};
// Sessions, tiles, words and minutes, each under its singular label when exactly 1.
std::array<StripEntry, 4> stripEntries(const SessionLibrary::Totals& totals);
// A strip cell's title: the label upper-cased, "SO FAR" after it while the sessions are still read.
QString stripTitle(const StripEntry& entry, bool reading);

// The wide recent list in a height: how many rows and how high each.
struct RecentRows {
    int rows = 1;
    double rowHeight = rowUnit;
    bool operator==(const RecentRows&) const = default;
};
RecentRows recentRows(double height, int entries);
// The row's accessible label: day, preview (or "No speech"), words.
QString recentAccessibleLabel(const SessionSummary& summary, const QDateTime& now, const QTimeZone& zone);
// The hovered row after a row reports the pointer entering or leaving it: a late exit of the
// previous row leaves the new claim alone.
std::optional<QString> hoveredAfter(const std::optional<QString>& current, bool inside, const QString& id);

struct Week {
    std::array<qint64, 7> words {};
    qint64 total = 0;
    qint64 best = 0;
    qint64 scale = 1;
};
Week week(const QList<SessionSummary>& sessions, const QDateTime& now, const QTimeZone& zone);
double barHeight(qint64 words, qint64 scale);
// Column i names the day i − 6 days from the reference day: its one-letter weekday, upper-cased.
QString weekdayLabel(int index, QDate referenceDay, const QLocale& locale = QLocale());
QString weekCaption(qint64 best, const QLocale& locale = QLocale());

} // namespace HomeModel

} // namespace tolvane
