/*
 * Checks how ModelTransfer downloads and deletes speech models, and what it shows meanwhile: the
 * variant at work, the fraction done and a message. Scripted engines replace the real ones, and a
 * gate holds a download in place so that a test can look at it, replace it or cancel it midway.
 * Downloads finish through the event loop, so the tests wait with until() before checking results.
 * Downloads are shared between transfers, and the fixture waits for them to end before it is torn
 * down.
 */
#include "speech/ModelTransfer.h"

#include "speech/SharedDownloads.h"
#include "speech/WhisperTranscriber.h"
#include "support/ScriptedParakeetEngine.h"
#include "support/ScriptedWhisperEngine.h"
#include "support/TestPlatform.h"

#include <QDir>
#include <QTest>

using namespace tolvane;
using namespace tolvane::test;

namespace {

const QString kRepo = QString::fromLatin1(kDefaultWhisperRepository);

// Runs the event loop until the condition holds, for at most 5 seconds, and returns false on
// timeout. A plain sleep would block the very events the tests wait for.
bool until(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 5000); }

class ModelTransferTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        whisper = std::make_shared<ScriptedWhisperEngine>();
        // The base class has to be set up first; the double is then put in place before a test
        // creates its transfer.
        platform().whisper = whisper;
    }
    void TearDown() override
    {
        // Let every download wind down before the doubles go.
        until([] { return SharedDownloads::runningCount() == 0; });
        PlatformTest::TearDown();
    }

    // Scripts the next download of this variant: it reports the fractions in order, then waits at
    // the returned gate until the gate is opened or the download is cancelled. Call it before
    // download(), with the variant as it reads after trimming.
    std::shared_ptr<Gate> holdDownload(const QString& variant, std::vector<double> fractions = {})
    {
        auto gate = std::make_shared<Gate>();
        whisper->downloadScripts[variant] = { std::move(fractions), std::nullopt, {}, gate };
        return gate;
    }

    std::shared_ptr<ScriptedWhisperEngine> whisper;
    int preloads = 0;
    // Stands in for loading the model and just counts. Transfers created in one test share the
    // counter.
    ModelTransfer::PreloadModel preload = [this] { ++preloads; };
};

} // namespace

TEST_F(ModelTransferTest, SuccessfulDownloadClearsProgressAndPreloadsOnce)
{
    ModelTransfer transfer(preload);
    auto gate = holdDownload(QStringLiteral("tiny.en"), { 0.25, 0.5 });
    transfer.download(QStringLiteral("  tiny.en\n"), kRepo);
    // Checked before any events run: the trimmed name and a fraction of 0 are set within the call
    // itself.
    EXPECT_EQ(transfer.workingVariant(), QStringLiteral("tiny.en"));
    EXPECT_EQ(transfer.fraction(), 0.0);
    ASSERT_TRUE(until([&] { return transfer.fraction() == 0.5; }));
    gate->open();
    ASSERT_TRUE(until([&] { return !transfer.workingVariant(); }));
    // The fraction is optional, and this asks for no value at all, which differs from the 0 shown
    // at the start.
    EXPECT_FALSE(transfer.fraction());
    EXPECT_FALSE(transfer.message());
    EXPECT_EQ(preloads, 1);
    EXPECT_TRUE(QDir(WhisperTranscriber::modelsFolderPath() + QStringLiteral("/openai_whisper-tiny.en")).exists());
}

