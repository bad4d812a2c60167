#pragma once

#include "documents/SessionLibrary.h"
#include "input/SessionClipboard.h"

#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QTimeZone>
#include <functional>
#include <memory>
#include <optional>

namespace tolvane {

class Pasteboard;
class Workspace;

// The History page's state and rules without widgets: which sessions the search leaves, which
// row is highlighted and unfolded, and the reactions that keep them consistent. The search
// text, the find request and the selection belong to the settings window; the model reaches
// them through these accessors and is told when they change.
class HistoryPageModel : public QObject {
    Q_OBJECT
public:
    struct Bindings {
        std::function<QString()> query;
        std::function<bool()> focusSearch;
        std::function<void(bool)> setFocusSearch;
        std::function<std::optional<QString>()> selectedID;
        std::function<void(const std::optional<QString>&)> setSelectedID;
        // The developer switch that unfolds the n-th row; none: not set.
        std::function<std::optional<QString>()> snapshotExpand;
    };

    HistoryPageModel(QList<SessionSummary> sessions, Bindings bindings, QObject* parent = nullptr);

    const QList<SessionSummary>& sessions() const { return m_sessions; }
    // A reload handed on by the window: the selection is checked again only when the count moved.
    void setSessions(QList<SessionSummary> sessions);

    QList<SessionSummary> visibleSessions() const;
    // A query waits for a worker to fold the sessions' texts: the visible sessions are the rows
    // shown before, not its answer yet.
    bool filterPending() const;
    // The selected session when visible, else the first visible one.
    std::optional<SessionSummary> highlightedSession() const;
    const std::optional<QString>& expandedID() const { return m_expandedID; }
    std::optional<QString> selectedID() const { return m_bindings.selectedID(); }

    // The reactions.
    void appear();
    void queryChanged();
    void focusSearchChanged();
    void selectionChanged();
    void syncSelection();
    void applySnapshotExpand();

    // The row actions.
    void toggleRow(const SessionSummary& session);
    // The sheet is read on a worker; see SessionClipboard::copyStoredSession.
    static QCoro::Task<SessionClipboard::StoredCopy> copySession(const SessionSummary& session, std::shared_ptr<Pasteboard> board);
    static void revealSession(const SessionSummary& session, Workspace& workspace);

    // "History"'s subtitle: "2 sessions on disk. Click a row to read the full transcript.", and
    // while the window still reads them, how many it has read so far.
    static QString subtitle(qsizetype count, bool reading = false);
    // "Press " and the chord, then the rest, for the empty page.
    static QString emptyDetail(const QString& chordDisplay);
    // The empty page's detail while the window still reads the sessions.
    static QString readingDetail();
    // "MMM d HH:mm", or the id without a date.
    static QString whenLabel(const SessionSummary& session, const QLocale& locale = QLocale(),
        const QTimeZone& zone = QTimeZone::systemTimeZone());
    // "Dec 16, 2026, 10:02 AM · 1:15 · 1 tile · 1 word".
    static QString detailLine(const SessionSummary& session, const QLocale& locale = QLocale(),
        const QTimeZone& zone = QTimeZone::systemTimeZone());
    // An optional sign and digits, at least 1; anything else none.
    static std::optional<qint64> parseExpandIndex(const QString& text);

    // An unfolded row lays out at most this much of its transcript: hours of speech. A larger one
    // (a damaged document, an answer that should have been refused) would hold the GUI thread for
    // minutes; it shows its beginning and says so, and Copy still takes it whole.
    static constexpr qsizetype transcriptShownCharacters = 100'000;
    // The transcript as the unfolded row shows it: whole, or its beginning cut at a space near the
    // bound (never inside a character).
    static QString transcriptShown(const QString& transcript);
    // What the row says under a cut transcript; none when it is shown whole.
    static std::optional<QString> cutNotice(const QString& transcript, const QLocale& locale = QLocale());

Q_SIGNALS:
    void sessionsReplaced();
    // The sessions' texts were folded on a worker while a query waited: it filters now.
    void visibleSessionsChanged();
    void expandedIDChanged();
    // A selection from outside named the row already unfolded: it is brought into view again.
    void revealRequested(const QString& id);
    // The search field should take the keyboard focus.
    void searchFocusRequested();

private:
    void foldThenFilter() const;
    bool isFiltered(const QString& query) const;
    void setExpandedID(const std::optional<QString>& id);
    void selectOwn(const std::optional<QString>& id);

    QList<SessionSummary> m_sessions;
    // The sessions the last query left; no longer current once the sessions change.
    struct VisibleSessions {
        QString query;
        QList<SessionSummary> sessions;
        bool current = true;
    };
    mutable std::optional<VisibleSessions> m_visible;
    // The rows last answered, whatever the query; none before the first answer.
    mutable std::optional<QList<SessionSummary>> m_shown;
    mutable bool m_folding = false;
    Bindings m_bindings;
    std::optional<QString> m_expandedID;
    // Set just before the page changes the selection itself, so its reaction does not unfold.
    bool m_autoSelect = false;
};

} // namespace tolvane
