// A session with a transcript of 100,000 words (a long recording, as an accepted answer can hold
// that many) as the GUI thread lives through its end: the session controller over doubles for the
// microphone, the engine (it answers the words) and the on-screen chrome, with the real session
// writer, clipboard, paste follow-up and clipboard history, and the settings window's session list
// reloading when the session is told. Offscreen, in a private home. Reported: the longest the GUI
// thread went without getting back to its event loop, from the stop until the words are pasted
// and written back, the history has them and the list is read again.
#include "ServeUntil.h"
#include "StallProbe.h"
#include "app/AppNotifier.h"
#include "app/AppSettings.h"
#include "app/Scheduler.h"
#include "clipboard/ClipboardHistoryController.h"
#include "clipboard/ClipboardHistoryStore.h"
#include "input/HotkeyCenter.h"
#include "input/PasteFollowUp.h"
#include "platform/Clock.h"
#include "session/SessionController.h"
#include "session/SessionFiles.h"
#include "settings/SettingsRouter.h"
#include "support/Await.h"
#include "support/FakeChrome.h"
#include "support/FakeEventTap.h"
#include "support/FakeHotKeyRegistry.h"
#include "support/FakeKeyPoster.h"
#include "support/FakePasteboard.h"
#include "support/FakePermissionProbes.h"
#include "support/FakeSession.h"
#include "support/FakeWorkspace.h"
#include "support/PrivateHome.h"
#include "support/TestPlatform.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

using namespace tolvane;

namespace {

constexpr int kWords = 100000;

const char* const kVocabulary[] = { "the", "harbour", "meeting", "notes", "quarterly", "numbers", "and", "we",
    "agreed", "to", "send", "a", "draft", "before", "Friday", "review", "budget", "design", "island", "model" };

QList<TimedWord> manyWords()
{
    QList<TimedWord> words;
    words.reserve(kWords);
    for (int i = 0; i < kWords; ++i)
        words.append({ QString::fromLatin1(kVocabulary[i % std::size(kVocabulary)]), i * 0.4, i * 0.4 + 0.3 });
    return words;
}

// An editable field has the focus.
class EditableField final : public FocusedEditableProbing {
public:
    FocusedEditability probe() override { return FocusedEditability::editable; }
    QCoro::Task<FocusedEditability> probeAsync() override { co_return FocusedEditability::editable; }
};

void BM_LargeTranscriptDeliveredAndListed(benchmark::State& state)
{
    auto platform = test::makeTestPlatform();
    auto board = std::make_shared<test::FakePasteboard>();
    auto keys = std::make_shared<test::FakeKeyPoster>();
    platform->permissions = std::make_shared<test::FakePermissionProbes>();
    platform->eventTap = std::make_shared<test::FakeEventTap>();
    platform->pasteboard = board;
    platform->keyPoster = keys;
    platform->hotKeys = std::make_shared<test::FakeHotKeyRegistry>();
    platform->workspace = std::make_shared<test::FakeWorkspace>();
    Platform::install(platform);
    {
        AppSettings& settings = AppSettings::shared();
        ClipboardHistoryController& history = ClipboardHistoryController::shared();
        history.start();
        HotkeyCenter hotkeys(std::make_shared<test::FakeHotKeyRegistry>());

        auto log = std::make_shared<QStringList>();
        auto engine = std::make_shared<test::ScriptedTranscriber>(log);
        engine->words = manyWords();
        SessionController::Parts parts;
        parts.transcriber = engine;
        auto audioDouble = std::make_unique<test::RecordingSessionAudio>(log);
        test::RecordingSessionAudio* audio = audioDouble.get();
        parts.audio = std::move(audioDouble);
        parts.files = std::make_unique<WriterSessionFiles>();
        parts.markup = std::make_unique<test::RecordingMarkup>(log);
        parts.chrome = std::make_unique<test::RecordingChromeHost>(log);
        parts.islandChrome = std::make_unique<test::RecordingIslandMotion>(log);
        parts.overlay = std::make_unique<test::RecordingOverlay>(log);
        parts.waveform = std::make_unique<test::RecordingWaveform>();
        parts.focusProbe = std::make_unique<EditableField>();
        parts.modelState = LocalModelState {
            .whisperResident = [] { return true; },
            .parakeetResident = [] { return false; },
            .whisperModelAvailable = [] { return true; },
            .parakeetModelOnDisk = [](const QString&) { return false; },
        };
        parts.hotkeys = &hotkeys;
        parts.pasteFollowUp = &PasteFollowUp::shared();
        parts.settingsWindowIsKey = [] { return false; };
        parts.alert = [](const QString&, const QString&) { };
        SessionController controller(settings, std::move(parts));

        SettingsRouter::Services services;
        services.clock = platform->clock.get();
        services.scheduler = &Scheduler::main();
        SettingsRouter router(services);
        router.reloadSessions();
        bench::serveUntil([&] { return !router.isReading(); }, 60000); // the list read on a worker

        double stall = 0;
        int session = 0;
        for (auto _ : state) {
            // Each session's words are its own: the history keeps one entry per text.
            engine->words.first().text = QStringLiteral("session%1").arg(++session);
            test::awaitTask(controller.start());
            audio->heard = true;
            audio->samples.assign(16000, 0.1f);
            const qsizetype reloadsBefore = router.sessions().size();
            const int historyBefore = int(ClipboardHistoryStore::shared().items().size());
            bench::StallProbe probe;
            probe.start();
            QElapsedTimer ending;
            ending.start();
            test::awaitTask(controller.stop());
            // The paste, the words written back a second later, the history's record, the reload.
            const bool done = bench::serveUntil(
                [&] {
                    return router.sessions().size() > reloadsBefore && !PasteFollowUp::shared().isDelivering()
                        && int(ClipboardHistoryStore::shared().items().size()) > historyBefore;
                },
                120000);
            bench::serveUntil([] { return false; }, 1500); // what is left in flight (the texts' fold) settles
            stall = std::max(stall, probe.stop());
            state.SetIterationTime(double(ending.elapsed()) / 1000.0);
            if (!done) {
                state.SkipWithError("the session did not end, paste and show in the list");
                break;
            }
        }
        state.counters["stall_ms"] = stall;
        state.counters["idle_stall_ms"] = bench::StallProbe::idle(1000);
        state.counters["words"] = kWords;
        history.stop();
    }
    Platform::install(nullptr);
}
BENCHMARK(BM_LargeTranscriptDeliveredAndListed)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home(QDir::tempPath() + "/tolvane-bench-XXXXXX");
    test::usePrivateHome(home.path());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
