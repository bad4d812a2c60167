/*
 * Drives WhisperTranscriber against a scripted engine, so loads, downloads and decodes can be
 * held, failed and inspected without a real model. The fixture puts a new engine in the shared
 * platform and builds a new transcriber for each test. A test scripts the engine, starts one or
 * more tasks, and often holds them at a gate while it unloads, resets or abandons. It then
 * compares the calls the engine recorded with the transcriber's words, stages and live state.
 * Sample counts stand for time at 16,000 samples per second, and a gate has to be installed before
 * the work it should hold is started.
 */
#include "speech/WhisperTranscriber.h"

#include "app/ErrorSentences.h"
#include "app/ExportError.h"
#include "platform/UserDefaults.h"
#include "speech/CustomWhisperModel.h"
#include "speech/SpeechModelChoice.h"
#include "support/Await.h"
#include "support/ScriptedWhisperEngine.h"
#include "support/StderrCapture.h"
#include "support/TestPlatform.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <cmath>

using namespace tolvane;
using namespace tolvane::test;

namespace {

// Sample i holds the value i, so a decode's first sample tells where its window began.
Samples ramp(qsizetype count, qsizetype from = 0)
{
    // A float holds whole numbers exactly up to 16,777,216, well above the longest ramp used here
    // (480,001 samples), so a window's first sample can be compared with its expected index.
    Samples samples(count);
    for (qsizetype i = 0; i < count; ++i)
        samples[i] = static_cast<float>(from + i);
    return samples;
}

WhisperWordTiming timing(const char* word, float start, float end) { return { QString::fromUtf8(word), start, end, 1.0f }; }

// Engine timings are floats and these times are doubles. Where a value has no exact binary form,
// an expected word that came through the engine is written with a float literal: 0.7f widened to
// double is not the double 0.7.
TimedWord word(const char* text, double start, double end) { return { QString::fromUtf8(text), start, end }; }

// WriteOnly truncates, so writing the same path again sets the size exactly; a test shrinks the
// audio file to 2047 bytes and grows it back this way. The bytes are filler, and the file is
// flushed and closed when the function returns.
QString writeFile(const QString& path, qsizetype bytes)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray(bytes, 'a'));
    return path;
}

// Owns what one test needs: the scripted engine, the transcriber and a small audio file. With no
// model selected, the transcriber works with small.en_217MB, which is why many tests install that
// variant without calling select.
class WhisperTranscriberTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        // The test keeps its own reference to the engine it hands to the platform, so it can
        // script that engine and read its recorded calls while the transcriber uses it.
        engine = std::make_shared<ScriptedWhisperEngine>();
        platform().whisper = engine;
        // The flag is static and outlives the transcriber, so a value left by an earlier test
        // would otherwise leak into this one.
        WhisperTranscriber::residentFlag().set(false);
        transcriber = std::make_unique<WhisperTranscriber>();
        // The process id keeps test processes running side by side from overwriting each other's
        // file. At 10000 bytes the file is large enough to be decoded, which the 2047-byte one in
        // the short recording test is not.
        audio = writeFile(QDir::tempPath() + QStringLiteral("/audio-%1.m4a").arg(QCoreApplication::applicationPid()), 10000);
    }
    void TearDown() override
    {
        // The transcriber goes first, while the platform it works with is still set up.
        transcriber.reset();
        QFile::remove(audio);
        PlatformTest::TearDown();
    }

    QString models() const { return WhisperTranscriber::modelsFolderPath(); }
    QString installModel(const QString& variant)
    {
        // This is the folder name the transcriber itself derives from a variant: tiny.en lives in
        // openai_whisper-tiny.en. A folder under another name would not be found as that model.
        const QString path = models() + QStringLiteral("/openai_whisper-") + variant;
        makeCompleteModelFolder(path);
        return path;
    }
    void select(const char* variant) { platform().defaults->set(QStringLiteral("speech.model"), QString::fromUtf8(variant)); }

    // Loads the selected model and answers the resident engine.
    WhisperPipelinePtr makeResident()
    {
        // prepare does the load. The two calls after it find the same folder already loaded and
        // answer that engine, so a test that starts from here counts one creation.
        awaitTask(transcriber->prepare());
        const auto resolved = awaitTask(transcriber->resolveModel({}));
        return awaitTask(transcriber->loadPipeline(resolved.url, resolved.directory, resolved.variant,
            QString::fromLatin1(kDefaultWhisperRepository)));
    }

    // Runs the event loop until the condition holds (or a few seconds pass).
    static bool until(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 5000); }

    std::shared_ptr<ScriptedWhisperEngine> engine;
    std::unique_ptr<WhisperTranscriber> transcriber;
    QString audio;
};

// Collects stages under a mutex, so the callback may run on a different thread from the test that
// reads them. The callback points back at this object, which therefore has to outlive the pass it
// was given to.
struct StageLog {
    std::vector<TranscriptionStage> stages;
    std::mutex mutex;
    StageCallback callback()
    {
        return [this](const TranscriptionStage& stage) {
            std::lock_guard lock(mutex);
            stages.push_back(stage);
        };
    }
    std::vector<TranscriptionStage> take()
    {
        std::lock_guard lock(mutex);
        // Taking also empties the log, so the next take shows just the stages reported since this
        // one.
        return std::exchange(stages, {});
    }
};

} // namespace

// ---- model resolution and loading

TEST_F(WhisperTranscriberTest, ConcurrentPrepareAndResolveShareOneLoad)
{
    installModel(QStringLiteral("small.en_217MB"));
    // The gate holds the engine's creation open, which leaves time for both callers to meet the
    // same running load.
    engine->createGate = std::make_shared<Gate>();
    StageLog log;

    auto prepare = transcriber->prepare();
    auto resolve = transcriber->resolveModel(log.callback());
    ASSERT_TRUE(until([&] { return engine->createGate->waiting() == 1; }));
    // Residency is announced when the load has finished, not when it starts.
    EXPECT_FALSE(WhisperTranscriber::residentFlag().get());
    engine->createGate->open();
    awaitTask(std::move(prepare));
    const auto resolved = awaitTask(std::move(resolve));

    ASSERT_EQ(engine->creations().size(), 1u);
    const auto configuration = engine->creations().front();
    EXPECT_EQ(configuration.variant, QStringLiteral("small.en_217MB"));
    EXPECT_EQ(configuration.modelFolder, resolved.url);
    EXPECT_EQ(configuration.downloadBase, models());
    EXPECT_EQ(configuration.tokenizerFolder, models());
    EXPECT_EQ(configuration.repository, QString::fromLatin1(kDefaultWhisperRepository));
    // The model is already on disk, so the engine is told not to fetch anything and gets the
    // resolved folder instead.
    EXPECT_FALSE(configuration.download);
    EXPECT_TRUE(configuration.prewarm && configuration.load);
    EXPECT_EQ(resolved.variant, QStringLiteral("small.en_217MB"));
    EXPECT_TRUE(WhisperTranscriber::residentFlag().get());
    // The log was given to resolveModel alone. A caller that joins or shares a load still hears
    // that the model is being prepared, and hears it once.
    const auto stages = log.take();
    ASSERT_EQ(stages.size(), 1u);
    EXPECT_EQ(stages[0], TranscriptionStage::preparingModel());
}

