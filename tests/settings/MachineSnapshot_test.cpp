/*
 * Checks how memory and model sizes are measured, rounded and worded, then how
 * MachineSnapshotModel keeps those figures fresh. The helpers are tested with plain numbers,
 * literal status text and files in a temporary folder. The model tests share a fixture whose
 * sources read its own fields and two model folders, so a test changes a field or a file, moves
 * the manual clock, calls refresh and looks at the snapshot.
 */
#include "settings/MachineSnapshot.h"
#include "support/ManualClock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;
constexpr std::uint64_t GiB = 1024 * MiB;

// ASSERT_TRUE needs a function returning void, and its failure leaves only this helper: the
// calling test goes on without the file.
void writeFile(const QString& path, qint64 bytes)
{
    // Opening a file for writing does not create its parent folders, so nested paths need this
    // first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(QByteArray(bytes, 'x'));
}

TEST(FormatMegabytes, OneDecimalBelowTenWholeAboveNoLargerUnit)
{
    // A megabyte is 1024 * 1024 bytes here, so 8 GiB reads 8 * 1024 = 8192 MB.
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        { 0, "0.0 MB" },
        { 5 * MiB, "5.0 MB" },
        { std::uint64_t(9.96 * MiB), "10.0 MB" }, // below 10 before rounding keeps the decimal
        { 10 * MiB, "10 MB" },
        { 8 * GiB, "8192 MB" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatMegabytes(c.bytes), QString::fromLatin1(c.text)) << c.bytes;
}

TEST(MachineSnapshot, MemoryPercentRoundsHalvesUpAndCaps)
{
    // 125 of 1000 is 12.5% and goes up to 13, while 124 is 12.4% and stays 12. 3 GiB of 2 GiB
    // would be 150% and stops at 100.
    const struct {
        std::uint64_t app;
        std::uint64_t physical;
        int percent;
    } cases[] = {
        { 125, 1000, 13 },
        { 124, 1000, 12 },
        { 5 * MiB, 0, 0 }, // no memory figure
        { 3 * GiB, 2 * GiB, 100 },
    };
    for (const auto& c : cases) {
        MachineSnapshot s;
        s.appBytes = c.app;
        s.physicalBytes = c.physical;
        EXPECT_EQ(s.memoryPercent(), c.percent) << c.app << "/" << c.physical;
    }
}

TEST(MachineSnapshot, ModelShareIsCappedAndZeroWithoutMemory)
{
    MachineSnapshot s;
    // With no physical size the share is 0 instead of a division by zero; 3 of 2 GiB would be 1.5
    // and is capped at 1; 3 of 12 GiB is 0.25.
    s.modelBytes = 3 * GiB;
    EXPECT_EQ(s.modelShare(), 0.0);
    s.physicalBytes = 2 * GiB;
    EXPECT_EQ(s.modelShare(), 1.0);
    s.physicalBytes = 12 * GiB;
    EXPECT_DOUBLE_EQ(s.modelShare(), 0.25);
}

TEST(MachineSnapshot, SentenceSaysWhetherTheModelIsLoaded)
{
    MachineSnapshot s;
    // 1 of 8 bytes is 12.5%, so the sentence must show the same rounded 13 as memoryPercent.
    s.appBytes = 1;
    s.physicalBytes = 8;
    EXPECT_EQ(s.memorySentence(),
        QStringLiteral("tolvane is using about 13% of the memory in this computer. The model is not loaded yet."));
    s.modelReady = true;
    EXPECT_EQ(s.memorySentence(),
        QStringLiteral("tolvane is using about 13% of the memory in this computer, with the model loaded."));
}

TEST(FolderSize, CountsRegularFilesSkippingHiddenNamesAndLinks)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString models = root.filePath(QStringLiteral("Models"));
    writeFile(models + "/a.bin", 100);
    writeFile(models + "/variant/b.bin", 50);
    // A leading dot hides a file, and a hidden folder hides what is inside it, even files with
    // ordinary names. The sizes differ so that a wrong total hints at what was counted: 2150 would
    // mean .staging was walked.
    writeFile(models + "/.partial", 1000);
    writeFile(models + "/.staging/c.bin", 2000);
    writeFile(models + "/variant/.hidden/d.bin", 3000);
    const QString outside = root.filePath(QStringLiteral("outside"));
    writeFile(outside + "/big.bin", 4000);
    // Both links lead outside the models folder, so following either one would add 4000 bytes.
    ASSERT_TRUE(QFile::link(outside + "/big.bin", models + "/file-link"));
    ASSERT_TRUE(QFile::link(outside, models + "/folder-link"));

    EXPECT_EQ(folderSize(models), 150u);
    EXPECT_EQ(folderSize(root.filePath(QStringLiteral("missing"))), 0u);
    EXPECT_EQ(folderSize(models + "/a.bin"), 0u); // a file is no folder
}

