#pragma once

#include "documents/SessionLibrary.h"
#include "settings/SettingsPage.h"
#include "settings/SettingsSearchHit.h"

#include <QCoroTask>
#include <QFuture>
#include <QMutex>
#include <QList>
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace tolvane {

class AppNotifier;
class Clock;
class Pasteboard;
class Scheduler;

// When the sessions list was last read, in monotonic seconds. Written in place: it redraws
// nothing.
struct ReloadStamp {
    double value = 0;
};

// The state of the settings window that outlives its pages: the page shown, the stored
// sessions that Home, History and the palette share, the palette flag, the History page's
// search, selection and focus request, and the setting a search jump lights up. It follows the
// three in-process notifications and carries out search hits. No widgets: the window binds to
// it. GUI thread only.
class SettingsRouter : public QObject {
    Q_OBJECT
    Q_PROPERTY(tolvane::SettingsPage page READ page NOTIFY pageChanged)
    Q_PROPERTY(bool showPalette READ showPalette WRITE setShowPalette NOTIFY showPaletteChanged)
    Q_PROPERTY(QString historyQuery READ historyQuery WRITE setHistoryQuery NOTIFY historyQueryChanged)
    Q_PROPERTY(bool focusHistorySearch READ focusHistorySearch WRITE setFocusHistorySearch NOTIFY focusHistorySearchChanged)

public:
    // Seconds a search jump keeps its row lit.
    static constexpr double highlightSeconds = 1.4;
    // A window shown this soon after the last read does not read the sessions again.
    static constexpr double reloadFreshSeconds = 0.5;

    using SessionsLoader = std::function<QList<SessionSummary>()>;

    struct Services {
        const Clock* clock = nullptr; // monotonic time of reloads
        Scheduler* scheduler = nullptr; // the highlight's timer
        std::shared_ptr<Pasteboard> pasteboard; // where a history hit's result goes; none: nowhere
        // A list read at once, on the GUI thread (tests). None: the sessions root, read on a worker
        // through `cache` (see reloadSessions).
        SessionsLoader loadSessions;
        SessionLibrary::SummaryCache* cache = nullptr; // the shared one when none
        // The presenter's request for the page to show next; none: no requests.
        std::optional<SettingsPage>* pendingPage = nullptr;
        AppNotifier* notifier = nullptr; // the shared one when none
    };

    explicit SettingsRouter(Services services, QObject* parent = nullptr);
    ~SettingsRouter() override;

    SettingsPage page() const { return m_page; }
    const QList<SessionSummary>& sessions() const { return m_sessions; }
    // The texts of the list loaded last, being folded for the searches on a worker.
    const QFuture<void>& sessionTextsFolded() const { return m_folding; }
    const ReloadStamp& lastReloadAt() const { return m_lastReloadAt; }
    bool showPalette() const { return m_showPalette; }
    const std::optional<QString>& highlightTitle() const { return m_highlightTitle; }
    const QString& historyQuery() const { return m_historyQuery; }
    bool focusHistorySearch() const { return m_focusHistorySearch; }
    const std::optional<QString>& selectHistoryID() const { return m_selectHistoryID; }
    // The sentence of the last copy of a stored session (History, Home, a palette hit) whose
    // picture could not be read; the next copy or a page switch takes it back.
    const std::optional<QString>& copyProblem() const { return m_copyProblem; }
    void setCopyProblem(const std::optional<QString>& problem);

    void setShowPalette(bool show);
    void setHistoryQuery(const QString& query);
    void setFocusHistorySearch(bool focus);
    void setSelectHistoryID(const std::optional<QString>& id);
    // Sets the page without the tab-switch measurement (Home's links, arrows, hits).
    void setPage(SettingsPage page);

    // The window appeared: read the sessions, take the pending page, start the developer hooks.
    void appear();
    // Reads the stored sessions again. From the sessions root the list is read on a worker: the
    // window keeps what it shows until the summaries arrive, in batches while the documents are
    // decoded (a list the cache already holds comes whole; a session shown keeps its summary until
    // its new one is read), and a reload asked for meanwhile runs once this one is done. Another
    // sessions folder ends the read under way and drops the old folder's list at once.
    // sessionsChanged tells each new list.
    void reloadSessions();
    // A read from the sessions root is under way.
    bool isReading() const { return m_read != nullptr; }
    // The window says the sessions are still being read where it counts them or finds none: the
    // list held may leave some out (the folder's first read, or one after a change of folder) or
    // be one of a long read's batches.
    bool showsReading() const { return m_showsReading; }
    // The tabs' setter: the same page again does nothing; otherwise measured, then set.
    void selectPage(SettingsPage page);
    // Left and right step through sidebarOrder without wrapping; nothing while the palette is shown.
    void movePage(PageMove move);
    // On History a request to focus its search field, elsewhere the palette; nothing while the
    // palette is shown.
    void find();
    void openHit(const SettingsSearchHit& hit);
    // Lights the row of that title for highlightSeconds, unless a later jump replaces it.
    void flashHighlight(const QString& title);

    // The window was shown (the notification): reload unless fresh, then tell the window.
    void handleShown();
    // A page request: clears the pending page; selects the page a raw value names.
    void handleSelectPage(const QString& rawPage);

    // The status strip's cells: the session's state (the paste-ready hint while a result waits to
    // be pasted), the speech model, the session count and the start/stop chord.
    static QStringList statusCells(const QString& statusText, const std::optional<QString>& pasteReadyHint,
        const QString& speechModel, qsizetype sessionCount, const QString& chord, bool readingSessions = false);
    // "0 sessions", "1 session", "2 sessions"; while the sessions are still being read
    // "reading sessions…" until the first arrive, then "2 sessions, reading…".
    static QString sessionCount(qsizetype count, bool reading = false);
    // The catalogue's titles, the custom models' names, then the selected model identifier.
    static QStringList modelTitles(const QStringList& catalogueTitles, const QStringList& customNames,
        const QString& speechModel);

    // The stored sessions, newest first, undated last, equal dates in folder-name order: the
    // sessions root's folders (not hidden, not links) summarised through the cache. A root that
    // cannot be made or listed gives none.
    static QList<SessionSummary> loadStoredSessions(SessionLibrary::SummaryCache& cache = SessionLibrary::SummaryCache::shared());
    // The same list read and its texts folded for the searches on a worker, after launch: the
    // settings window, whenever it opens, finds them folded. Creates no folder.
    static QFuture<void> foldStoredSessionsAhead();
    // Held by the full read of the sessions root under way (the window's, or the fold ahead).
    static QMutex& storedSessionsReading();
    static void sortNewestFirst(QList<SessionSummary>& sessions);

Q_SIGNALS:
    void pageChanged();
    void sessionsChanged();
    void showPaletteChanged();
    void highlightTitleChanged();
    void historyQueryChanged();
    void focusHistorySearchChanged();
    void selectHistoryIDChanged();
    void copyProblemChanged();
    // A reload has ended: the list held is the one read (sessionsChanged came before, if it moved).
    void sessionsRead();
    void showsReadingChanged();
    // The shown notification was handled here; the window refreshes what it owns.
    void windowShown();

private:
    QCoro::Task<> copySession(SessionSummary summary);
    struct SessionRead;
    // The sessions of that root, as loadStoredSessions lists them. Any thread.
    static QList<SessionSummary> storedSessionsIn(const QString& root, SessionLibrary::SummaryCache& cache,
        const SessionLibrary::SummaryBatches& batches = {});
    // The session folders of that root, in name order (not hidden, not links). Any thread.
    static QList<QString> sessionFoldersIn(const QString& root);
    void startRead();
    // Ends the read under way: nothing more of it is told.
    void endRead();
    // Works out showsReading again: true when it moved (told by the caller).
    bool settleShowsReading();
    // A read's list on the GUI thread: a batch, or the whole list once done (unchanged: not told).
    void takeRead(const std::shared_ptr<SessionRead>& read, QList<SessionSummary> sessions, bool done, bool changed);

    Services m_services;
    SettingsPage m_page = SettingsPage::home;
    QList<SessionSummary> m_sessions;
    QFuture<void> m_folding;
    ReloadStamp m_lastReloadAt;
    std::shared_ptr<SessionRead> m_read; // the read under way
    bool m_readAgain = false; // a reload was asked for during it
    QString m_sessionsRoot; // the folder the list held was read from
    bool m_listWhole = false; // a read of that folder has ended since it was taken up
    bool m_showsReading = false;
    bool m_showPalette = false;
    std::optional<QString> m_highlightTitle;
    // Counts jumps, so a timer clears only the highlight its own jump set.
    quint64 m_highlightJumps = 0;
    QString m_historyQuery;
    bool m_focusHistorySearch = false;
    std::optional<QString> m_selectHistoryID;
    std::optional<QString> m_copyProblem;
};

} // namespace tolvane
