/*
 * Drives the desktop opener against a private D-Bus and a fake xdg-open, so no real file manager
 * or browser is involved. A reveal is tried on the bus first; when no file manager answers, the
 * parent folder goes to xdg-open, and when that fails too, the user gets a warning with the path.
 * Folders and addresses are given to xdg-open directly. Results come later, through a signal, the
 * alerts, the log or the script's output file, so the tests wait for them rather than read them
 * straight after the call.
 */
#include "platform/linux/LinuxDesktopOpener.h"

#include "support/FakeFileManager.h"
#include "support/PrivateBus.h"
#include "support/RecordingAlerts.h"
#include "support/StderrCapture.h"
#include "support/WaitUntil.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

// A stand-in xdg-open first on PATH that writes each argument it got on a line of a file, then
// ends with the status given (3 is xdg-open's own when it finds no program to open with).
class FakeXdgOpen {
public:
    // The constructor changes PATH for the whole process and the destructor puts it back, so an
    // opener has to be used while this object lives.
    explicit FakeXdgOpen(int exitStatus = 0)
    {
        QFile script(bin.filePath("xdg-open"));
        script.open(QIODevice::WriteOnly);
        // The arguments are written to a temporary name and then moved, so once the .out file
        // exists it is complete and a waiting reader can't see half of it.
        script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.out.tmp\" && mv \"$0.out.tmp\" \"$0.out\"\n");
        if (exitStatus != 0)
            script.write("echo \"xdg-open: no method available for opening '$1'\" >&2\nexit " + QByteArray::number(exitStatus) + "\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        savedPath = qgetenv("PATH");
        // The old PATH stays behind the fake's folder because the script itself needs mv.
        qputenv("PATH", bin.path().toUtf8() + ":" + savedPath);
    }
    ~FakeXdgOpen() { qputenv("PATH", savedPath); }
    // The arguments of its run, once it has run.
    QStringList arguments() const
    {
        QFile out(bin.filePath("xdg-open.out"));
        // On a timeout the marker text is returned, which matches no expected list and so shows up
        // in the failure message.
        if (!waitUntil([&] { return out.exists(); }, 10000) || !out.open(QIODevice::ReadOnly))
            return { "<xdg-open did not run>" };
        QStringList lines = QString::fromUtf8(out.readAll()).split('\n');
        // Each argument ends with a newline, so the split leaves an empty string at the end.
        lines.removeLast();
        return lines;
    }
    QTemporaryDir bin;
    QByteArray savedPath;
};

// Gives each test its own bus and a folder whose name holds a space, a semicolon and a command
// substitution. Such a name breaks if it is ever split into words or passed through a shell.
class DesktopOpenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.isRunning());
        folder = scratch.path() + "/a b;$(x)";
        ASSERT_TRUE(QDir().mkpath(folder));
    }
    PrivateBus bus;
    QTemporaryDir scratch;
    QString folder;
};

} // namespace

TEST_F(DesktopOpenerTest, TheFileManagerGetsTheExactFileUriOfTheItem)
{
    QDBusConnection managerBus = bus.connect("manager");
    FakeFileManager manager;
    // The object is registered before the service name is taken, so whoever finds the name also
    // finds the object.
    ASSERT_TRUE(managerBus.registerVirtualObject("/org/freedesktop/FileManager1", &manager));
    ASSERT_TRUE(managerBus.registerService("org.freedesktop.FileManager1"));
    FakeXdgOpen xdgOpen;

    LinuxDesktopOpener opener(bus.connect("app"));
    // The spy is attached before the call, so the answer can't be missed.
    QSignalSpy answered(&opener, &LinuxDesktopOpener::revealAnswered);
    // The trailing slash must not reach the file manager: the URI expected below ends at the
    // folder's name, with only the space escaped.
    opener.revealFile(folder + "/");
    ASSERT_TRUE(waitUntil([&] { return answered.count() == 1; }, 5000));
    EXPECT_TRUE(answered.at(0).at(0).toBool());
    ASSERT_EQ(manager.shown.size(), 1);
    EXPECT_EQ(manager.shown.at(0), QStringList({ "file://" + scratch.path() + "/a%20b;$(x)" }));
    EXPECT_FALSE(QFile::exists(xdgOpen.bin.filePath("xdg-open.out"))) << "nothing else is opened";
}

TEST_F(DesktopOpenerTest, WithoutAFileManagerXdgOpenGetsTheParentFolderAsOneArgument)
{
    // The file is never created; the opener works from its path alone.
    const QString item = folder + "/sheet.png";
    FakeXdgOpen xdgOpen;
    auto alerts = std::make_shared<RecordingAlerts>();
    LinuxDesktopOpener opener(bus.connect("app"), alerts);
    QSignalSpy answered(&opener, &LinuxDesktopOpener::revealAnswered);
    opener.revealFile(item);
    ASSERT_TRUE(waitUntil([&] { return answered.count() == 1; }, 5000));
    // False means no file manager showed the item, not that the whole reveal failed: xdg-open
    // still gets the folder.
    EXPECT_FALSE(answered.at(0).at(0).toBool());
    EXPECT_EQ(xdgOpen.arguments(), QStringList({ "file://" + scratch.path() + "/a%20b;$(x)" }));
    EXPECT_FALSE(QFile::exists(scratch.path() + "/x")) << "no shell ran the name";
    // A warning could only follow once xdg-open has ended, so a little time is given for one to
    // turn up.
    QTest::qWait(50);
    EXPECT_TRUE(alerts->warnings.isEmpty()) << "the folder was opened: nothing to tell";
}

