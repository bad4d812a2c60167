/*
 * Checks the ordering, search and merge functions for clipboard items against short hand-written
 * lists. Each list goes through one function, and the result is compared by its texts, by its
 * positions or as whole items. The one random test compares placing a single new item with a full
 * stable sort of the same list. The builders in the two unnamed namespaces set the kind, source,
 * times and fingerprint that the tests then vary, so no store, image file or real clipboard is
 * involved.
 */
#include "clipboard/ClipboardFingerprint.h"
#include "clipboard/ClipboardOrder.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

using namespace tolvane;

namespace {

// The format needs two digits for each part: "9:00:00" would not fit it and would give an invalid
// time. As the day is fixed, the time of day alone decides which item is newer.
QDateTime at(const char* time) // "hh:mm:ss" on one day, UTC
{
    return QDateTime(QDate(2025, 3, 14), QTime::fromString(QString::fromLatin1(time), "hh:mm:ss"), Qt::UTC);
}

// All three times start out equal. A test that needs the first and last copy to differ must
// overwrite one afterwards.
ClipboardItem textItem(const QString& text, const char* copied, bool pinned = false, qint64 count = 1)
{
    ClipboardItem item;
    item.id = QUuid::createUuid();
    item.text = text;
    item.fingerprint = textFingerprint(text);
    item.pinned = pinned;
    item.createdAt = item.firstCopiedAt = item.lastCopiedAt = at(copied);
    item.copyCount = count;
    return item;
}

QStringList texts(const QList<ClipboardItem>& items)
{
    QStringList list;
    // An item without text shows up under its image file name, or as "?", so it still takes its
    // place in the compared list.
    for (const ClipboardItem& item : items)
        list << item.text.value_or(item.imageFileName.value_or("?"));
    return list;
}

} // namespace

TEST(ClipboardOrder, StoredAndPanelOrders)
{
    ClipboardItem a = textItem("A", "10:00:00", false, 5);
    const ClipboardItem b = textItem("B", "09:00:00", true);
    const ClipboardItem c = textItem("C", "11:00:00", false, 2);
    // Splits A's times: first copied at 08:00, last copied still at 10:00. Sorting by one or the
    // other now uses different values.
    a.firstCopiedAt = at("08:00:00");

    // B is the oldest but pinned, so it leads; C (11:00) and A (10:00) follow, newest copy first.
    QList<ClipboardItem> stored { a, b, c };
    sortClipboardItems(stored, ClipboardItemOrder::stored);
    EXPECT_EQ(texts(stored), (QStringList { "B", "C", "A" }));

    // Here the pin does not lift B to the front: the order is 11:00, 10:00, 09:00.
    QList<ClipboardItem> prune { a, b, c };
    sortClipboardItems(prune, ClipboardItemOrder::prune);
    EXPECT_EQ(texts(prune), (QStringList { "C", "A", "B" }));

    struct Case {
        bool pinnedFirst;
        ClipboardSortMode mode;
        QStringList order;
    };
    // The counts are A 5, C 2, B 1. By copyCount alone that gives A, C, B; with pinnedFirst, B
    // moves to the front and A, C keep their order.
    const Case cases[] = {
        { false, ClipboardSortMode::lastCopy, { "C", "A", "B" } },
        { true, ClipboardSortMode::lastCopy, { "B", "C", "A" } },
        { true, ClipboardSortMode::copyCount, { "B", "A", "C" } },
        { true, ClipboardSortMode::firstCopy, { "B", "C", "A" } },
        { false, ClipboardSortMode::copyCount, { "A", "C", "B" } },
    };
    for (const Case& c : cases) {
        // Each case sorts a fresh copy of the stored order, so no case starts from the result of
        // the one before.
        QList<ClipboardItem> panel = stored;
        sortForPanel(panel, c.pinnedFirst, c.mode);
        EXPECT_EQ(texts(panel), c.order) << c.pinnedFirst << int(c.mode);
    }
}

