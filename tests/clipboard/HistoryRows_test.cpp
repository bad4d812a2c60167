/*
 * Checks how a history item turns into a list row: its height, its one-line title, its shortcut
 * hint and the note on how much of a copy was kept. The items are built in memory and given
 * straight to the HistoryRows functions, so neither a store nor a view takes part. rowText ties
 * the pieces together, being the middle-truncated title followed by the note when there is one.
 */
#include "clipboard/HistoryRows.h"

#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::HistoryRows;

namespace {

ClipboardItem textItem(const QString& text)
{
    ClipboardItem item;
    item.id = QUuid::createUuid();
    item.text = text;
    return item;
}

} // namespace

TEST(HistoryRows, HeightsByKindAndSource)
{
    ClipboardItem transcript = textItem("said");
    transcript.imageFileName = "a.png";
    transcript.source = ClipboardItemSource::transcript;
    // Differs from the transcript in its source alone, so the heights 44 and 22 below can only
    // come from that field.
    ClipboardItem pastedWithImage = transcript;
    pastedWithImage.source = ClipboardItemSource::pasteboard;
    ClipboardItem image;
    image.kind = ClipboardPayloadKind::image;
    image.imageFileName = "b.png";
    ClipboardItem files;
    files.kind = ClipboardPayloadKind::fileURL;
    files.filePaths = QStringList { "/tmp/x" };

    EXPECT_EQ(heightForItem(transcript, 40), 44);
    EXPECT_EQ(heightForItem(pastedWithImage, 40), 22);
    EXPECT_EQ(heightForItem(textItem("plain"), 40), 22);
    EXPECT_EQ(heightForItem(files, 40), 22);
    // An image row is 4 higher than the image height passed in, 24 giving 28 and 120 giving 124,
    // but not lower than a text row: 10 would give 14 and is raised to 22.
    EXPECT_EQ(heightForItem(image, 24), 28);
    EXPECT_EQ(heightForItem(image, 120), 124);
    EXPECT_EQ(heightForItem(image, 10), 22);
}

TEST(HistoryRows, TitlesOver48CharactersKeepTheirEndsCountedInUserPerceivedCharacters)
{
    const QString exactly48 = QString(48, 'x');
    EXPECT_EQ(middleTruncatedTitle(textItem(exactly48)), exactly48);

    // One character over the limit. 23 from the head, the ellipsis and 24 from the tail make 48
    // again, so the two in the middle go.
    QString letters;
    for (int i = 0; i < 49; ++i)
        letters += QChar(u'A' + i % 26);
    EXPECT_EQ(middleTruncatedTitle(textItem(letters)), letters.left(23) + "…" + letters.right(24));

    // Each flag is two code points, four UTF-16 units: never cut inside one.
    const QString flag = QStringLiteral("\U0001F1F3\U0001F1F4");
    QString flags;
    for (int i = 0; i < 49; ++i)
        flags += flag;
    EXPECT_EQ(middleTruncatedTitle(textItem(flags)), flags.left(23 * 4) + "…" + flags.right(24 * 4));

    EXPECT_EQ(middleTruncatedTitle(textItem("two\nlines")), "two lines");
    EXPECT_EQ(middleTruncatedTitle(textItem("")), "(empty text)");
}

TEST(HistoryRows, AVeryLongTextIsReadOnlyAtItsEnds)
{
    // The first line is 11 characters with its newline shown as a space, and 12 of the m's fill
    // the head to 23. The last line has 25, so the 24 kept from the end start at its second
    // letter.
    const QString text = "head of it\n" + QString(8 * 1024 * 1024, 'm') + "\nthe very last of the text";
    EXPECT_EQ(middleTruncatedTitle(textItem(text)), "head of it " + QString(12, 'm') + "…he very last of the text");
    EXPECT_EQ(leadingTitle(textItem(text), 12), "head of it m");
}

TEST(HistoryRows, HintsOnTheFirstNineRowsPinKeysAsAltAndAPinKeyPAsItsNumber)
{
    ClipboardItem item = textItem("x");
    EXPECT_EQ(shortcutHint(item, 0), "⌃1");
    EXPECT_EQ(shortcutHint(item, 8), "⌃9");
    EXPECT_EQ(shortcutHint(item, 9), "");
    item.pinKey = "K";
    EXPECT_EQ(shortcutHint(item, 3), "⌥K");
    EXPECT_EQ(shortcutHint(item, 9), "");
    // Alt+P pins the selection, so the hint offers the row's digit instead.
    item.pinKey = "P";
    EXPECT_EQ(shortcutHint(item, 2), "⌃3");
}

// Only an earlier version cut texts: such an item says how much it keeps, pin title or not, and
// the row draws that note whole after its title.
TEST(HistoryRows, ATextStoredCutSaysHowMuchOfTheCopyItKeeps)
{
    // 33 characters up to and including the newline plus 99,967 make the 100,000 that the note
    // reports.
    ClipboardItem item = textItem("the beginning of a very long log\n" + QString(99'967, 'x'));
    item.fullTextLength = 45'000'048;
    // Built with the default locale, since digit grouping varies by machine; only the call given
    // English can be held to a literal.
    const QString note = QStringLiteral("(%1 of %2 characters kept)")
                             .arg(QLocale().toString(item.text->size()), QLocale().toString(*item.fullTextLength));
    EXPECT_EQ(keptTextNote(item), note);
    EXPECT_EQ(keptTextNote(item, QLocale(QLocale::English)), "(100,000 of 45,000,048 characters kept)");
    EXPECT_EQ(middleTruncatedTitle(item), "the beginning of…");
    EXPECT_EQ(leadingTitle(item, 22), "the beginning of a ver");
    EXPECT_EQ(rowText(item), "the beginning of… " + note);

    item.pinTitle = "Contract";
    EXPECT_EQ(middleTruncatedTitle(item), "Contract");
    EXPECT_EQ(rowText(item), "Contract " + note);

    // A whole text, however long, has no note.
    ClipboardItem whole = textItem(QString(300'000, 'y'));
    EXPECT_EQ(keptTextNote(whole), "");
    EXPECT_EQ(rowText(whole), QString(23, 'y') + "…" + QString(24, 'y'));
    whole.fullTextLength = 300'000; // as long as what it keeps: nothing was cut
    EXPECT_EQ(keptTextNote(whole), "");
}
