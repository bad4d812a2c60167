#pragma once

#include "documents/SessionLibrary.h"
#include "settings/SettingsSearchHit.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace tolvane {

// One search over the settings window: the fixed index of pages and settings, the speech models'
// titles and the stored sessions. Pure functions of their inputs; the index is built once.
namespace SettingsSearch {

// What the palette passes as the limit.
inline constexpr qsizetype paletteLimit = 24;
// Characters kept on each side of a match in a session snippet.
inline constexpr int snippetRadius = 42;

struct ScoredHit {
    int score = 0;
    SettingsSearchHit hit;
};

// The eight pages in sidebar order, then the 44 settings.
const QList<SettingsSearchHit>& index();

// The best hits first, at most limit of them; a blank query gives the first 12 index entries.
// An empty session list searches the settings and models alone.
QList<SettingsSearchHit> search(const QString& query, const QList<SessionSummary>& sessions,
    const QStringList& modelTitles, qsizetype limit);
// The same with each hit's score (a blank query's entries score 0).
QList<ScoredHit> scoredSearch(const QString& query, const QList<SessionSummary>& sessions,
    const QStringList& modelTitles, qsizetype limit);

// Folds the sessions' texts for the searches to come (the palette's and History's filter), so
// that no keystroke waits for it: called on a worker after launch and after every reload of the
// settings window. Sessions already folded are kept; folds run one at a time. Any thread.
void prepareSessions(const QList<SessionSummary>& sessions);
// The characters a search folds itself, a few milliseconds' work: a session just saved.
inline constexpr qsizetype inlineFoldCharacters = 100'000;
// Whether a search over these sessions answers at once: their texts are folded, but for at most
// inlineFoldCharacters. Otherwise the search would fold them on the caller's thread: the GUI
// thread hands prepareSessions to a worker first (10,000 sessions take half a second). Any thread.
bool readyToSearch(const QList<SessionSummary>& sessions);

// History's filter: in their order, the sessions whose transcript, preview line, id or model
// name holds the trimmed query, ignoring case but not diacritics; all of them for a blank query.
QList<SessionSummary> sessionsContaining(const QList<SessionSummary>& sessions, const QString& query);

// The first field scores 150 / 130 / 100 for equal / prefix / contains, later fields 90 / 70 /
// 40, case ignored; the best, or none when no field contains the query.
std::optional<int> score(const QStringList& fields, const QString& query);

// The text around the match, radius user-perceived characters on each side, on one line, with
// "…" where it was cut.
QString snippet(const QString& text, SettingsSearchHit::Range match, int radius);

// The first occurrence of the query ignoring case and diacritics, as a range of whole
// characters of the text ("Café" for "cafe"); none when absent or the query folds to nothing.
std::optional<SettingsSearchHit::Range> findFolded(const QString& text, const QString& query);

} // namespace SettingsSearch

} // namespace tolvane