TEST(ClipboardOrder, EqualKeysKeepTheListOrder)
{
    // All counts are 3, but the times differ: breaking the tie by newest copy would give Y, Z, X
    // instead of the list order.
    QList<ClipboardItem> items { textItem("X", "10:00:00", false, 3), textItem("Y", "12:00:00", false, 3),
        textItem("Z", "11:00:00", false, 3) };
    sortForPanel(items, true, ClipboardSortMode::copyCount);
    EXPECT_EQ(texts(items), (QStringList { "X", "Y", "Z" }));

    // Only the pin tells these apart. Q moves ahead, while P and R stay in the order they had.
    QList<ClipboardItem> sameTime { textItem("P", "10:00:00"), textItem("Q", "10:00:00", true), textItem("R", "10:00:00") };
    sortClipboardItems(sameTime, ClipboardItemOrder::stored);
    EXPECT_EQ(texts(sameTime), (QStringList { "Q", "P", "R" }));
}

TEST(ClipboardOrder, PlacingANewFirstItemEqualsTheStableSortAndRefusesAnUnsortedRest)
{
    // Few distinct times and pins, so ties are common: the first item must land ahead of its ties.
    const char* times[] = { "09:00:00", "10:00:00", "11:00:00" };
    // The fixed seed gives the same lists on every run, so a failing round number can be
    // reproduced.
    QRandomGenerator random(11);
    for (int round = 0; round < 200; ++round) {
        QList<ClipboardItem> rest;
        // Draws 0 to 7 items, so an empty rest is covered too.
        for (int i = int(random.bounded(8)); i > 0; --i)
            rest << textItem(QString::number(i), times[random.bounded(3)], random.bounded(3) == 0);
        // The rest must already be in stored order, as placeFirstInStoredOrder only moves the
        // first item and refuses otherwise.
        sortClipboardItems(rest, ClipboardItemOrder::stored);
        // Standing in front, the new item wins its ties in the stable sort. Unpinned at 10:00, it
        // lands behind the pinned items and the unpinned ones of 11:00, but before the other
        // unpinned ones of 10:00.
        QList<ClipboardItem> placed = QList<ClipboardItem> { textItem("new", times[random.bounded(3)], random.bounded(2) == 0) } + rest;
        QList<ClipboardItem> sorted = placed;
        sortClipboardItems(sorted, ClipboardItemOrder::stored);
        ASSERT_TRUE(placeFirstInStoredOrder(placed));
        ASSERT_EQ(placed, sorted) << round;
    }

    // A repeat put in front of the pinned items leaves the rest out of order: nothing moves.
    QList<ClipboardItem> unsorted { textItem("new", "12:00:00"), textItem("repeat", "11:00:00"), textItem("pin", "09:00:00", true) };
    const QList<ClipboardItem> before = unsorted;
    EXPECT_FALSE(placeFirstInStoredOrder(unsorted));
    EXPECT_EQ(unsorted, before);
}

TEST(ClipboardOrder, SearchMatchesTitleTextApplicationAndPinTitle)
{
    ClipboardItem mail = textItem("Meeting NOTES for Monday", "10:00:00");
    ClipboardItem image;
    image.kind = ClipboardPayloadKind::image;
    image.imageFileName = "I.png";
    image.applicationName = "Preview";
    ClipboardItem files;
    files.kind = ClipboardPayloadKind::fileURL;
    files.filePaths = QStringList { "/home/me/report.pdf", "/srv/notes/draft.txt" };
    // The joined paths are the item's text, so "notes" and "draft" both occur in it through
    // /srv/notes/draft.txt.
    files.text = files.filePaths->join('\n');
    ClipboardItem pinned = textItem("4111 1111", "09:00:00", true);
    // "card" occurs only in this title and "1111" only in the text, so each search tests one
    // field.
    pinned.pinTitle = "Card";
    const QList<ClipboardItem> all { mail, image, files, pinned };

    struct Case {
        const char* search;
        QList<int> found;
    };
    const Case cases[] = {
        { "notes", { 0, 2 } },
        { "preview", { 1 } },
        { "draft", { 2 } },
        { "card", { 3 } },
        { "1111", { 3 } },
        { "png", {} }, // an image is not found by its file name
        { "", { 0, 1, 2, 3 } },
    };
    for (const Case& c : cases) {
        QList<int> found;
        for (int i = 0; i < all.size(); ++i)
            if (clipboardItemMatches(all.at(i), QString::fromLatin1(c.search)))
                found << i;
        EXPECT_EQ(found, c.found) << c.search;
        // The filter must agree with the single-item match on how many items are found.
        EXPECT_EQ(filterClipboardItems(all, QString::fromLatin1(c.search)).size(), c.found.size()) << c.search;
    }

    // A search of nothing but whitespace becomes empty, and an empty search finds every item, as
    // the last case above shows.
    EXPECT_EQ(normalizedClipboardSearch(" \n  \n"), "");
    EXPECT_EQ(normalizedClipboardSearch(" NoTes\n"), "notes");
    EXPECT_EQ(normalizedClipboardSearch(QString::fromUtf8("ÆBLE")), QString::fromUtf8("æble"));
}

