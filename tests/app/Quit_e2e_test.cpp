// The real tolvane binary quitting while a worker waits on the model hub: every https request of
// the app goes through a loopback proxy that takes the connection and never answers, so a model
// download or a tokenizer fetch waits until something ends it. The quit ends the process and
// leaves no part of a download, whether the workers run, are held off the processor around the
// quit, or are held for good.
#include "app/AppLog.h"
#include "documents/SessionsFolder.h"
#include "platform/UserDefaults.h"
#include "speech/WhisperTranscriber.h"
#include "support/AppE2E.h"
#include "support/AppRunWaits.h"
#include "support/FolderEntries.h"
#include "support/QtPrinters.h"
#include "support/Services.h"
#include "support/TestPlatform.h"
#include "support/XTestKeyboard.h"
#include "support/whisper/SyntheticVariant.h"
#include "whisper/WhisperTokenizer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <cerrno>
#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <vector>

using namespace tolvane;

namespace {

constexpr std::uint32_t kF5 = 96;
const QString kBoundLine = QStringLiteral("The quit did not end within");

using test::e2e::readText;
using test::e2e::sessionFolder;
using test::e2e::waitUntil;

// Takes every connection and says nothing on it.
class SilentProxy {
public:
    SilentProxy()
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* connection = m_server.nextPendingConnection()) {
                connection->setParent(&m_server);
                ++connections;
            }
        });
    }
    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    int connections = 0;

private:
    QTcpServer m_server;
};

// Threads of another process stopped where they are, each on its own (ptrace): the rest of the
// process runs on. This test's process is their tracer, so it also takes note of their end.
class HeldThreads {
public:
    ~HeldThreads() { letGo(); }

    // Every thread of the process with that name; false when none could be held.
    bool hold(qint64 pid, const QByteArray& name)
    {
        QDirIterator tasks(QStringLiteral("/proc/%1/task").arg(pid), QDir::Dirs | QDir::NoDotAndDotDot);
        while (tasks.hasNext()) {
            const QString task = tasks.next();
            if (readText(task + "/comm").trimmed().toUtf8() != name)
                continue;
            const pid_t tid = pid_t(QFileInfo(task).fileName().toInt());
            int status = 0;
            if (ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) {
                m_denied = m_denied || errno == EPERM;
                continue;
            }
            if (ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) == 0 && waitpid(tid, &status, __WALL) == tid
                && WIFSTOPPED(status))
                m_tids.push_back(tid);
            else
                ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
        }
        return !m_tids.empty();
    }

    // Whether the system refused to let this process stop another's threads.
    bool denied() const { return m_denied; }

    void letGo()
    {
        for (pid_t tid : m_tids)
            ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
        m_tids.clear();
    }

    // Once the process has ended, its held threads end with it; each must be waited for before
    // the process's own end is told to its parent.
    bool waitForTheirEnd(int timeoutMs)
    {
        const bool ended = waitUntil([&] {
            std::erase_if(m_tids, [](pid_t tid) {
                int status = 0;
                const pid_t answer = waitpid(tid, &status, __WALL | WNOHANG);
                return answer < 0 || (answer == tid && (WIFEXITED(status) || WIFSIGNALED(status)));
            });
            return m_tids.empty();
        }, timeoutMs);
        return ended;
    }

private:
    std::vector<pid_t> m_tids;
    bool m_denied = false;
};

// Whether the process's main thread waits in a futex, as it does for its workers at the end.
bool mainThreadWaits(qint64 pid)
{
    const QString futex = QString::number(SYS_futex) + u' ';
    return readText(QStringLiteral("/proc/%1/task/%1/syscall").arg(pid)).startsWith(futex);
}

class QuitE2ETest : public test::PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        ASSERT_TRUE(keyboard.isOpen());
        speech = scratch.filePath("speech.wav");
        ASSERT_EQ(test::runCommand({ "espeak-ng", "-w", speech, "hello from tolvane, this is a dictation test" }), 0);
    }

    void TearDown() override
    {
        test::e2e::endApp(app);
        PlatformTest::TearDown();
    }

    // Fresh settings, no model, no sessions: the local engine and the F5 key held to talk.
    void resetTheApp()
    {
        QFile::remove(UserDefaults::standardFilePath());
        platform().defaults = std::make_shared<UserDefaults>(UserDefaults::standardFilePath(), QStringList {});
        UserDefaults& d = *platform().defaults;
        d.set("onboarding.finished", true);
        d.set("speech.engine", "onDevice");
        d.set("speech.model", "tiny.en");
        d.set("speech.language", "en");
        d.set("hotkey.keyCode", int(kF5));
        d.set("hotkey.modifiers", 0);
        d.set("hotkey.behavior", "holdOnly");
        QDir(SessionsFolder::defaultRoot()).removeRecursively();
        QDir(WhisperTranscriber::modelsFolderPath()).removeRecursively();
        QFile::remove(AppLog::fileURL());
    }

    void launch()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("https_proxy", proxy.address());
        app.setProcessEnvironment(environment);
        app.setProgram(QStringLiteral(TOLVANE_BINARY));
        app.setProcessChannelMode(QProcess::SeparateChannels);
        app.start();
        ASSERT_TRUE(app.waitForStarted(10000));
        // The shortcut is grabbed before the one-time purge stores its flag.
        ASSERT_TRUE(waitUntil([] { return readText(UserDefaults::standardFilePath()).contains("sessions.purgedEmpty.v1"); }, 20000))
            << "the app did not finish launching; it said:\n" << app.readAllStandardError().toStdString();
    }

    // Holds the shortcut while the spoken words play into the virtual microphone, then lets go:
    // the session stops and its transcription needs the model.
    void dictate()
    {
        keyboard.press(kF5);
        ASSERT_TRUE(waitUntil([] { return !sessionFolder().isEmpty(); }, 10000))
            << "no session started; the app said:\n" << app.readAllStandardError().toStdString();
        QProcess play;
        play.start(QStringLiteral("paplay"), { QStringLiteral("--device=virtmic_sink"), speech });
        waitUntil([&] { return play.state() == QProcess::NotRunning; }, 15000);
        keyboard.release(kF5);
        ASSERT_EQ(play.exitCode(), 0) << play.readAllStandardError().toStdString();
    }

    // Waits for the process's end; false (and the process killed) when it outlives the wait.
    bool ended(int timeoutMs = 30000)
    {
        if (waitUntil([&] { return app.state() == QProcess::NotRunning; }, timeoutMs))
            return true;
        app.kill();
        app.waitForFinished(10000);
        return false;
    }

    test::XTestKeyboard keyboard;
    SilentProxy proxy;
    QTemporaryDir scratch;
    QString speech;
    QProcess app;
};

