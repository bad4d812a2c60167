// The real tolvane binary with a clipboard history on disk: the store is made at launch, a damaged
// index keeps its readable items, quitting with "clipboard.clearOnQuit" on empties the history,
// and copies in other applications land in the index under their names.
#include "app/AppLog.h"
#include "clipboard/ClipboardFingerprint.h"
#include "clipboard/ClipboardHistoryStore.h"
#include "platform/UserDefaults.h"
#include "support/AppE2E.h"
#include "support/QtPrinters.h"
#include "support/TestPlatform.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>

using namespace tolvane;

namespace {

// Polls done until it holds or timeoutMs has passed. The condition is tried before the clock is
// read, so one that already holds succeeds even with a timeout of 0. It can run many times, so a
// condition that consumes input has to cope with being called again.
bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        // Handling Qt events here lets the QProcess objects take in output and state changes while
        // the test waits. The short sleep keeps the loop from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

// A file that cannot be opened reads as empty bytes, so a poll can start before the app has
// written the file.
QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns void because ASSERT_TRUE needs that. A failed assertion leaves this helper but not the
// test that called it.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Goes through make() and toJson(), so a seeded index has the very form the app's own encoder
// gives. Each call draws a new id, while the date is fixed.
QJsonObject storedText(const QString& text, bool pinned = false)
{
    return ClipboardItem::make(QUuid::createUuid(), QDateTime(QDate(2025, 3, 14), QTime(9, 0), Qt::UTC),
        ClipboardPayloadKind::text, ClipboardItemSource::pasteboard, text, std::nullopt, std::nullopt, pinned,
        textFingerprint(text), std::nullopt, std::nullopt, std::nullopt, 1, std::nullopt, std::nullopt, std::nullopt,
        std::nullopt)
        .toJson();
}

// The fingerprint comes from the file name, not the picture: png() gives the same bytes for each
// file, and two entries still get different fingerprints. The 8 by 8 size matches png().
QJsonObject storedPicture(const QString& fileName, bool pinned)
{
    return ClipboardItem::make(QUuid::createUuid(), QDateTime(QDate(2025, 3, 14), QTime(8, 0), Qt::UTC),
        ClipboardPayloadKind::image, ClipboardItemSource::pasteboard, std::nullopt, fileName, std::nullopt, pinned,
        imageFingerprint(fileName.toUtf8()), std::nullopt, std::nullopt, std::nullopt, 1, 8, 8, std::nullopt, std::nullopt)
        .toJson();
}

QByteArray png()
{
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// QFile::permissions also reports what the current user may do, as separate flags. Masking them
// out leaves the owner, group and other bits, so a test can compare for an exact mode.
QFileDevice::Permissions mode(const QString& path)
{
    return QFile::permissions(path) & (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                          | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                          | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
}

// Runs the app as a process of its own and talks to it through files, signals and the clipboard. A
// test seeds settings and files first, then calls launch(), then quit(), and checks what is left
// on disk.
class ClipboardHistoryE2ETest : public test::PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        // The app reads the same files: the test's HOME and XDG folders are inherited.
        test::e2e::useQuietApp(platform());
        folder = ClipboardHistoryStore::defaultFolder();
        QDir(folder).removeRecursively();
    }

    void TearDown() override
    {
        // A helper stays alive after its offer, so it is ended here. Waiting for it keeps a
        // QProcess from being destroyed while its program still runs.
        for (auto& helper : helpers) {
            helper->kill();
            helper->waitForFinished(5000);
        }
        // After quit() the app is already gone. This is for a test that stopped early on a failed
        // assertion.
        if (app.state() != QProcess::NotRunning) {
            app.terminate();
            if (!app.waitForFinished(10000))
                app.kill();
        }
        PlatformTest::TearDown();
    }

    // A started process is not yet a running app, so this also waits for the launch line in the
    // log. Settings and seeded files must be in place before the call.
    void launch()
    {
        app.setProgram(QStringLiteral(TOLVANE_BINARY));
        app.setProcessChannelMode(QProcess::SeparateChannels);
        app.start();
        ASSERT_TRUE(app.waitForStarted(10000));
        ASSERT_TRUE(waitUntil([] { return readBytes(AppLog::fileURL()).contains("] launch "); }, 20000))
            << "no launch line; app said:\n" << app.readAllStandardError().toStdString();
    }

    // terminate() sends SIGTERM on Unix. A process killed by that signal would report CrashExit,
    // so NormalExit shows that the app handled the request and left by itself.
    void quit()
    {
        app.terminate();
        ASSERT_TRUE(app.waitForFinished(10000));
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    }

    // Another application copies: each type with its bytes; answers once it owns the selection.
    void offer(const QString& program, const std::vector<std::pair<QString, QByteArray>>& targets)
    {
        QStringList arguments { "offer" };
        for (const auto& [type, bytes] : targets) {
            // The counter runs on across calls (offer-0, offer-1, ...), so a later offer does not
            // overwrite the files of a helper that is still running.
            const QString path = QString("%1/offer-%2").arg(scratch.path()).arg(files++);
            writeBytes(path, bytes);
            arguments << type << path;
        }
        // The helper has to outlive this call, since a selection is served by the process that
        // owns it. Holding it by pointer keeps the reference below valid when the vector grows.
        helpers.push_back(std::make_unique<QProcess>());
        QProcess& helper = *helpers.back();
        helper.start(program, arguments);
        // Takes whole lines only; a line other than "offered" is dropped and the wait goes on.
        ASSERT_TRUE(waitUntil([&] { return helper.canReadLine() && helper.readLine().trimmed() == "offered"; }, 15000))
            << helper.readAllStandardError().toStdString();
    }
    // An item without text adds an empty string, so the size of the list is still the number of
    // items.
    QStringList indexTexts() const
    {
        QStringList texts;
        for (const QJsonValue& item : index())
            texts << item.toObject().value("text").toString();
        return texts;
    }

    QString indexPath() const { return folder + "/index.json"; }
    // Parsed anew on each call. A missing or half-written file gives an empty array, so an empty
    // result alone does not prove that an index was written.
    QJsonArray index() const { return QJsonDocument::fromJson(readBytes(indexPath())).array(); }

    QString folder;
    QProcess app;
    QTemporaryDir scratch;
    std::vector<std::unique_ptr<QProcess>> helpers;
    int files = 0;
};

TEST_F(ClipboardHistoryE2ETest, AFreshHistoryFolderIsPrivateAndQuitWithClearOnQuitWritesAnEmptyIndex)
{
    platform().defaults->set("clipboard.clearOnQuit", true);
    launch();
    // The launch line does not show that the store exists, so the images folder is awaited before
    // quitting.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(folder + "/images").isDir(); }, 10000)) << "no store made at launch";
    quit();

    // The folders must be exactly 0700 and the index 0600.
    const auto privateFolder = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    EXPECT_EQ(mode(folder), privateFolder);
    EXPECT_EQ(mode(folder + "/images"), privateFolder);
    EXPECT_EQ(mode(indexPath()), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Tells an index written as an empty array from a missing file, which index() would also
    // answer with an empty array.
    EXPECT_TRUE(QJsonDocument::fromJson(readBytes(indexPath())).isArray());
    EXPECT_TRUE(index().isEmpty());
}

// One picture is pinned and one is not: clearing on quit spares neither, and their files go with
// the entries.
TEST_F(ClipboardHistoryE2ETest, QuitWithClearOnQuitEmptiesTheIndexAndRemovesThePictures)
{
    writeBytes(folder + "/images/PINNED.png", png());
    writeBytes(folder + "/images/PLAIN.png", png());
    writeBytes(indexPath(),
        QJsonDocument(QJsonArray { storedPicture("PINNED.png", true), storedText("copied"), storedPicture("PLAIN.png", false) })
            .toJson());
    platform().defaults->set("clipboard.clearOnQuit", true);

    launch();
    quit();

    EXPECT_TRUE(QJsonDocument::fromJson(readBytes(indexPath())).isArray());
    EXPECT_TRUE(index().isEmpty());
    EXPECT_FALSE(QFile::exists(folder + "/images/PINNED.png"));
    EXPECT_FALSE(QFile::exists(folder + "/images/PLAIN.png"));
    EXPECT_EQ(mode(indexPath()), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

TEST_F(ClipboardHistoryE2ETest, ADamagedIndexKeepsEveryReadableItemAndStaysOnDiskAside)
{
    QJsonObject broken = storedText("broken");
    // Kind names are case-sensitive, so "Text" makes this one item unreadable while the file as a
    // whole is still valid JSON.
    broken.insert("kind", "Text");
    const QByteArray original
        = QJsonDocument(QJsonArray { storedText("pinned", true), broken, storedText("plain") }).toJson();
    writeBytes(indexPath(), original);

    launch();
    // The store loads at launch and sets the damaged file aside while the app runs.
    QString aside;
    ASSERT_TRUE(waitUntil([&] {
        const QStringList names = QDir(folder).entryList({ "index.json.corrupt-*" }, QDir::Files);
        if (names.isEmpty())
            return false;
        aside = folder + "/" + names.first();
        // The index has 3 entries before the app loads it and reads as 0 while it is absent, so 2
        // means that the repaired index has been written.
        return index().size() == 2;
    }, 10000)) << "app said:\n" << app.readAllStandardError().toStdString();
    quit();

    EXPECT_EQ(readBytes(aside), original);
    const QJsonArray kept = index();
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(kept.at(0).toObject().value("text").toString(), "pinned");
    EXPECT_EQ(kept.at(1).toObject().value("text").toString(), "plain");
    // The messages streamed into the assertions above are evaluated only on failure, so the app's
    // error output is still unread here.
    EXPECT_TRUE(QString::fromUtf8(app.readAllStandardError()).contains("1 unreadable item"));
}

} // namespace

TEST_F(ClipboardHistoryE2ETest, CopiesInOtherApplicationsLandInTheIndexUnderTheirNamesUnlessMarkedOrIgnored)
{
    // An application known by its window class, and one (its copy of the test window) to ignore.
    const QString ignored = scratch.path() + "/ignored_window";
    // The link starts the same program under another file name, and that name is the one listed in
    // ignoredApps. Copies made through TOLVANE_TEST_WINDOW are therefore not ignored.
    ASSERT_TRUE(QFile::link(TOLVANE_TEST_WINDOW, ignored));
    platform().defaults->set("clipboard.ignoredApps", QVariantList { "ignored_window" });
    launch();
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(folder + "/images").isDir(); }, 10000));

