// The real tolvane on a private X server, run with the settings snapshot switches and the
// navigation check: the report lines on standard error and the pictures they name, and the
// failed-write lines when the folder cannot take them.
#include "platform/UserDefaults.h"
#include "support/AppE2E.h"
#include "support/AppRunWaits.h"
#include "support/TestPlatform.h"

#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tolvane;

namespace {

// Gives each test fresh settings and a scratch folder, runs the app until it quits by itself and
// hands back its report lines. The pictures are then read from the paths those lines name.
class SnapshotHarnessE2ETest : public test::PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        // The old file goes before the store is opened on the same path, so no setting from an
        // earlier test is read back in.
        QFile::remove(UserDefaults::standardFilePath());
        platform().defaults = std::make_shared<UserDefaults>(UserDefaults::standardFilePath(), QStringList {});
        // Written before the app starts, so that onboarding counts as done and the run is about
        // the settings window.
        platform().defaults->set("onboarding.finished", true);
        ASSERT_TRUE(scratch.isValid());
        // Only named here, not made. Tests that expect pictures make it with mkpath, and the
        // failure test depends on it being absent.
        folder = scratch.filePath("shots");
    }

    void TearDown() override
    {
        test::e2e::endApp(app);
        PlatformTest::TearDown();
    }

    // Runs the app until the harness quits it; answers its report lines ("qx…").
    QStringList runUntilQuit(QStringList arguments)
    {
        // The list was passed by value, so the added switch does not show up in the caller's
        // arguments.
        arguments << "-QXClipboardRoot" << scratch.filePath("clipboard");
        app.setProgram(QStringLiteral(TOLVANE_BINARY));
        app.setArguments(arguments);
        app.start();
        EXPECT_TRUE(app.waitForStarted(10000));
        // Polls the process state for up to 60 seconds and leaves the verdict for later, so that
        // the output can be read first.
        const bool quit = test::e2e::waitUntil([&] { return app.state() == QProcess::NotRunning; }, 60000);
        // Read before the check on quit, because that message quotes it: a run that hangs still
        // shows how far it got.
        const QString stderrText = QString::fromUtf8(app.readAllStandardError());
        EXPECT_TRUE(quit) << "the harness never quit the app; it said:\n" << stderrText.toStdString();
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 0);
        QStringList lines;
        for (const QString& line : stderrText.split(u'\n')) {
            // The short prefix takes in the qxsize, qxfit, qxsnap and qxverify lines alike.
            if (line.startsWith("qx"))
                lines << line;
        }
        return lines;
    }

    // Takes a pattern, while filter() with a plain string looks for that text anywhere in a line.
    static QStringList matching(const QStringList& lines, const QString& pattern)
    {
        return lines.filter(QRegularExpression(pattern));
    }

    // Decodes the whole picture instead of reading its header, so a damaged file does not pass. A
    // file that is missing or cannot be decoded gives 0 × 0.
    static QSize pictureSize(const QString& path) { return QImageReader(path).read().size(); }

    QTemporaryDir scratch;
    QString folder;
    QProcess app;
};

