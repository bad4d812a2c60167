#pragma once

#include "platform/ShareableContent.h"

#include <QCoroTask>
#include <QFuture>
#include <QObject>
#include <QPromise>
#include <functional>
#include <memory>
#include <optional>

namespace tolvane {

// The last shareable content, shared by every capture: callers that arrive while a fetch runs
// await that fetch instead of starting another, and a change of the screens forgets the content.
// GUI thread only; the fetch itself runs on a worker.
class ShareableContentCache final : public QObject {
    Q_OBJECT
public:
    using Fetch = std::function<QFuture<ShareableContent>()>;

    explicit ShareableContentCache(Fetch fetch, QObject* parent = nullptr);

    // The process's cache, over the installed platform's content source; made on first use.
    static ShareableContentCache& shared();
    // Makes screen changes (screens added or removed, the primary screen or a geometry changed)
    // invalidate the shared cache, a burst of them once. Any thread; installs once per process.
    static void observeScreenChanges();

    // At a session's start: observes screen changes and reads the content afresh into the shared
    // cache, so that the first capture finds it ready; the result and any error are dropped.
    static void refreshAhead();

    // The cached content, or that of the running or of a new fetch; `refresh` forgets the cached
    // content first. A failed fetch fails every caller waiting on it and caches nothing.
    QCoro::Task<ShareableContent> content(bool refresh = false);
    // The display of that id, from the cached content, or, when it is missing there, from a fresh
    // fetch. Throws ExportError "The display being marked is no longer available." when that one
    // lacks it too, and the fetch's error when a fetch fails.
    QCoro::Task<ContentDisplay> display(quint32 displayID);
    // Forgets the cached content. A running fetch goes on and answers its callers, but what it
    // brings is not kept: it may describe the screens as they were before the change.
    void invalidate();

    bool hasContent() const { return m_cached.has_value(); }
    bool isFetching() const { return m_inFlight.has_value(); }

Q_SIGNALS:
    void invalidated();

private:
    static QCoro::Task<> dropResult(QCoro::Task<ShareableContent> task);
    QFuture<ShareableContent> startFetch();
    QCoro::Task<> runFetch(std::shared_ptr<QPromise<ShareableContent>> promise, quint64 generation);

    Fetch m_fetch;
    std::optional<ShareableContent> m_cached;
    std::optional<QFuture<ShareableContent>> m_inFlight;
    // Bumped by every invalidation: a fetch started before it keeps nothing.
    quint64 m_generation = 0;
};

} // namespace tolvane