TEST_F(QuitE2ETest, AQuitDuringAModelDownloadEndsTheProcessAndLeavesNoPartOfIt)
{
    struct Case {
        const char* name;
        bool heldAroundTheQuit; // the download's worker stopped from before the quit until the
                                // main thread waits for the workers at the end
    };
    for (const Case& c : { Case { "workers running", false }, Case { "workers held around the quit", true } }) {
        SCOPED_TRACE(c.name);
        resetTheApp();
        launch();
        const int before = proxy.connections;
        dictate();
        ASSERT_TRUE(waitUntil([&] { return proxy.connections > before; }, 20000))
            << "the model download never asked the hub; the app said:\n" << app.readAllStandardError().toStdString();

        HeldThreads held;
        if (c.heldAroundTheQuit && !held.hold(app.processId(), "Thread (pooled)")) {
            if (held.denied())
                GTEST_SKIP() << "this system does not let a test stop another process's threads";
            FAIL() << "no worker thread to hold";
        }
        app.terminate();
        if (c.heldAroundTheQuit) {
            QByteArray said;
            ASSERT_TRUE(waitUntil([&] {
                said += app.readAllStandardError();
                return said.contains("terminating") && mainThreadWaits(app.processId());
            }, 20000)) << said.toStdString();
            held.letGo();
        }
        if (!ended()) {
            ADD_FAILURE() << "the process outlived its quit";
            continue;
        }
        const QString said = QString::fromUtf8(app.readAllStandardError());
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 0) << said.toStdString();
        EXPECT_FALSE(said.contains(kBoundLine)) << "the download ended only by the quit's bound";
        EXPECT_EQ(test::entriesUnder(WhisperTranscriber::modelsFolderPath()), QStringList()) << "a part of the download is left";
    }
}

TEST_F(QuitE2ETest, AQuitWhileTheModelsTokenizerIsFetchedEndsTheProcess)
{
    // A model on disk without its tokenizer: the warm-up after launch loads it and fetches the
    // tokenizer from the hub, a fetch nobody cancels.
    resetTheApp();
    const QString models = WhisperTranscriber::modelsFolderPath();
    if (!test::writeSyntheticVariant("openai_whisper-tiny.en", models + "/argmaxinc/whisperkit-coreml/openai_whisper-tiny.en"))
        GTEST_SKIP() << "published model folders not found";
    const QString tokenizers = QFileInfo(whisper::WhisperTokenizer::tokenizerPath(models, "openai/whisper-tiny.en")).path();
    const QStringList modelFiles = test::entriesUnder(models);

    launch();
    ASSERT_TRUE(waitUntil([&] { return proxy.connections > 0; }, 20000))
        << "the load never asked the hub; the app said:\n" << app.readAllStandardError().toStdString();
    app.terminate();
    ASSERT_TRUE(ended()) << "the process outlived its quit";
    const QString said = QString::fromUtf8(app.readAllStandardError());
    EXPECT_EQ(app.exitCode(), 0) << said.toStdString();
    EXPECT_FALSE(said.contains(kBoundLine));
    EXPECT_EQ(test::entriesUnder(models), modelFiles) << "a part of the fetch is left";
    EXPECT_EQ(test::entriesUnder(tokenizers), QStringList());
}

TEST_F(QuitE2ETest, WorkersHeldForGoodDelayTheQuitOnlyUntilItsBound)
{
    resetTheApp();
    launch();
    dictate();
    ASSERT_TRUE(waitUntil([&] { return proxy.connections > 0; }, 20000))
        << "the model download never asked the hub; the app said:\n" << app.readAllStandardError().toStdString();

    HeldThreads held;
    if (!held.hold(app.processId(), "Thread (pooled)")) {
        if (held.denied())
            GTEST_SKIP() << "this system does not let a test stop another process's threads";
        FAIL() << "no worker thread to hold";
    }
    app.terminate();
    // The process ends without the held workers; they end with it.
    const bool heldEnded = held.waitForTheirEnd(60000);
    if (!heldEnded)
        held.letGo();
    ASSERT_TRUE(heldEnded) << "the process waited for its held workers without end";
    ASSERT_TRUE(ended());
    const QString said = QString::fromUtf8(app.readAllStandardError());
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 1) << said.toStdString();
    EXPECT_TRUE(said.contains(kBoundLine)) << said.toStdString();
    EXPECT_TRUE(readText(AppLog::fileURL()).contains(kBoundLine)) << "the log says why the quit was cut short";
}

} // namespace