TEST(ProcessBytes, ResidentPlusSwappedFromTheStatusText)
{
    // VmPeak is there to be ignored: the result is 12000 + 340 = 12340 kB, in units of 1024 bytes.
    const QByteArray status = "Name:\ttolvane\nVmPeak:\t  900000 kB\nVmRSS:\t   12000 kB\nVmSwap:\t     340 kB\n";
    EXPECT_EQ(processBytesFromStatus(status), std::uint64_t(12340) * 1024);
    // A missing VmSwap line counts as zero, but a missing or unreadable VmRSS gives no value at
    // all, not 0.
    EXPECT_EQ(processBytesFromStatus("VmRSS:\t 8 kB\n"), std::uint64_t(8) * 1024);
    EXPECT_EQ(processBytesFromStatus("Name:\tx\nVmRSS:\tgarbage kB\n"), std::nullopt);
    EXPECT_EQ(processBytesFromStatus(""), std::nullopt);
}

TEST(ProcessBytes, SystemSourcesReadThisProcessAndMachine)
{
    // Real readings differ between machines and runs, so only their bounds and their order are
    // checked.
    const MachineSources sources = MachineSources::system([] { return true; }, QString(), QString());
    EXPECT_GT(sources.appBytes(), 0u);
    EXPECT_GT(sources.physicalBytes(), sources.appBytes());
    EXPECT_GE(sources.processorCount(), 1);
    EXPECT_TRUE(sources.modelReady());
}

class MachineSnapshotModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        writeFile(whisper() + "/w.bin", 1000);
        writeFile(parakeet() + "/p/p.bin", 200);
        // These lambdas read the fixture's fields at each call, so a test can change app or ready
        // after the model is built and the next refresh sees it.
        sources.appBytes = [this] { return app; };
        sources.physicalBytes = [] { return 8 * GiB; };
        sources.processorCount = [] { return 8; };
        sources.modelReady = [this] { return ready; };
        sources.whisperModelsFolder = whisper();
        sources.parakeetModelsFolder = parakeet();
    }
    QString whisper() const { return root.filePath(QStringLiteral("whisper")); }
    QString parakeet() const { return root.filePath(QStringLiteral("parakeet")); }

    QTemporaryDir root;
    ManualClock clock;
    MachineSources sources;
    std::uint64_t app = 300 * MiB;
    bool ready = false;
};

TEST_F(MachineSnapshotModelTest, CreationMeasuresTheWhisperFolderAloneThenRefreshAddsBoth)
{
    // Creation counts only the 1000 bytes of the Whisper folder. The first refresh walks both
    // folders although no time has passed, giving 1000 + 200 = 1200.
    MachineSnapshotModel model(sources, clock);
    EXPECT_EQ(model.snapshot(),
        (MachineSnapshot { .appBytes = 300 * MiB, .modelBytes = 1000, .modelReady = false, .physicalBytes = 8 * GiB,
            .processorCount = 8 }));
    EXPECT_TRUE(model.refresh(false));
    EXPECT_EQ(model.snapshot().modelBytes, 1200u);
}

TEST_F(MachineSnapshotModelTest, PeriodicRefreshWalksTheFoldersAtMostEvery30Seconds)
{
    MachineSnapshotModel model(sources, clock);
    model.refresh(false);
    writeFile(whisper() + "/more.bin", 50);
    app = 400 * MiB;
    ready = true;

    // Exactly 30 seconds after the last walk is still too early; the extra half second below makes
    // the walk due and finds 1000 + 200 + 50 = 1250 bytes.
    clock.advance(30);
    model.refresh(false);
    // The cheap figures are fresh; the folders are not walked again yet.
    EXPECT_EQ(model.snapshot().appBytes, 400 * MiB);
    EXPECT_TRUE(model.snapshot().modelReady);
    EXPECT_EQ(model.snapshot().modelBytes, 1200u);
    // Nothing has changed since the refresh just above, so there is no news to report.
    EXPECT_FALSE(model.refresh(false));

    clock.advance(0.5);
    EXPECT_TRUE(model.refresh(false));
    EXPECT_EQ(model.snapshot().modelBytes, 1250u);
}

TEST_F(MachineSnapshotModelTest, ForcedRefreshWalksWhateverTheAge)
{
    MachineSnapshotModel model(sources, clock);
    model.refresh(false);
    writeFile(parakeet() + "/q.bin", 7);
    clock.advance(1);
    // One second is far below the 30 second limit, so only the forced walk can find the 7 new
    // bytes.
    model.refresh(true);
    EXPECT_EQ(model.snapshot().modelBytes, 1207u);
}

TEST_F(MachineSnapshotModelTest, MissingFoldersMeasureZero)
{
    sources.whisperModelsFolder = root.filePath(QStringLiteral("none"));
    // An empty path must measure zero as well: QDir takes an empty path for the current directory,
    // whose files would otherwise be counted.
    sources.parakeetModelsFolder.clear();
    MachineSnapshotModel model(sources, clock);
    model.refresh(true);
    EXPECT_EQ(model.snapshot().modelBytes, 0u);
}

} // namespace
