// A picture of 4000 × 3000 picked from the clipboard panel and pasted: the longest the GUI thread
// went without getting back to its event loop, from the pick until the paste (a picture alone)
// and until the picture and its text are back on the clipboard after their two pastes (a
// transcript with its picture). Over the X11 clipboard; starts its own Xvfb when no DISPLAY is
// set.
#include "app/AppSettings.h"
#include "app/Scheduler.h"
#include "clipboard/ClipboardFingerprint.h"
#include "clipboard/ClipboardHistoryController.h"
#include "clipboard/ClipboardHistoryStore.h"
#include "clipboard/HistoryPanel.h"
#include "input/FocusedEditableProbe.h"
#include "input/PasteFollowUp.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "platform/linux/LinuxPasteboard.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <malloc.h>

#include "StallProbe.h"
#include "X11BenchMain.h"

using namespace tolvane;
using tolvane::bench::StallProbe;

namespace {

// A photo stands in: smooth light with grain, about 20 MB as PNG.
QByteArray photoPNG()
{
    QImage image(4000, 3000, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int grain = int(random.bounded(24));
            line[x] = qRgb(qMin(255, x * 200 / 4000 + grain), qMin(255, y * 200 / 3000 + grain), qMin(255, 90 + grain));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return bytes;
}

class SilentPanel final : public HistoryPanel {
public:
    void show() override { }
    void hide(bool) override { }
    bool isVisible() const override { return false; }
    bool isClosing() const override { return false; }
    void hideForPaste() override { }
};

class EditableFocus final : public FocusedEditableProbing {
public:
    FocusedEditability probe() override { return FocusedEditability::editable; }
};

struct Fixture {
    QTemporaryDir dir;
    UserDefaults defaults;
    AppSettings settings { defaults };
    std::shared_ptr<SystemClock> clock = std::make_shared<SystemClock>();
    ClipboardHistoryStore store { dir.path() + "/history", clock, &settings };
    std::shared_ptr<LinuxPasteboard> board = std::make_shared<LinuxPasteboard>();
    int pastes = 0;
    PasteFollowUp followUp { board, [this] { ++pastes; } };
    SilentPanel panel;
    EditableFocus focus;
    ClipboardHistoryController controller { { &store, &settings, board, nullptr, nullptr, &Scheduler::main(), clock,
        &panel, &followUp, &focus } };
    std::optional<ClipboardItem> picture;
    std::optional<ClipboardItem> transcript;

    Fixture()
    {
        settings.setClipboardPasteAutomatically(true);
        const QByteArray png = photoPNG();
        picture = store.ingest(ClipboardPayloadKind::image, ClipboardItemSource::pasteboard, std::nullopt, png,
            std::nullopt, imageFingerprint(png));
        const QString words = QStringLiteral("the words said over the picture");
        transcript = store.ingest(ClipboardPayloadKind::text, ClipboardItemSource::transcript, words, png,
            std::nullopt, *linkedFingerprint(textFingerprint(words), imageFingerprint(png)));
    }
};

// Serves the loop until the condition holds (60 s at most); answers the condition.
template <typename Condition>
bool serveUntil(Condition condition)
{
    QElapsedTimer waited;
    waited.start();
    while (!condition() && waited.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return condition();
}

// The loop served a little longer, so the probe's timer has fired since any stall that ended it.
double stopAfterATurn(StallProbe& probe)
{
    QElapsedTimer served;
    served.start();
    while (served.elapsed() < 20)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return probe.stop();
}

void BM_PickAPicture(benchmark::State& state)
{
    Fixture f;
    if (!f.picture || !f.transcript) {
        state.SkipWithError("the pictures could not be stored");
        return;
    }
    // The same probe and loop with nothing to do for as long as a pick takes: what the machine
    // itself costs the loop (a thread that sleeps between events waits for a core on waking).
    {
        StallProbe idle;
        idle.start();
        QElapsedTimer served;
        served.start();
        while (served.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        state.counters["longestStallIdleMs"] = idle.stop();
        state.counters["busiestIdleMs"] = idle.busiest();
    }
    double picture = 0;
    double transcript = 0;
    double pickToPaste = 0;
    double pictureBusy = 0;
    double transcriptBusy = 0;
    for (auto _ : state) {
        // A picture alone: the pick, the worker's read and encoding, the write and the paste.
        const int before = f.pastes;
        StallProbe probe;
        QElapsedTimer pasted;
        probe.start();
        pasted.start();
        const bool picked = f.controller.pick(*f.picture, true);
        if (!picked || !serveUntil([&] { return f.pastes > before; })) {
            state.SkipWithError("the picture was not pasted");
            return;
        }
        pickToPaste = std::max(pickToPaste, double(pasted.elapsed()));
        picture = std::max(picture, stopAfterATurn(probe));
        pictureBusy = std::max(pictureBusy, probe.busiest());
        serveUntil([&] { return !f.followUp.isDelivering(); });

        // A transcript with its picture: picture pasted, then the text, then both written back.
        const int changes = f.board->changeCount();
        probe.start();
        if (!f.controller.pick(*f.transcript, true)
            || !serveUntil([&] { return f.pastes > before + 2 && !f.followUp.isDelivering(); })
            || !serveUntil([&] { return f.board->items().size() == 2 && f.board->changeCount() > changes + 3; })) {
            state.SkipWithError("the transcript was not pasted and put back");
            return;
        }
        transcript = std::max(transcript, stopAfterATurn(probe));
        transcriptBusy = std::max(transcriptBusy, probe.busiest());
    }
    state.counters["longestStallPictureMs"] = picture;
    state.counters["longestStallTranscriptMs"] = transcript;
    state.counters["pickToPasteMs"] = pickToPaste;
    state.counters["busiestPictureMs"] = pictureBusy;
    state.counters["busiestTranscriptMs"] = transcriptBusy;
}
BENCHMARK(BM_PickAPicture)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    // As the app does: large blocks are mapped, and given back when freed.
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    return tolvane::bench::runOnX11(argc, argv);
}
