/*
 * Tests the logic behind the speech model list without widgets: which rows are selected, enabled
 * or downloadable, and which texts and meters they get. A picker model sits over a settings store
 * and a transfer, while a scripted engine decides how each download proceeds. Tests that look at a
 * running download hold it at a gate, check the state in between, then open the gate and wait for
 * the end. Settings and transfer are shared with the picker, so tests may act on either side and
 * read the effect on the other.
 */
#include "app/AppSettings.h"
#include "platform/UserDefaults.h"
#include "settings/pages/SpeechModelPickerModel.h"
#include "speech/ModelTransfer.h"
#include "speech/SharedDownloads.h"
#include "support/ScriptedWhisperEngine.h"
#include "support/TestPlatform.h"

#include <QTest>
#include <QUuid>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

using Action = SpeechModelRowAction;

// Keeps the event loop turning while it waits, which lets the transfer's progress arrive. It
// returns false after 5 seconds, so tests wrap it in an assert.
bool until(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 5000); }

// Returns a reference, so an unknown variant cannot be reported as null. It throws with the
// variant's name instead, which ends the test with a readable reason.
const SpeechModelChoice& row(const char* variant)
{
    const SpeechModelChoice* found = SpeechModelChoice::find(QString::fromLatin1(variant));
    if (!found)
        throw std::runtime_error(variant);
    return *found;
}

// The picker's model over the scripted Whisper engine, a real settings store and a transfer.
class SpeechModelPickerModelTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        whisper = std::make_shared<ScriptedWhisperEngine>();
        platform().whisper = whisper;
    }
    void TearDown() override
    {
        // Running downloads are counted outside this fixture's objects, so one left over could
        // reach into the next test. They are given time to finish before the platform is taken
        // down.
        until([] { return SharedDownloads::runningCount() == 0; });
        PlatformTest::TearDown();
    }
    // Kept out of SetUp() so that a test can write to the defaults before the settings are built
    // from them. The picker refers to the settings and the transfer, so it is made last, and the
    // installed set is read before any row is asked for its state.
    void make()
    {
        settings = std::make_unique<AppSettings>(defaults);
        transfer = std::make_unique<ModelTransfer>([] { });
        picker = std::make_unique<SpeechModelPickerModel>(*settings, *transfer);
        picker->refreshInstalled();
    }
    // Scripts a download that reports the given fractions and then waits. The engine's script and
    // the caller share the gate, and the download completes only after the caller opens it, so a
    // test that forgets to do so leaves it running.
    std::shared_ptr<Gate> holdDownload(const QString& variant, std::vector<double> fractions)
    {
        auto gate = std::make_shared<Gate>();
        whisper->downloadScripts[variant] = { std::move(fractions), std::nullopt, {}, gate };
        return gate;
    }

    UserDefaults defaults;
    std::shared_ptr<ScriptedWhisperEngine> whisper;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<ModelTransfer> transfer;
    std::unique_ptr<SpeechModelPickerModel> picker;
};

} // namespace

TEST_F(SpeechModelPickerModelTest, SevenRowsWithParakeetUnavailableOnLinux)
{
    make();
    ASSERT_EQ(picker->rows().size(), 7u);
    int available = 0;
    for (const auto& r : picker->rows()) {
        SCOPED_TRACE(r.variant.toStdString());
        const auto f = picker->flags(r);
        const bool parakeet = r.backend == OnDeviceSpeechBackend::parakeet;
        EXPECT_EQ(f.available, !parakeet);
        EXPECT_EQ(picker->isEnabled(r), !parakeet);
        EXPECT_EQ(picker->action(r), parakeet ? Action::none : Action::download);
        EXPECT_FALSE(f.installed);
        EXPECT_EQ(f.isDefault, r.variant == QStringLiteral("small.en_217MB"));
        available += f.available;
    }
    // Of the seven rows, the three Parakeet ones are out, which leaves four. The count also
    // catches a catalogue whose mix of backends has changed.
    EXPECT_EQ(available, 4);
    EXPECT_EQ(SpeechModelPickerModel::unavailableText(), QStringLiteral("Not available on Linux."));
    EXPECT_EQ(SpeechModelPickerModel::parakeetNote(), QStringLiteral("Parakeet models do not run on Linux. Whisper stays available."));

    // The selected row follows the store; an unavailable row cannot be chosen.
    EXPECT_TRUE(picker->flags(row("small.en_217MB")).selected);
    picker->chooseModel(row("parakeet-tdt-0.6b-v2"));
    EXPECT_EQ(settings->speechModel(), QStringLiteral("small.en_217MB"));
    picker->chooseModel(row("tiny.en"));
    EXPECT_TRUE(picker->flags(row("tiny.en")).selected);
    EXPECT_FALSE(picker->flags(row("small.en_217MB")).selected);
}