TEST_F(ModelTransferTest, RefusalsOnlySetTheMessage)
{
    ModelTransfer transfer(preload);
    auto gate = holdDownload(QStringLiteral("tiny.en"), { 0.3 });
    transfer.download(QStringLiteral("tiny.en"), kRepo);
    ASSERT_TRUE(until([&] { return transfer.fraction() == 0.3; }));
    // The number must stay the same through the refusals; a change would mean that the running
    // download had been replaced.
    const qint64 generation = transfer.generation();

    transfer.download(QStringLiteral("   "), kRepo);
    EXPECT_EQ(transfer.message(), QStringLiteral("Enter a model variant to download."));
    // A Parakeet row in any case of its name (an entry an earlier build stored): this machine's sentence.
    for (const char* parakeet : { "parakeet-tdt-0.6b-v2", "Parakeet-TDT-0.6B-v2" }) {
        // The blank name puts the other message back first, so each round shows that the Parakeet
        // refusal sets its own sentence and does not just find the one left by the round before.
        transfer.download(QStringLiteral("   "), kRepo);
        transfer.download(QString::fromLatin1(parakeet), kRepo);
        EXPECT_EQ(transfer.message(), QStringLiteral("Parakeet models do not run on Linux. Whisper stays available."));
        EXPECT_EQ(transfer.generation(), generation);
        EXPECT_EQ(transfer.fraction(), 0.3);
        EXPECT_EQ(transfer.workingVariant(), QStringLiteral("tiny.en"));
    }
    EXPECT_EQ(whisper->downloads().size(), 1u) << "nothing handed to the Whisper downloader";

    gate->open();
    ASSERT_TRUE(until([&] { return !transfer.workingVariant(); }));
    EXPECT_EQ(preloads, 1) << "the running download went on";
}

TEST_F(ModelTransferTest, NewerDownloadWinsAndTheOlderOneChangesNothing)
{
    ModelTransfer transfer(preload);
    auto first = holdDownload(QStringLiteral("tiny.en"), { 0.9 });
    auto second = holdDownload(QStringLiteral("base.en"), { 0.2 });
    transfer.download(QStringLiteral("tiny.en"), kRepo);
    // The first download must have reached its gate, so that the second one interrupts a download
    // that is really running.
    ASSERT_TRUE(until([&] { return first->waiting() == 1; }));
    transfer.download(QStringLiteral("base.en"), kRepo);
    ASSERT_TRUE(until([&] { return second->waiting() == 1; }));
    // The gate was not opened, so the count can only fall to 0 by cancellation.
    ASSERT_TRUE(until([&] { return first->waiting() == 0; })) << "the first download is cancelled";
    // Gives late reports from the cancelled download time to arrive; the fraction must stay 0.2
    // and not go back to 0.9.
    QTest::qWait(20);
    EXPECT_EQ(transfer.fraction(), 0.2);
    EXPECT_EQ(transfer.workingVariant(), QStringLiteral("base.en"));
    EXPECT_FALSE(transfer.message());
    EXPECT_FALSE(QDir(WhisperTranscriber::modelsFolderPath() + QStringLiteral("/openai_whisper-tiny.en")).exists());

    second->open();
    ASSERT_TRUE(until([&] { return !transfer.workingVariant(); }));
    EXPECT_EQ(preloads, 1);
}

TEST_F(ModelTransferTest, DeleteDuringADownloadCancelsItAtOnce)
{
    ModelTransfer transfer(preload);
    auto gate = holdDownload(QStringLiteral("tiny.en"), { 0.5 });
    const QString base = WhisperTranscriber::modelsFolderPath() + QStringLiteral("/openai_whisper-base.en");
    // The model to be deleted has to be on disk, so that its removal can be seen.
    makeCompleteModelFolder(base);

    transfer.download(QStringLiteral("tiny.en"), kRepo);
    ASSERT_TRUE(until([&] { return transfer.fraction() == 0.5; }));
    // The model deleted is not the one being downloaded, and the download is cancelled all the
    // same. The checks that follow run without waiting, so all of this must happen within the
    // call.
    transfer.deleteModel(QStringLiteral("base.en"));
    EXPECT_FALSE(transfer.fraction());
    EXPECT_FALSE(transfer.workingVariant());
    EXPECT_FALSE(QDir(base).exists());
    // This preload comes from the deletion; the cancelled download adds none.
    EXPECT_EQ(preloads, 1);
    ASSERT_TRUE(until([] { return SharedDownloads::runningCount() == 0; }));
    QTest::qWait(20);
    EXPECT_FALSE(transfer.message()) << "the cancelled download leaves no message";
    EXPECT_FALSE(transfer.workingVariant());

    // A blank name is ignored, so no further preload follows.
    transfer.deleteModel(QStringLiteral(" "));
    EXPECT_EQ(preloads, 1);
}