TEST_F(WhisperTranscriberTest, ResidentModelIsReusedWithoutStages)
{
    installModel(QStringLiteral("small.en_217MB"));
    const auto first = makeResident();
    // Cleared by hand while the engine stays loaded, to show that the calls below set the flag
    // again without a new load.
    WhisperTranscriber::residentFlag().set(false);
    StageLog log;
    const auto resolved = awaitTask(transcriber->resolveModel(log.callback()));
    EXPECT_TRUE(log.take().empty());
    // The repository is left empty here, unlike in the first load. The resident engine is still
    // answered, so reuse does not depend on the repository matching.
    const auto again = awaitTask(transcriber->loadPipeline(resolved.url, resolved.directory, resolved.variant, {}));
    EXPECT_EQ(again, first);
    EXPECT_TRUE(WhisperTranscriber::residentFlag().get()) << "finding it loaded confirms residency";
    EXPECT_EQ(engine->creations().size(), 1u);
}

TEST_F(WhisperTranscriberTest, SecondFolderWaitsForTheRunningLoadThenLoadsItsOwn)
{
    const QString a = installModel(QStringLiteral("tiny.en"));
    const QString b = installModel(QStringLiteral("base.en"));
    engine->createGate = std::make_shared<Gate>();

    auto loadA = transcriber->loadPipeline(a, models(), QStringLiteral("tiny.en"), {});
    auto loadB = transcriber->loadPipeline(b, models(), QStringLiteral("base.en"), {});
    // One waiter at the gate means the load of A has reached the engine and is held there, while B
    // has been requested but has not got that far.
    ASSERT_TRUE(until([&] { return engine->createGate->waiting() == 1; }));
    EXPECT_EQ(engine->creations().size(), 1u) << "B must not start a second load while A runs";
    engine->createGate->open();
    const auto engineA = awaitTask(std::move(loadA));
    const auto engineB = awaitTask(std::move(loadB));

    ASSERT_EQ(engine->creations().size(), 2u);
    EXPECT_EQ(engine->creations()[0].modelFolder, a);
    EXPECT_EQ(engine->creations()[1].modelFolder, b);
    EXPECT_NE(engineA, engineB);
    // B was loaded last and has taken A's place as the resident engine. The caller that asked for
    // A still holds its own pointer to A's engine.
    EXPECT_EQ(transcriber->loadedFolder(), b);
}

TEST_F(WhisperTranscriberTest, FailedLoadReachesEveryWaiterIsLoggedOnceAndKeepsTheOldEngine)
{
    const QString a = installModel(QStringLiteral("tiny.en"));
    const QString b = installModel(QStringLiteral("base.en"));
    // Loads A without a gate first, so there is a working engine for the failed load of B to leave
    // in place.
    awaitTask(transcriber->loadPipeline(a, models(), QStringLiteral("tiny.en"), {}));

    engine->createFailure = QStringLiteral("bad weights");
    engine->createGate = std::make_shared<Gate>();
    StderrCapture captured;
    auto first = transcriber->loadPipeline(b, models(), QStringLiteral("base.en"), {});
    // Asks for the same folder again while the first request is running. Both share one attempt,
    // so both must receive its exception.
    auto second = transcriber->loadPipeline(b, models(), QStringLiteral("base.en"), {});
    ASSERT_TRUE(until([&] { return engine->createGate->waiting() == 1; }));
    engine->createGate->open();
    EXPECT_THROW(awaitTask(std::move(first)), WhisperEngineError);
    EXPECT_THROW(awaitTask(std::move(second)), WhisperEngineError);
    // Two callers saw the failure but one load failed, so the log has one line. Logging in each
    // waiter would give two.
    EXPECT_EQ(captured.count(QStringLiteral("Model load failed: bad weights")), 1);
    EXPECT_EQ(transcriber->loadedFolder(), a);
    EXPECT_TRUE(WhisperTranscriber::residentFlag().get());

    // The failed load is forgotten: the next request starts a fresh one.
    engine->createFailure.reset();
    // The gate is still installed but already open, so this load passes straight through.
    awaitTask(transcriber->loadPipeline(b, models(), QStringLiteral("base.en"), {}));
    // Three creations: A, the one failed attempt shared by both callers, and this retry.
    EXPECT_EQ(engine->creations().size(), 3u);
    EXPECT_EQ(transcriber->loadedFolder(), b);
}

TEST_F(WhisperTranscriberTest, UnloadEmptiesAtOnceAndARunningLoadStillLands)
{
    // Unloading with nothing loaded has to be harmless and leave the flag cleared.
    transcriber->unload();
    EXPECT_FALSE(WhisperTranscriber::residentFlag().get());

    const QString a = installModel(QStringLiteral("tiny.en"));
    engine->createGate = std::make_shared<Gate>();
    auto load = transcriber->loadPipeline(a, models(), QStringLiteral("tiny.en"), {});
    ASSERT_TRUE(until([&] { return engine->createGate->waiting() == 1; }));
    // Unloading drops the resident engine but does not cancel a load in progress. When that load
    // finishes, its engine becomes resident, so unloading during a load does not keep the memory
    // free for good.
    transcriber->unload();
    EXPECT_FALSE(transcriber->isLoaded());
    engine->createGate->open();
    awaitTask(std::move(load));
    EXPECT_TRUE(transcriber->isLoaded());
    EXPECT_TRUE(WhisperTranscriber::residentFlag().get());
}

