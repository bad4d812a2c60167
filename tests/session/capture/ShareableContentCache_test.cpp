/*
 * Checks a cache in front of a slow, fallible source of screen content: callers share a running
 * fetch, successful content is kept, and failures are not. The fake source counts its fetches and
 * can be given a latency or a failure, so the tests tell a cached answer from a fresh one by the
 * count and by changing the source's content in between. The later tests use the shared cache,
 * which reads from the installed platform's source and is invalidated when Qt's screens change.
 */
#include "session/capture/ShareableContentCache.h"

#include "app/ExportError.h"
#include "support/Await.h"
#include "support/FakeShareableContent.h"
#include "support/PluggedScreen.h"
#include "support/TestPlatform.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

// Differing ids or frames let a test tell which fetch an answer came from.
ShareableContent contentWithDisplay(quint32 id, QRect frame)
{
    ShareableContent content;
    content.displays.append({ id, frame });
    return content;
}

class ShareableContentCacheTest : public ::testing::Test {
protected:
    FakeShareableContent source;
    // The fetch closure uses source through this, so source is declared first: it is built before
    // the cache and destroyed after it.
    ShareableContentCache cache { [this] { return source.fetch(); } };

    // Both tasks run to their end; answers what each threw, empty for none.
    static QString failureOf(QCoro::Task<ShareableContent>&& task)
    {
        // An ExportError is turned into its message; other exceptions pass through and fail the
        // test.
        try {
            awaitTask(std::move(task));
        } catch (const ExportError& error) {
            return error.message();
        }
        return {};
    }
};

TEST_F(ShareableContentCacheTest, CallersArrivingTogetherShareOneFetchAndLaterOnesTheCachedContent)
{
    source.content = contentWithDisplay(7, QRect(0, 0, 800, 600));
    // The latency keeps the first fetch running while the second caller arrives.
    source.latencyMs = 40;
    auto first = cache.content();
    auto second = cache.content();
    // A QCoro task runs up to its first suspension as soon as it is created, so the fetch is under
    // way before anything is awaited.
    EXPECT_TRUE(cache.isFetching());
    const ShareableContent a = awaitTask(std::move(first));
    const ShareableContent b = awaitTask(std::move(second));
    EXPECT_EQ(source.fetches, 1);
    EXPECT_EQ(a.displays, source.content.displays);
    EXPECT_EQ(b.displays, source.content.displays);

    // Every later call gets the cached content whole, not once.
    source.content = contentWithDisplay(8, QRect(0, 0, 10, 10));
    // The source now lists display 8, so an answer from a new fetch would differ from a.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(awaitTask(cache.content()).displays, a.displays) << "call " << i;
    EXPECT_EQ(source.fetches, 1);
}

TEST_F(ShareableContentCacheTest, AFailureFailsEveryWaiterCachesNothingAndTheNextCallFetchesAgain)
{
    source.failure = QStringLiteral("No screen content.");
    source.latencyMs = 30;
    auto first = cache.content();
    auto second = cache.content();
    EXPECT_EQ(failureOf(std::move(first)), source.failure);
    EXPECT_EQ(failureOf(std::move(second)), source.failure);
    EXPECT_EQ(source.fetches, 1);
    EXPECT_FALSE(cache.hasContent());
    EXPECT_FALSE(cache.isFetching());

    // With the failure cleared, the next call succeeds without an invalidation, because the failed
    // fetch left nothing behind that had to be dropped.
    source.failure.clear();
    source.content = contentWithDisplay(3, QRect(0, 0, 100, 100));
    EXPECT_EQ(awaitTask(cache.content()).displays, source.content.displays);
    EXPECT_EQ(source.fetches, 2);
}

TEST_F(ShareableContentCacheTest, ARefreshFetchesAnewWhenCachedAndJoinsARunningFetch)
{
    source.content = contentWithDisplay(1, QRect(0, 0, 100, 100));
    awaitTask(cache.content());
    source.content = contentWithDisplay(2, QRect(0, 0, 100, 100));
    source.latencyMs = 30;
    // Passing true asks for fresh content even though display 1 is cached. The second request
    // finds that fetch still running and shares it, so the total is two: one to fill the cache and
    // one for both refreshes.
    auto refreshing = cache.content(true);
    auto joining = cache.content(true);
    EXPECT_EQ(awaitTask(std::move(refreshing)).displays.first().displayID, 2u);
    EXPECT_EQ(awaitTask(std::move(joining)).displays.first().displayID, 2u);
    EXPECT_EQ(source.fetches, 2);
    EXPECT_TRUE(cache.hasContent());
}

// A fetch overtaken by a change of the screens answers its callers, but its content may hold the
// old display rectangles: keeping it would cut the wrong pixels until the next change.
TEST_F(ShareableContentCacheTest, AnInvalidationDuringAFetchKeepsItsContentOutOfTheCache)
{
    source.content = contentWithDisplay(1, QRect(0, 0, 1024, 768));
    source.latencyMs = 40;
    auto running = cache.content();
    // The task has already started its fetch, so the invalidation lands in the middle of it. The
    // waiting caller still gets its answer, but the cache stays empty and the next call must
    // fetch.
    cache.invalidate();
    EXPECT_EQ(awaitTask(std::move(running)).displays, source.content.displays);
    EXPECT_FALSE(cache.hasContent());

    source.content = contentWithDisplay(1, QRect(0, 0, 1920, 1080));
    EXPECT_EQ(awaitTask(cache.content()).displays.first().frame, QRect(0, 0, 1920, 1080));
    EXPECT_EQ(source.fetches, 2);
    EXPECT_TRUE(cache.hasContent());
}