TEST_F(SnapshotHarnessE2ETest, TwoSettingsPagesGiveSixPicturesAtTheirReportedSizesUnderTheMinimum)
{
    ASSERT_TRUE(QDir().mkpath(folder));
    // Under the window's 980 × 600 minimum: applied all the same.
    const QStringList lines = runUntilQuit(
        { "-QXSnapshotDir", folder, "-QXSnapshotTabs", "home,nothing,sound", "-QXSnapshotContentSize", "880x640" });
    const QString all = lines.join('\n');

    EXPECT_EQ(matching(lines, "^qxsize ").size(), 2) << all.toStdString();
    // The width of 880 is under the minimum of 980 while the height of 640 is over 600. The frame
    // must show the size asked for and the minimum must still be reported unchanged.
    for (const QString& line : matching(lines, "^qxsize "))
        EXPECT_EQ(line, "qxsize frame=(880.0, 640.0) min=(980.0, 600.0)");
    const QStringList fits = matching(lines, "^qxfit ");
    // Stops the test unless there are two lines, since both are indexed below.
    ASSERT_EQ(fits.size(), 2) << all.toStdString();
    EXPECT_TRUE(fits[0].contains(QRegularExpression("^qxfit home doc=\\d+ viewport=\\d+ window=880x640 (FITS|SCROLLS)$"))) << fits[0].toStdString();
    EXPECT_TRUE(fits[1].contains(QRegularExpression("^qxfit sound doc=\\d+ viewport=\\d+ window=880x640 (FITS|SCROLLS)$"))) << fits[1].toStdString();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last(), "qxsnap done");

    // Each picture line names a file that decodes at the bounds it reports (scale 1).
    const QRegularExpression pictureLine("^qxsnap (\\S+) (\\d+)x(\\d+)$");
    QStringList written;
    for (const QString& line : lines) {
        const auto match = pictureLine.match(line);
        if (!match.hasMatch())
            continue;
        written << QFileInfo(match.captured(1)).fileName();
        EXPECT_EQ(pictureSize(match.captured(1)), QSize(match.captured(2).toInt(), match.captured(3).toInt())) << line.toStdString();
    }
    // The order counts: top, bottom, full for one page, then the same for the next.
    EXPECT_EQ(written, (QStringList { "home-top.png", "home-bottom.png", "home-full.png", "sound-top.png", "sound-bottom.png", "sound-full.png" }));
    // Six files and no more, so the unknown tab left nothing in the folder either.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 6);
    // The top and bottom pictures are as large as the window. The full ones are held only to their
    // reported size, as their height follows the document.
    EXPECT_EQ(pictureSize(folder + "/home-top.png"), QSize(880, 640));
    EXPECT_EQ(pictureSize(folder + "/sound-bottom.png"), QSize(880, 640));
}

TEST_F(SnapshotHarnessE2ETest, NavigationCheckFindsThePanelReopensSettingsAndWritesThreePictures)
{
    ASSERT_TRUE(QDir().mkpath(folder));
    const QStringList lines = runUntilQuit({ "-QXVerifyNav", folder });
    const QString all = lines.join('\n');

    // contains() on a string list compares whole lines, so extra text on the line would fail.
    EXPECT_TRUE(lines.contains("qxverify panel visible=true key=true")) << all.toStdString();
    // Ctrl+comma in the panel closed it and brought the settings window back.
    EXPECT_TRUE(lines.contains("qxverify settings visible=true panelVisible=false")) << all.toStdString();
    const QStringList names { "nav-0-home.png", "nav-1-after-cmd-comma.png", "menubar-panel.png" };
    for (const QString& name : names)
        EXPECT_TRUE(lines.contains("qxverify wrote " + folder + "/" + name)) << all.toStdString();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last(), "qxverify done");

    EXPECT_EQ(pictureSize(folder + "/nav-0-home.png"), QSize(1040, 700));
    EXPECT_EQ(pictureSize(folder + "/nav-1-after-cmd-comma.png"), QSize(1040, 700));
    // The panel's width and the room of its offset shadow.
    const QSize menu = pictureSize(folder + "/menubar-panel.png");
    // The width is exact, but the height is only bounded from below.
    EXPECT_EQ(menu.width(), 263);
    EXPECT_GT(menu.height(), 100);
}

TEST_F(SnapshotHarnessE2ETest, AFolderThatCannotBeWrittenGivesWriteFailedLinesAndNoPictureLines)
{
    // Each case pairs a run with the text its failure lines hold, a pattern for the success lines
    // that must be absent, and its closing line.
    const struct {
        QStringList arguments;
        QString failedPrefix;
        QString successPattern;
        QString done;
    } cases[] = {
        // Missing: the harness makes no folder. The folder text is used as given, slash and all.
        { { "-QXSnapshotDir", folder + "/", "-QXSnapshotTabs", "sound" }, "qxsnap write failed " + folder + "//sound-",
            "^qxsnap /", "qxsnap done" },
        { { "-QXVerifyNav", "/proc/tolvane-snapshots" }, "qxverify write failed /proc/tolvane-snapshots/", "^qxverify wrote ",
            "qxverify done" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        // One QProcess serves both cases, so the first run has to be over before the second
        // begins.
        const QStringList lines = runUntilQuit(c.arguments);
        // Three failures in both cases: top, bottom and full for the one settings page, and the
        // three pictures of the navigation check.
        EXPECT_EQ(lines.filter(c.failedPrefix).size(), 3) << lines.join('\n').toStdString();
        EXPECT_TRUE(matching(lines, c.successPattern).isEmpty()) << lines.join('\n').toStdString();
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.last(), c.done);
    }
    // The failed run must not have made the missing folder on its way.
    EXPECT_FALSE(QFileInfo::exists(folder));
}

} // namespace
