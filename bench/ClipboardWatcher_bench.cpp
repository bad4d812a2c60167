// The GUI thread while another X client offers a 40 MB PNG and then a 50 MB text: the longest
// gap between two turns of its event loop from the offer until the copy is in the history (the
// read, INCR transfer, hashing and size run on the watcher's worker; the GUI thread ingests).
// Starts its own Xvfb when no DISPLAY is set; needs xclip.
#include "app/AppSettings.h"
#include "app/Scheduler.h"
#include "clipboard/ClipboardHistoryStore.h"
#include "clipboard/ClipboardWatcher.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "platform/linux/LinuxPasteboard.h"

#include <QGuiApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include "StallProbe.h"
#include "X11BenchMain.h"

using namespace tolvane;
using tolvane::bench::StallProbe;

namespace {

// A picture of noise: PNG cannot shrink it, so 3,400 × 2,950 pixels make about 40 MB.
QByteArray noisePNG(quint32 seed)
{
    QImage image(3400, 2950, QImage::Format_ARGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < image.height(); ++y)
        random.fillRange(reinterpret_cast<quint32*>(image.scanLine(y)), image.width());
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setQuality(100); // no compression: fast to make, and noise would not compress anyway
    writer.write(image);
    return bytes;
}

QByteArray bigText(int seed)
{
    QByteArray line = QByteArray("line of copied text ") + QByteArray::number(seed) + '\n';
    QByteArray text;
    text.reserve(50 * 1000 * 1000 + line.size());
    while (text.size() < 50 * 1000 * 1000)
        text += line;
    return text;
}

struct Offer {
    QString type; // empty: text
    QByteArray bytes;
};

void BM_GuiStallWhileAnotherClientOffersLargeCopies(benchmark::State& state)
{
    QTemporaryDir dir;
    UserDefaults defaults;
    AppSettings settings(defaults);
    auto clock = std::make_shared<SystemClock>();
    ClipboardHistoryStore store(dir.path() + "/history", clock, &settings);
    auto board = std::make_shared<LinuxPasteboard>();
    ClipboardWatcher watcher({ &store, board, &settings, nullptr, &Scheduler::main(), clock });
    watcher.start();

    std::vector<std::pair<Offer, Offer>> offers;
    for (int i = 0; i < int(state.max_iterations); ++i)
        offers.push_back({ { "image/png", noisePNG(quint32(i + 1)) }, { {}, bigText(i) } });

    // The same probe with nothing offered: what the machine itself costs the loop.
    state.counters["longestStallIdleMs"] = StallProbe::idle(2000);

    double longestPng = 0;
    double longestText = 0;
    int round = 0;
    bool failed = false;
    for (auto _ : state) {
        for (const Offer* offer : { &offers[round].first, &offers[round].second }) {
            const QString path = dir.path() + "/offer";
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write(offer->bytes);
            file.close();
            const qsizetype before = store.items().size();
            QProcess xclip;
            QStringList arguments { "-quiet", "-selection", "clipboard", "-i", path };
            if (!offer->type.isEmpty())
                arguments << "-t" << offer->type;
            // Starting the other client forks this large process: that is the harness, not the app.
            xclip.start("xclip", arguments);
            StallProbe probe;
            probe.start();
            QElapsedTimer waited;
            waited.start();
            while (store.items().size() == before && waited.elapsed() < 60000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const double stall = probe.stop();
            if (store.items().size() == before)
                failed = true;
            (offer->type.isEmpty() ? longestText : longestPng) = std::max(stall, offer->type.isEmpty() ? longestText : longestPng);
            xclip.kill();
            xclip.waitForFinished();
        }
        ++round;
    }
    ClipboardHistoryStore::persistQueue().drain();
    if (failed)
        state.SkipWithError("a copy never reached the history");
    state.counters["longestStallPngMs"] = longestPng;
    state.counters["longestStallTextMs"] = longestText;
}
BENCHMARK(BM_GuiStallWhileAnotherClientOffersLargeCopies)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    return tolvane::bench::runOnX11(argc, argv);
}
