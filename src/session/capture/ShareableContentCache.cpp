#include "session/capture/ShareableContentCache.h"

#include "app/CapturePerf.h"
#include "app/ExportError.h"
#include "platform/Displays.h"
#include "platform/Platform.h"

#include <QCoroFuture>
#include <mutex>

namespace tolvane {


ShareableContentCache::ShareableContentCache(Fetch fetch, QObject* parent)
    : QObject(parent), m_fetch(std::move(fetch))
{
}

ShareableContentCache& ShareableContentCache::shared()
{
    // Kept for the life of the process; asks whichever platform is installed at each fetch.
    static auto* cache = new ShareableContentCache([] {
        const auto source = Platform::isInstalled() ? Platform::current().shareableContent : nullptr;
        if (!source)
            throw ExportError(QStringLiteral("Couldn't capture the screen."));
        return source->fetch();
    });
    return *cache;
}

void ShareableContentCache::observeScreenChanges()
{
    static std::once_flag once;
    std::call_once(once, [] { observeDisplayChanges([] { ShareableContentCache::shared().invalidate(); }); });
}

void ShareableContentCache::refreshAhead()
{
    observeScreenChanges();
    dropResult(shared().content(true));
}

QCoro::Task<> ShareableContentCache::dropResult(QCoro::Task<ShareableContent> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        // A capture that needs the content asks again and reports the failure itself.
    }
}

QCoro::Task<ShareableContent> ShareableContentCache::content(bool refresh)
{
    if (refresh)
        m_cached.reset();
    if (m_cached) {
        // A copy: `co_return` of the member itself would move it out of the cache.
        ShareableContent copy = *m_cached;
        co_return copy;
    }
    QFuture<ShareableContent> fetching = m_inFlight ? *m_inFlight : startFetch();
    ShareableContent result = co_await fetching;
    co_return result;
}

QCoro::Task<ContentDisplay> ShareableContentCache::display(quint32 displayID)
{
    const auto find = [displayID](const ShareableContent& content) -> std::optional<ContentDisplay> {
        for (const auto& candidate : content.displays) {
            if (candidate.displayID == displayID)
                return candidate;
        }
        return std::nullopt;
    };
    auto cached = content();
    const ShareableContent first = co_await std::move(cached);
    if (auto found = find(first))
        co_return *found;
    // The screens may have changed since the content was read: once more, afresh.
    invalidate();
    auto fresh = content(true);
    const ShareableContent second = co_await std::move(fresh);
    if (auto found = find(second))
        co_return *found;
    throw ExportError(QStringLiteral("The display being marked is no longer available."));
}

void ShareableContentCache::invalidate()
{
    ++m_generation;
    m_cached.reset();
    Q_EMIT invalidated();
}

QFuture<ShareableContent> ShareableContentCache::startFetch()
{
    auto promise = std::make_shared<QPromise<ShareableContent>>();
    QFuture<ShareableContent> future = promise->future();
    promise->start();
    m_inFlight = future;
    runFetch(promise, m_generation);
    return future;
}

QCoro::Task<> ShareableContentCache::runFetch(std::shared_ptr<QPromise<ShareableContent>> promise, quint64 generation)
{
    CapturePerf::Interval interval("shareableContent");
    std::exception_ptr failure;
    std::optional<ShareableContent> content;
    try {
        QFuture<ShareableContent> read = m_fetch();
        content = co_await read;
    } catch (...) {
        failure = std::current_exception();
    }
    interval.end();
    // The fields change before any waiter resumes: a caller woken by this fetch finds them settled.
    m_inFlight.reset();
    if (content && generation == m_generation)
        m_cached = *content;
    if (content)
        promise->addResult(*content);
    else
        promise->setException(failure);
    promise->finish();
}

} // namespace tolvane
