/*
 * Tests how session results reach the clipboard: which items and formats are written, what is left
 * untouched on blank or refused input, and how copies of stored sessions run on workers. A write
 * to the general pasteboard is also bracketed for the clipboard history, remembered by
 * PasteFollowUp and recorded, so most tests call SessionClipboard and then read the fake board,
 * the history's bracket and records, and PasteFollowUp::shared(). That last object is shared by
 * the whole process, and some tests count on finding it empty at their start.
 */
#include "input/PasteFollowUp.h"
#include "input/SessionClipboard.h"
#include "support/Await.h"
#include "support/HeldWorkers.h"
#include "support/QtPrinters.h"
#include "support/WaitUntil.h"
#include "SessionClipboardFixture.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tolvane;
using test::SessionClipboardTest;

namespace {

// Dereferences the optional without a check, so the image must be one that can be encoded.
const QByteArray pngOf(const QImage& image) { return *SessionClipboard::pngData(image); }

} // namespace

TEST_F(SessionClipboardTest, ImageWithTextIsTwoItemsAndTheTextIsTrimmed)
{
    int bracketAtClear = -1;
    // Samples the suppression counter at the moment the board is cleared. After the copy it is
    // back at 0, so only a look from inside the write can show that it was raised in time; -1
    // would mean no clear happened.
    board->onClear = [&] { bracketAtClear = history->bracket.suppressWatcher; };

    ASSERT_TRUE(SessionClipboard::copyResult(sheet(), "   hello world\n", *board));

    const auto items = board->items();
    ASSERT_EQ(items.size(), 2u);
    // The image item has an HTML form only because there is text beside it; with blank text it is
    // just PNG and TIFF.
    EXPECT_EQ(items[0].types(), (QStringList { PasteboardType::png, PasteboardType::tiff, PasteboardType::html }));
    EXPECT_FALSE(QImage::fromData(*items[0].data(PasteboardType::png), "PNG").isNull());
    EXPECT_FALSE(QImage::fromData(*items[0].data(PasteboardType::tiff), "TIFF").isNull());
    const QString collage = QString::fromUtf8(*items[0].data(PasteboardType::html));
    EXPECT_TRUE(collage.contains("alt=\"collage.png\""));
    // The HTML embeds the same PNG bytes as base64, so a reader that takes only HTML still gets
    // the picture.
    EXPECT_TRUE(collage.contains(QString::fromLatin1(items[0].data(PasteboardType::png)->toBase64())));
    EXPECT_EQ(items[1].types(), QStringList { PasteboardType::string });
    EXPECT_EQ(*items[1].data(PasteboardType::string), "hello world");

    // Bracketed: suppressed while writing, ended once.
    EXPECT_EQ(bracketAtClear, 1);
    EXPECT_EQ(history->bracket.suppressWatcher, 0);
    EXPECT_EQ(history->ownWritesEnded, 1);

    // Remembered as staged (image and text on the pasteboard), not awaiting a paste.
    auto& followUp = PasteFollowUp::shared();
    EXPECT_EQ(followUp.transcript(), "hello world");
    EXPECT_EQ(followUp.png(), items[0].data(PasteboardType::png));
    // The staged count is the board's count after the write, and it is set only when image and
    // text were both written. The tests for an image alone and for text alone expect none.
    EXPECT_EQ(followUp.stagedChangeCount(), std::optional<int>(board->changeCount()));
    EXPECT_FALSE(followUp.isAwaitingPaste());

    ASSERT_EQ(history->records.size(), 1u);
    EXPECT_EQ(history->records[0].text, std::optional<QString>("hello world"));
    EXPECT_EQ(history->records[0].png, items[0].data(PasteboardType::png));
}

TEST_F(SessionClipboardTest, ImageWithBlankTextIsOneImageItem)
{
    // Text that trims to nothing counts as no text. The follow-up then holds an empty transcript,
    // while the history record has no text value at all.
    ASSERT_TRUE(SessionClipboard::copyResult(sheet(), "  \n ", *board));
    const auto items = board->items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].types(), (QStringList { PasteboardType::png, PasteboardType::tiff }));

    auto& followUp = PasteFollowUp::shared();
    EXPECT_TRUE(followUp.png().has_value());
    EXPECT_EQ(followUp.transcript(), "");
    EXPECT_FALSE(followUp.stagedChangeCount().has_value());
    ASSERT_EQ(history->records.size(), 1u);
    EXPECT_FALSE(history->records[0].text.has_value());
}