TEST_F(WhisperTranscriberTest, PrepareNeverDownloadsAndSkipsIncompleteCustomFolders)
{
    StderrCapture captured;
    // With no model on disk, prepare ends quietly: no download, no engine and nothing written to
    // stderr.
    awaitTask(transcriber->prepare());
    EXPECT_TRUE(engine->downloads().empty());
    EXPECT_TRUE(engine->creations().empty());
    EXPECT_TRUE(captured.text().isEmpty());

    const QString folder = QDir::tempPath() + QStringLiteral("/custom-%1").arg(QCoreApplication::applicationPid());
    // One of the model's parts makes the folder exist but leaves it incomplete, which is the state
    // under test.
    QDir().mkpath(folder + QStringLiteral("/MelSpectrogram.mlmodelc"));
    CustomWhisperModel custom;
    custom.id = QStringLiteral("c1");
    custom.name = QStringLiteral("Mine");
    custom.folderPath = folder;
    custom.addedAt = QDateTime::currentDateTimeUtc();
    CustomWhisperModel::upsert(custom, *platform().defaults);
    CustomWhisperModel::setSelectedID(QStringLiteral("c1"), *platform().defaults);

    // The same incomplete folder is treated in two ways: prepare skips it without an error, while
    // resolveModel below throws a sentence for the user.
    awaitTask(transcriber->prepare());
    EXPECT_TRUE(engine->creations().empty());
    EXPECT_FALSE(WhisperTranscriber::isModelAvailable());
    try {
        awaitTask(transcriber->resolveModel({}));
        FAIL() << "an incomplete folder must not resolve";
    } catch (const ExportError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("The custom Core ML folder is incomplete. Pick another model in Settings."));
    }

    // Fills in the same folder without touching the stored selection. Availability follows what is
    // on disk at the time of the call, not an earlier answer.
    makeCompleteModelFolder(folder);
    EXPECT_TRUE(WhisperTranscriber::isModelAvailable());
    awaitTask(transcriber->prepare());
    ASSERT_EQ(engine->creations().size(), 1u);
    // A custom model goes by the name it was given, both in the engine's configuration and as the
    // current model name.
    EXPECT_EQ(engine->creations()[0].variant, QStringLiteral("Mine"));
    EXPECT_EQ(transcriber->currentModelName(), QStringLiteral("Mine"));
    QDir(folder).removeRecursively();
}

// ---- final pass: stages

TEST_F(WhisperTranscriberTest, FinalPassStagesForDownloadLoadAndResidentModel)
{
    // The script's first field lists the progress fractions to report and the second an optional
    // failure; here the download succeeds.
    engine->downloadScripts[QStringLiteral("tiny.en")] = { { 0.25, 0.5, 1.0 }, std::nullopt, {}, {} };
    select("tiny.en");
    const Samples samples = ramp(8000);
    StageLog log;

    auto result = awaitTask(transcriber->transcribe(audio, samples, log.callback()));
    EXPECT_EQ(result.model, QStringLiteral("tiny.en"));
    using S = TranscriptionStage;
    // The script reports 0.25, 0.5 and 1.0. The leading 0 comes from the transcriber, so a
    // listener sees the download stage before the first real progress.
    EXPECT_EQ(log.take(),
        (std::vector<S> { S::downloading(0), S::downloading(0.25), S::downloading(0.5), S::downloading(1.0),
            S::preparingModel(), S::transcribing() }));
    ASSERT_EQ(engine->downloads().size(), 1u);
    EXPECT_EQ(engine->downloads()[0].downloadBase, models());
    EXPECT_EQ(engine->downloads()[0].repository, QString::fromLatin1(kDefaultWhisperRepository));

    // The model is now resident, so neither a download nor a preparing stage is reported.
    awaitTask(transcriber->transcribe(audio, samples, log.callback()));
    EXPECT_EQ(log.take(), (std::vector<S> { S::transcribing() }));

    // Unloading leaves the files on disk: the next pass has to load again but does not download,
    // and the download count below stays at one.
    transcriber->unload();
    awaitTask(transcriber->transcribe(audio, samples, log.callback()));
    EXPECT_EQ(log.take(), (std::vector<S> { S::preparingModel(), S::transcribing() }));
    EXPECT_EQ(engine->downloads().size(), 1u);
}

TEST_F(WhisperTranscriberTest, DefaultModelFallsBackToSmallEnWhenTheSizedNameIsMissing)
{
    // Nothing is selected, so the default variant is tried first. Its scripted failure says that
    // no model has that name, and this leads to a second try with small.en.
    engine->downloadScripts[QStringLiteral("small.en_217MB")] = { {}, QStringLiteral("No models found matching \"small.en_217MB\""), {}, {} };
    StageLog log;
    const auto result = awaitTask(transcriber->transcribe(audio, ramp(8000), log.callback()));
    EXPECT_EQ(result.model, QStringLiteral("small.en"));
    ASSERT_EQ(engine->downloads().size(), 2u);
    EXPECT_EQ(engine->downloads()[1].variant, QStringLiteral("small.en"));
    ASSERT_EQ(engine->creations().size(), 1u);
    EXPECT_EQ(engine->creations()[0].variant, QStringLiteral("small.en"));
    // The result names the model that did the work, small.en, while the current model name still
    // reports the chosen one. The fallback does not rewrite the user's choice.
    EXPECT_EQ(transcriber->currentModelName(), QStringLiteral("small.en_217MB"));
}

TEST_F(WhisperTranscriberTest, SmallEnFallbackAppliesOnlyToTheDefaultVariantAndRepository)
{
    struct Case {
        QString variant;
        QString repository;
        QString failure;
        size_t downloads;
    };
    const QString defaultRepo = QString::fromLatin1(kDefaultWhisperRepository);
    // The fallback needs three things together: the default variant, the default repository and a
    // failure about finding the name. The first case meets them all and makes two downloads. The
    // others each miss one (a network failure, another repository, another variant) and stop after
    // one.
    const std::vector<Case> cases {
        { QStringLiteral("small.en_217MB"), defaultRepo, QStringLiteral("Multiple models found for small.en_217MB"), 2 },
        { QStringLiteral("small.en_217MB"), defaultRepo, QStringLiteral("The network connection was lost."), 1 },
        { QStringLiteral("small.en_217MB"), QStringLiteral("someone/else"), QStringLiteral("No models found"), 1 },
        { QStringLiteral("tiny.en"), defaultRepo, QStringLiteral("No models found"), 1 },
    };
    for (const auto& c : cases) {
        // A new engine for each case starts its download count at zero and carries no scripts over
        // from the case before.
        auto scripted = std::make_shared<ScriptedWhisperEngine>();
        scripted->downloadScripts[c.variant] = { {}, c.failure, {}, {} };
        platform().whisper = scripted;
        bool failed = false;
        try {
            awaitTask(WhisperTranscriber::downloadModel(c.variant, c.repository, models(), {}));
        } catch (const WhisperEngineError& error) {
            failed = true;
            EXPECT_EQ(error.description(), c.failure);
        }
        // One download means the failure was passed on, and two mean the fallback succeeded. The
        // catch above also checks that the original failure arrives unchanged.
        EXPECT_EQ(failed, c.downloads == 1) << c.variant.toStdString() << " " << c.failure.toStdString();
        EXPECT_EQ(scripted->downloads().size(), c.downloads) << c.variant.toStdString() << " " << c.failure.toStdString();
    }
}

