/*
 * Seeds a clipboard history with generated items, and times how long a ClipboardWatcher needs to
 * take in a picture and a text. The timed run builds its own store, watcher and named pasteboard;
 * each pass fills the pasteboard, awaits captureOnce and reads the monotonic clock on either side.
 * Seeding instead works on an existing store and goes ahead only when that store's folder matches
 * the root override.
 */
#include "diagnostics/ClipboardIngestRun.h"

#include "app/AppSettings.h"
#include "app/Logger.h"
#include "clipboard/ClipboardHistoryStore.h"
#include "clipboard/ClipboardWatcher.h"
#include "diagnostics/PerfSuite.h"
#include "platform/Clock.h"
#include "platform/Pasteboard.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QDir>
#include <QTemporaryDir>
#include <chrono>

namespace tolvane::PerfSuite {

namespace {

double mediaNow() { return Platform::current().clock->monotonicSeconds(); }

constexpr int kPictureWidth = 3456;
constexpr int kPictureHeight = 2234;
constexpr qint64 kIngestHistoryLimit = 200;

// Hands the watcher the pasteboard's offer and waits until it has been taken in.
QCoro::Task<> captureOnce(ClipboardWatcher& watcher, const Pasteboard& board)
{
    // A read that is over before its continuation is attached ends inside capture itself.
    bool finished = false;
    // Connected before capture, so that a readFinished emitted from inside it still sets the flag;
    // awaiting the signal afterwards would miss it and sit out the 30 seconds.
    const QMetaObject::Connection seen = QObject::connect(&watcher, &ClipboardWatcher::readFinished, &watcher, [&finished] { finished = true; });
    watcher.capture(board.reader());
    if (!finished) {
        auto ended = qCoro(&watcher, &ClipboardWatcher::readFinished, std::chrono::seconds(30));
        co_await ended;
    }
    // The lambda refers to a local of this coroutine, so it must be disconnected before the frame
    // goes.
    QObject::disconnect(seen);
}

} // namespace

// Asks for the shared store only once a count of at least 1 and a root override are both set. The
// overload checks them again, as it can be called directly.
void seedClipboard()
{
    const UserDefaults& defaults = *Platform::current().defaults;
    if (defaults.integerValue(QStringLiteral("QXPerfSeedClipboard")) < 1
        || !defaults.typedString(QLatin1String(ClipboardHistoryStore::rootOverrideKey)))
        return;
    seedClipboard(ClipboardHistoryStore::shared());
}

void seedClipboard(ClipboardHistoryStore& store)
{
    const UserDefaults& defaults = *Platform::current().defaults;
    const qint64 wanted = defaults.integerValue(QStringLiteral("QXPerfSeedClipboard"));
    if (wanted < 1)
        return;
    const auto root = defaults.typedString(QLatin1String(ClipboardHistoryStore::rootOverrideKey));
    if (!root)
        return;
    // A root the store refuses (not absolute) leaves it in the user's own history: never fill that.
    if (root->isEmpty() || !QDir::isAbsolutePath(*root) || QDir::cleanPath(*root) != store.folder()) {
        logs::app.info(QStringLiteral("QXPerfSeedClipboard: not seeding, the history is not in the QXClipboardRoot folder"));
        return;
    }
    store.finishLoading(); // counted with the items still being read
    if (store.items().size() >= wanted)
        return;
    store.seedPerfItems(wanted);
    writeLine(QStringLiteral("seeded clipboard ") + QString::number(store.items().size()));
}

QCoro::Task<> runClipIngest(int runs)
{
    co_await sleepMs(2000);

    // A fresh private folder: a fixed name in the shared temporary folder could be planted.
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/qxperf-ingest-%1-XXXXXX").arg(QCoreApplication::applicationPid()));
    if (!folder.isValid()) {
        logs::app.error(QStringLiteral("QXPerfClipIngest: no temporary folder: ") + folder.errorString());
        finish();
        co_return;
    }
    const QString boardName = QString::fromLatin1(kBundleIdentifier) + QStringLiteral(".perf.ingest");
    const std::shared_ptr<Pasteboard> board = namedPasteboard(boardName);
    {
        // The inner scope destroys the watcher before the store it points to, and both before the
        // pasteboard is released and the folder removed.
        ClipboardHistoryStore store(folder.path());
        store.setHistoryLimitOverride(kIngestHistoryLimit);
        ClipboardWatcher watcher(ClipboardWatcher::Dependencies {
            .store = &store,
            .pasteboard = board,
            .settings = &AppSettings::shared(),
            .workspace = nullptr,
            .scheduler = nullptr,
            .clock = Platform::current().clock,
        });
        for (int run = 1; run <= runs; ++run) {
            // Made before the clock is read, so that generating the picture doesn't count towards
            // the image time.
            const QByteArray png = syntheticImagePNG(kPictureWidth, kPictureHeight, run);
            board->clearContents();
            board->setData(png, PasteboardType::png);
            const double t0 = mediaNow();
            co_await captureOnce(watcher, *board);
            const double t1 = mediaNow();

            board->clearContents();
            // Run 1 repeats a 20-character phrase 4000 times, which makes 80,000 characters; from
            // run 10 the number has a second digit and the text grows to 84,000.
            board->setData((QStringLiteral("lorem ipsum dolor %1 ").arg(run).repeated(4000)).toUtf8(), PasteboardType::string);
            const double t2 = mediaNow();
            co_await captureOnce(watcher, *board);
            const double t3 = mediaNow();

            writeLine(QStringLiteral("ingest run=%1 imagePNG=%2KB image=%3 text=%4 items=%5")
                          .arg(run)
                          .arg(double(png.size()) / 1024.0, 0, 'f', 0)
                          .arg((t1 - t0) * 1000.0, 0, 'f', 1)
                          .arg((t3 - t2) * 1000.0, 0, 'f', 1)
                          .arg(store.items().size()));
            co_await sleepMs(300);
        }
    }
    releaseNamedPasteboard(boardName);
    // The store's index writes must not land after the folder has gone.
    ClipboardHistoryStore::persistQueue().sync([] { });
    // Removed here, because the destructor would do it only after finish() has been called.
    folder.remove();
    finish();
}

} // namespace tolvane::PerfSuite
