/*
 * Checks how local Parakeet transcription loads, shares, switches and releases its model, and how
 * it turns engine results into timed words. The fixture puts a scripted engine into the test
 * platform, and tests run transcriber tasks to completion, then compare the engine's journal of
 * calls with the expected order. The selected model comes from the stored "speech.model" setting,
 * and a process-wide resident flag is checked next to each transcriber's own state. Gates hold a
 * download or a pass open where a test needs two operations to overlap.
 */
#include "speech/ParakeetTranscriber.h"

#include "app/ExportError.h"
#include "platform/UserDefaults.h"
#include "support/Await.h"
#include "support/ScriptedParakeetEngine.h"
#include "support/StderrCapture.h"
#include "support/TestPlatform.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace tolvane;
using namespace tolvane::test;

namespace {

const QString kAppleSiliconOnly = QStringLiteral("Parakeet needs an Apple Silicon Mac. Pick a Whisper model instead.");

TimedWord word(const char* text, double start, double end) { return { QString::fromUtf8(text), start, end }; }

class ParakeetTranscriberTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        // The process id keeps test processes running at the same time out of each other's folder,
        // which TearDown deletes whole.
        cache = QDir::tempPath() + QStringLiteral("/parakeet-cache-%1").arg(QCoreApplication::applicationPid());
        engine = std::make_shared<ScriptedParakeetEngine>(cache);
        platform().parakeet = engine;
        // The flag is reached through the class, so a value left by an earlier test would
        // otherwise carry over into this one.
        ParakeetTranscriber::residentFlag().set(false);
        audio = cache + QStringLiteral("/audio.m4a");
        QDir().mkpath(cache);
        // Well above the 2048 bytes at which a recording stops counting as too short, so tests
        // that don't rewrite the file get past that check.
        writeAudio(10000);
    }
    void TearDown() override
    {
        QDir(cache).removeRecursively();
        PlatformTest::TearDown();
    }

    void writeAudio(qsizetype bytes)
    {
        QFile file(audio);
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(bytes, 'a'));
    }
    void select(const char* variant) { platform().defaults->set(QStringLiteral("speech.model"), QString::fromUtf8(variant)); }

    QString cache;
    QString audio;
    std::shared_ptr<ScriptedParakeetEngine> engine;
};

// Collects stages under a lock, as they may arrive from another thread. The callback captures
// this, so the log must outlive the pass it is given to; tests read the stages without the lock
// once that pass has been awaited.
struct StageLog {
    std::mutex mutex;
    std::vector<TranscriptionStage> stages;
    StageCallback callback()
    {
        return [this](const TranscriptionStage& stage) {
            std::lock_guard lock(mutex);
            stages.push_back(stage);
        };
    }
};

} // namespace

TEST_F(ParakeetTranscriberTest, ShortRecordingsAreAnsweredWithoutTheEngineOrFromTheFile)
{
    ParakeetTranscriber transcriber(true);
    select("parakeet-tdt-0.6b-v3");
    // Both inputs sit one below their limits, 2048 bytes and 4000 samples. The answer is then
    // empty but still carries the selected model's name, and nothing is loaded.
    writeAudio(2047);
    auto result = awaitTask(transcriber.transcribe(audio, Samples(3999), {}));
    EXPECT_TRUE(result.words.isEmpty());
    EXPECT_EQ(result.model, QStringLiteral("parakeet-tdt-0.6b-v3"));
    EXPECT_TRUE(engine->journal().isEmpty());

    // Now the file is long enough. 3999 samples are still too few, so that pass reads the file;
    // with 4000 the samples are handed over directly.
    writeAudio(2048);
    awaitTask(transcriber.transcribe(audio, Samples(3999), {}));
    awaitTask(transcriber.transcribe(audio, Samples(4000), {}));
    const QStringList journal = engine->journal();
    EXPECT_TRUE(journal.contains(QStringLiteral("manager 1 transcribe ") + audio));
    EXPECT_TRUE(journal.contains(QStringLiteral("manager 1 transcribe samples:4000")));
    EXPECT_EQ(journal.count(QStringLiteral("state 2")), 2) << "a fresh decoder state for every pass";

    // Too few samples send the pass to the file, and a missing file is an error, not an empty
    // recording.
    QFile::remove(audio);
    EXPECT_ANY_THROW(awaitTask(transcriber.transcribe(audio, Samples(10), {})));
}