namespace {

// The text is made from the time, so transcripts of different times also differ in text.
ClipboardItem transcript(const char* time, std::optional<QString> pinKey = {})
{
    ClipboardItem item = textItem(QStringLiteral("said at ") + time, time);
    item.source = ClipboardItemSource::transcript;
    item.applicationName = "tolvane";
    item.pinKey = pinKey;
    return item;
}

// The fingerprint is taken from the file name's bytes, not from a picture: two names stand for two
// different images and no file has to exist.
ClipboardItem screenshot(const char* time, const QString& file, std::optional<QString> pinKey = {}, bool pinned = false)
{
    ClipboardItem item;
    item.id = QUuid::createUuid();
    item.kind = ClipboardPayloadKind::image;
    item.source = ClipboardItemSource::screenshot;
    item.imageFileName = file;
    item.imageWidth = 800;
    item.imageHeight = 600;
    item.fingerprint = imageFingerprint(file.toUtf8());
    item.createdAt = item.firstCopiedAt = item.lastCopiedAt = at(time);
    item.pinKey = pinKey;
    item.pinned = pinned;
    // Differs from the transcript's count of 1, so a merged item shows which count it took.
    item.copyCount = 3;
    return item;
}

} // namespace

TEST(ClipboardOrder, MergeJoinsATranscriptAndAScreenshotWithinASecondAndAHalf)
{
    const ClipboardItem t = transcript("12:00:00");
    for (const auto& [time, joins] : { std::pair { "12:00:01", true }, std::pair { "11:59:59", true },
             std::pair { "12:00:02", false } }) {
        // The screenshot comes first in the list, yet the joined item must keep the transcript's
        // id.
        const ClipboardItem s = screenshot(time, "S.png");
        const ClipboardMerge merge = mergeTranscriptScreenshots({ s, t });
        EXPECT_EQ(merge.removed, joins ? 1 : 0) << time;
        if (!joins) {
            EXPECT_EQ(merge.items, (QList<ClipboardItem> { s, t }));
            continue;
        }
        ASSERT_EQ(merge.items.size(), 1);
        const ClipboardItem& m = merge.items.first();
        EXPECT_EQ(m.id, t.id);
        EXPECT_EQ(m.kind, ClipboardPayloadKind::text);
        EXPECT_EQ(m.source, ClipboardItemSource::transcript);
        EXPECT_EQ(m.text, t.text);
        EXPECT_EQ(m.applicationName, "tolvane");
        EXPECT_EQ(m.imageFileName, "S.png");
        EXPECT_EQ(m.imageWidth, 800);
        EXPECT_EQ(m.fingerprint, linkedFingerprint(t.fingerprint, s.fingerprint));
        // The larger of 1 and 3, not their sum.
        EXPECT_EQ(m.copyCount, 3);
        // The joined item spans both times. With the screenshot at 11:59:59 it runs from there to
        // 12:00:00; at 12:00:01 it runs from 12:00:00 to that. Trying both sides makes each item
        // the earlier one once.
        EXPECT_EQ(m.firstCopiedAt, std::min(t.firstCopiedAt, s.firstCopiedAt));
        EXPECT_EQ(m.lastCopiedAt, std::max(t.lastCopiedAt, s.lastCopiedAt));
        EXPECT_EQ(m.createdAt, std::max(t.createdAt, s.createdAt));
        EXPECT_TRUE(m.isTextWithImage());
    }
}

