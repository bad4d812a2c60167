// One huge clipboard item (a 45 MB text, kept whole) and the GUI thread: the longest it went
// without getting back to its event loop (and, beside it, with nothing to do) while
//   - the history is opened on an index holding such an item, until its list has arrived;
//   - a copy is made at once as it opens, until the copy is in index.json (ahead of the stored
//     items, while they are still read) and then until the list has arrived;
//   - the next copy is saved, until it is in index.json, behind that item or behind 200 items of
//     100,000 characters;
//   - such a text is copied from another application, until its item is in index.json;
//   - a stored session with such a transcript is copied again (History's Copy), until its item is
//     in index.json;
//   - the item is picked from the panel (with its rich text, and pasted), until the clipboard
//     holds it whole;
//   - other applications read such a text from the app's clipboard (xclip, xsel, Tk) and from its
//     primary selection (xclip, as a terminal pastes it), until each has it whole.
// With the real store, watcher, controller and session clipboard over an in-memory pasteboard;
// the reads over the real one. Starts its own Xvfb when no DISPLAY is set; needs xclip, xsel and
// wish.
#include "app/AppSettings.h"
#include "app/Scheduler.h"
#include "clipboard/ClipboardFingerprint.h"
#include "clipboard/ClipboardHistoryController.h"
#include "clipboard/ClipboardHistoryStore.h"
#include "clipboard/HistoryPanel.h"
#include "input/PasteFollowUp.h"
#include "input/SessionClipboard.h"
#include "platform/Clock.h"
#include "platform/linux/LinuxPasteboard.h"
#include "support/Await.h"
#include "support/FakePasteboard.h"
#include "support/PrivateHome.h"
#include "support/TestPlatform.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <mutex>

#include "ServeUntil.h"
#include "StallProbe.h"
#include "X11BenchMain.h"

using namespace tolvane;
using tolvane::bench::StallProbe;