TEST_F(DesktopOpenerTest, AnXdgOpenThatFindsNothingToOpenWithIsTakenAsNotShown)
{
    const QString item = folder + "/sheet.png";
    FakeXdgOpen xdgOpen(3);
    auto alerts = std::make_shared<RecordingAlerts>();
    LinuxDesktopOpener opener(bus.connect("app"), alerts);
    StderrCapture log;
    opener.revealFile(item);
    ASSERT_TRUE(waitUntil([&] { return alerts->warnings.size() == 1; }, 5000)) << log.text().toStdString();
    EXPECT_EQ(xdgOpen.arguments(), QStringList({ "file://" + scratch.path() + "/a%20b;$(x)" }));
    const QString intro = "No file manager to show it|xdg-open could not open it. It is here:\n";
    // The warning names the item that was asked for, although xdg-open was given its parent
    // folder.
    EXPECT_EQ(alerts->warnings.at(0), intro + item);
    EXPECT_TRUE(log.text().contains("xdg-open ended with exit status 3")) << log.text().toStdString();

    opener.openFolder(folder);
    ASSERT_TRUE(waitUntil([&] { return alerts->warnings.size() == 2; }, 5000));
    EXPECT_EQ(alerts->warnings.at(1), intro + folder);
    // An address is only logged, as before: once its xdg-open's end is logged, the queued alert
    // a folder would get has had its turn.
    opener.openUrl(QUrl("https://example.org/"));
    ASSERT_TRUE(waitUntil([&] { return log.count("Open https://example.org/") == 1; }, 5000)) << log.text().toStdString();
    QCoreApplication::processEvents();
    EXPECT_EQ(alerts->warnings.size(), 2);
}

TEST_F(DesktopOpenerTest, AddressesGoToXdgOpenWholeAndNonAddressesNowhere)
{
    {
        FakeXdgOpen xdgOpen;
        LinuxDesktopOpener opener(bus.connect("app"));
        // The address arrives percent-encoded and as one argument: spaces become %20, while the
        // semicolon, which a shell would treat as the end of a command, passes through unchanged.
        opener.openUrl(QUrl("https://example.org/a b?q=1;rm -rf"));
        EXPECT_EQ(xdgOpen.arguments(), QStringList({ "https://example.org/a%20b?q=1;rm%20-rf" }));
    }
    {
        FakeXdgOpen xdgOpen;
        LinuxDesktopOpener opener(bus.connect("app2"));
        StderrCapture log;
        // Passed on, this text would be read by xdg-open as an option rather than as something to
        // open.
        opener.openUrl(QUrl("--help"));
        EXPECT_TRUE(log.text().contains("not an address"));
        // Nothing signals that a program was not started, so the test allows time for a wrongly
        // started one to leave its file.
        QTest::qWait(200);
        EXPECT_FALSE(QFile::exists(xdgOpen.bin.filePath("xdg-open.out")));
    }
}

TEST_F(DesktopOpenerTest, NoFileManagerAndNoXdgOpenLogOneLineAndTellTheUserWhereItIs)
{
    const QByteArray savedPath = qgetenv("PATH");
    QTemporaryDir empty;
    // PATH now holds one empty folder, so no xdg-open can be found.
    qputenv("PATH", empty.path().toUtf8());
    auto alerts = std::make_shared<RecordingAlerts>();
    LinuxDesktopOpener opener(bus.connect("app"), alerts);
    QSignalSpy answered(&opener, &LinuxDesktopOpener::revealAnswered);
    StderrCapture log;
    // The path goes up and back down into the same folder; the warning must show it tidied, as
    // folder/diagnostics.zip.
    const QString archive = folder + "/../a b;$(x)/diagnostics.zip";
    opener.revealFile(archive);
    const bool done = waitUntil([&] { return answered.count() == 1 && alerts->warnings.size() == 1; }, 5000);
    // The log is read before openFolder runs, since only the reveal's output is held to one line.
    const QString text = log.text();
    opener.openFolder(folder);
    const bool told = waitUntil([&] { return alerts->warnings.size() == 2; }, 5000);
    // PATH is restored before any ASSERT, because a failing one returns at once and would leave
    // the empty PATH to later tests.
    qputenv("PATH", savedPath);
    ASSERT_TRUE(done);
    EXPECT_EQ(text.count('\n'), 1) << text.toStdString();
    EXPECT_TRUE(text.contains("no xdg-open")) << text.toStdString();
    ASSERT_TRUE(told);
    const QString intro = "No file manager to show it|Neither a file manager nor xdg-open could be started. It is here:\n";
    EXPECT_EQ(alerts->warnings.at(0), intro + folder + "/diagnostics.zip");
    EXPECT_EQ(alerts->warnings.at(1), intro + folder);

    // Off the bus too: the folder cannot be opened either, and the user is told.
    qputenv("PATH", empty.path().toUtf8());
    // No connection of this name was opened, so the opener gets one that is not connected.
    LinuxDesktopOpener offBus(QDBusConnection(QStringLiteral("none")), alerts);
    offBus.revealFile(archive);
    const bool toldOffBus = waitUntil([&] { return alerts->warnings.size() == 3; }, 5000);
    qputenv("PATH", savedPath);
    ASSERT_TRUE(toldOffBus);
    EXPECT_EQ(alerts->warnings.at(2), intro + folder + "/diagnostics.zip");
}