// ---- live passes

TEST_F(WhisperTranscriberTest, LivePassRunsOnlyPastItsThresholds)
{
    // No resident engine: nothing at any length.
    awaitTask(transcriber->transcribeLive(ramp(64000), 64000, 0));
    EXPECT_TRUE(engine->decodes().empty());

    installModel(QStringLiteral("small.en_217MB"));
    makeResident();
    // One sample short of a second of new audio, so the pass ends without a decode.
    awaitTask(transcriber->transcribeLive(ramp(15999), 15999, 0));
    EXPECT_EQ(engine->decodes().size(), 0u);
    awaitTask(transcriber->transcribeLive(ramp(16000), 0, 0)); // a smaller count counts as the samples
    ASSERT_EQ(engine->decodes().size(), 1u);
    // Live passes use two workers; the final pass is checked elsewhere to use four.
    EXPECT_EQ(engine->decodes()[0].settings.concurrentWorkerCount, 2);
    EXPECT_TRUE(engine->decodes()[0].hadEarlyStop);
    EXPECT_EQ(transcriber->live().read().lastCount, 16000);

    // With lastCount at 32,000 the next pass needs a recorded total of 48,000.
    transcriber->live().commit(transcriber->live().read().generation, {}, 0, 32000);
    // The samples handed in can be fewer than the recorded total. The total decides: 47,999 -
    // 32,000 = 15,999 is one too few, and 48,000 gives exactly the 16,000 needed.
    awaitTask(transcriber->transcribeLive(ramp(40000), 47999, 0));
    EXPECT_EQ(engine->decodes().size(), 1u);
    awaitTask(transcriber->transcribeLive(ramp(40000), 48000, 0));
    EXPECT_EQ(engine->decodes().size(), 2u);

    // Abandoned: nothing until the next reset.
    transcriber->abandonLive();
    // The last pass ended at 48,000, so a total of 160,000 is far past the threshold. Being
    // abandoned is what holds this pass back.
    awaitTask(transcriber->transcribeLive(ramp(160000), 160000, 0));
    EXPECT_EQ(engine->decodes().size(), 2u);
    transcriber->resetLive();
    awaitTask(transcriber->transcribeLive(ramp(160000), 160000, 0));
    EXPECT_EQ(engine->decodes().size(), 3u);
}

TEST_F(WhisperTranscriberTest, LivePassConfirmsWordsEndingASecondBeforeTheWindowEnd)
{
    installModel(QStringLiteral("small.en_217MB"));
    makeResident();
    // The times of the first two words have exact float values, so the shifted words can be
    // compared for equality.
    engine->onTranscribe = [](std::span<const float> samples, const WhisperDecodingSettings&) {
        // Times relative to the window; the window here starts at session time 2.0 s.
        return std::vector<WhisperResult> { whisperResult(
            { timing("hello", 0.5f, 1.0f), timing("there", 1.25f, 2.0f), timing("again", 2.0f, 2.01f) }) };
    };
    // Samples kept from session time 2.0 s; 3.0 s of them, so the window ends at 5.0 s.
    awaitTask(transcriber->transcribeLive(ramp(48000, 32000), 80000, 2.0));
    const auto state = transcriber->live().read();
    // The window ends at 5.0 s, so a word must end by 4.0 s to be confirmed. Shifted by 2.0 s,
    // "there" ends at exactly 4.0 and is kept, while "again" ends at about 4.01 and waits for a
    // later pass.
    EXPECT_EQ(state.confirmed, (QList<TimedWord> { word("hello", 2.5, 3.0), word("there", 3.25, 4.0) }));
    EXPECT_DOUBLE_EQ(state.confirmedEnd, 4.0);
    // This counts the whole recording, 80,000 samples, not the 48,000 handed to the pass; the next
    // threshold is measured from it.
    EXPECT_EQ(state.lastCount, 80000);
    EXPECT_FLOAT_EQ(engine->decodes()[0].samples.front(), 32000.0f);
}

TEST_F(WhisperTranscriberTest, LivePassAfterResetOrAbandonCommitsNothing)
{
    installModel(QStringLiteral("small.en_217MB"));
    makeResident();
    engine->onTranscribe = [](std::span<const float>, const WhisperDecodingSettings&) {
        return std::vector<WhisperResult> { whisperResult({ timing("early", 0.1f, 0.4f) }) };
    };

    engine->decodeGate = std::make_shared<Gate>();
    auto pass = transcriber->transcribeLive(ramp(32000), 32000, 0);
    ASSERT_TRUE(until([&] { return engine->decodeGate->waiting() == 1; }));
    transcriber->resetLive();
    // Read after the reset, while the old pass is still held at the gate. The pass finishes later
    // and must leave the new state untouched: the same generation, no words and a count of zero.
    const auto generation = transcriber->live().read().generation;
    engine->decodeGate->open();
    awaitTask(std::move(pass));
    auto state = transcriber->live().read();
    EXPECT_EQ(state.generation, generation);
    EXPECT_TRUE(state.confirmed.isEmpty());
    EXPECT_EQ(state.lastCount, 0);

    // The previous gate is already open and would hold nothing, so each part of this test installs
    // a new one.
    engine->decodeGate = std::make_shared<Gate>();
    pass = transcriber->transcribeLive(ramp(32000), 32000, 0);
    ASSERT_TRUE(until([&] { return engine->decodeGate->waiting() == 1; }));
    transcriber->abandonLive();
    // The gate is not opened here. The decode returns because abandoning asks it to stop; without
    // that request this wait would not end.
    awaitTask(std::move(pass));
    EXPECT_TRUE(engine->decodes().back().stopRequested) << "the running decode is asked to stop";
    state = transcriber->live().read();
    EXPECT_TRUE(state.confirmed.isEmpty());
    // Nothing was confirmed, yet the count moves on, so the same audio is not tried again until
    // another second has been recorded.
    EXPECT_EQ(state.lastCount, 32000) << "a stopped decode counts as a failed pass";

    // A session cancelled and the next one started at once: the new series does not revive the
    // abandoned pass, which would otherwise hold the engine for its whole length.
    transcriber->resetLive();
    engine->decodeGate = std::make_shared<Gate>();
    pass = transcriber->transcribeLive(ramp(32000), 32000, 0);
    ASSERT_TRUE(until([&] { return engine->decodeGate->waiting() == 1; }));
    transcriber->abandonLive();
    // The reset follows the abandon before the old pass has ended. The old pass must keep its stop
    // request while the new series starts without one, so clearing a single shared flag in place
    // would not do.
    transcriber->resetLive();
    awaitTask(std::move(pass));
    EXPECT_TRUE(engine->decodes().back().stopRequested);
    EXPECT_FALSE(transcriber->liveAbandoned()->get()) << "the new series' passes run";
}