TEST_F(SpeechModelPickerModelTest, WithACustomModelChosenNoRowIsSelected)
{
    // The custom model is stored and selected before make(), so the settings already hold its ID
    // when the picker first works out the selection.
    CustomWhisperModel custom;
    custom.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    custom.name = QStringLiteral("Mine");
    custom.source = CustomWhisperModel::Source::folder;
    custom.folderPath = QStringLiteral("/tmp/mine");
    CustomWhisperModel::upsert(custom, defaults);
    CustomWhisperModel::setSelectedID(custom.id, defaults);
    make();
    ASSERT_EQ(settings->customModelID(), custom.id);
    for (const auto& r : picker->rows())
        EXPECT_FALSE(picker->flags(r).selected) << r.variant.toStdString();
}

TEST_F(SpeechModelPickerModelTest, DownloadSelectsShowsProgressThenOnDiskAndDeleteUndoesIt)
{
    make();
    const auto& tiny = row("tiny.en");
    auto gate = holdDownload(tiny.variant, { 0.5 });
    picker->downloadModel(tiny);
    EXPECT_TRUE(picker->flags(tiny).selected);
    EXPECT_EQ(picker->action(tiny), Action::progress);
    // The gate holds the download at 0.5, so everything up to gate->open() is checked in a steady
    // state and not in a race with completion.
    ASSERT_TRUE(until([&] { return transfer->fraction() == 0.5; }));
    ASSERT_EQ(whisper->downloads().size(), 1u);
    EXPECT_EQ(whisper->downloads()[0].repository, QString::fromLatin1(kDefaultWhisperRepository));
    EXPECT_EQ(SpeechModelPickerModel::progressLabel(*transfer->fraction()), QStringLiteral("Downloading 50%"));
    // Meanwhile other rows cannot be tapped, and their download taps are ignored.
    EXPECT_FALSE(picker->isEnabled(row("base.en")));
    EXPECT_TRUE(picker->isEnabled(tiny));
    picker->downloadModel(row("base.en"));
    // Still the one download of tiny.en: the tap on base.en was dropped, not queued for later.
    EXPECT_EQ(whisper->downloads().size(), 1u);

    gate->open();
    ASSERT_TRUE(until([&] { return picker->action(tiny) == Action::onDisk; }));
    EXPECT_TRUE(picker->installed().contains(tiny.variant));
    EXPECT_TRUE(picker->isEnabled(row("base.en")));

    // Delete: no question, the selection stays.
    picker->chooseModel(row("base.en"));
    // The selection was moved to base.en just before, so this deletes a model that is not
    // selected, and base.en has to remain the choice.
    picker->deleteModel(tiny);
    EXPECT_FALSE(picker->installed().contains(tiny.variant));
    EXPECT_EQ(picker->action(tiny), Action::download);
    EXPECT_EQ(settings->speechModel(), QStringLiteral("base.en"));
}

TEST_F(SpeechModelPickerModelTest, TappingAnAvailableRowClearsAFailureBanner)
{
    make();
    // No fractions, a failure text and no gate: this download fails on its own, without the test
    // letting it go.
    whisper->downloadScripts[QStringLiteral("base.en")] = { {}, QStringLiteral("The Internet connection appears to be offline."), {}, {} };
    picker->downloadModel(row("base.en"));
    // An empty working variant marks the end of the attempt, whether it succeeded or failed. The
    // message is what tells the failure apart, so it is checked after the wait.
    ASSERT_TRUE(until([&] { return !transfer->workingVariant(); }));
    ASSERT_TRUE(transfer->message());
    EXPECT_EQ(picker->action(row("base.en")), Action::download);

    picker->chooseModel(row("parakeet-ultra")); // unavailable: nothing
    EXPECT_TRUE(transfer->message());
    picker->chooseModel(row("tiny.en"));
    EXPECT_FALSE(transfer->message());
}

