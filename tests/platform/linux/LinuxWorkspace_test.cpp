/*
 * Exercises the handover from a running instance to its relaunched successor. For the first half a
 * shell script plays the new instance and writes the arguments it received to a file. The second
 * half reads the predecessor's process ID back from such arguments and waits for that process up
 * to a time limit, tried on sleep processes.
 */
#include "platform/linux/LinuxWorkspace.h"
#include "support/QtPrinters.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace tolvane;

TEST(LinuxWorkspace, RelaunchPassesTheArgumentsAsTheyAreAndNamesThisProcess)
{
    QTemporaryDir dir;
    const QString out = dir.path() + "/args";
    // The new "instance" writes each argument it got on a line of its own.
    LinuxWorkspace workspace("/bin/sh",
        { "-c", "printf '%s\\n' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"", out, "two words; touch x", "--relaunched-from=1" });
    ASSERT_TRUE(workspace.relaunch());

    QElapsedTimer timer;
    timer.start();
    // The script renames a finished temporary file to this name, so once the file exists its
    // content is complete.
    while (!QFile::exists(out) && timer.elapsed() < 10000)
        QThread::msleep(20);
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The old --relaunched-from=1 is replaced, not joined by a second one.
    EXPECT_EQ(QString::fromUtf8(file.readAll()),
        "two words; touch x\n--relaunched-from=" + QString::number(::getpid()) + "\n");
    EXPECT_FALSE(QFile::exists(dir.path() + "/x"));
}

TEST(LinuxWorkspace, PredecessorArgument)
{
    EXPECT_EQ(LinuxWorkspace::predecessorIn({ "-QXPerfLaunch", "1", "--relaunched-from=4242" }), std::optional<pid_t>(4242));
    EXPECT_FALSE(LinuxWorkspace::predecessorIn({ "--relaunched-from=abc" }).has_value());
    EXPECT_FALSE(LinuxWorkspace::predecessorIn({ "--relaunched-from=-3" }).has_value());
    EXPECT_FALSE(LinuxWorkspace::predecessorIn({}).has_value());
}

namespace {
// Gone, or a zombie that was not reaped yet.
bool hasExited(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // The process name stands in parentheses and may itself contain spaces or a ')'. The state is
    // two bytes after the last one: in "42 (sleep) Z 1" that gives Z.
    return line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
}
} // namespace

TEST(LinuxWorkspace, WaitsForThePredecessorToExitButNotForever)
{
    QProcess predecessor;
    predecessor.start("sleep", { "0.3" });
    ASSERT_TRUE(predecessor.waitForStarted());
    const pid_t pid = pid_t(predecessor.processId());
    LinuxWorkspace successor("tolvane", { LinuxWorkspace::predecessorArgument(pid) });
    successor.waitForRelaunchedPredecessor(10000);
    EXPECT_TRUE(hasExited(pid));

    QProcess stubborn;
    stubborn.start("sleep", { "30" });
    ASSERT_TRUE(stubborn.waitForStarted());
    LinuxWorkspace waiting("tolvane", { LinuxWorkspace::predecessorArgument(pid_t(stubborn.processId())) });
    waiting.waitForRelaunchedPredecessor(200); // gives up while it still runs
    // Signal 0 delivers nothing and only tells whether the process exists.
    EXPECT_EQ(::kill(pid_t(stubborn.processId()), 0), 0);
    stubborn.kill();
    stubborn.waitForFinished();
}