TEST_F(WhisperTranscriberTest, LiveFailuresKeepConfirmedWordsAndLogOncePerStreak)
{
    installModel(QStringLiteral("small.en_217MB"));
    makeResident();
    const auto generation = transcriber->live().read().generation;
    // Puts a confirmed word in place with a count of zero. The passes below grow by 16,000 samples
    // each, so each one just reaches its threshold.
    transcriber->live().commit(generation, { word("kept", 0.1, 0.5) }, 0.5, 0);
    bool fail = true;
    // Captures the flag by reference, so the test can switch the engine between failing and
    // working without installing another script.
    engine->onTranscribe = [&fail](std::span<const float>, const WhisperDecodingSettings&) -> std::vector<WhisperResult> {
        if (fail)
            throw WhisperEngineError(QStringLiteral("decoder broke"));
        return {};
    };
    StderrCapture captured;
    awaitTask(transcriber->transcribeLive(ramp(16000), 16000, 0));
    awaitTask(transcriber->transcribeLive(ramp(32000), 32000, 0));
    EXPECT_EQ(captured.count(QStringLiteral("Live transcription failed: decoder broke")), 1);
    auto state = transcriber->live().read();
    EXPECT_EQ(state.confirmed, (QList<TimedWord> { word("kept", 0.1, 0.5) }));
    // A failed pass also moves the count forward. Otherwise each later call would be past the
    // threshold and would hit the broken decoder again at once.
    EXPECT_EQ(state.lastCount, 32000);

    fail = false;
    // A pass that succeeds, even with no words, ends the streak. The next failure is therefore
    // logged again, which makes two lines for three failures.
    awaitTask(transcriber->transcribeLive(ramp(48000), 48000, 0));
    fail = true;
    awaitTask(transcriber->transcribeLive(ramp(64000), 64000, 0));
    EXPECT_EQ(captured.count(QStringLiteral("Live transcription failed: decoder broke")), 2);
}

// ---- final pass: merging and fallbacks

TEST_F(WhisperTranscriberTest, FinalPassDecodesOnlyTheTailAndMergesIt)
{
    installModel(QStringLiteral("small.en_217MB"));
    makeResident();
    const auto generation = transcriber->live().read().generation;
    transcriber->live().commit(generation, { word("one", 1.0, 1.5), word("two", 9.0, 10.0) }, 10.0, 300000);
    // The engine repeats "two" because the window overlaps the confirmed audio. Shifted by 9.65 s
    // it falls at 9.65 to 10.0, already covered by the confirmed words, so merging has to drop it.
    engine->onTranscribe = [](std::span<const float>, const WhisperDecodingSettings&) {
        // Window-relative: the window starts at 9.65 s.
        return std::vector<WhisperResult> { whisperResult(
            { timing("two", 0.0f, 0.35f), timing("three", 0.40f, 0.90f), timing("four", 1.0f, 1.5f) }) };
    };
    const auto result = awaitTask(transcriber->transcribe(audio, ramp(320000), {}));

    ASSERT_EQ(engine->decodes().size(), 1u);
    const auto call = engine->decodes()[0];
    // The window starts 0.35 s before the confirmed end: 10.0 - 0.35 = 9.65 s, and 9.65 * 16,000 =
    // 154,400 samples.
    EXPECT_FLOAT_EQ(call.samples.front(), 154400.0f);
    EXPECT_EQ(call.samples.size(), 320000u - 154400u);
    ASSERT_EQ(call.settings.clipTimestamps.size(), 1u);
    // Clip times are relative to the window. The overlap is passed along with it, and 0.35 s into
    // it is the confirmed end at 10.0 s.
    EXPECT_NEAR(call.settings.clipTimestamps[0], 0.35f, 1e-5);
    EXPECT_TRUE(call.hadEarlyStop) << "quitting stops a final pass";
    EXPECT_FALSE(call.stopRequested);
    EXPECT_EQ(call.settings.concurrentWorkerCount, 4);

    ASSERT_EQ(result.words.size(), 4);
    EXPECT_EQ(result.words[2].text, QStringLiteral("three"));
    // "three" began at 0.40 s in the window, so 9.65 + 0.40 = 10.05 s in the recording. "four"
    // ends at 9.65 + 1.5 = 11.15 s. The tolerance absorbs float rounding.
    EXPECT_NEAR(result.words[2].start, 10.05, 1e-5);
    EXPECT_NEAR(result.words[3].end, 11.15, 1e-5);
    EXPECT_EQ(result.model, QStringLiteral("small.en_217MB"));
    EXPECT_TRUE(transcriber->live().read().confirmed.isEmpty()) << "the live state is reset";
}

TEST_F(WhisperTranscriberTest, FinalPassWithoutConfirmedWordsUsesChunkingForLongBuffers)
{
    installModel(QStringLiteral("small.en_217MB"));
    makeResident();
    // 480,000 samples are exactly 30 s and still go to the engine without chunking. One sample
    // more switches on splitting by voice activity.
    awaitTask(transcriber->transcribe(audio, ramp(480000), {}));
    awaitTask(transcriber->transcribe(audio, ramp(480001), {}));
    ASSERT_EQ(engine->decodes().size(), 2u);
    EXPECT_FLOAT_EQ(engine->decodes()[0].samples.front(), 0.0f);
    EXPECT_TRUE(engine->decodes()[0].settings.clipTimestamps.empty());
    EXPECT_FALSE(engine->decodes()[0].settings.chunkingStrategy.has_value());
    EXPECT_EQ(engine->decodes()[1].settings.chunkingStrategy, WhisperChunkingStrategy::voiceActivity);
}

TEST_F(WhisperTranscriberTest, ConfirmedEndBeyondTheBufferAnswersTheConfirmedWords)
{
    installModel(QStringLiteral("small.en_217MB"));
    makeResident();
    // The words are confirmed up to 30.0 s, but the buffer below holds one second, so the tail
    // would begin past its end.
    transcriber->live().commit(transcriber->live().read().generation, { word("done", 1.0, 2.0) }, 30.0, 0);
    const auto result = awaitTask(transcriber->transcribe(audio, ramp(16000), {}));
    EXPECT_TRUE(engine->decodes().empty()) << "an empty window is not handed to the engine";
    EXPECT_EQ(result.words, (QList<TimedWord> { word("done", 1.0, 2.0) }));
}