TEST(ClipboardOrder, MergeUsesEachScreenshotOnceAndRespectsPinKeys)
{
    // One screenshot between two transcripts joins the first transcript in list order.
    const ClipboardItem first = transcript("12:00:00");
    const ClipboardItem second = transcript("12:00:02");
    const ClipboardMerge once = mergeTranscriptScreenshots({ first, screenshot("12:00:01", "S.png"), second });
    ASSERT_EQ(once.removed, 1);
    ASSERT_EQ(once.items.size(), 2);
    EXPECT_EQ(once.items.at(0).id, first.id);
    EXPECT_EQ(once.items.at(0).imageFileName, "S.png");
    EXPECT_EQ(once.items.at(1), second);

    // The nearer of two screenshots is taken; on equal distances the earlier one in the list.
    const ClipboardMerge nearer = mergeTranscriptScreenshots(
        { screenshot("12:00:01", "Far.png"), first, screenshot("11:59:59", "Tie.png"), screenshot("12:00:00", "Near.png") });
    // Near.png is 0 seconds away and the others 1. Far.png stays unjoined at index 0, so the
    // transcript is still at index 1.
    EXPECT_EQ(nearer.items.at(1).imageFileName, "Near.png");
    const ClipboardMerge tie = mergeTranscriptScreenshots({ screenshot("12:00:01", "A.png"), first, screenshot("11:59:59", "B.png") });
    // A.png stood before the transcript and is taken out, which moves the transcript up to index
    // 0.
    EXPECT_EQ(tie.items.at(0).imageFileName, "A.png");

    // Different pin keys keep them apart; one key and a pin on either side carry over.
    EXPECT_EQ(mergeTranscriptScreenshots({ transcript("12:00:00", "A"), screenshot("12:00:01", "S.png", "B") }).removed, 0);
    // A missing key is no conflict with "A". The key comes from the transcript here and the pin
    // from the screenshot.
    const ClipboardMerge keyed = mergeTranscriptScreenshots({ transcript("12:00:00", "A"), screenshot("12:00:01", "S.png", {}, true) });
    ASSERT_EQ(keyed.removed, 1);
    EXPECT_EQ(keyed.items.first().pinKey, "A");
    EXPECT_TRUE(keyed.items.first().pinned);

    // Only a text fingerprint and an image fingerprint can be linked.
    ClipboardItem mixed = transcript("12:00:00");
    // The times are still only a second apart, so the fingerprint alone prevents the join.
    mixed.fingerprint = "mixed:1:2";
    EXPECT_EQ(mergeTranscriptScreenshots({ mixed, screenshot("12:00:01", "S.png") }).removed, 0);
}

TEST(ClipboardOrder, MergeCandidatesAreTranscriptTextsAndScreenshotImages)
{
    ClipboardItem linked = transcript("12:00:00");
    linked.imageFileName = "L.png"; // already joined
    ClipboardItem pasted = screenshot("12:00:00", "P.png");
    // Has an image and a file name like a real candidate; only its source rules it out.
    pasted.source = ClipboardItemSource::pasteboard;
    ClipboardItem noFile = screenshot("12:00:00", "X.png");
    noFile.imageFileName.reset();
    const QList<ClipboardItem> list { transcript("12:00:00"), linked, pasted, noFile, screenshot("12:00:00", "S.png"),
        textItem("plain", "12:00:00") };
    // The results are positions in the given list, not items.
    EXPECT_EQ(transcriptTextIndices(list), (QList<qsizetype> { 0 }));
    EXPECT_EQ(screenshotImageIndices(list), (QList<qsizetype> { 4 }));
}
