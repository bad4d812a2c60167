/*
 * Checks the demo content that the panel snapshot harness puts into a clipboard history, and the
 * text format of its report. Seeding adds four items on top of what the store holds and raises the
 * history limit where needed; findPreviewTargets then picks the items to show by their content.
 * The start test uses the shared store and replaces the stages with a recorder, because the
 * seeding happens at once while the stages follow later on the event loop.
 */
#include "diagnostics/PanelSnapshotHarness.h"

#include "clipboard/ClipboardStoreFixture.h"
#include "diagnostics/PerfSuite.h"
#include "diagnostics/SnapshotReport.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

using test::ClipboardStoreTest;

// Must equal the text the harness seeds, character for character, since the expected fingerprint
// is computed from it.
const QString kMixedText = QStringLiteral("Quarterly roadmap\nShip clipboard previews with image and text from one copy.");

class PanelSnapshotHarnessTest : public ClipboardStoreTest { };

TEST_F(PanelSnapshotHarnessTest, DemoItemsJoinTheHistoryAsCopiesAndPickTheirPreviewTargets)
{
    auto store = open();
    // An item from before the seeding, to show that the demo items are placed above it and do not
    // replace it.
    copyText(*store, QStringLiteral("older"));
    PanelSnapshotHarness::seedDemoItems(*store, settings->clipboardHistoryLimit());

    const QList<ClipboardItem>& items = store->items();
    ASSERT_EQ(items.size(), 5);
    EXPECT_EQ(items[4].text, QStringLiteral("older"));
    // Made again here with the same arguments the harness uses. The fingerprints agree only if the
    // same arguments give the same bytes on each call.
    const QByteArray mixedPng = PerfSuite::syntheticImagePNG(1200, 700, 3);
    const QByteArray widePng = PerfSuite::syntheticImagePNG(1600, 900, 11);
    const QByteArray tallPng = PerfSuite::syntheticImagePNG(900, 1600, 7);
    // Newest first. A width of 0 marks the text item, for which the image checks are skipped; its
    // text is checked further down.
    const struct {
        QString application, fingerprint;
        qint64 width, height;
    } expected[] = {
        { "Safari", mixedFingerprint(kMixedText, mixedPng), 1200, 700 },
        { "Screenshot", imageFingerprint(widePng), 1600, 900 },
        { "Preview", imageFingerprint(tallPng), 900, 1600 },
        { "Notes", {}, 0, 0 },
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[i].applicationName, expected[i].application);
        EXPECT_EQ(items[i].source, ClipboardItemSource::pasteboard);
        if (expected[i].width) {
            EXPECT_EQ(items[i].fingerprint, expected[i].fingerprint);
            EXPECT_EQ(items[i].imageWidth, expected[i].width);
            EXPECT_EQ(items[i].imageHeight, expected[i].height);
            // The picture must be on disk in the store, not just described by the item.
            EXPECT_GT(test::readBytes(store->imagePath(items[i])).size(), 0);
        }
    }
    const QString notes = *items[3].text;
    // Sixty lines joined by 59 newlines, with none at the end.
    EXPECT_EQ(notes.count(u'\n'), 59);
    EXPECT_TRUE(notes.startsWith("Line 1: the preview must keep its border on all four sides.\nLine 2: "));
    EXPECT_TRUE(notes.endsWith("Line 60: the preview must keep its border on all four sides."));
    // A line has 58 characters besides its number: 60 × 58 = 3480, plus 9 + 51 × 2 = 111 digits
    // and 59 newlines, gives 3650.
    EXPECT_EQ(notes.size(), 3650);
    EXPECT_EQ(items[3].fingerprint, textFingerprint(notes));

    const auto targets = PanelSnapshotHarness::findPreviewTargets(items);
    ASSERT_EQ(targets.size(), 4u);
    const struct {
        const char* label;
        int item;
    } picks[] = { { "mixed", 0 }, { "image", 1 }, { "image-tall", 2 }, { "text-long", 3 } };
    // Targets are compared by item id, so a label attached to the wrong item fails even where the
    // order of labels is right.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(targets[i].label, picks[i].label);
        EXPECT_EQ(targets[i].item.id, items[picks[i].item].id) << picks[i].label;
    }
    // A short text alone gives no preview target.
    EXPECT_TRUE(PanelSnapshotHarness::findPreviewTargets({ items[4] }).empty());
}