TEST_F(WhisperTranscriberTest, TailFailureFallsBackToTheFileFromTheConfirmedEnd)
{
    installModel(QStringLiteral("small.en_217MB"));
    makeResident();
    transcriber->live().commit(transcriber->live().read().generation, { word("one", 1.0, 2.0) }, 2.0, 0);
    engine->onTranscribe = [](std::span<const float>, const WhisperDecodingSettings&) -> std::vector<WhisperResult> {
        throw WhisperEngineError(QStringLiteral("tail broke"));
    };
    // The file is decoded from its beginning, so these times already count from the start of the
    // recording and must not be shifted. "zero" lies before the confirmed end at 2.0 s and is
    // dropped; "two" is kept.
    engine->onTranscribeFile = [](const QString&, const WhisperDecodingSettings&) {
        return std::vector<WhisperResult> { whisperResult({ timing("zero", 0.5f, 0.9f), timing("two", 2.2f, 2.6f) }) };
    };
    StderrCapture captured;
    const auto result = awaitTask(transcriber->transcribe(audio, ramp(64000), {}));
    EXPECT_EQ(captured.count(QStringLiteral("Tail transcription failed: tail broke")), 1);
    ASSERT_EQ(engine->fileDecodes().size(), 1u);
    const auto settings = engine->fileDecodes()[0].settings;
    EXPECT_EQ(engine->fileDecodes()[0].path, audio);
    EXPECT_EQ(settings.chunkingStrategy, WhisperChunkingStrategy::voiceActivity);
    EXPECT_FLOAT_EQ(settings.windowClipTime, 1.0f);
    EXPECT_EQ(settings.concurrentWorkerCount, 4);
    // The file pass is told to begin at the confirmed end, so the audio already covered is not
    // transcribed a second time.
    EXPECT_EQ(settings.clipTimestamps, std::vector<float> { 2.0f });
    EXPECT_EQ(result.words, (QList<TimedWord> { word("one", 1.0, 2.0), word("two", 2.2f, 2.6f) }));
}

TEST_F(WhisperTranscriberTest, WhenTailAndFileFailConfirmedWordsAreTheAnswer)
{
    installModel(QStringLiteral("small.en_217MB"));
    makeResident();
    engine->onTranscribe = [](std::span<const float>, const WhisperDecodingSettings&) -> std::vector<WhisperResult> {
        throw WhisperEngineError(QStringLiteral("tail broke"));
    };
    engine->onTranscribeFile = [](const QString&, const WhisperDecodingSettings&) -> std::vector<WhisperResult> {
        throw WhisperEngineError(QStringLiteral("file broke"));
    };

    QList<TimedWord> twelve;
    for (int i = 0; i < 12; ++i)
        twelve.append(TimedWord { QStringLiteral("w%1").arg(i), i * 0.5, i * 0.5 + 0.4 });
    // The last word ends at 5.9 s, just before the confirmed end of 6.0 s, so the confirmed list
    // is complete on its own when both passes fail.
    transcriber->live().commit(transcriber->live().read().generation, twelve, 6.0, 0);
    const auto result = awaitTask(transcriber->transcribe(audio, ramp(160000), {}));
    EXPECT_EQ(result.words, twelve);
    EXPECT_EQ(result.model, QStringLiteral("small.en_217MB"));
    // This reset also prepares the next step: the second call starts with nothing confirmed and so
    // has no words to fall back on.
    EXPECT_TRUE(transcriber->live().read().confirmed.isEmpty());

    // Nothing confirmed: the file pass's failure is passed on.
    try {
        awaitTask(transcriber->transcribe(audio, ramp(160000), {}));
        FAIL() << "expected the file pass's failure";
    } catch (const WhisperEngineError& error) {
        EXPECT_EQ(error.description(), QStringLiteral("file broke"));
    }
}

TEST_F(WhisperTranscriberTest, ShortRecordingsUseTheFileOrAnswerNothing)
{
    select("tiny.en");
    // Leftover live words must not appear in the answer for a short recording, and the pass has to
    // clear them even when it decodes nothing.
    transcriber->live().commit(transcriber->live().read().generation, { word("stale", 0.1, 0.2) }, 0.2, 0);
    writeFile(audio, 2047);
    StageLog log;
    // 3999 samples are too few for a decode of the buffer, and the 2047-byte file is too small to
    // try instead. The answer is empty but still names the selected model, and no stage, download
    // or load takes place.
    auto result = awaitTask(transcriber->transcribe(audio, ramp(3999), log.callback()));
    EXPECT_TRUE(result.words.isEmpty());
    EXPECT_EQ(result.model, QStringLiteral("tiny.en"));
    EXPECT_TRUE(log.take().empty());
    EXPECT_TRUE(engine->downloads().empty() && engine->creations().empty());
    EXPECT_TRUE(transcriber->live().read().confirmed.isEmpty());

    // Installed on disk so that this pass has to load but not download, which gives the two stages
    // checked below.
    installModel(QStringLiteral("tiny.en"));
    writeFile(audio, 10000);
    engine->onTranscribeFile = [](const QString&, const WhisperDecodingSettings&) {
        return std::vector<WhisperResult> { whisperResult({ timing("hi", 0.1f, 0.3f) }) };
    };
    result = awaitTask(transcriber->transcribe(audio, ramp(3999), log.callback()));
    // The same short buffer now leads to a decode of the file, since the file is large enough. The
    // samples themselves do not reach the engine.
    EXPECT_EQ(result.words, (QList<TimedWord> { word("hi", 0.1f, 0.3f) }));
    EXPECT_EQ(log.take(), (std::vector<TranscriptionStage> { TranscriptionStage::preparingModel(), TranscriptionStage::transcribing() }));
    EXPECT_EQ(engine->fileDecodes().size(), 1u);
    EXPECT_TRUE(engine->decodes().empty());

    QFile::remove(audio);
    // A missing file is an error, unlike one that is merely too small, which gives an empty
    // answer.
    EXPECT_ANY_THROW(awaitTask(transcriber->transcribe(audio, ramp(100), {})));
}

TEST_F(WhisperTranscriberTest, FinalPassWaitsForARunningLiveDecode)
{
    installModel(QStringLiteral("small.en_217MB"));
    makeResident();
    engine->decodeGate = std::make_shared<Gate>();
    auto live = transcriber->transcribeLive(ramp(32000), 32000, 0);
    ASSERT_TRUE(until([&] { return engine->decodeGate->waiting() == 1; }));

    StageLog log;
    auto final = transcriber->transcribe(audio, ramp(32000), log.callback());
    // Gives the final pass time to report a stage too early, if it were going to; checking at once
    // could succeed just because it had not run yet.
    QTest::qWait(60);
    EXPECT_TRUE(log.take().empty()) << "no stage while the live decode runs";
    engine->decodeGate->open();
    awaitTask(std::move(live));
    awaitTask(std::move(final));
    // The model is resident, so transcribing is the one stage reported, and it comes after the
    // live decode has finished.
    EXPECT_EQ(log.take(), (std::vector<TranscriptionStage> { TranscriptionStage::transcribing() }));
    EXPECT_EQ(engine->decodes().size(), 2u);
}

