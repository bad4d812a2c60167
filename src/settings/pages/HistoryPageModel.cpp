/*
 * Works out which sessions a search text leaves, which of them is selected and which is unfolded,
 * and reports changes through signals. The central step is visibleSessions(), which answers with
 * the whole list, with a cached filter or, while a worker folds the texts, with the rows shown
 * before. syncSelection() judges the selection and the unfolded row against that answer and writes
 * a new selection back through the bindings. Such a write is marked in m_autoSelect first, so that
 * selectionChanged() can tell the page's own change from one made outside. The query and the
 * selection are read through the bindings at each use; no second copy has to be kept in step.
 */
#include "settings/pages/HistoryPageModel.h"

#include "app/Async.h"
#include "app/Formatters.h"
#include "input/SessionClipboard.h"
#include "platform/Workspace.h"
#include "settings/SettingsSearch.h"

#include <QRegularExpression>
#include <QSet>

namespace tolvane {

HistoryPageModel::HistoryPageModel(QList<SessionSummary> sessions, Bindings bindings, QObject* parent)
    : QObject(parent), m_sessions(std::move(sessions)), m_bindings(std::move(bindings))
{
    Q_ASSERT(m_bindings.query && m_bindings.selectedID && m_bindings.setSelectedID);
    if (!m_bindings.focusSearch)
        m_bindings.focusSearch = [] { return false; };
    if (!m_bindings.setFocusSearch)
        m_bindings.setFocusSearch = [](bool) { };
    if (!m_bindings.snapshotExpand)
        m_bindings.snapshotExpand = [] { return std::nullopt; };
}

void HistoryPageModel::setSessions(QList<SessionSummary> sessions)
{
    // Compared before the move below replaces the old list.
    const bool countMoved = sessions.size() != m_sessions.size();
    m_sessions = std::move(sessions);
    // Marked stale rather than dropped: isFiltered() now fails even for the same query, so the
    // next lookup filters the new list.
    if (m_visible)
        m_visible->current = false;
    // The rows shown stay, with their new summaries, until the new list is filtered: the filter
    // may wait for a worker to fold the new texts, and a filtered table never lists every session
    // meanwhile.
    if (m_bindings.query().trimmed().isEmpty()) {
        m_shown = m_sessions;
    } else if (m_shown) {
        // Order and summaries come from the new list, the choice of rows from the old one. With a
        // and b shown and a new list of c, b, only b stays; c has to wait for the filter.
        QSet<QString> ids;
        ids.reserve(m_shown->size());
        for (const SessionSummary& s : std::as_const(*m_shown))
            ids.insert(s.id);
        QList<SessionSummary> shown;
        for (const SessionSummary& s : std::as_const(m_sessions))
            if (ids.contains(s.id))
                shown.append(s);
        m_shown = std::move(shown);
    }
    // Sent before the selection is checked, so listeners still see the old selection here.
    Q_EMIT sessionsReplaced();
    if (countMoved) {
        syncSelection();
        applySnapshotExpand();
    }
}

QList<SessionSummary> HistoryPageModel::visibleSessions() const
{
    const QString query = m_bindings.query().trimmed();
    if (query.isEmpty()) {
        // Remembered for an empty query too, so that a first query which must wait keeps the full
        // list on show.
        m_shown = m_sessions;
        return m_sessions;
    }
    // Asked for by every reaction and every row painted: one filter per query and list.
    if (!isFiltered(query)) {
        if (!SettingsSearch::readyToSearch(m_sessions)) {
            // The filter would fold the texts here, on the GUI thread: a worker folds them, and
            // until then the rows stay as they were (none on a page that showed none yet).
            foldThenFilter();
            if (!m_shown)
                m_shown = QList<SessionSummary>();
            return *m_shown;
        }
        // The key is the trimmed query, so "foo" and "foo " share one cached answer.
        m_visible = VisibleSessions { query, SettingsSearch::sessionsContaining(m_sessions, query), true };
    }
    m_shown = m_visible->sessions;
    return m_visible->sessions;
}

bool HistoryPageModel::isFiltered(const QString& query) const
{
    return m_visible && m_visible->current && m_visible->query == query;
}

bool HistoryPageModel::filterPending() const
{
    // An empty query needs no filter and is never pending. This only looks; it does not start the
    // filter.
    const QString query = m_bindings.query().trimmed();
    return !query.isEmpty() && !isFiltered(query);
}

void HistoryPageModel::foldThenFilter() const
{
    // One worker at a time. A list or query that changes meanwhile is picked up when the signal
    // below makes listeners ask again, and that lookup may start another fold.
    if (m_folding)
        return;
    m_folding = true;
    // Asked from the const lookups, as the filter's cache is.
    auto* self = const_cast<HistoryPageModel*>(this);
    // The worker holds its own copy of the list, so setSessions() may replace m_sessions while it
    // runs.
    QFuture<void> folding = runInBackground([sessions = m_sessions] { SettingsSearch::prepareSessions(sessions); });
    // With self as context the continuation runs on the model's thread, where the flag and the
    // signal belong, and it does not run once the model is gone.
    folding.then(self, [self] {
        // Cleared before the signal, since a listener may call visibleSessions() at once and need
        // a new fold.
        self->m_folding = false;
        Q_EMIT self->visibleSessionsChanged();
    });
}

std::optional<SessionSummary> HistoryPageModel::highlightedSession() const
{
    const QList<SessionSummary> visible = visibleSessions();
    if (visible.isEmpty())
        return std::nullopt;
    // A selection hidden by the filter falls through to the first row; the stored selection is
    // left alone here.
    if (const auto selected = m_bindings.selectedID()) {
        for (const SessionSummary& s : visible)
            if (s.id == *selected)
                return s;
    }
    return visible.first();
}

void HistoryPageModel::appear()
{
    syncSelection();
    applySnapshotExpand();
}

void HistoryPageModel::queryChanged() { syncSelection(); }

void HistoryPageModel::focusSearchChanged()
{
    if (!m_bindings.focusSearch())
        return;
    Q_EMIT searchFocusRequested();
    // Puts the request back so that the next one is a change again. If this comes back as another
    // focusSearchChanged(), the check above ends it.
    m_bindings.setFocusSearch(false);
}

void HistoryPageModel::selectionChanged()
{
    // Used up by one reaction. Without it, folding an unfolded row that is not selected would
    // fail: toggleRow() folds it and selects it, and the branch below would unfold it again.
    if (m_autoSelect) {
        m_autoSelect = false;
    } else if (const auto id = m_bindings.selectedID()) {
        if (m_expandedID == id)
            Q_EMIT revealRequested(*id);
        else
            setExpandedID(id);
    }
    syncSelection();
}

void HistoryPageModel::syncSelection()
{
    // Must come before filterPending(): this call runs the filter or starts the worker. The other
    // way round, a new query would look pending and return here without anything being filtered.
    const QList<SessionSummary> visible = visibleSessions();
    // The rows shown while the filter waits for its worker are not its answer: the selection
    // and the unfolded row are judged once it comes.
    if (filterPending())
        return;
    const auto isVisible = [&](const QString& id) {
        return std::any_of(visible.cbegin(), visible.cend(), [&](const SessionSummary& s) { return s.id == id; });
    };
    if (m_expandedID && !isVisible(*m_expandedID))
        setExpandedID(std::nullopt);
    const auto selected = m_bindings.selectedID();
    if (selected && isVisible(*selected))
        return;
    const std::optional<QString> target = visible.isEmpty() ? std::nullopt : std::optional(visible.first().id);
    // Equal only when nothing is selected and nothing is visible. Going on would set m_autoSelect
    // with no change to clear it, and the next selection from outside would not unfold its row.
    if (target == selected)
        return;
    selectOwn(target);
}

void HistoryPageModel::applySnapshotExpand()
{
    // A row already unfolded wins over the switch.
    if (m_expandedID)
        return;
    const auto text = m_bindings.snapshotExpand();
    if (!text)
        return;
    const auto n = parseExpandIndex(*text);
    const QList<SessionSummary> visible = visibleSessions();
    // Rows count from 1: "2" unfolds visible.at(1), and a number past the last row is ignored.
    if (!n || *n > visible.size())
        return;
    setExpandedID(visible.at(*n - 1).id);
}

void HistoryPageModel::toggleRow(const SessionSummary& session)
{
    setExpandedID(m_expandedID == session.id ? std::nullopt : std::optional(session.id));
    if (m_bindings.selectedID() == session.id)
        return;
    selectOwn(session.id);
}

QCoro::Task<SessionClipboard::StoredCopy> HistoryPageModel::copySession(const SessionSummary& session, std::shared_ptr<Pasteboard> board)
{
    return SessionClipboard::copyStoredSession(session.url, session.transcript, std::move(board));
}

void HistoryPageModel::revealSession(const SessionSummary& session, Workspace& workspace)
{
    workspace.revealFile(session.url);
}

void HistoryPageModel::setExpandedID(const std::optional<QString>& id)
{
    if (m_expandedID == id)
        return;
    m_expandedID = id;
    Q_EMIT expandedIDChanged();
}

void HistoryPageModel::selectOwn(const std::optional<QString>& id)
{
    // Set before the call, because the reaction may run inside it.
    m_autoSelect = true;
    // Its reaction (selectionChanged) clears the flag; callers only ask for a real change.
    m_bindings.setSelectedID(id);
}

QString HistoryPageModel::subtitle(qsizetype count, bool reading)
{
    const QString sessions = QString::number(count) + (count == 1 ? QStringLiteral(" session") : QStringLiteral(" sessions"));
    if (reading)
        return sessions + QStringLiteral(" so far, still reading. Click a row to read the full transcript.");
    return sessions + QStringLiteral(" on disk. Click a row to read the full transcript.");
}

QString HistoryPageModel::readingDetail()
{
    return QStringLiteral("The sessions folder is still being read; its sessions appear here as they are read.");
}

QString HistoryPageModel::emptyDetail(const QString& chordDisplay)
{
    return QStringLiteral("Press ") + chordDisplay
        + QStringLiteral(" — or Start on Home — for your first take. Transcripts land here when you stop.");
}

QString HistoryPageModel::whenLabel(const SessionSummary& session, const QLocale& locale, const QTimeZone& zone)
{
    if (!session.started)
        return session.id;
    return locale.toString(session.started->toTimeZone(zone), QStringLiteral("MMM d HH:mm"));
}

QString HistoryPageModel::detailLine(const SessionSummary& session, const QLocale& locale, const QTimeZone& zone)
{
    QString when = session.id;
    if (session.started) {
        // Date and time are both taken from this converted value, so they agree when the zone
        // shifts the day.
        const QDateTime local = session.started->toTimeZone(zone);
        when = locale.toString(local, QStringLiteral("MMM d, yyyy")) + QStringLiteral(", ")
            + locale.toString(local.time(), QLocale::ShortFormat);
    }
    const auto counted = [](qint64 n, const char* one, const char* many) {
        return QString::number(n) + QLatin1Char(' ') + QString::fromLatin1(n == 1 ? one : many);
    };
    const QString dot = QStringLiteral(" · ");
    return when + dot + formatElapsed(session.duration()) + dot + counted(session.tiles, "tile", "tiles") + dot
        + counted(session.words, "word", "words");
}

QString HistoryPageModel::transcriptShown(const QString& transcript)
{
    if (transcript.size() <= transcriptShownCharacters)
        return transcript;
    qsizetype cut = transcriptShownCharacters;
    // At the last space of the final stretch, so no word is cut in half where one can be kept.
    for (qsizetype i = cut - 1; i > cut - 200; --i) {
        // Looks from index 99,999 down to 99,801. A space at 99,950 leaves the first 99,950 units,
        // without the space itself.
        if (transcript.at(i).isSpace()) {
            cut = i;
            break;
        }
    }
    // Only when no space was found: the bound may fall between the two halves of a surrogate pair,
    // and then the first half goes as well.
    if (cut == transcriptShownCharacters && transcript.at(cut - 1).isHighSurrogate())
        --cut;
    return transcript.left(cut);
}

std::optional<QString> HistoryPageModel::cutNotice(const QString& transcript, const QLocale& locale)
{
    if (transcript.size() <= transcriptShownCharacters)
        return std::nullopt;
    // Counts what is really shown, so a cut at a space reads 99,950 rather than the bound.
    return QStringLiteral("Shows the first %1 of %2 characters. Copy takes them all.")
        .arg(locale.toString(transcriptShown(transcript).size()), locale.toString(transcript.size()));
}

std::optional<qint64> HistoryPageModel::parseExpandIndex(const QString& text)
{
    static const QRegularExpression wholeNumber(QStringLiteral("^[+-]?[0-9]+$"));
    if (!wholeNumber.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    // "+3" gives 3; "0", "-2" and a number too large for 64 bits give none.
    if (!ok || n < 1)
        return std::nullopt;
    return n;
}

} // namespace tolvane