TEST_F(ParakeetTranscriberTest, WithoutAppleSiliconTheModelNameIsV2AndLoadsRefuse)
{
    ParakeetTranscriber transcriber;
    select("parakeet-tdt-0.6b-v3");
    // 100 bytes and no samples take the short-recording path, so the reported name can be checked
    // without a load. It is v2 although v3 is stored.
    writeAudio(100);
    EXPECT_EQ(awaitTask(transcriber.transcribe(audio, {}, {})).model, QStringLiteral("parakeet-tdt-0.6b-v2"));

    platform().parakeet.reset(); // this platform has no Parakeet engine
    try {
        // 8000 samples are past the short-recording limit, so this pass has to attempt the load.
        awaitTask(transcriber.transcribe(audio, Samples(8000), {}));
        FAIL() << "a load must fail";
    } catch (const ExportError& error) {
        EXPECT_EQ(error.message(), kAppleSiliconOnly);
    }
    EXPECT_FALSE(ParakeetTranscriber::residentFlag().get());
}

TEST_F(ParakeetTranscriberTest, FirstPassDownloadsLoadsAndReportsItsStages)
{
    ParakeetTranscriber transcriber(true);
    engine->downloadFractions = { 0.5, 1.0 };
    engine->onTranscribe = [](const QString&) { return ParakeetResult { QStringLiteral("hello world"), 1.0, {} }; };
    StageLog log;
    const auto result = awaitTask(transcriber.transcribe(audio, Samples(16000), log.callback()));
    using S = TranscriptionStage;
    // The leading 0 is not among the engine's scripted fractions: the transcriber reports it
    // before the download's own progress.
    EXPECT_EQ(log.stages,
        (std::vector<S> { S::downloading(0), S::downloading(0.5), S::downloading(1.0), S::preparingModel(),
            S::transcribing() }));
    // The result has no token timings, so its 1.0 second is split evenly: two words of 0.5 seconds
    // each.
    EXPECT_EQ(result.words, (QList<TimedWord> { word("hello", 0, 0.5), word("world", 0.5, 1.0) }));
    EXPECT_EQ(result.model, QStringLiteral("parakeet-tdt-0.6b-v2"));
    EXPECT_TRUE(ParakeetTranscriber::residentFlag().get());
    EXPECT_EQ(engine->journal().mid(0, 4),
        (QStringList { QStringLiteral("download v2"), QStringLiteral("load v2"), QStringLiteral("create"),
            QStringLiteral("manager 1 load v2") }));

    // The manager is still loaded, so a second pass reports no download or preparing stage.
    log.stages.clear();
    awaitTask(transcriber.transcribe(audio, Samples(16000), log.callback()));
    EXPECT_EQ(log.stages, (std::vector<S> { S::transcribing() }));
}

TEST_F(ParakeetTranscriberTest, PrepareAndAPassShareOneLoadAndOnlyItsCreatorSeesLoadStages)
{
    ParakeetTranscriber transcriber(true);
    // Holding the download keeps the load begun by prepare() unfinished while the pass arrives.
    // Without the gate the load might be over before there was anything to share.
    engine->downloadGate = std::make_shared<Gate>();
    auto prepare = transcriber.prepare();
    StageLog log;
    auto pass = transcriber.transcribe(audio, Samples(8000), log.callback());
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine->downloadGate->waiting() == 1; }, 5000));
    engine->downloadGate->open();
    awaitTask(std::move(prepare));
    awaitTask(std::move(pass));
    EXPECT_EQ(engine->journal().count(QStringLiteral("create")), 1);
    // prepare() started the load, so the pass that joined it reports no download stages, just its
    // own.
    EXPECT_EQ(log.stages, (std::vector<TranscriptionStage> { TranscriptionStage::transcribing() }));
}