TEST_F(WhisperTranscriberTest, QuittingStopsRunningFinalPassesWhichALiveAbandonLeavesAlone)
{
    installModel(QStringLiteral("small.en_217MB"));
    makeResident();
    engine->decodeGate = std::make_shared<Gate>();
    auto final = transcriber->transcribe(audio, ramp(32000), {});
    ASSERT_TRUE(until([&] { return engine->decodeGate->waiting() == 1; }));
    transcriber->abandonLive();
    // Leaves time for a wrongly sent stop to reach the decode before the gate is checked again.
    QTest::qWait(30);
    EXPECT_EQ(engine->decodeGate->waiting(), 1) << "abandoning live passes leaves the final pass running";
    transcriber->abandonPasses();
    // The gate stays closed, so the stop request is what ends the decode. It surfaces as a
    // cancellation, not as a tail failure, since a tail failure would start the fallback over the
    // file.
    EXPECT_THROW(awaitTask(std::move(final)), CancelledError);
    EXPECT_TRUE(engine->decodes().back().stopRequested);
    EXPECT_TRUE(engine->fileDecodes().empty()) << "no second try over the file when quitting";

    // A short recording's pass over the file stops too.
    writeFile(audio, 10000);
    // A new gate starts with no waiters, so the wait below counts the file decode alone.
    engine->decodeGate = std::make_shared<Gate>();
    auto fromFile = transcriber->transcribe(audio, ramp(100), {});
    ASSERT_TRUE(until([&] { return engine->decodeGate->waiting() == 1; }));
    transcriber->abandonPasses();
    EXPECT_THROW(awaitTask(std::move(fromFile)), CancelledError);
    ASSERT_EQ(engine->fileDecodes().size(), 1u);
    EXPECT_TRUE(engine->fileDecodes().back().stopRequested);

    // A pass started afterwards runs.
    engine->decodeGate.reset();
    awaitTask(transcriber->transcribe(audio, ramp(32000), {}));
    // The stop applies to the passes that were running when it was sent. It does not stay set, or
    // later recordings could not be transcribed.
    EXPECT_FALSE(engine->decodes().back().stopRequested);
}

TEST_F(WhisperTranscriberTest, UnloadDuringADecodeLeavesThatDecodeIntact)
{
    installModel(QStringLiteral("small.en_217MB"));
    // Held weakly so that the test does not keep the engine alive itself. An owning pointer here
    // would make the release check at the end impossible.
    std::weak_ptr<WhisperPipeline> resident = makeResident();
    engine->onTranscribe = [](std::span<const float>, const WhisperDecodingSettings&) {
        return std::vector<WhisperResult> { whisperResult({ timing("still", 0.1f, 0.4f) }) };
    };
    engine->decodeGate = std::make_shared<Gate>();
    auto final = transcriber->transcribe(audio, ramp(32000), {});
    ASSERT_TRUE(until([&] { return engine->decodeGate->waiting() == 1; }));

    // Drops the transcriber's own reference and clears the flag at once. The running decode holds
    // another reference, so the engine is destroyed when that decode lets go of it.
    transcriber->unload();
    EXPECT_FALSE(transcriber->isLoaded());
    EXPECT_FALSE(WhisperTranscriber::residentFlag().get());
    EXPECT_FALSE(resident.expired()) << "the running decode still owns the engine";
    engine->decodeGate->open();
    const auto result = awaitTask(std::move(final));
    EXPECT_EQ(result.words, (QList<TimedWord> { word("still", 0.1f, 0.4f) }));
    // The last reference may be dropped a moment after the result arrives, so this waits for the
    // release instead of checking once.
    EXPECT_TRUE(until([&] { return resident.expired(); })) << "released once the decode is over";
}

// ---- decoding rules

TEST_F(WhisperTranscriberTest, DecodingSettingsFollowTheLanguageSetting)
{
    struct Case {
        std::optional<QString> stored;
        std::optional<QString> language;
        bool detect;
    };
    // With nothing stored, English is used. "auto" leaves the language empty and turns detection
    // on, a known code is passed through, and the unknown code "xx" falls back to English with
    // detection off.
    const std::vector<Case> cases {
        { std::nullopt, QStringLiteral("en"), false },
        { QStringLiteral("auto"), std::nullopt, true },
        { QStringLiteral("de"), QStringLiteral("de"), false },
        { QStringLiteral("xx"), QStringLiteral("en"), false },
    };
    for (const auto& c : cases) {
        if (c.stored)
            platform().defaults->set(QStringLiteral("speech.language"), *c.stored);
        else
            platform().defaults->remove(QStringLiteral("speech.language"));
        // The arguments are the chunking strategy, the worker count and the window clip time, in
        // that order. The language comes from the stored defaults instead, read on each call.
        const auto settings = WhisperTranscriber::decodingSettings(std::nullopt, 1, 0);
        EXPECT_EQ(settings.language, c.language) << c.stored.value_or(QStringLiteral("-")).toStdString();
        EXPECT_EQ(settings.detectLanguage, c.detect);
    }
    // A worker count of zero is raised to one; the larger counts pass through unchanged.
    for (const auto& [given, used] : std::vector<std::pair<int, int>> { { 0, 1 }, { 1, 1 }, { 2, 2 }, { 4, 4 } })
        EXPECT_EQ(WhisperTranscriber::decodingSettings(std::nullopt, given, 0).concurrentWorkerCount, used);

    const auto settings = WhisperTranscriber::decodingSettings(WhisperChunkingStrategy::voiceActivity, 4, 1.0f);
    EXPECT_EQ(settings.task, WhisperTask::transcribe);
    EXPECT_EQ(settings.temperature, 0.0f);
    EXPECT_EQ(settings.topK, 5);
    EXPECT_TRUE(settings.wordTimestamps);
    EXPECT_EQ(settings.compressionRatioThreshold, 2.4f);
    EXPECT_EQ(settings.noSpeechThreshold, 0.6f);
    EXPECT_EQ(settings.chunkingStrategy, WhisperChunkingStrategy::voiceActivity);
    EXPECT_EQ(settings.windowClipTime, 1.0f);
}