TEST_F(SessionClipboardTest, TextAloneIsPlainText)
{
    // A null QImage stands for a result without a picture.
    ASSERT_TRUE(SessionClipboard::copyResult(QImage(), " dictated words ", *board));
    const auto items = board->items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].types(), QStringList { PasteboardType::string });
    EXPECT_EQ(board->string(), std::optional<QString>("dictated words"));

    auto& followUp = PasteFollowUp::shared();
    EXPECT_FALSE(followUp.png().has_value());
    EXPECT_EQ(followUp.transcript(), "dictated words");
    EXPECT_FALSE(followUp.stagedChangeCount().has_value());
    ASSERT_EQ(history->records.size(), 1u);
    EXPECT_FALSE(history->records[0].png.has_value());

    // Nothing at all: nothing written.
    const int before = board->changeCount();
    EXPECT_FALSE(SessionClipboard::copyResult(QImage(), " \n", *board));
    // An unchanged count shows that the board was not even cleared, so the words copied above are
    // still there.
    EXPECT_EQ(board->changeCount(), before);
}

TEST_F(SessionClipboardTest, BlankTextLeavesThePasteboardAlone)
{
    board->copyFromElsewhere("keep me");
    const int before = board->changeCount();
    // The blank check has to come before the bracket and the clear, or the user's own copy would
    // be lost for nothing.
    EXPECT_FALSE(SessionClipboard::writeText("   ", false, *board));
    EXPECT_EQ(board->string(), std::optional<QString>("keep me"));
    EXPECT_EQ(board->changeCount(), before);
    EXPECT_EQ(history->ownWritesEnded, 0); // no bracket either
}

TEST_F(SessionClipboardTest, RichTextKeepsTheTextAsGivenAndAddsRtfIn13Point)
{
    // Unlike copyResult, writeText does not trim: the leading spaces and the final newline are
    // kept. The second argument asks for plain text only, so false adds the RTF form and true
    // further down leaves it out.
    ASSERT_TRUE(SessionClipboard::writeText("  Größe {1}\\\n", false, *board));
    const auto items = board->items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].types(), (QStringList { PasteboardType::string, PasteboardType::rtf }));
    EXPECT_EQ(board->string(), std::optional<QString>("  Größe {1}\\\n"));
    const QByteArray rtf = *items[0].data(PasteboardType::rtf);
    EXPECT_TRUE(rtf.startsWith("{\\rtf1"));
    // RTF gives font sizes in half points, so 13 point is written as 26.
    EXPECT_TRUE(rtf.contains("\\fs26 "));
    EXPECT_TRUE(rtf.contains(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family().toLatin1() + ";"));
    EXPECT_TRUE(rtf.contains("  Gr\\u246?\\u223?e \\{1\\}\\\\\\line }")) << rtf.toStdString();

    ASSERT_TRUE(SessionClipboard::writeText("plain", true, *board));
    EXPECT_EQ(board->items()[0].types(), QStringList { PasteboardType::string });
}

TEST_F(SessionClipboardTest, CombinedItemPutsOneNewlineBetweenImageAndText)
{
    const QByteArray png = pngOf(sheet());
    // Cuts out the text inside the span: everything after the tag's closing bracket, less the
    // length of the end tag. This works only while the span is the last thing in the HTML.
    const auto textAfterImage = [&] {
        const QString html = QString::fromUtf8(*board->items()[0].data(PasteboardType::html));
        const QString tail = html.mid(html.indexOf("<span"));
        return tail.mid(tail.indexOf('>') + 1).chopped(QStringLiteral("</span>").size());
    };

    ASSERT_TRUE(SessionClipboard::writeCombinedItem("a < b", png, false, *board));
    ASSERT_EQ(board->items().size(), 1u);
    EXPECT_EQ(board->items()[0].types(),
        (QStringList { PasteboardType::png, PasteboardType::tiff, PasteboardType::string, PasteboardType::html }));
    // The newline is added by the writer, and the less-than sign is escaped for HTML.
    EXPECT_EQ(textAfterImage(), "\na &lt; b");

    ASSERT_TRUE(SessionClipboard::writeCombinedItem("\nalready", png, false, *board));
    // Text that already starts with a newline gets no second one.
    EXPECT_EQ(textAfterImage(), "\nalready");

    ASSERT_TRUE(SessionClipboard::writeCombinedItem("plain", png, true, *board));
    EXPECT_EQ(board->items()[0].types(), (QStringList { PasteboardType::png, PasteboardType::tiff, PasteboardType::string }));

    // A PNG that does not decode: no TIFF and no rich text.
    ASSERT_TRUE(SessionClipboard::writeCombinedItem("x", "not a png", false, *board));
    // The write still succeeds and the bytes go out as PNG unchanged; only the forms that need a
    // decoded picture are dropped.
    EXPECT_EQ(board->items()[0].types(), (QStringList { PasteboardType::png, PasteboardType::string }));
}