TEST_F(ParakeetTranscriberTest, SwitchingVersionsReleasesTheOldManagerFirst)
{
    ParakeetTranscriber transcriber(true);
    select("parakeet-tdt-0.6b-v2");
    awaitTask(transcriber.prepare());
    select("parakeet-tdt-0.6b-v3");
    const auto result = awaitTask(transcriber.transcribe(audio, Samples(8000), {}));
    EXPECT_EQ(result.model, QStringLiteral("parakeet-tdt-0.6b-v3"));
    const QStringList journal = engine->journal();
    const auto cleanup = journal.indexOf(QStringLiteral("manager 1 cleanup"));
    // indexOf gives -1 for a missing entry, which would satisfy the comparison below, so the
    // cleanup must first be shown to exist.
    ASSERT_GE(cleanup, 0);
    EXPECT_LT(cleanup, journal.indexOf(QStringLiteral("download v3")));
    EXPECT_EQ(transcriber.loadedVersion(), ParakeetModelVersion::v3);

    // A manager that reports itself unavailable is loaded again, without a release.
    engine->managersAvailable = false;
    awaitTask(transcriber.prepare());
    // One manager for v2, a second for v3 and a third for this reload.
    EXPECT_EQ(engine->journal().count(QStringLiteral("create")), 3);
    EXPECT_FALSE(engine->journal().contains(QStringLiteral("manager 2 cleanup")));
}

TEST_F(ParakeetTranscriberTest, UnloadWaitsForTheRunningTranscriptionBeforeReleasing)
{
    ParakeetTranscriber transcriber(true);
    awaitTask(transcriber.prepare());
    auto gate = std::make_shared<Gate>();
    // The lambda holds its own share of the gate because the engine keeps the lambda after this
    // scope's variables are gone.
    engine->onTranscribe = [gate](const QString&) {
        gate->wait();
        return ParakeetResult { QStringLiteral("kept"), 1.0, {} };
    };
    auto pass = transcriber.transcribe(audio, Samples(8000), {});
    // The pass must already be inside the engine before unload() is called; otherwise there would
    // be no running transcription to wait for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->waiting() == 1; }, 5000));
    // unload() completes while the gate is still closed. The transcriber counts as unloaded at
    // once, but the manager's cleanup is left until the pass has finished with it.
    awaitTask(transcriber.unload());
    EXPECT_FALSE(transcriber.isLoaded());
    EXPECT_FALSE(ParakeetTranscriber::residentFlag().get());
    EXPECT_FALSE(engine->journal().contains(QStringLiteral("manager 1 cleanup")));
    gate->open();
    const auto result = awaitTask(std::move(pass));
    EXPECT_EQ(result.words, (QList<TimedWord> { word("kept", 0, 1.0) }));
    EXPECT_EQ(engine->journal().last(), QStringLiteral("manager 1 cleanup"));
}

TEST_F(ParakeetTranscriberTest, LoadFailuresAreLoggedAndPrepareSwallowsThem)
{
    ParakeetTranscriber transcriber(true);
    engine->loadFailure = QStringLiteral("bad model set");
    StderrCapture captured;
    awaitTask(transcriber.prepare());
    // One failed prepare() writes two lines: one from the load itself and one from prepare(),
    // which then completes normally.
    EXPECT_EQ(captured.count(QStringLiteral("Parakeet load failed: bad model set")), 1);
    EXPECT_EQ(captured.count(QStringLiteral("Parakeet prepare failed: bad model set")), 1);
    // A pass has no result to give without a model, so here the same failure reaches the caller.
    EXPECT_THROW(awaitTask(transcriber.transcribe(audio, Samples(8000), {})), WhisperEngineError);
    EXPECT_FALSE(transcriber.isLoaded());
}