TEST_F(SpeechModelPickerModelTest, AHubVariantOutsideTheCatalogueDisablesEveryRow)
{
    make();
    auto gate = holdDownload(QStringLiteral("distil-large-v3"), { 0.2 });
    // Started on the transfer directly, since the picker offers rows of its catalogue only. The
    // transfer is busy with a variant that no row stands for, so every row is blocked and none
    // shows progress.
    transfer->download(QStringLiteral("distil-large-v3"), QStringLiteral("someone/models"));
    ASSERT_TRUE(until([&] { return transfer->fraction() == 0.2; }));
    for (const auto& r : picker->rows()) {
        SCOPED_TRACE(r.variant.toStdString());
        EXPECT_FALSE(picker->isEnabled(r));
        EXPECT_NE(picker->action(r), Action::progress);
    }
    gate->open();
    ASSERT_TRUE(until([&] { return !transfer->workingVariant(); }));
}

TEST(SpeechModelPickerRows, DetailLineMetersAndLabels)
{
    const auto& small = *SpeechModelChoice::find(QStringLiteral("small.en_217MB"));
    EXPECT_EQ(SpeechModelPickerModel::detailLine(small),
        QStringLiteral("Whisper · 217 MB · English only · WER 8.59 · Live captions · MIT"));
    const auto& base = *SpeechModelChoice::find(QStringLiteral("base.en"));
    // Five parts against the six of small.en above: a value the catalogue lacks is left out
    // together with its separator, not shown as a blank.
    EXPECT_EQ(SpeechModelPickerModel::detailLine(base).split(QStringLiteral(" · ")).size(), 5);
    const auto& parakeet = *SpeechModelChoice::find(QStringLiteral("parakeet-tdt-0.6b-v2"));
    EXPECT_TRUE(SpeechModelPickerModel::detailLine(parakeet).startsWith(QStringLiteral("Parakeet · 443 MB · ")));
    EXPECT_TRUE(SpeechModelPickerModel::detailLine(parakeet).contains(QStringLiteral(" · No live captions · ")));

    // Meters: none without speed and quality, not even Size.
    EXPECT_TRUE(SpeechModelPickerModel::meters(base).empty());
    SpeechModelChoice a;
    a.megabytes = 100;
    a.speed = 0.5;
    SpeechModelChoice b;
    b.megabytes = 400;
    b.quality = 0.85;
    const std::vector<SpeechModelChoice> catalogue { a, b };
    // Size is measured against the largest model of the catalogue passed in: 100 of 400 MB gives
    // 0.25, and the 400 MB model itself gives 1.0. A missing speed or quality drops its meter, so
    // each of these two has one rating and Size.
    EXPECT_EQ(SpeechModelPickerModel::meters(a, catalogue),
        (std::vector<SpeechModelMeter> { { "Speed", 0.5 }, { "Size", 0.25 } }));
    EXPECT_EQ(SpeechModelPickerModel::meters(b, catalogue),
        (std::vector<SpeechModelMeter> { { "Quality", 0.85 }, { "Size", 1.0 } }));
    // With an empty catalogue there is no largest model, and the size comes out as 100 / 1. The
    // result is then not a fraction between 0 and 1.
    EXPECT_EQ(SpeechModelPickerModel::meters(a, {}), (std::vector<SpeechModelMeter> { { "Speed", 0.5 }, { "Size", 100.0 } }));

    EXPECT_EQ(SpeechModelPickerModel::downloadLabel(small), QStringLiteral("Download 217 MB"));
    EXPECT_EQ(SpeechModelPickerModel::progressLabel(0), QStringLiteral("Downloading 0%"));
    // 12.5 percent is rounded up to 13, where cutting off the decimals would give 12. The value
    // 0.125 is exact in binary, so the half is a true half.
    EXPECT_EQ(SpeechModelPickerModel::progressLabel(0.125), QStringLiteral("Downloading 13%"));
    EXPECT_EQ(SpeechModelPickerModel::progressLabel(1), QStringLiteral("Downloading 100%"));
}
