/*
 * Exercises a clipboard history store against real files in scratch folders and checks both the
 * list in memory and what reaches the disk. A test points `folder` at a place, may plant an index
 * or pictures there, and then calls open(), since the load takes what is on disk at that moment.
 * Index writes run behind a persist queue reached through a static accessor, so a raw look at the
 * disk needs a drain first. Time comes from a clock that moves when a test advances it, which
 * fixes the order of copies and the names of set-aside files. The later tests hold workers back to
 * observe a store whose large index has not arrived yet.
 */
#include "app/AppPaths.h"
#include "clipboard/ClipboardFingerprint.h"
#include "clipboard/ClipboardHistoryStore.h"
#include "clipboard/ClipboardOrder.h"
#include "clipboard/ClipboardStoreFixture.h"
#include "support/HeldWorkers.h"
#include "support/StderrCapture.h"
#include "support/WaitUntil.h"

#include <QDirIterator>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <gtest/gtest.h>

namespace tolvane {
namespace {

using test::ClipboardStoreTest;
using test::itemTexts;
using test::pngBytes;
using test::readBytes;
using test::writeBytes;
using test::awaitFuture;
using test::waitUntil;

// The source directory macro is joined to the rest at compile time, so the golden file is found
// whatever the working directory of the test run is.
QString goldenPath() { return QStringLiteral(TOLVANE_TEST_SOURCE_DIR "/tests/clipboard/golden/index.json"); }

// QFile::permissions also reports the rights of the current user as separate bits. Masking them
// off leaves owner, group and other, so a result can be compared for equality with a plain
// owner-only value.
QFileDevice::Permissions mode(const QString& path)
{
    return QFile::permissions(path) & (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                          | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                          | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
}

// Hidden files are included so that a leftover dot file also counts when a test expects exactly
// one picture in the folder. Subfolders are not listed, and sorting by name makes the result
// stable.
QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// MARK: - Folder, index file, load and save

TEST_F(ClipboardStoreTest, AFolderWithoutAnIndexStartsEmptyAndWritesNothing)
{
    auto store = open();
    EXPECT_TRUE(store->items().isEmpty());
    // Opening does prepare the folders; it is the index file that must stay absent until there is
    // something to store.
    EXPECT_TRUE(QFileInfo(folder + "/images").isDir());
    // A write queued by open() would run later on the queue. Draining first gives it the chance to
    // land, so the absence of the file afterwards means that none was queued.
    ClipboardHistoryStore::persistQueue().drain();
    EXPECT_FALSE(QFileInfo::exists(indexPath()));
}

TEST_F(ClipboardStoreTest, TheGoldenIndexLoadsAndIsWrittenBackByteForByte)
{
    const QByteArray golden = readBytes(goldenPath());
    // Stops here if the golden file is missing or empty, rather than letting the checks on its
    // four items fail with a less clear message.
    ASSERT_FALSE(golden.isEmpty());
    // The index must be in place before open(), because the store reads it while opening.
    writeBytes(indexPath(), golden);

    auto store = open();
    ASSERT_EQ(store->items().size(), 4);
    const ClipboardItem& pinned = store->items().at(0);
    EXPECT_TRUE(pinned.pinned);
    EXPECT_EQ(pinned.pinTitle, "Address");
    EXPECT_EQ(pinned.pinKey, "A");
    EXPECT_EQ(pinned.copyCount, 3);
    EXPECT_EQ(pinned.applicationName, "Mail");
    const ClipboardItem& files = store->items().at(2);
    EXPECT_EQ(files.kind, ClipboardPayloadKind::fileURL);
    EXPECT_EQ(files.filePaths, (QStringList { "/home/ada/b.txt", "/home/ada/a.txt" }));
    const ClipboardItem& image = store->items().at(3);
    EXPECT_EQ(image.kind, ClipboardPayloadKind::image);
    EXPECT_EQ(image.source, ClipboardItemSource::screenshot);
    EXPECT_EQ(image.imageWidth, 1600);
    // The bytes could still match while a rewrite waits on the queue, so the queue is emptied
    // before the comparison.
    ClipboardHistoryStore::persistQueue().drain();
    EXPECT_EQ(readBytes(indexPath()), golden) << "a clean load writes nothing";

    // This save encodes the items afresh. Equal bytes show that the item order, the key order, the
    // indentation and the treatment of absent fields all survive a load followed by a save.
    store->save();
    EXPECT_EQ(indexBytes(), golden);
}

TEST_F(ClipboardStoreTest, TwoQuickSavesLeaveTheSecondList)
{
    // The clock stands still between the two copies, so both carry the same time. The later copy
    // must still come first, both in the list and in the file.
    auto store = open();
    copyText(*store, "first");
    copyText(*store, "second");
    EXPECT_EQ(indexTexts(), (QStringList { "second", "first" }));

    // Another store on the folder reads what the first one wrote.
    auto again = open();
    // Compares whole items and not just texts, so ids, times, counts and fingerprints must survive
    // the trip through the file as well.
    EXPECT_EQ(again->items(), store->items());
}

TEST_F(ClipboardStoreTest, ASaveThatANewerOneCoversNeverRuns)
{
    // A slow encoder: each write records its list, then waits until released.
    std::mutex mutex;
    // One condition variable serves both directions: the writer announces that it has recorded a
    // list, and the test announces that writers may go on. Each side waits with a predicate, so a
    // wake-up meant for the other side does no harm.
    std::condition_variable wake;
    bool released = false;
    QList<QStringList> written;
    auto store = open();
    // The replacement writer gets the list to be written and a function that does the real write.
    // It blocks while the test goes on copying, so it has to run on another thread than the test;
    // `written` and `released` are therefore touched under the mutex while a write may be running.
    store->setIndexWriter([&](const QList<ClipboardItem>& items, const std::function<void()>& write) {
        std::unique_lock lock(mutex);
        written << itemTexts(items);
        wake.notify_all();
        wake.wait(lock, [&] { return released; });
        // The mutex is given up before the real write, so encoding and disk work do not keep the
        // test thread from taking it.
        lock.unlock();
        write();
    });

    copyText(*store, "one");
    {
        std::unique_lock lock(mutex);
        // The first write must have started before more copies are made. Otherwise the later lists
        // could cover the list with just "one" before it ran, and a single write would be recorded
        // instead of two. The predicate also covers a notification sent before the wait began.
        ASSERT_TRUE(wake.wait_for(lock, std::chrono::seconds(10), [&] { return !written.isEmpty(); }));
    }
    // Four copies while the first encode runs: one more write, of the newest list.
    for (const char* text : { "two", "three", "four", "five" })
        copyText(*store, text);
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    // Once `released` is true the predicate holds for later writers too, so the second write and
    // the one for "six" pass through without another release.
    wake.notify_all();
    EXPECT_EQ(indexTexts(), (QStringList { "five", "four", "three", "two", "one" }));
    // Five copies give two writes: the one already running with "one", and one with all five
    // texts. The lists that ended at "two", "three" and "four" were overtaken while they waited.
    EXPECT_EQ(written, (QList<QStringList> { { "one" }, { "five", "four", "three", "two", "one" } }));

    // Idle again: the next copy queues its own write.
    copyText(*store, "six");
    EXPECT_EQ(indexTexts().first(), "six");
    // Two writes from before plus one for "six" make three, so joining waiting saves does not
    // swallow a save made when nothing is waiting.
    EXPECT_EQ(written.size(), 3);
}

TEST_F(ClipboardStoreTest, TheFolderIsPrivateAndSoAreItsFiles)
{
    // Neither "deep" nor "new" exists yet, so the store has to create the parents as well as its
    // own folder.
    folder = scratch.path() + "/deep/new/ClipboardHistory";
    auto store = open();
    // A picture gives the test both kinds of file to check: the image file itself and the index
    // that the new item causes to be written.
    const auto image = store->ingestCapture(PasteboardCapture::image(pngBytes(4, 4)), ClipboardItemSource::pasteboard, {});
    ASSERT_TRUE(image);
    ClipboardHistoryStore::persistQueue().drain();

    // These are the equivalents of 0700 and 0600. The folder needs the execute bit, without which
    // its owner could not reach the files inside.
    const auto privateFolder = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    const auto privateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    EXPECT_EQ(mode(folder), privateFolder);
    EXPECT_EQ(mode(folder + "/images"), privateFolder);
    EXPECT_EQ(mode(indexPath()), privateFile);
    EXPECT_EQ(mode(store->imagePath(*image)), privateFile);
    // The folders made on the way are private too.
    EXPECT_EQ(mode(scratch.path() + "/deep"), privateFolder);
}

TEST_F(ClipboardStoreTest, QXClipboardRootCountsOnlyAsAnAbsolutePath)
{
    const QString root = scratch.path() + "/dev-root";
    // The trailing slash is there on purpose: the answer must come back without it, so that paths
    // built from the folder do not hold a double slash.
    platform().defaults->set("QXClipboardRoot", root + "/");
    EXPECT_EQ(ClipboardHistoryStore::defaultFolder(), root);
    // With no folder given, the constructor has to fall back to the default one. This checks that
    // the override reaches a real store and not just the static function.
    ClipboardHistoryStore store(std::nullopt, m_clock, settings.get());
    EXPECT_EQ(store.folder(), root);
    EXPECT_TRUE(QFileInfo(root + "/images").isDir());

    const QString standard = scrivoltSupportDirectory() + "/ClipboardHistory";
    // Capturing starts after the accepted value has been used, so the log holds what the three
    // refused values cause.
    test::StderrCapture log;
    // An empty value, a relative path and a path with a tilde all fall back to the standard
    // folder. The tilde is not expanded, so "~/clips" is simply one more path that is not
    // absolute.
    for (const char* ignored : { "", "relative/path", "~/clips" }) {
        platform().defaults->set("QXClipboardRoot", QString::fromLatin1(ignored));
        EXPECT_EQ(ClipboardHistoryStore::defaultFolder(), standard) << ignored;
    }
    // One line for the three values together: the notice is not repeated each time the default
    // folder is asked for.
    EXPECT_EQ(log.count("Ignoring QXClipboardRoot"), 1) << log.text().toStdString();
}

TEST_F(ClipboardStoreTest, DirectoryByteSizeCountsVisibleFilesOneLevelDown)
{
    const QString root = scratch.path() + "/measure";
    // The sizes differ from file to file, so a wrong total points to the file that was counted or
    // missed by mistake.
    writeBytes(root + "/index.json", QByteArray(1000, 'i'));
    writeBytes(root + "/images/A.png", QByteArray(2000, 'a'));
    writeBytes(root + "/images/B.png", QByteArray(3000, 'b'));
    writeBytes(root + "/.hidden", QByteArray(500, 'h'));
    writeBytes(root + "/images/.DS_Store", QByteArray(700, 'h'));
    writeBytes(root + "/.cache/C.png", QByteArray(900, 'c'));
    writeBytes(root + "/images/deeper/D.png", QByteArray(800, 'd'));
    // 1000 + 2000 + 3000 = 6000. Left out are the hidden files of 500 and 700 bytes, the 900 bytes
    // inside a hidden folder and the 800 bytes two levels down.
    EXPECT_EQ(directoryByteSize(root), 6000);
    // A folder that does not exist measures as zero, so a caller needs no check of its own
    // beforehand.
    EXPECT_EQ(directoryByteSize(scratch.path() + "/missing"), 0);
}

// MARK: - A damaged index keeps what can be read

TEST_F(ClipboardStoreTest, AnItemThatCannotBeReadCostsOnlyItself)
{
    // Three items in stored order; the middle one lacks its fingerprint.
    QJsonArray array;
    for (const char* text : { "newest", "broken", "oldest" }) {
        // The item is built complete, with a fingerprint that fits its text, and turned into JSON.
        // Taking one key out afterwards makes that key the single difference between the broken
        // item and its neighbours.
        ClipboardItem item = ClipboardItem::make(QUuid::createUuid(), QDateTime(QDate(2025, 3, 14), QTime(10, 0), Qt::UTC),
            ClipboardPayloadKind::text, ClipboardItemSource::pasteboard, QString::fromLatin1(text), std::nullopt,
            std::nullopt, false, textFingerprint(QString::fromLatin1(text)), std::nullopt, std::nullopt, std::nullopt, 1,
            std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        QJsonObject json = item.toJson();
        // The loop variable is a C string pointer, so its contents are compared with qstrcmp; a
        // plain == would compare addresses.
        if (qstrcmp(text, "broken") == 0)
            json.remove("fingerprint");
        array.append(json);
    }
    // The exact bytes are kept, because the set-aside file is expected to be the original itself
    // and not a new encoding of what could be read.
    const QByteArray original = QJsonDocument(array).toJson();
    writeBytes(indexPath(), original);

    // The load is what logs, so the capture must exist before open().
    test::StderrCapture log;
    auto store = open();
    EXPECT_EQ(itemTexts(store->items()), (QStringList { "newest", "oldest" }));

    // The kept items are on disk at once; the original stays beside them under its set-aside name.
    EXPECT_EQ(indexTexts(), (QStringList { "newest", "oldest" }));
    // The suffix reads 12:00 while the items are dated 10:00: it comes from the clock at the time
    // of the load and not from anything stored in the index.
    EXPECT_EQ(readBytes(indexPath() + ".corrupt-20250314T120000"), original);
    EXPECT_TRUE(log.text().contains("1 unreadable item")) << log.text().toStdString();
    EXPECT_FALSE(log.text().contains("newest")) << "contents are never logged";
}

TEST_F(ClipboardStoreTest, AnIndexThatCannotBeParsedIsSetAsideAndReplaced)
{
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // The four cases fail in different ways: JSON that breaks off, no bytes at all, valid JSON
    // whose top level is not an array, and bytes that are not text. The last one passes its length
    // of 10 explicitly, as a C string would end at the first of its two zero bytes.
    const Case cases[] = {
        { "not JSON", "[{\"id\": " },
        { "empty file", "" },
        { "an object", "{\"items\": []}" },
        { "binary", QByteArray("\x89PNG\r\n\x1a\n\0\0", 10) },
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets its own folder. The clock does not move, so in a shared folder the second
        // case would find the set-aside name already taken.
        folder = scratch.path() + "/case" + QString::number(n++);
        writeBytes(indexPath(), c.bytes);
        // No item names this picture once the index is lost. It must stay all the same, since the
        // set-aside index may still refer to it.
        writeBytes(imagePath("KEEP.png"), pngBytes(2, 2));
        auto store = open();
        EXPECT_TRUE(store->items().isEmpty()) << c.name;
        // The raw reads below look at the disk directly, so the replacement index has to be
        // written out first.
        ClipboardHistoryStore::persistQueue().drain();
        EXPECT_EQ(readBytes(indexPath() + ".corrupt-20250314T120000"), c.bytes) << c.name;
        EXPECT_TRUE(indexArray().isEmpty()) << c.name;
        EXPECT_TRUE(QFileInfo::exists(imagePath("KEEP.png"))) << c.name;
    }

    // A folder where the index should be is moved aside as it is.
    folder = scratch.path() + "/folder-index";
    // Writing a file below the index path turns "index.json" into a folder with something in it,
    // which can be neither read nor overwritten as a file.
    writeBytes(indexPath() + "/inner.txt", "x");
    auto store = open();
    EXPECT_TRUE(store->items().isEmpty());
    ClipboardHistoryStore::persistQueue().drain();
    // The inner file is found under the new name, so the folder was renamed with its contents and
    // not deleted or emptied.
    EXPECT_EQ(readBytes(indexPath() + ".corrupt-20250314T120000/inner.txt"), "x");
    EXPECT_TRUE(QFileInfo(indexPath()).isFile());
}

TEST_F(ClipboardStoreTest, ASecondSetAsideInTheSameSecondTakesANameOfItsOwn)
{
    // The clock stays at the same second for both loads, so both want the same set-aside name.
    writeBytes(indexPath(), "first damage");
    open();
    // The store just opened queues a fresh empty index. It must be on disk before the second
    // damage is written, or it could overwrite that damage and leave the second load nothing to
    // set aside.
    ClipboardHistoryStore::persistQueue().drain();
    writeBytes(indexPath(), "second damage");
    open();
    ClipboardHistoryStore::persistQueue().drain();
    EXPECT_EQ(readBytes(indexPath() + ".corrupt-20250314T120000"), "first damage");
    // The second file takes the ending "-2" while the first keeps its name and contents, so an
    // earlier set-aside index is not overwritten by a later one.
    EXPECT_EQ(readBytes(indexPath() + ".corrupt-20250314T120000-2"), "second damage");
}

TEST_F(ClipboardStoreTest, AnImageFileNameFromTheIndexNeverReachesOutsideTheImagesFolder)
{
    // Files the index must not be able to name: one beside the images folder, one far away.
    const QString beside = folder + "/victim.png";
    const QString far = scratch.path() + "/elsewhere.png";
    writeBytes(beside, pngBytes(3, 3));
    writeBytes(far, pngBytes(3, 3));
    QJsonArray array;
    for (const QString& name : { QStringLiteral("../victim.png"), far }) {
        // The name also serves as input for the fingerprint, simply to make it differ between the
        // two items so that they do not count as the same content.
        ClipboardItem item = ClipboardItem::make(QUuid::createUuid(), QDateTime(QDate(2025, 3, 14), QTime(10, 0), Qt::UTC),
            ClipboardPayloadKind::image, ClipboardItemSource::pasteboard, std::nullopt, std::nullopt, std::nullopt, false,
            imageFingerprint(name.toUtf8()), std::nullopt, std::nullopt, std::nullopt, 1, 3, 3, std::nullopt, std::nullopt);
        QJsonObject json = item.toJson();
        // The name goes straight into the JSON, just as an index on disk could hold it, so the
        // load alone has to deal with it.
        json.insert("imageFileName", name);
        array.append(json);
    }
    writeBytes(indexPath(), QJsonDocument(array).toJson());

    auto store = open();
    // Both items survive the load. Just the file name is dropped, which leaves them without a
    // picture instead of costing the whole item.
    ASSERT_EQ(store->items().size(), 2);
    for (const ClipboardItem& item : store->items()) {
        EXPECT_FALSE(item.imageFileName);
        EXPECT_TRUE(store->image(item).isNull());
    }
    // Removing one item and clearing the rest are both operations that delete pictures. Running
    // them here shows that neither follows the planted names to the two files.
    store->remove(store->items().first().id);
    store->clear(false);
    EXPECT_TRUE(QFileInfo::exists(beside));
    EXPECT_TRUE(QFileInfo::exists(far));

    // An item built in memory with such a name is refused as well.
    ClipboardItem made;
    made.imageFileName = "../victim.png";
    // An empty path is the refusal. The check sits in imagePath() as well as in the load, so code
    // that deletes or reads by that path gets nothing to act on.
    EXPECT_TRUE(store->imagePath(made).isEmpty());
}

// MARK: - Editing

TEST_F(ClipboardStoreTest, ClearRemovesUnpinnedItemsAndTheirPicturesOrEverything)
{
    auto store = open();
    // The two pictures have the same size but different colours. Equal bytes would give equal
    // fingerprints, and the second ingest would then refresh the first item instead of adding one.
    const auto kept = store->ingestCapture(PasteboardCapture::image(pngBytes(5, 5, 0xffff0000)), ClipboardItemSource::pasteboard, {});
    const auto gone = store->ingestCapture(PasteboardCapture::image(pngBytes(5, 5, 0xff00ff00)), ClipboardItemSource::pasteboard, {});
    ASSERT_TRUE(kept && gone);
    store->togglePin(kept->id);

    // The argument true keeps pinned items; false, used further down, clears them too.
    store->clear(true);
    ASSERT_EQ(store->items().size(), 1);
    EXPECT_EQ(store->items().first().id, kept->id);
    EXPECT_TRUE(QFileInfo::exists(store->imagePath(*kept)));
    // The path is worked out from the copy of the item returned by the ingest, as the list no
    // longer holds the item at this point.
    EXPECT_FALSE(QFileInfo::exists(store->imagePath(*gone)));
    EXPECT_EQ(indexArray().size(), 1);

    store->clear(false);
    EXPECT_TRUE(store->items().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(store->imagePath(*kept)));
    EXPECT_TRUE(indexArray().isEmpty());
    // Clearing everything writes an empty array and does not delete the index, so the next launch
    // finds a valid empty history.
    EXPECT_TRUE(QFileInfo::exists(indexPath()));
}

TEST_F(ClipboardStoreTest, RemoveDeletesTheItemAndItsPictureAndAnUnknownIdDoesNothing)
{
    auto store = open();
    const auto image = store->ingestCapture(PasteboardCapture::image(pngBytes(5, 5)), ClipboardItemSource::pasteboard, {});
    copyText(*store, "text");
    // The order matters: waiting writes are finished first and the index is deleted afterwards.
    // From then on a file at that path can come only from a new write, which makes an unwanted
    // save visible.
    ClipboardHistoryStore::persistQueue().drain();
    QFile::remove(indexPath());
    int changes = 0;
    // Counting the signal shows whether listeners would redraw, something that the list alone
    // cannot tell when nothing has changed in it.
    QObject::connect(store.get(), &ClipboardHistoryStore::itemsChanged, [&] { ++changes; });

    // Each of the three editing calls gets a fresh id that no item has. They must leave the list,
    // the signal count and the disk as they were.
    store->remove(QUuid::createUuid());
    store->togglePin(QUuid::createUuid());
    store->setPin(QUuid::createUuid(), QStringLiteral("t"), QStringLiteral("k"));
    EXPECT_EQ(store->items().size(), 2);
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(indexBytes().isEmpty()) << "nothing was queued";

    store->remove(image->id);
    EXPECT_EQ(itemTexts(store->items()), (QStringList { "text" }));
    EXPECT_FALSE(QFileInfo::exists(store->imagePath(*image)));
    EXPECT_EQ(indexTexts(), (QStringList { "text" }));
    // One signal for the one real removal. The three calls with unknown ids added nothing to the
    // count.
    EXPECT_EQ(changes, 1);
}

TEST_F(ClipboardStoreTest, TogglePinMovesAnItemToTheFrontAndBackAndKeepsItsPinTexts)
{
    auto store = open();
    for (const char* text : { "C", "B", "A" }) {
        copyText(*store, QString::fromLatin1(text));
        // Each copy gets its own second, so unpinning later has distinct times to sort by. Copied
        // in the order C, B, A, the list reads A, B, C.
        clock().advance(1);
    }
    ASSERT_EQ(itemTexts(store->items()), (QStringList { "A", "B", "C" }));
    const QUuid last = store->items().last().id;
    // The title and the key are set while the item is unpinned. They are stored apart from the
    // pinned state, which is why they can outlive both toggles.
    store->setPin(last, QStringLiteral("Title"), QStringLiteral("k"));

    store->togglePin(last);
    // C is the oldest item, and pinning alone brings it to the front; the two others keep their
    // order behind it.
    EXPECT_EQ(itemTexts(store->items()), (QStringList { "C", "A", "B" }));
    EXPECT_TRUE(store->items().first().pinned);
    EXPECT_TRUE(indexArray().at(0).toObject().value("pinned").toBool());

    // Unpinning sorts C by its last copy again, which puts it back at the end. It does not stay
    // where it was shown while pinned.
    store->togglePin(last);
    EXPECT_EQ(itemTexts(store->items()), (QStringList { "A", "B", "C" }));
    EXPECT_EQ(store->items().last().pinTitle, "Title");
    // The key was given as "k" and is stored in upper case, while the title keeps its case.
    EXPECT_EQ(store->items().last().pinKey, "K");
}

TEST_F(ClipboardStoreTest, SetPinTrimsTheTitleAndUpperCasesTheFirstCharacterOfTheKey)
{
    struct Case {
        std::optional<QString> title;
        std::optional<QString> key;
        std::optional<QString> pinTitle;
        std::optional<QString> pinKey;
    };
    // Blank texts become no value instead of an empty one. Only the first character of a key
    // counts, so "abc" gives "A", but upper-casing can make the result longer: a sharp s becomes
    // "SS". A letter with a combining accent stays together as one character, and a digit passes
    // unchanged.
    const Case cases[] = {
        { "  two words \n", " q", "two words", "Q" },
        { "   ", "", std::nullopt, std::nullopt },
        { std::nullopt, std::nullopt, std::nullopt, std::nullopt },
        { "x", QString::fromUtf8("ß"), "x", "SS" },
        { "x", "abc", "x", "A" },
        { "x", QString::fromUtf8("e\u0301z"), "x", QString::fromUtf8("E\u0301") }, // one grapheme of two code points
        { "x", "7", "x", "7" },
    };
    auto store = open();
    // One item is reused for all the cases. Each call replaces both texts, so what an earlier case
    // left behind must not show through.
    const QUuid id = copyText(*store, "item")->id;
    for (const Case& c : cases) {
        store->setPin(id, c.title, c.key);
        const ClipboardItem& item = store->items().first();
        EXPECT_EQ(item.pinTitle, c.pinTitle) << c.title.value_or("<none>").toStdString();
        EXPECT_EQ(item.pinKey, c.pinKey) << c.key.value_or("<none>").toStdString();
        // Giving an item a title or a key does not pin it; that remains the job of togglePin().
        EXPECT_FALSE(item.pinned);
    }
    // The last case above left a title and a key on the item, so this call also shows that blank
    // input takes stored values away. The keys are then absent from the JSON, not present as null
    // or as empty strings.
    store->setPin(id, QStringLiteral(" \n"), QStringLiteral("\t"));
    const QJsonObject written = indexArray().at(0).toObject();
    EXPECT_FALSE(written.contains("pinTitle"));
    EXPECT_FALSE(written.contains("pinKey"));
}

// MARK: - Ingest

TEST_F(ClipboardStoreTest, ARepeatedCopyRefreshesTheItemInsteadOfAddingOne)
{
    auto store = open();
    const auto first = copyText(*store, "hello", "Editor");
    copyText(*store, "other");
    // The other copy in between puts "hello" in second place, and the five seconds make its new
    // time differ from the old one. The repeat therefore has to move the item and to update it.
    clock().advance(5);
    const auto again = copyText(*store, "hello");

    ASSERT_EQ(store->items().size(), 2);
    const ClipboardItem& item = store->items().first();
    // The ingest answers the item as it stands after the refresh, not as it was before.
    EXPECT_EQ(item, *again);
    EXPECT_EQ(item.id, first->id);
    EXPECT_EQ(item.copyCount, 2);
    EXPECT_EQ(item.firstCopiedAt, first->firstCopiedAt);
    EXPECT_EQ(item.lastCopiedAt, first->lastCopiedAt.addSecs(5));
    // createdAt follows the latest copy. The time of the first copy lives on in firstCopiedAt
    // alone.
    EXPECT_EQ(item.createdAt, item.lastCopiedAt);
    EXPECT_EQ(item.applicationName, "Editor") << "an absent name keeps the stored one";

    // An empty application name is treated like an absent one and does not wipe the stored
    // "Editor". It still counts as a copy.
    copyText(*store, "hello", "");
    EXPECT_EQ(store->items().first().applicationName, "Editor");
    copyText(*store, "hello", "Terminal");
    EXPECT_EQ(store->items().first().applicationName, "Terminal");
    // The count is 4: the first copy, the repeat without a name, the one with an empty name and
    // the one from "Terminal".
    EXPECT_EQ(store->items().first().copyCount, 4);
    EXPECT_EQ(indexArray().at(0).toObject().value("copyCount").toInteger(), 4);
}

TEST_F(ClipboardStoreTest, ARepeatedPictureRepairsItsFileWhenItIsMissingOrDiffers)
{
    const QByteArray png = pngBytes(30, 20);
    QByteArray sameSize = png;
    // Inverting the bits of one middle byte changes the content and leaves the length alone, so
    // comparing file sizes would not notice the damage.
    sameSize[sameSize.size() / 2] = char(~sameSize[sameSize.size() / 2]);
    struct Case {
        const char* name;
        std::optional<QByteArray> damage; // none: the file is deleted
        bool written; // the watcher's way: the fresh bytes already written under a name of their own
    };
    // The cases pair the state of the kept file with the way the fresh bytes arrive: in memory
    // alone, or also as a second file. The last one has nothing to repair, but the second file
    // still has to go.
    const Case cases[] = {
        { "missing", std::nullopt, false },
        { "cut short", png.left(png.size() / 2), false },
        { "same size, other bytes", sameSize, false },
        { "missing, written", std::nullopt, true },
        { "same size, other bytes, written", sameSize, true },
        { "intact, written", png, true },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        folder = scratch.path() + "/case" + QString::number(n++);
        auto store = open();
        const auto item = store->ingestCapture(PasteboardCapture::image(png), ClipboardItemSource::pasteboard, {});
        ASSERT_TRUE(item);
        // The path is taken before the damage is done. The repair must restore this very file and
        // not point the item to another one.
        const QString kept = store->imagePath(*item);
        if (c.damage)
            writeBytes(kept, *c.damage);
        else
            QFile::remove(kept);

        std::optional<QString> written;
        if (c.written)
            written = ClipboardHistoryStore::writePicture(store->imagesFolder(), png);
        // Same bytes and same fingerprint as the first ingest, so this takes the path of a
        // repeated copy. The last argument names the file written beforehand, if there is one.
        const auto again = store->ingest(ClipboardPayloadKind::image, ClipboardItemSource::pasteboard, std::nullopt,
            png, std::nullopt, imageFingerprint(png), std::nullopt, 30, 20, written);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->id, item->id);
        EXPECT_EQ(again->imageFileName, item->imageFileName);
        // The test polls for up to five seconds, as the repair need not be finished when the
        // ingest returns. Both conditions must hold together: the kept file has the right bytes,
        // and no second file is left beside it.
        ASSERT_TRUE(waitUntil([&] { return readBytes(kept) == png && filesIn(store->imagesFolder()).size() == 1; }, 5000))
            << filesIn(store->imagesFolder()).join(", ").toStdString();
        // The picture can be shown again after the repair. With 10 as the argument it still comes
        // back in its own size of 30 by 20.
        EXPECT_EQ(awaitFuture(store->thumbnail(*again, 10)).size(), QSize(30, 20));
    }
}

TEST_F(ClipboardStoreTest, ARepeatKeepsItsPinsAndStandsInFrontOfPinnedItems)
{
    auto store = open();
    const auto pinned = copyText(*store, "pinned");
    const auto plain = copyText(*store, "plain");
    store->togglePin(pinned->id);
    store->setPin(pinned->id, QStringLiteral("P"), QStringLiteral("p"));
    ASSERT_EQ(itemTexts(store->items()), (QStringList { "pinned", "plain" }));

    clock().advance(1);
    copyText(*store, "plain");
    // A repeated copy goes to the very front, ahead of pinned items, although "plain" itself is
    // not pinned. An item that is new to the store is sorted behind them instead.
    EXPECT_EQ(itemTexts(store->items()), (QStringList { "plain", "pinned" }));
    // The repeat is looked up by its content, pinned or not. It refreshes the pinned item and
    // leaves its pinned state, its title and its key alone.
    copyText(*store, "pinned");
    const ClipboardItem& again = store->items().first();
    EXPECT_TRUE(again.pinned);
    EXPECT_EQ(again.pinTitle, "P");
    EXPECT_EQ(again.pinKey, "P");
}

TEST_F(ClipboardStoreTest, CapturesBecomeItemsOfTheirKindAndFingerprint)
{
    auto store = open();
    const QByteArray png = pngBytes(30, 20);
    // Each case pairs a capture with the item expected from it. `picture` tells whether an image
    // file should exist, which is not the same as the kind being an image: a text copied together
    // with a picture is a text item that has one.
    struct Case {
        PasteboardCapture capture;
        ClipboardPayloadKind kind;
        std::optional<QString> text;
        std::optional<QStringList> paths;
        QString fingerprint;
        bool picture;
    };
    // For files, the text is the paths joined by line feeds in the order copied. The expected
    // fingerprint is computed from the paths in the opposite order, so it must not depend on
    // order. The text " words " keeps its outer spaces, both as stored and for the fingerprint.
    const Case cases[] = {
        { PasteboardCapture::files({ "/b/two.txt", "/a/one.txt" }), ClipboardPayloadKind::fileURL,
            "/b/two.txt\n/a/one.txt", QStringList { "/b/two.txt", "/a/one.txt" }, filesFingerprint({ "/a/one.txt", "/b/two.txt" }), false },
        { PasteboardCapture::image(png), ClipboardPayloadKind::image, std::nullopt, std::nullopt, imageFingerprint(png), true },
        { PasteboardCapture::plainText(" words "), ClipboardPayloadKind::text, " words ", std::nullopt, textFingerprint(" words "), false },
        { PasteboardCapture::textWithImage(" words ", png), ClipboardPayloadKind::text, " words ", std::nullopt,
            mixedFingerprint(" words ", png), true },
    };
    // All the captures go into one store, so the count after the loop also shows that no two of
    // them were taken for the same content.
    for (const Case& c : cases) {
        const auto item = store->ingestCapture(c.capture, ClipboardItemSource::pasteboard, QStringLiteral("App"));
        ASSERT_TRUE(item);
        EXPECT_EQ(item->kind, c.kind);
        EXPECT_EQ(item->text, c.text);
        EXPECT_EQ(item->filePaths, c.paths);
        EXPECT_EQ(item->fingerprint, c.fingerprint);
        EXPECT_EQ(item->applicationName, "App");
        EXPECT_EQ(item->copyCount, 1);
        EXPECT_FALSE(item->pinned);
        EXPECT_EQ(item->imageFileName.has_value(), c.picture);
        if (c.picture) {
            EXPECT_EQ(item->imageWidth, 30);
            EXPECT_EQ(item->imageHeight, 20);
            // The bytes on disk equal those captured, so the picture was stored as it came and not
            // decoded and encoded again.
            EXPECT_EQ(readBytes(store->imagePath(*item)), png);
        }
    }
    // A text alone and the same text with a picture are two items; the same files in another order are one.
    EXPECT_EQ(store->items().size(), 4);
    const auto files = store->ingestCapture(PasteboardCapture::files({ "/a/one.txt", "/b/two.txt" }), ClipboardItemSource::pasteboard, {});
    EXPECT_EQ(store->items().size(), 4);
    // The repeat arrived in the other order, yet the item keeps the order of its first copy. Just
    // its count and times move on.
    EXPECT_EQ(files->filePaths, (QStringList { "/b/two.txt", "/a/one.txt" }));
    EXPECT_EQ(files->copyCount, 2);
}

TEST_F(ClipboardStoreTest, ANewPictureGetsAFileNamedByAFreshUuid)
{
    auto store = open();
    const QByteArray png = pngBytes(40, 30);
    // The sizes passed in, 400 by 300, are ten times the real ones on purpose. If they come back
    // unchanged, they were taken as given and not measured.
    const auto item = store->ingest(ClipboardPayloadKind::image, ClipboardItemSource::screenshot, std::nullopt, png,
        std::nullopt, imageFingerprint(png), QStringLiteral("tolvane"), 400, 300);
    ASSERT_TRUE(item && item->imageFileName);
    const QString name = *item->imageFileName;
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.png$").match(name).hasMatch()) << name.toStdString();
    // The file name is a UUID of its own, so it cannot be derived from the item's id; code must go
    // through imageFileName.
    EXPECT_NE(name, clipboardIdString(item->id) + ".png");
    EXPECT_EQ(filesIn(folder + "/images"), QStringList { name });
    EXPECT_EQ(item->imageWidth, 400) << "both sizes given: no decoding";
    EXPECT_EQ(item->imageHeight, 300);

    // A different colour gives different bytes and so a new item. The same picture again would be
    // a repeat and would not show how sizes are measured.
    const QByteArray other = pngBytes(40, 30, 0xff000000);
    // The width of 999 is wrong and the height is missing. Measuring then replaces both, so a
    // given value and a measured one are not mixed in one item.
    const auto measured = store->ingest(ClipboardPayloadKind::image, ClipboardItemSource::pasteboard, std::nullopt, other,
        std::nullopt, imageFingerprint(other), std::nullopt, 999, std::nullopt);
    EXPECT_EQ(measured->imageWidth, 40) << "one size missing: both come from the picture";
    EXPECT_EQ(measured->imageHeight, 30);

    // Bytes that are no picture are kept with the sizes given.
    const auto undecodable = store->ingest(ClipboardPayloadKind::image, ClipboardItemSource::pasteboard, std::nullopt,
        QByteArray("not a png"), std::nullopt, imageFingerprint("not a png"), std::nullopt, 7, std::nullopt);
    ASSERT_TRUE(undecodable);
    EXPECT_EQ(undecodable->imageWidth, 7);
    // Measuring fails on these bytes, so the missing height stays missing, while the given width
    // of 7 is kept. The ingest itself still succeeds.
    EXPECT_FALSE(undecodable->imageHeight);
}

TEST_F(ClipboardStoreTest, APictureThatCannotBeWrittenAddsNothing)
{
    auto store = open();
    copyText(*store, "before");
    // The save for "before" has to finish here. If it were still waiting, it would recreate the
    // index after the removal below and look like a save made by the failed ingest.
    ClipboardHistoryStore::persistQueue().drain();
    // A file where the images folder should be: no folder can be made and no picture written.
    QDir(folder + "/images").removeRecursively();
    writeBytes(folder + "/images", "blocker");

    QFile::remove(indexPath());
    const auto item = store->ingestCapture(PasteboardCapture::image(pngBytes(4, 4)), ClipboardItemSource::pasteboard, {});
    // The failure is reported as an empty result. The picture is needed before the item may join
    // the list, so no item with a missing file is left behind.
    EXPECT_FALSE(item);
    EXPECT_EQ(itemTexts(store->items()), QStringList { "before" });
    EXPECT_TRUE(indexBytes().isEmpty()) << "nothing saved";
}

TEST_F(ClipboardStoreTest, AnImagesFolderRemovedSinceLaunchIsMadeAgain)
{
    auto store = open();
    // The folder is made while opening, so taking it away afterwards shows whether the ingest
    // relies on that or makes sure of it again.
    QDir(folder + "/images").removeRecursively();
    const auto item = store->ingestCapture(PasteboardCapture::image(pngBytes(4, 4)), ClipboardItemSource::pasteboard, {});
    ASSERT_TRUE(item);
    EXPECT_TRUE(QFileInfo::exists(store->imagePath(*item)));
}

TEST_F(ClipboardStoreTest, TheCopyCountSaturates)
{
    const QString text = "counted";
    QJsonObject json = ClipboardItem::make(QUuid::createUuid(), QDateTime(QDate(2025, 3, 14), QTime(10, 0), Qt::UTC),
        ClipboardPayloadKind::text, ClipboardItemSource::pasteboard, text, std::nullopt, std::nullopt, false,
        textFingerprint(text), std::nullopt, std::nullopt, std::nullopt, 1, std::nullopt, std::nullopt, std::nullopt,
        std::nullopt)
                           .toJson();
    // The largest value is planted in the JSON, as nobody could reach it by copying. One more
    // would overflow a signed 64-bit number, so the repeat has to leave the count where it is.
    json.insert("copyCount", std::numeric_limits<qint64>::max());
    writeBytes(indexPath(), QJsonDocument(QJsonArray { json }).toJson());
    auto store = open();
    ASSERT_EQ(store->items().size(), 1);
    EXPECT_EQ(copyText(*store, text)->copyCount, std::numeric_limits<qint64>::max());
    // Read as an integer, because a double cannot hold this value exactly and would hide a count
    // that is off by a little.
    EXPECT_EQ(indexArray().at(0).toObject().value("copyCount").toInteger(), std::numeric_limits<qint64>::max());
}

// MARK: - Pruning

TEST_F(ClipboardStoreTest, PruningDropsTheOldestUnpinnedItemAndItsPicture)
{
    settings->setClipboardHistoryLimit(20);
    auto store = open();
    // The picture is ingested first and is therefore the oldest. That way the one item to be
    // pruned also has a file whose removal can be checked.
    const auto oldest = store->ingestCapture(PasteboardCapture::image(pngBytes(4, 4)), ClipboardItemSource::pasteboard, {});
    // Nineteen texts join the picture, which fills the limit of 20 exactly. Nothing may be pruned
    // yet, as a list at its limit is still allowed.
    for (int i = 1; i < 20; ++i) {
        clock().advance(1);
        copyText(*store, QString::number(i));
    }
    ASSERT_EQ(store->items().size(), 20);
    clock().advance(1);
    // The twenty-first item pushes out exactly one, and the list settles at 20 again.
    copyText(*store, "new");
    EXPECT_EQ(store->items().size(), 20);
    EXPECT_EQ(store->items().first().text, "new");
    EXPECT_FALSE(std::any_of(store->items().begin(), store->items().end(), [&](const auto& i) { return i.id == oldest->id; }));
    EXPECT_FALSE(QFileInfo::exists(store->imagePath(*oldest)));
    EXPECT_EQ(indexArray().size(), 20);
}

TEST_F(ClipboardStoreTest, PinnedItemsNeverGoAndCountTowardTheLimit)
{
    settings->setClipboardHistoryLimit(20);
    auto store = open();
    store->setHistoryLimitOverride(100); // room to pin 25 items one by one
    for (int i = 0; i < 25; ++i) {
        clock().advance(1);
        store->togglePin(copyText(*store, "pinned " + QString::number(i))->id);
    }
    // Without the override the limit is 20 again, but the 25 items are all pinned and stay, so the
    // list remains longer than its limit.
    store->setHistoryLimitOverride(std::nullopt);
    ASSERT_EQ(store->items().size(), 25);
    clock().advance(1);
    // The newcomer is the one unpinned item in a list already over the limit, so it is pruned
    // within the same ingest and its picture goes with it. A caller must not take the returned
    // item as proof that the list still holds it.
    const auto added = store->ingestCapture(PasteboardCapture::image(pngBytes(4, 4)), ClipboardItemSource::pasteboard, {});
    ASSERT_TRUE(added) << "the ingest still answers the new item";
    EXPECT_EQ(store->items().size(), 25);
    EXPECT_TRUE(std::all_of(store->items().begin(), store->items().end(), [](const auto& i) { return i.pinned; }));
    EXPECT_FALSE(QFileInfo::exists(store->imagePath(*added)));
}

TEST_F(ClipboardStoreTest, TheLimitOverrideReplacesTheSettingAndZeroActsAsOne)
{
    auto store = open();
    // A limit of zero would drop even the copy just made. Treated as one, it lets the newest item
    // stay.
    store->setHistoryLimitOverride(0);
    copyText(*store, "a");
    copyText(*store, "b");
    EXPECT_EQ(itemTexts(store->items()), QStringList { "b" });

    // "b" is still in the list when the limit grows to 3. Five more copies then leave the last
    // three, newest first, even though the clock has not moved.
    store->setHistoryLimitOverride(3);
    for (int i = 0; i < 5; ++i)
        copyText(*store, QString::number(i));
    EXPECT_EQ(itemTexts(store->items()), (QStringList { "4", "3", "2" }));
}

TEST_F(ClipboardStoreTest, ANewItemIsSortedBehindPinnedItems)
{
    auto store = open();
    store->togglePin(copyText(*store, "pinned")->id);
    clock().advance(1);
    // The new text has the later time, yet the pinned item stays ahead of it. Being pinned
    // outranks the time of the copy when a new item is placed.
    copyText(*store, "new");
    EXPECT_EQ(itemTexts(store->items()), (QStringList { "pinned", "new" }));
}

TEST_F(ClipboardStoreTest, SeedingAddsNumberedTextsAndEveryThirdAPicture)
{
    auto store = open();
    store->seedPerfItems(10);
    // With no override set before, seeding sets one of 200, so the seeded items are not cut down
    // to the limit in the settings.
    EXPECT_EQ(store->historyLimitOverride(), 200);
    ASSERT_EQ(store->items().size(), 10);
    // Newest first: serial number 10 down to 1.
    const QList<ClipboardItem>& items = store->items();
    for (int n = 1; n <= 10; ++n) {
        // The list is newest first, so serial number n stands at index 10 - n: number 10 at index
        // 0 and number 1 at index 9.
        const ClipboardItem& item = items.at(10 - n);
        EXPECT_EQ(item.applicationName, "Perf");
        if (n % 3 == 0) {
            EXPECT_EQ(item.kind, ClipboardPayloadKind::image) << n;
            EXPECT_EQ(item.imageWidth, 1200);
            EXPECT_EQ(item.imageHeight, 760);
            // The fingerprint is checked against the file on disk, so a seeded picture is real
            // content and would be recognised if it were copied again.
            EXPECT_EQ(item.fingerprint, imageFingerprint(readBytes(store->imagePath(item))));
        } else {
            EXPECT_EQ(item.kind, ClipboardPayloadKind::text) << n;
            EXPECT_TRUE(item.text->startsWith(QStringLiteral("item %1 ").arg(n)));
        }
    }
    EXPECT_EQ(items.last().text, "item 1 the quick brown fox 1 the quick brown fox 1 ");
    // Three different pictures.
    EXPECT_NE(items.at(0).fingerprint, items.at(3).fingerprint);
    EXPECT_NE(items.at(3).fingerprint, items.at(6).fingerprint);

    // An override smaller than the number of seeded items would prune some of them at once, so 5
    // gives way to 12. The ten items from the first round do not make the list longer than that.
    store->setHistoryLimitOverride(5);
    store->seedPerfItems(12);
    EXPECT_EQ(store->historyLimitOverride(), 12);
    EXPECT_EQ(store->items().size(), 12);
    EXPECT_EQ(store->items().at(0).kind, ClipboardPayloadKind::image) << "serial number 12";
    EXPECT_TRUE(store->items().at(1).text->startsWith("item 11 "));
}

// MARK: - Load-time merge and the panel's list

namespace {

// The transcript half of a dictation result, in the form the index holds. The text is fixed and
// the time is the one thing a test varies.
QJsonObject storedTranscript(const QDateTime& at)
{
    return ClipboardItem::make(QUuid::createUuid(), at, ClipboardPayloadKind::text, ClipboardItemSource::transcript,
        QStringLiteral("dictated"), std::nullopt, std::nullopt, false, textFingerprint("dictated"), QStringLiteral("tolvane"),
        std::nullopt, std::nullopt, 1, std::nullopt, std::nullopt, std::nullopt, std::nullopt)
        .toJson();
}

// The picture half of the same result. It names SHOT.png without creating the file, as the load
// joins the two by what the index says.
QJsonObject storedScreenshot(const QDateTime& at)
{
    return ClipboardItem::make(QUuid::createUuid(), at, ClipboardPayloadKind::image, ClipboardItemSource::screenshot,
        std::nullopt, QStringLiteral("SHOT.png"), std::nullopt, false, imageFingerprint("shot"), QStringLiteral("tolvane"),
        std::nullopt, std::nullopt, 1, 10, 10, std::nullopt, std::nullopt)
        .toJson();
}

} // namespace

TEST_F(ClipboardStoreTest, LoadJoinsASplitDictationResultAndWritesTheJoinAtOnce)
{
    const QDateTime noon(QDate(2025, 3, 14), QTime(12, 0), Qt::UTC);
    // The two rounds stand on either side of the allowed gap: halves one second apart are joined,
    // halves two seconds apart stay two items.
    for (const int seconds : { 1, 2 }) {
        folder = scratch.path() + "/merge" + QString::number(seconds);
        // The screenshot is the later half and stands first, as a stored list is newest first.
        const QByteArray original
            = QJsonDocument(QJsonArray { storedScreenshot(noon.addSecs(seconds)), storedTranscript(noon) }).toJson();
        writeBytes(indexPath(), original);
        auto store = open();
        // A join changes the list and is saved during the load, without waiting for another
        // change. The drain brings that save to disk before the checks.
        ClipboardHistoryStore::persistQueue().drain();
        if (seconds == 1) {
            ASSERT_EQ(store->items().size(), 1);
            EXPECT_EQ(store->items().first().imageFileName, "SHOT.png");
            // The joined item gets a fingerprint with its own prefix, so it is neither that of the
            // text alone nor that of the picture alone.
            EXPECT_TRUE(store->items().first().fingerprint.startsWith("linked:"));
            EXPECT_EQ(indexArray().size(), 1);
            EXPECT_EQ(indexArray().at(0).toObject().value("imageFileName").toString(), "SHOT.png");
        } else {
            EXPECT_EQ(store->items().size(), 2);
            EXPECT_EQ(readBytes(indexPath()), original) << "nothing merged, nothing written";
        }
    }
}

TEST_F(ClipboardStoreTest, VisibleItemsFilterAndFollowTheSettings)
{
    auto store = open();
    const auto a = copyText(*store, "Alpha report", "Mail");
    clock().advance(1);
    const auto b = copyText(*store, "beta");
    clock().advance(1);
    copyText(*store, "gamma REPORT");
    clock().advance(1);
    // The repeat names no application, so "Mail" stays with the item; the search for "mail"
    // further down depends on that.
    copyText(*store, "Alpha report"); // a: 2 copies, newest
    store->togglePin(b->id);

    // The pinned "beta" comes first although it is neither the newest nor the oldest. Behind it
    // the repeated "Alpha report" leads, as it was copied last.
    EXPECT_EQ(itemTexts(store->visibleItems("")), (QStringList { "beta", "Alpha report", "gamma REPORT" }));
    // A search of nothing but white space is trimmed to an empty one and shows the whole list.
    EXPECT_EQ(itemTexts(store->visibleItems(" \n ")), (QStringList { "beta", "Alpha report", "gamma REPORT" }));
    // White space around the search is dropped and case is ignored on both sides, so this finds
    // "report" as well as "REPORT".
    EXPECT_EQ(itemTexts(store->visibleItems(" RePort\n")), (QStringList { "Alpha report", "gamma REPORT" }));
    EXPECT_EQ(itemTexts(store->visibleItems("mail")), (QStringList { "Alpha report" }));

    // The settings are changed while the store is open, and the next call to visibleItems()
    // already follows them.
    settings->setClipboardPinEdge(ClipboardPinEdge::bottom);
    settings->setClipboardSortMode(ClipboardSortMode::firstCopy);
    // By first copy, "gamma REPORT" from second 2 comes before "Alpha report" from second 0, whose
    // later repeat does not count here. The pinned "beta" moves to the end with the pin edge.
    EXPECT_EQ(itemTexts(store->visibleItems("")), (QStringList { "gamma REPORT", "Alpha report", "beta" }));
    settings->setClipboardSortMode(ClipboardSortMode::copyCount);
    // "Alpha report" was copied twice and "gamma REPORT" once. Pins are still placed apart from
    // the sort mode.
    EXPECT_EQ(itemTexts(store->visibleItems("")), (QStringList { "Alpha report", "gamma REPORT", "beta" }));
    EXPECT_EQ(store->items().size(), 3) << "reading the list changes nothing";
    Q_UNUSED(a);
}

TEST_F(ClipboardStoreTest, SearchSeesEveryChangeOfAnItemsTexts)
{
    auto store = open();
    const auto item = copyText(*store, "Line one\nLine TWO", "Mail");
    copyText(*store, "other");
    store->ingestCapture(PasteboardCapture::files({ "/home/me/Notes.md" }), ClipboardItemSource::pasteboard, {});

    // The title joins the lines with a space: a search across the line feed finds it there.
    EXPECT_EQ(itemTexts(store->visibleItems("one line")), QStringList { "Line one\nLine TWO" });
    EXPECT_TRUE(store->visibleItems("card").isEmpty());
    // The search for "card" just before found nothing. Any search text kept for this item has to
    // be renewed by the new title, or the next search would miss it.
    store->setPin(item->id, QStringLiteral("Card"), std::nullopt);
    EXPECT_EQ(store->visibleItems("CARD").size(), 1);
    store->setPin(item->id, std::nullopt, std::nullopt);
    // Taking the title away must renew it as well; otherwise the old title would still be found.
    EXPECT_TRUE(store->visibleItems("card").isEmpty());

    EXPECT_EQ(store->visibleItems("mail").size(), 1);
    copyText(*store, "Line one\nLine TWO", "Terminal");
    EXPECT_EQ(store->visibleItems("terminal").size(), 1);
    // The repeat replaced the application name, so the old name must stop matching in the same
    // step in which the new one starts to.
    EXPECT_TRUE(store->visibleItems("mail").isEmpty());

    // The same answers as the plain filter over the list, in the panel's order.
    // A line feed inside the search is found in the text, not in the title.
    EXPECT_EQ(store->visibleItems("one\nline").size(), 1);
    EXPECT_TRUE(store->visibleItems("one line\ntwo").isEmpty()) << "neither the title nor the text has both";
    for (const char* search : { "line", "notes.md", "o", " TWO\n", "one\nline", "zzz", "" }) {
        // The plain filter works directly on the items and serves as the reference. It keeps the
        // order of the list, so its result still has to be sorted as the panel would show it
        // before the two can be compared.
        QList<ClipboardItem> expected = filterClipboardItems(store->items(), normalizedClipboardSearch(search));
        sortForPanel(expected, true, ClipboardSortMode::lastCopy);
        EXPECT_EQ(store->visibleItems(search), expected) << search;
    }
}

TEST_F(ClipboardStoreTest, KeptSearchTextsAnswerAsThePlainFilterOverRandomTexts)
{
    // Texts and searches from a small alphabet of line feeds, spaces, cases, characters whose
    // lower case is longer (a dotted capital I) or special (a sharp s), and surrogates that pair
    // up or stand alone.
    const QString alphabet = QString::fromUtf8("aA b\nB\u0130i\u00dfs") + QChar(0xD83D) + QChar(0xDE00);
    // The seed is fixed, so each run draws the same numbers and a failure can be repeated.
    QRandomGenerator random(7);
    // Picks single UTF-16 units, so the two halves of the surrogate pair are drawn independently.
    // They meet in the right order just by chance and otherwise stand alone.
    auto draw = [&](int length) {
        QString text;
        for (int i = 0; i < length; ++i)
            text += alphabet.at(int(random.bounded(alphabet.size())));
        return text;
    };
    auto store = open();
    // Raised well above the 150 texts, so that nothing is pruned and all the odd texts take part
    // in the searches.
    store->setHistoryLimitOverride(1000);
    for (int i = 0; i < 150; ++i) {
        // Texts are 1 to 12 units long and application names 0 to 2, so empty names occur too. A
        // copy may answer no item, which is why the result is tested before a title is set.
        const auto item = copyText(*store, draw(1 + int(random.bounded(12))), draw(int(random.bounded(3))));
        if (item && i % 5 == 0)
            store->setPin(item->id, draw(int(random.bounded(4))), std::nullopt);
    }
    store->ingestCapture(PasteboardCapture::files({ "/x/A b", "/y/\u0130" }), ClipboardItemSource::pasteboard, {});
    for (int i = 0; i < 400; ++i) {
        // Short searches of 1 to 4 units over a small alphabet hit often, so the comparison covers
        // real matches and not mainly empty results.
        const QString search = draw(1 + int(random.bounded(4)));
        QList<ClipboardItem> expected = filterClipboardItems(store->items(), normalizedClipboardSearch(search));
        sortForPanel(expected, true, ClipboardSortMode::lastCopy);
        ASSERT_EQ(itemTexts(store->visibleItems(search)), itemTexts(expected)) << search.toStdString();
    }
}

// MARK: - Long texts and large indexes

namespace {

// A stored text item as an index before the bound held it: the whole text, no length noted.
ClipboardItem storedText(const QString& text, const QDateTime& at, bool pinned = false, qint64 copies = 1)
{
    // The fingerprint is taken from the text passed in. A test that shortens the item's text
    // afterwards still has the fingerprint of the whole copy.
    return ClipboardItem::make(QUuid::createUuid(), at, ClipboardPayloadKind::text, ClipboardItemSource::pasteboard, text,
        std::nullopt, std::nullopt, pinned, textFingerprint(text), QStringLiteral("Editor"), std::nullopt, std::nullopt,
        copies, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

} // namespace

TEST_F(ClipboardStoreTest, ALongTextIsKeptWholeAndTwoThatDifferOnlyAtTheirEndAreTwoItems)
{
    const QString pair = QStringLiteral("\U0001F600"); // two UTF-16 units
    // 18 characters repeated 200,000 times make 3.6 million, enough for the index to be read on a
    // worker when the store is opened again.
    const QString lines = QString("a line of the log\n").repeated(200'000);
    // In the first text 99,999 letters come before the pair, so its two halves lie on either side
    // of the 100,000 mark. Cutting there would split the character.
    const QString texts[] = {
        QString(99'999, 'a') + pair + "tail", // a pair across the bound search reads
        lines + "the last word",
    };
    int n = 0;
    for (const QString& text : texts) {
        SCOPED_TRACE(n);
        folder = scratch.path() + "/long" + QString::number(n++);
        auto store = open();
        const auto item = copyText(*store, text);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->text, text);
        // The fingerprint covers the whole text. If it covered a beginning only, the two variants
        // below would count as the same copy.
        EXPECT_EQ(item->fingerprint, textFingerprint(text));

        // On disk whole, in the item form every reader takes, and read back so.
        const QJsonObject stored = indexArray().at(0).toObject();
        EXPECT_EQ(stored.value("text").toString(), text);
        // This field marks an item that holds less than was copied, so a text kept whole must not
        // carry it.
        EXPECT_FALSE(stored.contains("fullTextLength"));
        auto reopened = open();
        reopened->finishLoading(); // megabytes are read on a worker
        EXPECT_EQ(reopened->items(), store->items());

        // The same copy is a repeat; one that differs only in its last word is new content.
        clock().advance(1);
        copyText(*store, text);
        clock().advance(1);
        // Both texts end in a word of four letters, so replacing the last four changes nothing but
        // that word, millions of characters in for the second text.
        copyText(*store, text.chopped(4) + "WORD");
        ASSERT_EQ(store->items().size(), 2);
        // The original moved to second place with two copies, from the first copy and the repeat;
        // the variant did not add to its count.
        EXPECT_EQ(store->items().at(1).copyCount, 2);
        EXPECT_EQ(store->items().at(0).text->right(4), "WORD");
        EXPECT_EQ(indexArray().size(), 2);
    }
}

// Search reads a long text's beginning only (lower-casing megabytes at a keystroke would hold the
// panel), in the title and the text alike, as the plain filter does.
TEST_F(ClipboardStoreTest, ALongTextIsSearchedInItsFirst100000Characters)
{
    auto store = open();
    const QString filler = QString("lorem ipsum ").repeated(5'000); // 60,000 characters
    // "Early" starts at 60,000 and "Needle" at 60,006, inside the searched part. The second filler
    // pushes "haystack" to about 120,000, past it. "early needle" matches through the title, where
    // the line feed has become a space, and "early\nneedle" through the text.
    copyText(*store, filler + "Early\nNeedle " + filler + "late haystack " + filler);
    for (const auto& [search, found] : std::initializer_list<std::pair<const char*, bool>> {
             { "needle", true }, { "early needle", true }, { "early\nneedle", true }, { "haystack", false } }) {
        EXPECT_EQ(store->visibleItems(search).size(), found ? 1 : 0) << search;
        EXPECT_EQ(filterClipboardItems(store->items(), normalizedClipboardSearch(search)).size(), found ? 1 : 0) << search;
    }
}

// As an index written before items were bounded holds it: a pinned, titled text with a pin key.
TEST_F(ClipboardStoreTest, AnIndexStoredBeforeKeepsItsLongTextsWholeAtLaunchAndAfter)
{
    // 27 characters repeated 12,000 times give 324,000, cut to an even 300,000. That is well past
    // what search reads, yet the items are there right after open() without waiting for a worker.
    const QString contract = QString("Clause %1 of the contract. ").repeated(12'000).left(300'000);
    ClipboardItem pinned = storedText(contract, QDateTime(QDate(2025, 3, 14), QTime(9, 0), Qt::UTC), true);
    pinned.pinTitle = "Contract";
    pinned.pinKey = "K";
    const QByteArray original = QJsonDocument(QJsonArray { pinned.toJson() }).toJson();
    writeBytes(indexPath(), original);

    auto store = open();
    ASSERT_EQ(store->items().size(), 1);
    EXPECT_EQ(store->items().first(), pinned);
    // Loading must not shorten the text or add a field to it, since either would change the bytes.
    EXPECT_EQ(indexBytes(), original) << "a launch that changes nothing writes nothing";
    copyText(*store, "next");
    // The save for "next" writes the whole list, and the long text comes through it uncut. It
    // stays first because it is pinned.
    EXPECT_EQ(indexTexts(), (QStringList { contract, "next" }));
    EXPECT_EQ(open()->items(), store->items());
}

// An earlier version stored a long text's beginning only, with the whole copy's length: such an
// item stays as it is (its row says how much it keeps) until the whole copy comes again.
TEST_F(ClipboardStoreTest, ATextStoredCutByAnEarlierVersionTakesItsWholeTextBackWhenCopiedAgain)
{
    // 150,000 characters, of which the stored item below holds the first 100,000.
    const QString whole = QString("0123456789").repeated(15'000);
    // The item is built from the whole text and cut afterwards, so it carries the fingerprint of
    // the full copy. That is what lets the later copy be recognised as a repeat.
    ClipboardItem cut = storedText(whole, QDateTime(QDate(2025, 3, 14), QTime(9, 0), Qt::UTC));
    cut.text = whole.left(100'000);
    cut.fullTextLength = whole.size();
    writeBytes(indexPath(), QJsonDocument(QJsonArray { cut.toJson() }).toJson());

    auto store = open();
    ASSERT_EQ(store->items().size(), 1);
    EXPECT_EQ(store->items().first(), cut);
    copyText(*store, "next");
    // The save for "next" writes the cut item again. Its noted length must survive, or the item
    // would pass for a complete text.
    EXPECT_EQ(indexArray().at(1).toObject().value("fullTextLength").toInteger(), whole.size());

    clock().advance(1);
    copyText(*store, whole);
    ASSERT_EQ(store->items().size(), 2);
    const ClipboardItem restored = store->items().first();
    // The same id and a count of 2 show that the old item was completed in place, not replaced by
    // a new one.
    EXPECT_EQ(restored.id, cut.id);
    EXPECT_EQ(restored.copyCount, 2);
    EXPECT_EQ(restored.text, whole);
    // With the whole text back, the noted length is gone, as it would no longer say anything true.
    EXPECT_FALSE(restored.fullTextLength);
    EXPECT_EQ(open()->items(), store->items());
}

TEST_F(ClipboardStoreTest, AnIndexTooLargeToReadAtOnceArrivesFromAWorkerWithTheCopiesMadeMeanwhile)
{
    const QDateTime morning(QDate(2025, 3, 14), QTime(9, 0), Qt::UTC);
    // 1.8 million characters in one item take the index over the size up to which it is read while
    // opening.
    const QString huge = QString("a line of the log\n").repeated(100'000);
    const ClipboardItem pinned = storedText("pinned", morning, true);
    const ClipboardItem old = storedText("old", morning.addSecs(60), false, 3);
    const ClipboardItem large = storedText(huge, morning.addSecs(120));
    const QByteArray original = QJsonDocument(QJsonArray { pinned.toJson(), large.toJson(), old.toJson() }).toJson();
    // The rest depends on this. Below the threshold the index would be read during open(), and
    // there would be no loading state to observe.
    ASSERT_GT(original.size(), ClipboardHistoryStore::readHereBytes);
    writeBytes(indexPath(), original);

    // Created before open(), so that no worker can finish the read before the checks on the
    // loading state have run.
    test::HeldWorkers workers;
    auto store = open();
    EXPECT_TRUE(store->items().isEmpty()) << "read on the GUI thread";
    EXPECT_TRUE(store->isLoading());
    copyText(*store, "made meanwhile");
    clock().advance(1);
    // The store does not have the stored "old" yet, so for now the copy appears as an item of its
    // own with its own id. The two are brought together when the read arrives.
    const auto again = copyText(*store, "old", "Mail");
    ASSERT_TRUE(again);
    EXPECT_EQ(itemTexts(store->items()), (QStringList { "old", "made meanwhile" }));
    // On disk at once, ahead of the stored items as they stand: a repeat of one of them waits
    // for the read, which refreshes that item.
    EXPECT_EQ(indexTexts(), (QStringList { "made meanwhile", "pinned", huge, "old" }));

    workers.letGo();
    ASSERT_TRUE(waitUntil([&] { return !store->isLoading(); }));
    QStringList beginnings;
    // Comparing 17 characters, the length of one log line without its line feed, keeps the huge
    // text out of a failure message.
    for (const QString& text : itemTexts(store->items()))
        beginnings << text.left(17);
    // The pinned item leads, then the order follows the last copy: "old" was repeated a second
    // after "made meanwhile" was copied, and the large text dates from the morning.
    EXPECT_EQ(beginnings, (QStringList { "pinned", "old", "made meanwhile", "a line of the log" }));
    EXPECT_EQ(store->items().at(2).copyCount, 1) << "the copy written ahead was read as a stored item";
    // The copy of "old" refreshed the stored item, under the id the panel showed.
    const ClipboardItem refreshed = store->items().at(1);
    EXPECT_EQ(refreshed.id, again->id);
    // Three stored copies plus the one made during the read. The time of the first copy comes from
    // the stored item, while the id and the application name come from the new copy.
    EXPECT_EQ(refreshed.copyCount, 4);
    EXPECT_EQ(refreshed.firstCopiedAt, old.firstCopiedAt);
    EXPECT_EQ(refreshed.applicationName, "Mail");
    EXPECT_EQ(store->items().at(3), large);

    // Everything is written, the huge text whole.
    EXPECT_EQ(indexTexts(), itemTexts(store->items()));
    // This store reads the final index, which is again too large for open(), so the load is
    // finished explicitly before the lists are compared.
    auto reopened = open();
    reopened->finishLoading();
    EXPECT_EQ(reopened->items(), store->items());
}

TEST_F(ClipboardStoreTest, AClearWhileTheIndexIsReadReachesTheStoredItemsWhenTheyArrive)
{
    const QDateTime morning(QDate(2025, 3, 14), QTime(9, 0), Qt::UTC);
    // Both ways of clearing run through the same steps, as they differ in what may leave the disk
    // before the stored items are known.
    for (const bool keepPinned : { true, false }) {
        SCOPED_TRACE(keepPinned ? "keeping pins" : "everything");
        folder = scratch.path() + (keepPinned ? "/pins" : "/all");
        ClipboardItem picture = ClipboardItem::make(QUuid::createUuid(), morning, ClipboardPayloadKind::image,
            ClipboardItemSource::pasteboard, std::nullopt, QStringLiteral("OLD.png"), std::nullopt, false,
            imageFingerprint("old"), std::nullopt, std::nullopt, std::nullopt, 1, 2, 2, std::nullopt, std::nullopt);
        // An unpinned stored picture with a real file: it tests whether a clear made before the
        // item was known still deletes the file afterwards.
        writeBytes(imagePath("OLD.png"), pngBytes(2, 2));
        // The text of two million characters is there for its size, which sends the read to a
        // worker. The pinned item is the one whose fate differs between the two rounds.
        writeBytes(indexPath(), QJsonDocument(QJsonArray { storedText("pinned", morning, true).toJson(), picture.toJson(),
                                                  storedText(QString(2'000'000, 'x'), morning).toJson() })
                                    .toJson());

        test::HeldWorkers workers;
        auto store = open();
        EXPECT_TRUE(store->isLoading());
        // A copy removed while the index is read leaves the disk at once, though it was written
        // there ahead of the stored items.
        const auto removed = copyText(*store, "removed meanwhile");
        ASSERT_TRUE(removed);
        ASSERT_TRUE(indexTexts().contains("removed meanwhile"));
        // The removed copy disappears from the index while the stored items beside it stay, so
        // rewriting the part held in memory leaves the unread part intact.
        store->remove(removed->id);
        EXPECT_FALSE(indexTexts().contains("removed meanwhile"));
        EXPECT_TRUE(indexTexts().contains("pinned"));
        copyText(*store, "made meanwhile");
        store->clear(keepPinned);
        // Clearing everything is on disk at once; which stored items a clear keeping pins leaves
        // is known only once they are read, and until then they stay on disk; the copies it
        // cleared leave it at once either way.
        EXPECT_EQ(indexTexts().contains("pinned"), keepPinned);
        EXPECT_FALSE(indexTexts().contains("made meanwhile"));
        // From here the read can finish. The clear asked for earlier must now be applied to what
        // it brings, or the cleared items would come back.
        workers.letGo();
        ASSERT_TRUE(waitUntil([&] { return !store->isLoading(); }));

        const QStringList left = keepPinned ? QStringList { "pinned" } : QStringList {};
        EXPECT_EQ(itemTexts(store->items()), left);
        EXPECT_EQ(indexTexts(), left);
        // The picture's item was unpinned, so its file has to go in both rounds.
        EXPECT_FALSE(QFileInfo::exists(imagePath("OLD.png")));
    }
}

// At quit the read may not have begun, or wait behind busy workers: either way the items are read
// there and then (a read no worker took runs in the wait, and its continuation with it).
TEST_F(ClipboardStoreTest, FinishingTheLoadAtQuitReadsTheIndexThereAndThen)
{
    const QDateTime morning(QDate(2025, 3, 14), QTime(9, 0), Qt::UTC);
    // The first round finishes the load before the read has been handed to a worker, the second
    // after it was handed on but while no worker is free to take it.
    for (const bool begun : { false, true }) {
        SCOPED_TRACE(begun ? "read queued behind busy workers" : "read not begun");
        folder = scratch.path() + (begun ? "/queued" : "/not-begun");
        writeBytes(indexPath(), QJsonDocument(QJsonArray { storedText(QString(2'000'000, 'x'), morning).toJson() }).toJson());
        test::HeldWorkers workers;
        auto store = open();
        ASSERT_TRUE(store->isLoading());
        copyText(*store, "made meanwhile");
        // The read is handed on after a delay, so the wait allows for that delay and ten seconds
        // more. The other round checks at once that nothing has been handed on yet.
        if (begun)
            ASSERT_TRUE(waitUntil([&] { return store->isReadHandedOn(); }, ClipboardHistoryStore::readDelayMs + 10000));
        else
            EXPECT_FALSE(store->isReadHandedOn());
        // The workers are still held here. Waiting for one of them to take the read would block
        // for good, so it has to be done on the way out of this call.
        store->finishLoading();
        EXPECT_FALSE(store->isLoading());
        ASSERT_EQ(store->items().size(), 2);
        EXPECT_EQ(store->items().at(0).text, "made meanwhile");
        EXPECT_EQ(store->items().at(1).text->size(), 2'000'000);
        // The copy made during the load is joined with the stored item and written, so quitting
        // right after loses neither.
        EXPECT_EQ(indexTexts().first(), "made meanwhile");
    }
}

TEST_F(ClipboardStoreTest, AWriteTakesTheBytesOfItemsEncodedBeforeAndEncodesOnlyTheRest)
{
    const QDateTime morning(QDate(2025, 3, 14), QTime(9, 0), Qt::UTC);
    // The line feed and the quotes need escaping in JSON, so reused bytes must already hold the
    // escaped form.
    const ClipboardItem a = storedText("alpha\n\"quoted\"", morning);
    ClipboardItem b = storedText("beta", morning.addSecs(1), true);
    // The reference: all items encoded together as one indented array. Putting the file together
    // from single items has to give the same bytes.
    const auto whole = [](const QList<ClipboardItem>& items) {
        QJsonArray array;
        for (const ClipboardItem& item : items)
            array.append(item.toJson());
        return QJsonDocument(array).toJson(QJsonDocument::Indented);
    };

    ClipboardHistoryStore::EncodedItems cache;
    // The cache starts empty, so this call encodes both items and keeps the bytes of each under
    // its id.
    EXPECT_EQ(ClipboardHistoryStore::encodeIndex({ a, b }, cache), whole({ a, b }));
    EXPECT_EQ(cache.size(), 2);

    // A stand-in for a's bytes shows where the cache answered: b changed and is encoded again.
    const QByteArray aBytes = cache.value(a.id).bytes;
    // The four leading spaces are the indentation of an array element. The kept bytes include it,
    // so they can be placed in the file without change.
    cache[a.id].bytes = "    \"A\"";
    b.copyCount = 5;
    const ClipboardItem c = storedText("gamma", morning.addSecs(2));
    // One call covers three situations: c is new and gets encoded, a is unchanged and taken from
    // the cache with its altered bytes, and b has a new count, so its kept bytes no longer fit.
    // The new order shows that items are found by id and not by position.
    EXPECT_EQ(ClipboardHistoryStore::encodeIndex({ c, a, b }, cache), whole({ c, a, b }).replace(aBytes, "    \"A\""));
    // With one item the frame is plain to see: a bracket, a line feed, the kept bytes, a line
    // feed, the closing bracket and a final line feed.
    EXPECT_EQ(ClipboardHistoryStore::encodeIndex({ a }, cache), "[\n    \"A\"\n]\n");
    EXPECT_EQ(cache.keys(), QList<QUuid> { a.id }) << "only the list's items stay";
    EXPECT_EQ(ClipboardHistoryStore::encodeIndex({}, cache), whole({}));
    // An empty list also empties the cache, so the bytes of removed items do not pile up in
    // memory.
    EXPECT_TRUE(cache.isEmpty());
}

TEST_F(ClipboardStoreTest, LoadWaitsForWritesStillQueued)
{
    auto store = open();
    // Shared between the test, the queue and the releasing thread, hence atomic.
    std::atomic<bool> release = false;
    // Occupies the queue, so the write caused by the copy below has to wait behind it and is not
    // yet on disk when the second store opens.
    ClipboardHistoryStore::persistQueue().async([&] {
        while (!release)
            QThread::msleep(1);
    });
    copyText(*store, "queued");
    // The release has to come from another thread, as open() is expected to block this one.
    // Setting the flag before open() would let the write finish early and leave nothing to wait
    // for.
    QThread* releaser = QThread::create([&] {
        // The pause gives open() time to reach its wait while the queue is still blocked.
        QThread::msleep(100);
        release = true;
    });
    releaser->start();
    auto again = open(); // blocks until the queued write is on disk
    // A QThread must have finished before it is deleted, so the wait comes first.
    releaser->wait();
    delete releaser;
    // Without waiting for the queue, the second store would have found no index and started empty.
    EXPECT_EQ(itemTexts(again->items()), QStringList { "queued" });
}

} // namespace
} // namespace tolvane