TEST(WhisperWords, ResultsBecomeSortedCleanedWords)
{
    const std::vector<WhisperResult> results {
        whisperResult({ timing("b", 1.0f, 1.5f), timing("a", 0.5f, 0.9f) }),
        whisperResult({ timing("[BLANK_AUDIO]", 2.0f, 3.0f), timing("c", 0.5f, 0.7f) }),
    };
    // Words from all results are put in one list sorted by start. "c" and "a" both start at 0.5,
    // and the earlier end, 0.7 against 0.9, puts "c" first although it came later. The blank audio
    // marker is not a spoken word and is removed.
    EXPECT_EQ(WhisperTranscriber::timedWords(results),
        (QList<TimedWord> { word("c", 0.5, 0.7f), word("a", 0.5, 0.9f), word("b", 1.0, 1.5) }));
    EXPECT_EQ(WhisperTranscriber::shiftWords({ word("a", 0.5, 0.9) }, 2.0), (QList<TimedWord> { word("a", 2.5, 2.9) }));
}

TEST(WhisperWords, ConfirmedWordsEndAtLeastASecondBeforeTheWindowEnd)
{
    // With the window ending at 10.0 the limit is 9.0, and a word ending exactly there is kept. A
    // NaN end compares false with everything, so the check must be one a word has to pass to be
    // kept; "drop it if it ends later" would let NaN through.
    const QList<TimedWord> words { word("in", 8.0, 9.0), word("out", 8.5, 9.01), word("nan", 1.0, std::nan("")) };
    EXPECT_EQ(WhisperTranscriber::confirmWords(words, 10.0), (QList<TimedWord> { word("in", 8.0, 9.0) }));
}

// ---- model files

TEST_F(WhisperTranscriberTest, EnsureDownloadedReportsProgressAndSkipsModelsOnDisk)
{
    engine->downloadScripts[QStringLiteral("tiny.en")] = { { 0.1, 0.6, 1.0 }, std::nullopt, {}, {} };
    std::vector<double> fractions;
    std::mutex mutex;
    // May be called from another thread, so the list is guarded. The lambda refers to the test's
    // locals, which outlive the download because the test awaits it.
    auto progress = [&](double f) {
        std::lock_guard lock(mutex);
        fractions.push_back(f);
    };
    const QString folder = awaitTask(WhisperTranscriber::ensureDownloaded(QStringLiteral("tiny.en"),
        QString::fromLatin1(kDefaultWhisperRepository), progress));
    // These are the engine's own fractions. The extra 0 seen in the final pass's stages is not
    // added at this level.
    EXPECT_EQ(fractions, (std::vector<double> { 0.1, 0.6, 1.0 }));
    EXPECT_EQ(folder, models() + QStringLiteral("/openai_whisper-tiny.en"));

    fractions.clear();
    const QString again = awaitTask(WhisperTranscriber::ensureDownloaded(QStringLiteral("tiny.en"),
        QString::fromLatin1(kDefaultWhisperRepository), progress));
    EXPECT_EQ(again, folder);
    // A complete model on disk is answered at once, without even a final progress report of 1.0.
    EXPECT_TRUE(fractions.empty());
    EXPECT_EQ(engine->downloads().size(), 1u);
}

TEST_F(WhisperTranscriberTest, CancelledDownloadFailsWithTheCancelSentence)
{
    auto gate = std::make_shared<Gate>();
    // The last field is a gate that holds this download, so the cancel below meets one that is
    // really running.
    engine->downloadScripts[QStringLiteral("tiny.en")] = { { 0.3 }, std::nullopt, {}, gate };
    CancelToken cancel;
    auto download = WhisperTranscriber::ensureDownloaded(QStringLiteral("tiny.en"),
        QString::fromLatin1(kDefaultWhisperRepository), {}, cancel);
    ASSERT_TRUE(until([&] { return gate->waiting() == 1; }));
    cancel.cancel();
    // The message function takes an exception pointer, so any type of failure is caught and kept
    // without the test naming a type.
    std::exception_ptr failure;
    try {
        awaitTask(std::move(download));
    } catch (...) {
        failure = std::current_exception();
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(modelDownloadErrorMessage(failure), QStringLiteral("Download was cancelled."));
    // No folder may stay behind, because a partial one could be mistaken for a model on disk by a
    // later lookup.
    EXPECT_FALSE(QDir(models() + QStringLiteral("/openai_whisper-tiny.en")).exists());
}

TEST_F(WhisperTranscriberTest, NamesThatWouldLeaveTheModelsFolderAreNeverDownloaded)
{
    // Both names become part of a path under the models folder. Parent steps in either, or a
    // repository with more than an owner and a name, are refused before the engine is asked, so
    // the download list stays empty.
    for (const auto& [repository, variant] : std::vector<std::pair<QString, QString>> {
             { QString::fromLatin1(kDefaultWhisperRepository), QStringLiteral("../../outside") },
             { QString::fromLatin1(kDefaultWhisperRepository), QStringLiteral("..") },
             { QStringLiteral("../argmaxinc"), QStringLiteral("tiny.en") },
             { QStringLiteral("owner/name/extra"), QStringLiteral("tiny.en") } }) {
        EXPECT_THROW(awaitTask(WhisperTranscriber::ensureDownloaded(variant, repository, {})), ExportError)
            << repository.toStdString() << " " << variant.toStdString();
    }
    EXPECT_TRUE(engine->downloads().empty());
}

TEST_F(WhisperTranscriberTest, RemoveModelDeletesOnlyALocatedFolder)
{
    const QString tiny = installModel(QStringLiteral("tiny.en"));
    const QString small = installModel(QStringLiteral("small.en"));
    // None of these three calls may delete anything: a blank name, a model that is not installed,
    // and a name that is merely the beginning of an installed one.
    WhisperTranscriber::removeModel(QStringLiteral("   "));
    WhisperTranscriber::removeModel(QStringLiteral("base.en"));
    WhisperTranscriber::removeModel(QStringLiteral("tiny")); // not tiny.en
    EXPECT_TRUE(QDir(tiny).exists());
    // Surrounding spaces and line breaks are trimmed before the lookup, so this does match
    // tiny.en. The other model's folder has to survive.
    WhisperTranscriber::removeModel(QStringLiteral(" tiny.en\n"));
    EXPECT_FALSE(QDir(tiny).exists());
    EXPECT_TRUE(QDir(small).exists());
}

TEST_F(WhisperTranscriberTest, MissingEngineFailsWithASentenceAndNeverPretends)
{
    // The transcriber was built while the platform still had an engine. It must fail now, so the
    // engine is looked up when a pass needs it and not kept from construction.
    platform().whisper.reset();
    // With the model on disk, the missing engine is the one thing left that can make the pass
    // fail.
    installModel(QStringLiteral("small.en_217MB"));
    try {
        awaitTask(transcriber->transcribe(audio, ramp(32000), {}));
        FAIL() << "expected a failure";
    } catch (const ExportError& error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("Whisper engine")));
    }
    EXPECT_FALSE(WhisperTranscriber::residentFlag().get());
}