TEST_F(SessionClipboardTest, AnotherPasteboardIsNeitherBracketedNorRemembered)
{
    test::FakePasteboard perf;
    ASSERT_TRUE(SessionClipboard::copyResult(sheet(), "hello", perf));
    ASSERT_TRUE(SessionClipboard::stageResult(QImage(), "hello", perf));
    // copyResult had put two items here. One item left shows that stageResult wrote as well and
    // replaced them.
    EXPECT_EQ(perf.items().size(), 1u);
    EXPECT_EQ(history->ownWritesEnded, 0);
    EXPECT_TRUE(history->records.empty());
    EXPECT_EQ(PasteFollowUp::shared().transcript(), "");
    EXPECT_FALSE(PasteFollowUp::shared().isAwaitingPaste());
}

TEST_F(SessionClipboardTest, AFailedWriteRemembersAndRecordsNothing)
{
    // The calls cover image with text, text alone and image alone, since a refusal has to be
    // reported from each of these.
    board->refuseWrites = true;
    EXPECT_FALSE(SessionClipboard::copyResult(sheet(), "hello", *board));
    EXPECT_FALSE(SessionClipboard::copyResult(QImage(), "hello", *board));
    EXPECT_FALSE(SessionClipboard::stageResult(sheet(), "", *board));
    EXPECT_TRUE(history->records.empty());
    EXPECT_EQ(PasteFollowUp::shared().transcript(), "");
    EXPECT_FALSE(PasteFollowUp::shared().png().has_value());
    EXPECT_EQ(history->bracket.suppressWatcher, 0); // every bracket was closed
}

TEST_F(SessionClipboardTest, StagingMarksTheResultAsAwaitingAPaste)
{
    std::vector<bool> changes;
    PasteFollowUp::shared().onAwaitingPasteChange = [&](bool awaiting) { changes.push_back(awaiting); };

    const int before = board->changeCount();
    // A blank result with no picture fails before anything is touched, and it must not count as
    // awaiting a paste either: the list checked below holds a single change.
    EXPECT_FALSE(SessionClipboard::stageResult(QImage(), " ", *board));
    EXPECT_EQ(board->changeCount(), before);

    ASSERT_TRUE(SessionClipboard::stageResult(sheet(), " note ", *board));
    EXPECT_EQ(board->items().size(), 2u);
    EXPECT_TRUE(PasteFollowUp::shared().isAwaitingPaste());
    EXPECT_EQ(PasteFollowUp::shared().transcript(), "note");
    EXPECT_EQ(history->records.size(), 1u);
    EXPECT_EQ(changes, std::vector<bool> { true });

    history->enabled = false;
    // Turning the history off affects only the record. The result is still written and awaits its
    // paste, and the picture of the previous result is forgotten.
    ASSERT_TRUE(SessionClipboard::stageResult(QImage(), "text", *board));
    EXPECT_EQ(history->records.size(), 1u); // history off: not recorded
    EXPECT_FALSE(PasteFollowUp::shared().png().has_value());
    EXPECT_TRUE(PasteFollowUp::shared().isAwaitingPaste());
}

// Copies of stored sessions read their sheets on workers and may finish out of order: the one
// asked for last is the one the clipboard keeps.
TEST_F(SessionClipboardTest, ALaterCopyOfAStoredSessionOvertakesOneStillReadingItsSheet)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath("pictured")));
    ASSERT_TRUE(sheet().save(dir.filePath("pictured/sheet.png")));
    QCoro::Task<SessionClipboard::StoredCopy> first = SessionClipboard::copyStoredSession(dir.filePath("pictured"), "first", board);
    // QCoro tasks start when they are called, so both copies are under way here and the order of
    // these two calls decides the winner, not the order of the awaits below. The folder of the
    // second does not exist, so it has only words to copy.
    QCoro::Task<SessionClipboard::StoredCopy> second = SessionClipboard::copyStoredSession(dir.filePath("words only"), "second", board);
    const SessionClipboard::StoredCopy later = test::awaitTask(std::move(second));
    const SessionClipboard::StoredCopy earlier = test::awaitTask(std::move(first));
    EXPECT_FALSE(later.overtaken);
    EXPECT_TRUE(later.wrote);
    EXPECT_TRUE(earlier.overtaken);
    EXPECT_FALSE(earlier.wrote);
    EXPECT_EQ(board->string(), std::optional<QString>("second"));
    // The picture of the overtaken copy must not turn up beside the newer words.
    EXPECT_FALSE(board->data(PasteboardType::png).has_value());
}

