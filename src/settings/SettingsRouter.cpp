#include "settings/SettingsRouter.h"

#include "app/AppNotifier.h"
#include "app/Async.h"
#include "app/QuitWatch.h"
#include "app/Scheduler.h"
#include "diagnostics/PerfProbe.h"
#include "diagnostics/SnapshotHarnesses.h"
#include "diagnostics/PerfSuite.h"
#include "documents/SessionsFolder.h"
#include "input/SessionClipboard.h"
#include "platform/Clock.h"
#include "platform/Pasteboard.h"
#include "settings/SettingsSearch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <mutex>
#include <QPointer>
#include <QSet>
#include <algorithm>
#include <atomic>

namespace tolvane {

// A read of the sessions root on a worker, shared with it. The worker hands its lists to the
// router only while holding the lock and while the router is there: the router's end clears it
// under the same lock, so nothing is posted to a router being destroyed.
struct SettingsRouter::SessionRead {
    QMutex lock;
    SettingsRouter* router = nullptr;
    std::atomic<bool> stop = false;
    double start = 0; // monotonic seconds
    QString root;
    bool toldBatch = false; // GUI thread: a list handed out before the read ended was shown
};

namespace {

// Counts the window's changes of sessions folder: a fold ahead of the old one ends at its next
// document.
std::atomic<int>& folderChanges()
{
    static std::atomic<int> count = 0;
    return count;
}

} // namespace

SettingsRouter::SettingsRouter(Services services, QObject* parent) : QObject(parent), m_services(std::move(services))
{
    Q_ASSERT(m_services.clock && m_services.scheduler);
    if (!m_services.cache)
        m_services.cache = &SessionLibrary::SummaryCache::shared();
    watchForTheQuit();
    AppNotifier* notifier = m_services.notifier ? m_services.notifier : &AppNotifier::shared();
    connect(notifier, &AppNotifier::scrivoltSettingsShown, this, &SettingsRouter::handleShown);
    connect(notifier, &AppNotifier::scrivoltSettingsSelectPage, this, &SettingsRouter::handleSelectPage);
    connect(notifier, &AppNotifier::scrivoltSessionsChanged, this, &SettingsRouter::reloadSessions);
}

SettingsRouter::~SettingsRouter() { endRead(); }

void SettingsRouter::endRead()
{
    if (!m_read)
        return;
    {
        QMutexLocker lock(&m_read->lock);
        m_read->router = nullptr;
        m_read->stop = true;
    }
    m_read.reset();
}

bool SettingsRouter::settleShowsReading()
{
    const bool shows = m_read && (!m_listWhole || m_read->toldBatch);
    return std::exchange(m_showsReading, shows) != shows;
}

void SettingsRouter::setShowPalette(bool show)
{
    if (m_showPalette == show)
        return;
    m_showPalette = show;
    Q_EMIT showPaletteChanged();
}

void SettingsRouter::setHistoryQuery(const QString& query)
{
    if (m_historyQuery == query)
        return;
    m_historyQuery = query;
    Q_EMIT historyQueryChanged();
}

void SettingsRouter::setFocusHistorySearch(bool focus)
{
    if (m_focusHistorySearch == focus)
        return;
    m_focusHistorySearch = focus;
    Q_EMIT focusHistorySearchChanged();
}

void SettingsRouter::setSelectHistoryID(const std::optional<QString>& id)
{
    // Told even when unchanged: a session picked again is brought back into view. The History
    // page itself never writes the selection it has.
    m_selectHistoryID = id;
    Q_EMIT selectHistoryIDChanged();
}

void SettingsRouter::setPage(SettingsPage page)
{
    if (m_page == page)
        return;
    m_page = page;
    setCopyProblem(std::nullopt);
    Q_EMIT pageChanged();
}

void SettingsRouter::setCopyProblem(const std::optional<QString>& problem)
{
    if (m_copyProblem == problem)
        return;
    m_copyProblem = problem;
    Q_EMIT copyProblemChanged();
}

void SettingsRouter::appear()
{
    reloadSessions();
    if (m_services.pendingPage) {
        if (const auto pending = std::exchange(*m_services.pendingPage, std::nullopt))
            setPage(*pending);
    }
    const auto select = [router = QPointer<SettingsRouter>(this)](SettingsPage page) {
        if (router)
            router->selectPage(page);
    };
    PerfProbe::startTabCycle(select);
    SettingsSnapshotHarness::runIfRequested(select);
}

void SettingsRouter::reloadSessions()
{
    const double start = m_services.clock->monotonicSeconds();
    m_lastReloadAt.value = start;
    if (!m_services.loadSessions) {
        if (m_read && m_read->root != SessionsFolder::root()) {
            // Another folder: what the old one still holds is of no use.
            endRead();
            m_readAgain = false;
        }
        if (m_read)
            m_readAgain = true;
        else
            startRead();
        return;
    }
    m_sessions = m_services.loadSessions();
    m_listWhole = true;
    // Folded ahead, so that the first search of the palette or History waits for nothing.
    m_folding = runInBackground([sessions = m_sessions] { SettingsSearch::prepareSessions(sessions); });
    Q_EMIT sessionsChanged();
    if (PerfProbe::isEnabled()) {
        const double ms = (m_services.clock->monotonicSeconds() - start) * 1000.0;
        PerfSuite::writeLine(QStringLiteral("reload sessions=%1 ms=%2").arg(m_sessions.size()).arg(ms, 0, 'f', 1));
    }
    Q_EMIT sessionsRead();
}

void SettingsRouter::startRead()
{
    QString root;
    try {
        root = SessionsFolder::ensureRoot();
    } catch (const std::exception&) {
        // No folder, no sessions: said at once.
        const bool changed = !m_sessions.isEmpty();
        m_sessions.clear();
        m_sessionsRoot.clear();
        m_listWhole = true;
        const bool showsReadingMoved = settleShowsReading();
        if (changed)
            Q_EMIT sessionsChanged();
        if (showsReadingMoved)
            Q_EMIT showsReadingChanged();
        Q_EMIT sessionsRead();
        return;
    }
    bool cleared = false;
    if (root != m_sessionsRoot) {
        // The list shown is another folder's: it goes at once, and a fold ahead of that folder
        // ends too.
        if (!m_sessionsRoot.isEmpty())
            ++folderChanges();
        m_sessionsRoot = root;
        m_listWhole = false;
        cleared = !m_sessions.isEmpty();
        m_sessions.clear();
    }
    auto read = std::make_shared<SessionRead>();
    read->router = this;
    read->start = m_services.clock->monotonicSeconds();
    read->root = root;
    m_read = read;
    const bool showsReadingMoved = settleShowsReading();
    if (cleared)
        Q_EMIT sessionsChanged();
    if (showsReadingMoved)
        Q_EMIT showsReadingChanged();
    // Decoding thousands of documents took half a minute of the GUI thread: the window shows what
    // it has and the worker hands the summaries over as it reads them.
    runInBackground([read, root, shown = m_sessions, cache = m_services.cache] {
        // Read even while the launch's fold ahead reads: waiting would hold a worker, and leave
        // the window without its batches, for the whole of that read.
        std::unique_lock alone(storedSessionsReading(), std::try_to_lock);
        const auto hand = [&read](QList<SessionSummary> sessions, bool done, bool changed) {
            QMutexLocker lock(&read->lock);
            if (SettingsRouter* router = read->router)
                QMetaObject::invokeMethod(router, [router, read, sessions = std::move(sessions), done, changed]() mutable {
                    router->takeRead(read, std::move(sessions), done, changed);
                }, Qt::QueuedConnection);
        };
        const QList<QString> folders = sessionFoldersIn(root);
        // A session still there keeps its summary shown until the read has its new one: after many
        // documents changed at once, the lists handed out meanwhile are never shorter than the
        // folder.
        QHash<QString, SessionSummary> stillShown;
        {
            QSet<QString> listed;
            listed.reserve(folders.size());
            for (const QString& folder : folders)
                listed.insert(SessionLibrary::SummaryCache::key(folder));
            for (const SessionSummary& s : shown) {
                const QString key = SessionLibrary::SummaryCache::key(s.url);
                if (listed.contains(key))
                    stillShown.insert(key, s);
            }
        }
        QList<SessionSummary> known;
        QList<SessionSummary> told = shown;
        SessionLibrary::SummaryBatches batches;
        batches.batch = [&](QList<SessionSummary> batch) {
            for (const SessionSummary& s : batch)
                stillShown.remove(SessionLibrary::SummaryCache::key(s.url));
            known += batch;
            QList<SessionSummary> merged = known;
            merged += stillShown.values();
            sortNewestFirst(merged);
            told = merged;
            hand(std::move(merged), false, true);
        };
        batches.stop = [&read] { return read->stop || applicationQuitting(); };
        QList<SessionSummary> sessions = SessionLibrary::summaries(folders, *cache, batches);
        if (batches.stop())
            return;
        sortNewestFirst(sessions);
        const bool changed = sessions != told;
        hand(std::move(sessions), true, changed);
    });
}

void SettingsRouter::takeRead(const std::shared_ptr<SessionRead>& read, QList<SessionSummary> sessions, bool done, bool changed)
{
    if (read != m_read)
        return;
    if (done) {
        m_listWhole = true;
        m_read.reset();
    } else {
        read->toldBatch = true;
    }
    // Both settled before either is told: the views read them together.
    const bool showsReadingMoved = settleShowsReading();
    if (changed) {
        m_sessions = std::move(sessions);
        Q_EMIT sessionsChanged();
    }
    if (showsReadingMoved)
        Q_EMIT showsReadingChanged();
    if (!done)
        return;
    // Folded ahead, so that the first search of the palette or History waits for nothing.
    m_folding = runInBackground([sessions = m_sessions] { SettingsSearch::prepareSessions(sessions); });
    if (PerfProbe::isEnabled()) {
        const double ms = (m_services.clock->monotonicSeconds() - read->start) * 1000.0;
        PerfSuite::writeLine(QStringLiteral("reload sessions=%1 ms=%2").arg(m_sessions.size()).arg(ms, 0, 'f', 1));
    }
    QPointer<SettingsRouter> self(this);
    Q_EMIT sessionsRead();
    if (self && std::exchange(m_readAgain, false))
        startRead();
}

void SettingsRouter::selectPage(SettingsPage page)
{
    // The tabs' shortcuts lie under the palette's backdrop while it is up.
    if (m_showPalette || m_page == page)
        return;
    PerfProbe::begin(QStringLiteral("tab"), rawValue(page));
    setPage(page);
}

void SettingsRouter::movePage(PageMove move)
{
    if (m_showPalette)
        return;
    if (const auto next = steppedPage(m_page, move))
        setPage(*next);
}

void SettingsRouter::find()
{
    // The palette keeps the keys while it is up: History's field lies under its backdrop.
    if (m_showPalette)
        return;
    if (m_page == SettingsPage::history)
        setFocusHistorySearch(true);
    else
        setShowPalette(true);
}

void SettingsRouter::openHit(const SettingsSearchHit& hit)
{
    setPage(hit.page);
    if (hit.kind != SettingsSearchHit::Kind::history) {
        if (hit.highlightTitle)
            flashHighlight(*hit.highlightTitle);
        return;
    }
    if (!hit.sessionID)
        return;
    // The query before the selection: under the query already typed, History would find the
    // picked session hidden, fold it and select another.
    if (hit.snippet && hit.matchRange) {
        const auto [location, length] = *hit.matchRange;
        // A range reaching outside the snippet matches nothing in it: the query stays.
        if (location >= 0 && length >= 0 && location <= hit.snippet->size() - length)
            setHistoryQuery(hit.snippet->mid(location, length));
    }
    // Told even when the new query already made it the selection (as the first row it shows):
    // History unfolds a session chosen from outside.
    setSelectHistoryID(hit.sessionID);
    setFocusHistorySearch(false);
    const auto summary = std::find_if(m_sessions.cbegin(), m_sessions.cend(),
        [&](const SessionSummary& s) { return s.id == *hit.sessionID; });
    if (summary == m_sessions.cend() || !m_services.pasteboard)
        return;
    copySession(*summary);
}

QCoro::Task<> SettingsRouter::copySession(SessionSummary summary)
{
    QPointer<SettingsRouter> self(this);
    QCoro::Task<SessionClipboard::StoredCopy> copying
        = SessionClipboard::copyStoredSession(summary.url, summary.transcript, m_services.pasteboard);
    const SessionClipboard::StoredCopy copied = co_await std::move(copying);
    if (self && !copied.overtaken)
        self->setCopyProblem(copied.problem);
}

void SettingsRouter::flashHighlight(const QString& title)
{
    if (m_highlightTitle != title) {
        m_highlightTitle = title;
        Q_EMIT highlightTitleChanged();
    }
    const quint64 jump = ++m_highlightJumps;
    m_services.scheduler->after(highlightSeconds, [router = QPointer<SettingsRouter>(this), jump] {
        // A later jump, to the same title or another, keeps its own full time.
        if (!router || router->m_highlightJumps != jump || !router->m_highlightTitle)
            return;
        router->m_highlightTitle.reset();
        Q_EMIT router->highlightTitleChanged();
    });
}

void SettingsRouter::handleShown()
{
    // One read per showing: the one the window's appearance started, under way or just done.
    if (!m_read && m_services.clock->monotonicSeconds() - m_lastReloadAt.value >= reloadFreshSeconds)
        reloadSessions();
    Q_EMIT windowShown();
}

void SettingsRouter::handleSelectPage(const QString& rawPage)
{
    if (m_services.pendingPage)
        m_services.pendingPage->reset();
    if (const auto page = settingsPageFromRawValue(rawPage))
        setPage(*page);
}

QString SettingsRouter::sessionCount(qsizetype count, bool reading)
{
    if (reading && count == 0)
        return QStringLiteral("reading sessions…");
    const QString sessions = QString::number(count) + (count == 1 ? QStringLiteral(" session") : QStringLiteral(" sessions"));
    return reading ? sessions + QStringLiteral(", reading…") : sessions;
}

QStringList SettingsRouter::statusCells(const QString& statusText, const std::optional<QString>& pasteReadyHint,
    const QString& speechModel, qsizetype sessionCount, const QString& chord, bool readingSessions)
{
    QString state = QStringLiteral("idle");
    if (!statusText.isEmpty())
        state = statusText.toLower();
    else if (pasteReadyHint && !pasteReadyHint->isEmpty())
        state = *pasteReadyHint; // the keys to paste with: many desktops show no tray to tell them
    return { state, speechModel, SettingsRouter::sessionCount(sessionCount, readingSessions), chord };
}

QStringList SettingsRouter::modelTitles(const QStringList& catalogueTitles, const QStringList& customNames,
    const QString& speechModel)
{
    return catalogueTitles + customNames + QStringList { speechModel };
}

void SettingsRouter::sortNewestFirst(QList<SessionSummary>& sessions)
{
    std::stable_sort(sessions.begin(), sessions.end(), [](const SessionSummary& a, const SessionSummary& b) {
        // Undated counts as the distant past.
        if (!a.started || !b.started)
            return a.started.has_value() && !b.started.has_value();
        return *a.started > *b.started;
    });
}

QList<SessionSummary> SettingsRouter::loadStoredSessions(SessionLibrary::SummaryCache& cache)
{
    QString root;
    try {
        root = SessionsFolder::ensureRoot();
    } catch (const std::exception&) {
        return {};
    }
    return storedSessionsIn(root, cache);
}

QMutex& SettingsRouter::storedSessionsReading()
{
    static QMutex reading;
    return reading;
}

QFuture<void> SettingsRouter::foldStoredSessionsAhead()
{
    watchForTheQuit();
    // The folder is looked up here (GUI thread only), read and folded there; nothing is made.
    return runInBackground([root = SessionsFolder::root(), changes = folderChanges().load()] {
        if (!QFileInfo(root).isDir())
            return;
        const auto stop = [changes] { return applicationQuitting() || folderChanges() != changes; };
        QList<SessionSummary> sessions;
        {
            // The window's read under way folds what it reads once it is done; waiting for it
            // would hold a worker that a stopped dictation may need.
            std::unique_lock one(storedSessionsReading(), std::try_to_lock);
            if (!one.owns_lock())
                return;
            SessionLibrary::SummaryBatches batches;
            batches.stop = stop;
            sessions = storedSessionsIn(root, SessionLibrary::SummaryCache::shared(), batches);
        }
        if (!stop())
            SettingsSearch::prepareSessions(sessions);
    });
}

QList<QString> SettingsRouter::sessionFoldersIn(const QString& root)
{
    // Hidden entries are left out unless asked for; links are not session folders.
    const QFileInfoList entries = QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    QList<QString> folders;
    folders.reserve(entries.size());
    for (const QFileInfo& entry : entries)
        folders.append(entry.absoluteFilePath());
    return folders;
}

QList<SessionSummary> SettingsRouter::storedSessionsIn(const QString& root, SessionLibrary::SummaryCache& cache,
    const SessionLibrary::SummaryBatches& batches)
{
    QList<SessionSummary> sessions = SessionLibrary::summaries(sessionFoldersIn(root), cache, batches);
    sortNewestFirst(sessions);
    return sessions;
}

} // namespace tolvane