TEST_F(ShareableContentCacheTest, AMissingDisplayIsLookedForOnceMoreInFreshContentThenRefused)
{
    // The fetch count traces this test: one to fill the cache, a second when display 2 is not in
    // it, none when display 2 is asked for again, and a third for display 9, which fresh content
    // does not list either.
    source.content = contentWithDisplay(1, QRect(0, 0, 100, 100));
    awaitTask(cache.content());

    // Plugged in since the content was cached: found after one refresh.
    source.content.displays.append({ 2, QRect(100, 0, 50, 50) });
    EXPECT_EQ(awaitTask(cache.display(2)).frame, QRect(100, 0, 50, 50));
    EXPECT_EQ(source.fetches, 2);
    // Cached now: no further fetch.
    EXPECT_EQ(awaitTask(cache.display(2)).frame, QRect(100, 0, 50, 50));
    EXPECT_EQ(source.fetches, 2);

    try {
        awaitTask(cache.display(9));
        ADD_FAILURE() << "a display no content lists was found";
    } catch (const ExportError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("The display being marked is no longer available."));
    }
    EXPECT_EQ(source.fetches, 3);
    // The refused lookup still leaves its fresh content cached.
    EXPECT_TRUE(cache.hasContent());

    // A failing fetch is passed on as it is.
    source.failure = QStringLiteral("No screen content.");
    // Without this, display 1 would be answered from the cache and the failing source would not be
    // asked.
    cache.invalidate();
    try {
        awaitTask(cache.display(1));
        ADD_FAILURE() << "a failed fetch found a display";
    } catch (const ExportError& error) {
        EXPECT_EQ(error.message(), source.failure);
    }
}

// The shared cache over the installed platform's source, watching Qt's screens.
class SharedContentCacheTest : public PlatformTest { };

TEST_F(SharedContentCacheTest, RepeatedInstallsAndABurstOfScreenChangesInvalidateOnce)
{
    // The test keeps its own pointer to the source, so it can read the count after the platform
    // has been given it.
    auto source = std::make_shared<FakeShareableContent>();
    source->content = contentWithDisplay(1, QRect(0, 0, 100, 100));
    platform().shareableContent = source;
    auto& cache = ShareableContentCache::shared();
    QSignalSpy invalidations(&cache, &ShareableContentCache::invalidated);
    // Installing the observer again must not add a second one, or a single burst would be counted
    // several times.
    for (int i = 0; i < 3; ++i)
        ShareableContentCache::observeScreenChanges();
    awaitTask(cache.content());
    ASSERT_TRUE(cache.hasContent());

    {
        // Two screens plugged in and one unplugged make three changes, all before the event loop
        // runs, and they end in one invalidation.
        PluggedScreen left(QStringLiteral("LEFT"), QRect(-800, 0, 800, 600));
        PluggedScreen top(QStringLiteral("TOP"), QRect(0, -600, 800, 600));
        top.unplug();
        // The invalidation comes through the event loop. The second round gives one queued during
        // the first a chance to be counted.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(invalidations.count(), 1);
        EXPECT_FALSE(cache.hasContent());
    }
    // The unplugging at the end of the scope is a change of its own.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(invalidations.count(), 2);
    awaitTask(cache.content());
    // One fetch came before the changes and one after, so the two invalidations dropped content
    // without fetching any themselves.
    EXPECT_EQ(source->fetches, 2);
}

} // namespace

namespace {

TEST_F(SharedContentCacheTest, ASessionStartReadsTheContentAfreshAndDropsAFailure)
{
    auto source = std::make_shared<FakeShareableContent>();
    source->content = contentWithDisplay(1, QRect(0, 0, 100, 100));
    platform().shareableContent = source;
    auto& cache = ShareableContentCache::shared();
    awaitTask(cache.content());

    source->content = contentWithDisplay(2, QRect(0, 0, 100, 100));
    ShareableContentCache::refreshAhead();
    // The refresh is not awaited, so the test polls the cache's state instead.
    ASSERT_TRUE(waitUntil([&] { return cache.hasContent(); }));
    EXPECT_EQ(source->fetches, 2);
    EXPECT_EQ(awaitTask(cache.content()).displays, source->content.displays);

    source->failure = QStringLiteral("No screen content.");
    source->latencyMs = 50; // an instant failure could settle before refreshAhead returns
    ShareableContentCache::refreshAhead();
    EXPECT_TRUE(cache.isFetching());
    ASSERT_TRUE(waitUntil([&] { return !cache.isFetching(); }));
    EXPECT_EQ(source->fetches, 3);
    // The cache held display 2 before this refresh. The failure leaves it empty instead of falling
    // back to that older content.
    EXPECT_FALSE(cache.hasContent());
}

} // namespace