// A stored session whose sheet is a pipe (or a device) held the worker reading it for good, and the
// exit with it: the words go alone at once, and the copy says the picture could not be read.
TEST_F(SessionClipboardTest, ACopyOfAStoredSessionWhoseSheetIsNoRegularFileCopiesTheWordsAtOnce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath("piped")));
    const QString pipe = dir.filePath("piped/sheet.png");
    // Opening a pipe for reading normally blocks until a writer appears, and this one has no
    // writer.
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    QCoro::Task<SessionClipboard::StoredCopy> copying = SessionClipboard::copyStoredSession(dir.filePath("piped"), "the words", board);
    std::optional<SessionClipboard::StoredCopy> copied;
    // The coroutine gets its task and target as parameters, not captures: the lambda is a
    // temporary that is gone after this statement, while the coroutine frame keeps its parameters.
    // The target is held by reference, so it must outlive the copy.
    [](QCoro::Task<SessionClipboard::StoredCopy> task, std::optional<SessionClipboard::StoredCopy>& into) -> QCoro::Task<> {
        into = co_await std::move(task);
    }(std::move(copying), copied);
    // Waiting with a limit turns a copy that hangs into a failed test.
    if (!test::waitUntil([&] { return copied.has_value(); }, 10000)) {
        // Let go by a writer, then judged.
        const int writer = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
        // A non-blocking open for writing succeeds only if someone has the pipe open for reading.
        // Closing it again gives that reader an end of file, so a stuck worker can finish before
        // the test fails.
        if (writer >= 0)
            ::close(writer);
        ASSERT_TRUE(test::waitUntil([&] { return copied.has_value(); }, 10000));
        FAIL() << "the copy waited for the pipe";
    }
    EXPECT_TRUE(copied->wrote);
    // The copy counts as written although it reports a problem: the words went out, the picture
    // did not.
    EXPECT_TRUE(copied->problem.has_value());
    EXPECT_EQ(board->string(), std::optional<QString>("the words"));
    EXPECT_FALSE(board->data(PasteboardType::png).has_value());
}

// A transcript of tens of megabytes copied again from History: trimming it and making its UTF-8
// held the GUI thread for a second, so a worker makes its items, as it reads a sheet.
TEST_F(SessionClipboardTest, ALongStoredTranscriptIsMadeReadyForTheClipboardOnAWorker)
{
    // 26 characters times 20,000 make 520,000, which the next line checks against the limit for
    // preparing text within the call.
    const QString words = QString("the harbour meeting notes ").repeated(20'000);
    ASSERT_GT(words.size(), SessionClipboard::preparedHereCharacters);
    QTemporaryDir session;
    const int before = board->changeCount();
    // Has to exist before the copy starts and be released before it is awaited: the checks in
    // between rely on no worker having run yet.
    auto workers = std::make_unique<test::HeldWorkers>();
    QCoro::Task<SessionClipboard::StoredCopy> copying
        = SessionClipboard::copyStoredSession(session.path(), "\n" + words + "\n", board);
    // Text prepared within the call would already have moved the count by now.
    EXPECT_EQ(board->changeCount(), before) << "made on the GUI thread";
    EXPECT_TRUE(history->records.empty());
    workers.reset();
    const SessionClipboard::StoredCopy copied = test::awaitTask(std::move(copying));
    EXPECT_TRUE(copied.wrote);
    EXPECT_EQ(board->data(PasteboardType::string), words.trimmed().toUtf8());
    ASSERT_EQ(history->records.size(), 1u);
    EXPECT_EQ(PasteFollowUp::shared().transcript(), words.trimmed());

    // A short one is copied at once, as before.
    copying = SessionClipboard::copyStoredSession(session.path(), " a few words ", board);
    // Read before the task is awaited, which proves that short text is written within the call
    // itself.
    EXPECT_EQ(board->string(), std::optional<QString>("a few words"));
    EXPECT_TRUE(test::awaitTask(std::move(copying)).wrote);
}

// The bracket is a counter, and its callback runs only when an end takes it from 1 to 0. A stray
// end at 0 must leave it there: at -1 the next begin would only reach 0, and the write would not
// be suppressed.
TEST(OwnWriteBracket, NestedBracketsEndOnceAndAStrayEndDoesNothing)
{
    OwnWriteBracket bracket;
    int ended = 0;
    bracket.onOwnWriteEnded = [&] { ++ended; };

    bracket.end();
    EXPECT_EQ(bracket.suppressWatcher, 0);
    EXPECT_EQ(ended, 0);

    bracket.begin();
    bracket.begin();
    EXPECT_EQ(bracket.suppressWatcher, 2);
    bracket.end();
    EXPECT_EQ(ended, 0);
    bracket.end();
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(bracket.suppressWatcher, 0);
}