TEST_F(ModelTransferTest, UnknownVariantGoesToWhisperWithTheGivenRepositoryAndFailuresBecomeSentences)
{
    ModelTransfer transfer(preload);
    // The second value makes the download fail with that text. The message shown later is a
    // general sentence, not this text.
    whisper->downloadScripts[QStringLiteral("my-variant")] = { {}, QStringLiteral("The Internet connection appears to be offline."), {}, {} };
    transfer.download(QStringLiteral("my-variant"), QStringLiteral("someone/models"));
    ASSERT_TRUE(until([&] { return !transfer.workingVariant(); }));
    ASSERT_EQ(whisper->downloads().size(), 1u);
    EXPECT_EQ(whisper->downloads()[0].repository, QStringLiteral("someone/models"));
    EXPECT_EQ(transfer.message(), QStringLiteral("Couldn't download the speech model. Check the network and try again."));
    EXPECT_FALSE(transfer.fraction());
    EXPECT_EQ(preloads, 0);
}

TEST_F(ModelTransferTest, OneDownloadPerModelAcrossTwoTransfers)
{
    ModelTransfer page(preload);
    ModelTransfer onboarding(preload);
    auto gate = holdDownload(QStringLiteral("tiny.en"));
    page.download(QStringLiteral("tiny.en"), kRepo);
    ASSERT_TRUE(until([&] { return gate->waiting() == 1; }));
    // The same model is already being fetched, so this transfer joins that download and the engine
    // sees no second request.
    onboarding.download(QStringLiteral("tiny.en"), kRepo);
    QTest::qWait(20);
    EXPECT_EQ(whisper->downloads().size(), 1u);

    // The page gives up; the onboarding still waits, so the download goes on.
    page.deleteModel(QStringLiteral("base.en"));
    QTest::qWait(20);
    // The one download is still held at the gate: it is cancelled only when no transfer waits for
    // it.
    EXPECT_EQ(gate->waiting(), 1);
    gate->open();
    ASSERT_TRUE(until([&] { return !onboarding.workingVariant(); }));
    EXPECT_FALSE(onboarding.message());
    EXPECT_EQ(whisper->downloads().size(), 1u);
    EXPECT_EQ(preloads, 2); // the deletion's and the finished download's
}

TEST_F(ModelTransferTest, ParakeetRowsGoToTheParakeetEngineOnAppleSilicon)
{
    // The process id keeps test runs at the same time out of each other's folder.
    const QString cache = QDir::tempPath() + QStringLiteral("/transfer-parakeet-%1").arg(QCoreApplication::applicationPid());
    auto parakeet = std::make_shared<ScriptedParakeetEngine>(cache);
    platform().parakeet = parakeet;
    // The second argument turns Parakeet support on; without it the same kind of name is refused,
    // as the test of refusals shows.
    ModelTransfer transfer(preload, true);
    transfer.download(QStringLiteral("parakeet-tdt-0.6b-v3"), kRepo);
    ASSERT_TRUE(until([&] { return !transfer.workingVariant(); }));
    // The version is taken from the end of the model name, and the repository passed in plays no
    // part in the journal entry.
    EXPECT_EQ(parakeet->journal(), QStringList { QStringLiteral("download v3") });
    EXPECT_TRUE(whisper->downloads().empty());
    EXPECT_EQ(preloads, 1);

    transfer.deleteModel(QStringLiteral("parakeet-tdt-0.6b-v3"));
    EXPECT_FALSE(QDir(parakeet->cacheFolder(ParakeetModelVersion::v3)).exists());
    EXPECT_EQ(preloads, 2);
    QDir(cache).removeRecursively();
}