namespace {

constexpr qsizetype kHuge = 45'000'000;

QString hugeText()
{
    static const QString text = [] {
        const QString line = QStringLiteral("the quick brown fox jumps over the lazy dog while the kernel compiles\n");
        return line.repeated(kHuge / line.size() + 1).left(kHuge);
    }();
    return text;
}

ClipboardItem storedText(const QString& text, int minutesAgo, bool pinned = false)
{
    const QDateTime at = QDateTime(QDate(2025, 1, 1), QTime(12, 0), Qt::UTC).addSecs(-60 * minutesAgo);
    return ClipboardItem::make(QUuid::createUuid(), at, ClipboardPayloadKind::text, ClipboardItemSource::pasteboard,
        text, std::nullopt, std::nullopt, pinned, textFingerprint(text), QStringLiteral("Editor"), std::nullopt,
        std::nullopt, 1, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

void writeIndex(const QString& folder, const QList<ClipboardItem>& items)
{
    QJsonArray array;
    for (const ClipboardItem& item : items)
        array.append(item.toJson());
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/index.json"));
    file.open(QIODevice::WriteOnly);
    file.write(QJsonDocument(array).toJson(QJsonDocument::Indented));
}

// The huge item behind 199 ordinary ones.
QList<ClipboardItem> historyWithAHugeItem()
{
    QList<ClipboardItem> items { storedText(hugeText(), 1) };
    for (int i = 0; i < 199; ++i)
        items << storedText(QStringLiteral("copy %1 of an ordinary day").arg(i), 2 + i, i % 50 == 0);
    return items;
}

// 200 items of 100,000 characters.
QList<ClipboardItem> historyOfLongItems()
{
    QList<ClipboardItem> items;
    for (int i = 0; i < 200; ++i)
        items << storedText(QString::number(i) + hugeText().left(100'000 - 8), 1 + i);
    return items;
}


class SilentPanel final : public HistoryPanel {
public:
    void show() override { }
    void hide(bool) override { }
    bool isVisible() const override { return false; }
    bool isClosing() const override { return false; }
    void hideForPaste() override { }
};

// The app's parts around one history on a folder of its own, over an in-memory pasteboard that
// stands for the system's.
struct Fixture {
    explicit Fixture(const QList<ClipboardItem>& stored)
    {
        writeIndex(folder(), stored);
        indexBytesBefore = QFileInfo(folder() + "/index.json").size();
        platform->pasteboard = board;
        Platform::install(platform);
    }
    ~Fixture()
    {
        if (controller)
            controller->stop();
        controller.reset();
        store.reset();
        ClipboardHistoryStore::persistQueue().drain();
        Platform::install(nullptr);
    }
    QString folder() const { return dir.path() + QStringLiteral("/ClipboardHistory"); }
    // Whether the last index written holds an item of that text, or a huge one (its size alone is
    // compared: comparing 45 MB on the GUI thread would stall it).
    bool anyWritten(const std::function<bool(const ClipboardItem&)>& matches)
    {
        std::lock_guard lock(mutex);
        return written && std::any_of(written->cbegin(), written->cend(), matches);
    }
    bool wroteText(const QString& text)
    {
        return anyWritten([&](const ClipboardItem& item) { return item.text == text; });
    }
    bool wroteAHugeText()
    {
        return anyWritten([](const ClipboardItem& item) { return item.text && item.text->size() > kHuge / 2; });
    }
    QString index() const { return folder() + QStringLiteral("/index.json"); }
    void open()
    {
        store = std::make_unique<ClipboardHistoryStore>(folder(), platform->clock, &settings);
        // Told on the persist queue's thread: a look at the file from the GUI thread would stall it.
        store->setIndexWriter([this](const QList<ClipboardItem>& items, const std::function<void()>& write) {
            write();
            std::lock_guard lock(mutex);
            written = items;
        });
        controller = std::make_unique<ClipboardHistoryController>(ClipboardHistoryController::Dependencies {
            store.get(), &settings, board, nullptr, nullptr, &Scheduler::main(), platform->clock, &panel, &followUp,
            nullptr });
    }

    QTemporaryDir dir;
    std::shared_ptr<Platform> platform = test::makeTestPlatform();
    std::shared_ptr<test::FakePasteboard> board = std::make_shared<test::FakePasteboard>();
    AppSettings settings { *platform->defaults };
    SilentPanel panel;
    int pastes = 0;
    PasteFollowUp followUp { board, [this] { ++pastes; } };
    std::unique_ptr<ClipboardHistoryStore> store;
    std::unique_ptr<ClipboardHistoryController> controller;
    qint64 indexBytesBefore = 0;
    std::mutex mutex;
    std::optional<QList<ClipboardItem>> written;
};

// Serves the loop with the probe running until done; its longest stall, or a negative figure
// when it never came. The busiest stretch (processor time between two turns of the loop) tells
// the thread's own work from the time a loaded machine kept it waiting.
double stallUntil(const std::function<void()>& act, const std::function<bool()>& done, double* elapsedMs = nullptr,
    double* busiestMs = nullptr)
{
    StallProbe probe;
    probe.start();
    QElapsedTimer clock;
    clock.start();
    act();
    const bool came = bench::serveUntil(done, 120000);
    if (elapsedMs)
        *elapsedMs = double(clock.nsecsElapsed()) / 1e6;
    bench::serveFor(300); // what follows on the loop shows too
    const double stall = probe.stop();
    if (busiestMs)
        *busiestMs = probe.busiest();
    return came ? stall : -1;
}

void BM_LaunchWithA45MBItem(benchmark::State& state)
{
    for (auto _ : state) {
        Fixture f(historyWithAHugeItem());
        double listMs = 0;
        double busy = 0;
        const double stall = stallUntil([&] { f.open(); }, [&] { return !f.store->isLoading(); }, &listMs, &busy);
        if (stall < 0) {
            state.SkipWithError("the list never arrived");
            return;
        }
        state.counters["stall_ms"] = stall;
        state.counters["busy_ms"] = busy;
        state.counters["arrived_ms"] = listMs;
        state.counters["index_MB_before"] = double(f.indexBytesBefore) / 1e6;
        state.counters["index_MB_after"] = double(QFileInfo(f.index()).size()) / 1e6;
        state.counters["items"] = double(f.store->items().size());
    }
    state.counters["stall_idle_ms"] = StallProbe::idle(1000);
}
BENCHMARK(BM_LaunchWithA45MBItem)->Unit(benchmark::kMillisecond)->Iterations(1);

// A copy made as the history opens: on disk while the 45 MB index is still read, and the list
// arriving with it.
void BM_CopyWhileA45MBIndexIsRead(benchmark::State& state)
{
    for (auto _ : state) {
        Fixture f(historyWithAHugeItem());
        const QString text = QStringLiteral("copied as the history opened");
        QElapsedTimer clock;
        double onDiskMs = -1;
        double listMs = 0;
        double busy = 0;
        const double stall = stallUntil(
            [&] {
                clock.start();
                f.open();
                f.store->ingestCapture(PasteboardCapture::plainText(text), ClipboardItemSource::pasteboard, {});
            },
            [&] {
                if (onDiskMs < 0 && f.wroteText(text))
                    onDiskMs = double(clock.nsecsElapsed()) / 1e6;
                return onDiskMs >= 0 && !f.store->isLoading();
            },
            &listMs, &busy);
        if (stall < 0) {
            state.SkipWithError("the copy never reached index.json, or the list never arrived");
            return;
        }
        state.counters["stall_ms"] = stall;
        state.counters["busy_ms"] = busy;
        state.counters["copy_to_disk_ms"] = onDiskMs;
        state.counters["arrived_ms"] = listMs;
        state.counters["items"] = double(f.store->items().size());
    }
}
BENCHMARK(BM_CopyWhileA45MBIndexIsRead)->Unit(benchmark::kMillisecond)->Iterations(1);

// The copy after the launch: the worst of five, 0.35 s apart.
void nextSave(benchmark::State& state, const QList<ClipboardItem>& stored)
{
    for (auto _ : state) {
        Fixture f(stored);
        f.open();
        if (!bench::serveUntil([&] { return !f.store->isLoading(); }, 120000)) {
            state.SkipWithError("the list never arrived");
            return;
        }
        ClipboardHistoryStore::persistQueue().drain();
        double worstMs = 0;
        double stall = 0;
        double busy = 0;
        for (int i = 0; i < 5; ++i) {
            const QString text = QStringLiteral("the next copy %1").arg(i);
            double ms = 0;
            double b = 0;
            const double s = stallUntil([&] { f.store->ingestCapture(PasteboardCapture::plainText(text), ClipboardItemSource::pasteboard, {}); },
                [&] { return f.wroteText(text); }, &ms, &b);
            if (s < 0) {
                state.SkipWithError("a copy never reached index.json");
                return;
            }
            stall = std::max(stall, s);
            busy = std::max(busy, b);
            worstMs = std::max(worstMs, ms);
            bench::serveFor(350);
        }
        state.counters["copy_to_disk_worst_ms"] = worstMs;
        state.counters["stall_ms"] = stall;
        state.counters["busy_ms"] = busy;
        state.counters["index_MB"] = double(QFileInfo(f.index()).size()) / 1e6;
    }
}
void BM_NextSaveBehindA45MBItem(benchmark::State& state) { nextSave(state, historyWithAHugeItem()); }
BENCHMARK(BM_NextSaveBehindA45MBItem)->Unit(benchmark::kMillisecond)->Iterations(1);
void BM_NextSaveBehind200LongItems(benchmark::State& state) { nextSave(state, historyOfLongItems()); }
BENCHMARK(BM_NextSaveBehind200LongItems)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_CopyOfA45MBText(benchmark::State& state)
{
    for (auto _ : state) {
        Fixture f({ storedText(QStringLiteral("before"), 1) });
        f.open();
        f.controller->start();
        PasteboardItem copy;
        copy.setData(PasteboardType::string, hugeText().toUtf8());
        double ms = 0;
        double busy = 0;
        const double stall = stallUntil([&] { f.board->offerFromElsewhere({ copy }); },
            [&] { return f.wroteAHugeText(); }, &ms, &busy);
        if (stall < 0) {
            state.SkipWithError("the copy never reached index.json");
            return;
        }
        state.counters["stall_ms"] = stall;
        state.counters["busy_ms"] = busy;
        state.counters["copy_to_disk_ms"] = ms;
    }
}
BENCHMARK(BM_CopyOfA45MBText)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_HistoryCopyOfA45MBTranscript(benchmark::State& state)
{
    for (auto _ : state) {
        Fixture f({ storedText(QStringLiteral("before"), 1) });
        f.open();
        f.controller->start();
        QTemporaryDir session; // no captures: the transcript alone
        const QString transcript = hugeText();
        double ms = 0;
        double busy = 0;
        const double stall = stallUntil(
            [&] { test::awaitTask(SessionClipboard::copyStoredSession(session.path(), transcript, f.board)); },
            [&] { return f.wroteAHugeText(); }, &ms, &busy);
        if (stall < 0) {
            state.SkipWithError("the copy never reached index.json");
            return;
        }
        state.counters["stall_ms"] = stall;
        state.counters["busy_ms"] = busy;
        state.counters["copy_to_disk_ms"] = ms;
    }
}
BENCHMARK(BM_HistoryCopyOfA45MBTranscript)->Unit(benchmark::kMillisecond)->Iterations(1);

// The 45 MB item picked from the panel: copied with its rich text, then pasted without it.
void BM_PickOfA45MBText(benchmark::State& state)
{
    for (auto _ : state) {
        Fixture f(historyWithAHugeItem());
        f.open();
        if (!bench::serveUntil([&] { return !f.store->isLoading(); }, 120000)) {
            state.SkipWithError("the list never arrived");
            return;
        }
        const auto huge = std::find_if(f.store->items().cbegin(), f.store->items().cend(),
            [](const ClipboardItem& item) { return item.text && item.text->size() == kHuge; });
        if (huge == f.store->items().cend()) {
            state.SkipWithError("the huge item is not whole");
            return;
        }
        const ClipboardItem item = *huge;
        const qsizetype bytes = item.text->toUtf8().size();
        const auto holdsIt = [&] {
            const auto data = f.board->data(PasteboardType::string);
            return data && data->size() == bytes;
        };
        double copyMs = 0;
        double copyBusy = 0;
        const double copyStall = stallUntil([&] { f.controller->pick(item, false); },
            [&] { return holdsIt() && f.board->data(PasteboardType::rtf).has_value(); }, &copyMs, &copyBusy);
        f.board->offerFromElsewhere({});
        f.settings.setClipboardPasteAutomatically(true);
        f.settings.setClipboardPasteWithoutFormatting(true);
        double pasteMs = 0;
        double pasteBusy = 0;
        const double pasteStall = stallUntil([&] { f.controller->pick(item, true); },
            [&] { return holdsIt() && f.pastes > 0; }, &pasteMs, &pasteBusy);
        if (copyStall < 0 || pasteStall < 0) {
            state.SkipWithError("the pick never reached the clipboard");
            return;
        }
        state.counters["copy_stall_ms"] = copyStall;
        state.counters["copy_busy_ms"] = copyBusy;
        state.counters["paste_busy_ms"] = pasteBusy;
        state.counters["copy_ms"] = copyMs;
        state.counters["paste_stall_ms"] = pasteStall;
        state.counters["paste_ms"] = pasteMs;
    }
}
BENCHMARK(BM_PickOfA45MBText)->Unit(benchmark::kMillisecond)->Iterations(1);

// The text as a pick leaves it on the system's clipboard, and as the primary selection a paste
// into a terminal offers; each reader's output is counted by wc, so none of it crosses this
// process.
void BM_A45MBTextReadByOtherApplications(benchmark::State& state)
{
    for (auto _ : state) {
        LinuxPasteboard board;
        PasteboardItem item;
        const QByteArray utf8 = hugeText().toUtf8();
        item.setData(PasteboardType::string, utf8);
        SessionClipboard::writeItems({ item }, board);
        board.offerSelection(hugeText());
        struct Reader {
            std::string name;
            QString command;
            qsizetype expected;
        };
        const std::vector<Reader> readers {
            { "xclip", "xclip -o -selection clipboard | wc -c", utf8.size() },
            { "xsel", "xsel --clipboard --output | wc -c", utf8.size() },
            { "tk", "echo 'puts [string length [clipboard get -type UTF8_STRING]]; exit' | wish", hugeText().size() },
            { "xclip_primary", "xclip -o -selection primary | wc -c", utf8.size() },
        };
        for (const Reader& reader : readers) {
            QProcess process;
            double ms = 0;
            double busy = 0;
            const double stall = stallUntil([&] { process.start("sh", { "-c", reader.command }); },
                [&] { return process.state() == QProcess::NotRunning; }, &ms, &busy);
            const qsizetype got = process.readAllStandardOutput().trimmed().toLongLong();
            if (stall < 0 || got != reader.expected) {
                state.SkipWithError((reader.name + " did not read the text whole: " + std::to_string(got)).c_str());
                return;
            }
            state.counters[reader.name + "_stall_ms"] = stall;
            state.counters[reader.name + "_busy_ms"] = busy;
            state.counters[reader.name + "_ms"] = ms;
        }
    }
    state.counters["stall_idle_ms"] = StallProbe::idle(1000);
}
BENCHMARK(BM_A45MBTextReadByOtherApplications)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home(QDir::tempPath() + "/tolvane-bench-XXXXXX");
    test::usePrivateHome(home.path());
    return bench::runOnX11(argc, argv);
}