    offer(TOLVANE_TEST_WINDOW, { { "text/plain", "first copy" } });
    ASSERT_TRUE(waitUntil([&] { return indexTexts() == QStringList { "first copy" }; }, 10000))
        << readBytes(indexPath()).toStdString() << "\napp said:\n" << app.readAllStandardError().toStdString();
    EXPECT_EQ(index().at(0).toObject().value("applicationName").toString(), "tolvane_test_window");

    offer(TOLVANE_TEST_WINDOW, { { "text/plain", "a password" }, { "x-kde-passwordManagerHint", "secret" } });
    // The condition never holds, so this is a plain pause. A copy that must leave no trace gives
    // nothing to wait for, and the app needs time to see it before the next offer replaces it.
    waitUntil([] { return false; }, 1500);
    offer(ignored, { { "text/plain", "from an ignored app" } });
    waitUntil([] { return false; }, 1500);
    const QByteArray png8 = png();
    offer(TOLVANE_TEST_WINDOW, { { "text/plain", "last copy" }, { "image/png", png8 } });
    ASSERT_TRUE(waitUntil([&] { return indexTexts().size() == 2; }, 10000)) << readBytes(indexPath()).toStdString();
    quit();

    // The newest copy comes first. Comparing the texts catches a password or ignored copy that was
    // recorded, which a size of 2 alone could miss.
    EXPECT_EQ(indexTexts(), QStringList({ "last copy", "first copy" }));
    const QJsonObject last = index().at(0).toObject();
    EXPECT_EQ(last.value("applicationName").toString(), "tolvane_test_window");
    // Text and picture offered together become one item, and the picture is stored byte for byte
    // as offered.
    EXPECT_EQ(readBytes(folder + "/images/" + last.value("imageFileName").toString()), png8);
}