TEST_F(PanelSnapshotHarnessTest, SeedingMakesRoomForItsItemsAndRefreshesTheOnesAlreadyThere)
{
    auto store = open();
    for (int i = 0; i < 5; ++i)
        copyText(*store, QStringLiteral("kept %1").arg(i));
    // A limit below the history: the four new items must not push the five out.
    PanelSnapshotHarness::seedDemoItems(*store, 3);
    // Above the nine items now present, five kept and four seeded, so nothing is pushed out.
    EXPECT_EQ(store->historyLimitOverride(), 13);
    EXPECT_EQ(store->items().size(), 9);

    // A second seeding refreshes the same four; a larger override already set is kept.
    store->setHistoryLimitOverride(100);
    // The content is the same as before, so the items are recognised: the history stays at nine
    // and each copy count goes from 1 to 2.
    PanelSnapshotHarness::seedDemoItems(*store, 3);
    EXPECT_EQ(store->historyLimitOverride(), 100);
    EXPECT_EQ(store->items().size(), 9);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(store->items()[i].copyCount, 2) << i;
}

TEST_F(PanelSnapshotHarnessTest, TheDemoSwitchAloneSeedsNothingAndThePanelFolderStartsTheStagesLater)
{
    UserDefaults& d = *platform().defaults;
    d.set("QXClipboardRoot", folder);
    d.set("QXSnapshotDemo", true);
    std::optional<QString> started;
    // Stands in for the real stages and records the folder they are given; it holds a reference to
    // a local variable.
    PanelSnapshotHarness::setStages([&](const QString& folder) { started = folder; });
    PanelSnapshotHarness::start();
    EXPECT_TRUE(ClipboardHistoryStore::shared().items().isEmpty());

    // With the folder set as well, the same call seeds the items.
    d.set("QXSnapshotPanel", "/tmp/pictures");
    PanelSnapshotHarness::start();
    EXPECT_EQ(ClipboardHistoryStore::shared().items().size(), 4);
    // start returns before the stages run; they need the event loop, which the wait below turns.
    EXPECT_FALSE(started);
    EXPECT_TRUE(test::waitUntil([&] { return started.has_value(); }, 10000));
    EXPECT_EQ(started, QStringLiteral("/tmp/pictures"));
    // Removes the recorder before the variable it refers to goes out of scope.
    PanelSnapshotHarness::setStages({});
}

TEST(PanelSnapshotReport, SettleTimesNumbersAndFrames)
{
    // The settling time is 700 ms on top of the given delay, and a negative delay counts as zero.
    EXPECT_EQ(PanelSnapshotHarness::settleMs(2000), 2700);
    EXPECT_EQ(PanelSnapshotHarness::settleMs(0), 700);
    EXPECT_EQ(PanelSnapshotHarness::settleMs(-40), 700);

    const struct {
        double value;
        const char* text;
    } numbers[] = { { 812, "812.0" }, { 0, "0.0" }, { -16, "-16.0" }, { 0.5, "0.5" }, { 812.25, "812.25" },
        { 0.1 + 0.2, "0.30000000000000004" } };
    // Numbers have at least one decimal and are otherwise written in full: 812 becomes "812.0",
    // and the sum of 0.1 and 0.2 keeps the digits that tell it from 0.3.
    for (const auto& n : numbers)
        EXPECT_EQ(SnapshotReport::number(n.value), n.text);
    EXPECT_EQ(SnapshotReport::rect(QRectF(415, 160, 450, 480)), "415.0,160.0,450.0,480.0");

    // The right and bottom edges lie outside.
    const QRectF frame(10, 20, 100, 50);
    // The frame runs from 10 to 110 across and from 20 to 70 down, so 109.5 and 69.5 are inside
    // while x = 110 and y = 70 are not.
    EXPECT_TRUE(SnapshotReport::contains(frame, { 10, 20 }));
    EXPECT_TRUE(SnapshotReport::contains(frame, { 109.5, 69.5 }));
    EXPECT_FALSE(SnapshotReport::contains(frame, { 110, 40 }));
    EXPECT_FALSE(SnapshotReport::contains(frame, { 50, 70 }));
    // An empty frame does not contain even its own corner.
    EXPECT_FALSE(SnapshotReport::contains(QRectF(), { 0, 0 }));
}

} // namespace
} // namespace tolvane