TEST(ParakeetWords, TokenTimingsMergeElseTheTextIsSpreadEvenly)
{
    ScriptedParakeetEngine engine(QDir::tempPath());
    ParakeetResult result { QStringLiteral("  two words\n"), 1.0, std::vector<ParakeetTokenTiming> {} };
    EXPECT_EQ(ParakeetTranscriber::timedWords(result, engine), (QList<TimedWord> { word("two", 0, 0.5), word("words", 0.5, 1.0) }));
    // With no duration the words share 0.05 seconds, so two words get 0.025 each and none has zero
    // length.
    result.duration = 0;
    EXPECT_EQ(ParakeetTranscriber::timedWords(result, engine),
        (QList<TimedWord> { word("two", 0, 0.025), word("words", 0.025, 0.05) }));
    result.text = QStringLiteral(" \n\t ");
    EXPECT_TRUE(ParakeetTranscriber::timedWords(result, engine).isEmpty());

    // A leading space starts a new word: " hel" and "lo" join as "hello" from 0 to 0.4, and "
    // there" opens the next at 0.5. The text is still blank here, so the words can come from the
    // tokens alone.
    result.tokenTimings = std::vector<ParakeetTokenTiming> {
        { QStringLiteral(" hel"), 1, 0.0, 0.2, 1 }, { QStringLiteral("lo"), 2, 0.2, 0.4, 1 }, { QStringLiteral(" there"), 3, 0.5, 0.9, 1 }
    };
    EXPECT_EQ(ParakeetTranscriber::timedWords(result, engine), (QList<TimedWord> { word("hello", 0, 0.4), word("there", 0.5, 0.9) }));
}

TEST_F(ParakeetTranscriberTest, ModelsPageDownloadRefusesAndRemovalDeletesOnlyAFolderThatExists)
{
    struct Case {
        QString variant;
        bool appleSilicon;
        QString message;
    };
    // The second case fails both checks and gets the unknown-model message, so the name is checked
    // before the hardware.
    for (const auto& c : { Case { QStringLiteral("parakeet-tdt-0.6b-v2"), false, kAppleSiliconOnly },
             Case { QStringLiteral("whisper-tiny"), false, QStringLiteral("Unknown Parakeet model: whisper-tiny") },
             Case { QStringLiteral("whisper-tiny"), true, QStringLiteral("Unknown Parakeet model: whisper-tiny") } }) {
        try {
            awaitTask(ParakeetTranscriber::download(c.variant, {}, {}, c.appleSilicon));
            ADD_FAILURE() << "expected a refusal for " << c.variant.toStdString();
        } catch (const ExportError& error) {
            EXPECT_EQ(error.message(), c.message);
        }
    }
    EXPECT_TRUE(engine->journal().isEmpty());

    std::vector<double> fractions;
    engine->downloadFractions = { 0.4 };
    const QString folder = awaitTask(ParakeetTranscriber::download(QStringLiteral("parakeet-ultra"),
        [&](double f) { fractions.push_back(f); }, {}, true));
    EXPECT_EQ(folder, engine->cacheFolder(ParakeetModelVersion::ultra));
    EXPECT_EQ(fractions, std::vector<double> { 0.4 });

    // Set by hand, as no transcriber has loaded anything here. Removing an absent folder must
    // leave the flag alone, while removing a real one clears it.
    ParakeetTranscriber::residentFlag().set(true);
    ParakeetTranscriber::removeModel(QStringLiteral("parakeet-tdt-0.6b-v3")); // not on disk
    EXPECT_TRUE(ParakeetTranscriber::residentFlag().get());
    ParakeetTranscriber::removeModel(QStringLiteral("parakeet-ultra"));
    EXPECT_FALSE(QDir(folder).exists());
    EXPECT_FALSE(ParakeetTranscriber::residentFlag().get());
}
