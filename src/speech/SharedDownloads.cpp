/*
 * Lets several callers share one download per key. join subscribes the caller to an Entry, either
 * a running one or a new one whose body runs on a worker, then awaits the shared future and
 * leaves. The registry has its own mutex, and each Entry guards its listeners with another;
 * subscribe takes the registry's first and the entry's inside it, an order that new code must
 * keep.
 */
#include "speech/SharedDownloads.h"

#include "app/Async.h"

#include <QCoroFuture>
#include <QFuture>
#include <QHash>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace tolvane::SharedDownloads {

namespace {

// One download and the callers waiting for it. The listener map doubles as the count of waiting
// callers, so a caller without a progress callback is still entered.
struct Entry {
    std::mutex mutex;
    std::map<quint64, Progress> listeners;
    quint64 nextId = 0;
    CancelToken cancel; // the download's own token
    QFuture<QString> future;

    void report(double fraction)
    {
        // The listeners are copied so that they run without the lock; one of them may then cause a
        // leave, which takes the same mutex. A caller that has just left can still receive one
        // last fraction.
        std::vector<Progress> current;
        {
            std::lock_guard lock(mutex);
            for (const auto& [id, listener] : listeners)
                current.push_back(listener);
        }
        for (const auto& listener : current)
            if (listener)
                listener(fraction);
    }

    quint64 add(Progress progress)
    {
        std::lock_guard lock(mutex);
        const quint64 id = nextId++;
        listeners.emplace(id, std::move(progress));
        return id;
    }

    // The last caller to leave cancels the download.
    void leave(quint64 id)
    {
        bool last = false;
        {
            std::lock_guard lock(mutex);
            // A cancelled caller leaves twice, from its cancel callback and again when join
            // resumes; the second time finds nothing to erase and must not count as the last one
            // leaving.
            if (listeners.erase(id) == 0)
                return;
            last = listeners.empty();
        }
        if (last && !future.isFinished())
            cancel.cancel();
    }
};

std::mutex registryMutex;
QHash<QString, std::shared_ptr<Entry>>& registry()
{
    static QHash<QString, std::shared_ptr<Entry>> entries;
    return entries;
}

std::pair<std::shared_ptr<Entry>, quint64> subscribe(const QString& key, const Body& body, Progress progress)
{
    std::lock_guard lock(registryMutex);
    auto& entries = registry();
    std::shared_ptr<Entry> previous = entries.value(key);
    // A cancelled download may still be running, but joining it would just hand the new caller a
    // cancellation, so it gets a new entry instead.
    if (previous && !previous->future.isFinished() && !previous->cancel.isCancelled()) {
        const quint64 id = previous->add(std::move(progress));
        return { previous, id };
    }

    auto entry = std::make_shared<Entry>();
    const quint64 id = entry->add(std::move(progress));
    QFuture<QString> before = previous ? previous->future : QFuture<QString>();
    // The task sees its entry weakly, since the entry holds the task's future and a strong pointer
    // would tie the two together.
    std::weak_ptr<Entry> weak = entry;
    const CancelToken cancel = entry->cancel;
    entry->future = runInBackground([body, before, weak, cancel]() mutable {
        // With no earlier download this is a default-made QFuture, which counts as finished, so
        // there is no wait.
        if (!before.isFinished()) {
            try {
                before.waitForFinished(); // a cancelled download of the same folder winds down first
            } catch (...) {
            }
        }
        // The wait can be long, and callers may have left during it; checking here avoids starting
        // a body nobody wants.
        if (cancel.isCancelled())
            throw CancelledError();
        return body([weak](double fraction) {
            if (auto alive = weak.lock())
                alive->report(fraction);
        }, cancel);
    });
    entries.insert(key, entry);
    return { entry, id };
}

} // namespace

QCoro::Task<QString> join(QString key, Body body, Progress progress, CancelToken cancel)
{
    auto [entry, id] = subscribe(key, body, std::move(progress));
    cancel.whenCancelled([entry = entry, id = id] { entry->leave(id); });

    QFuture<QString> future = entry->future;
    std::exception_ptr failure;
    QString folder;
    try {
        folder = co_await future;
    } catch (...) {
        failure = std::current_exception();
    }
    entry->leave(id);
    {
        std::lock_guard lock(registryMutex);
        // A newer download may have taken over the key, so the entry is compared before it is
        // removed.
        if (registry().value(key) == entry && entry->future.isFinished())
            registry().remove(key);
    }
    // The caller's own cancellation wins over the result, even when the download finished for
    // others.
    if (cancel.isCancelled())
        throw CancelledError();
    if (failure)
        std::rethrow_exception(failure);
    co_return folder;
}

int runningCount()
{
    std::lock_guard lock(registryMutex);
    int count = 0;
    for (const auto& entry : registry())
        if (!entry->future.isFinished())
            ++count;
    return count;
}

void cancelAll()
{
    std::vector<CancelToken> running;
    {
        // The tokens are copied out so that cancelling, which can run callbacks, happens without
        // the registry lock.
        std::lock_guard lock(registryMutex);
        for (const auto& entry : registry())
            running.push_back(entry->cancel);
    }
    for (const CancelToken& token : running)
        token.cancel();
}

} // namespace tolvane::SharedDownloads
