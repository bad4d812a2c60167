#include "app/Logger.h"
#include "input/AudioInputDevice.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"
#include "platform/linux/LinuxInputDevices.h"
#include "platform/linux/PulseLoop.h"
#include "platform/linux/PulseSourceWatch.h"
#include "support/Await.h"
#include "support/QtPrinters.h"
#include "support/Services.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

// The list as read at each change report, the way the pages read it.
class InputDeviceChangesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        devices = std::make_shared<LinuxInputDevices>();
        auto platform = std::make_shared<Platform>();
        platform->defaults = std::make_shared<UserDefaults>();
        platform->inputDevices = devices;
        Platform::install(platform);
    }
    void TearDown() override
    {
        receiver.reset();
        Platform::install(std::make_shared<Platform>());
        devices.reset();
    }

    void observe()
    {
        receiver = std::make_unique<QObject>();
        AudioInputDevice::observeChanges(receiver.get(), [this] { seen.push_back(ids(AudioInputDevice::inputDevices())); });
        ASSERT_NE(devices->watch(), nullptr);
    }
    static QStringList ids(const std::vector<AudioInputDevice>& list)
    {
        QStringList result;
        for (const AudioInputDevice& device : list)
            result << device.id;
        return result;
    }
    // Waits for a report after the `after`th whose list does (or does not) hold the id.
    bool reported(qsizetype after, const QString& id, bool listed, int timeoutMs = 10000)
    {
        return waitUntil(
            [&] {
                for (qsizetype i = after; i < qsizetype(seen.size()); ++i)
                    if (seen[size_t(i)].contains(id) == listed)
                        return true;
                return false;
            },
            timeoutMs);
    }
    static std::string threadName(const QString& task)
    {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        return comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed().toStdString() : std::string();
    }
    static bool threadRuns(const std::string& name)
    {
        const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        return std::any_of(tasks.begin(), tasks.end(), [&](const QString& task) { return threadName(task) == name; });
    }
    static bool watchThreadRuns() { return threadRuns("audio-devices"); }
    static qsizetype logged(const QString& sentence)
    {
        const QStringList lines = processLogRing().lines();
        return std::count_if(lines.begin(), lines.end(), [&](const QString& line) { return line.endsWith(sentence); });
    }

    std::shared_ptr<LinuxInputDevices> devices;
    std::unique_ptr<QObject> receiver;
    std::vector<QStringList> seen;
};

TEST_F(InputDeviceChangesTest, ASourcePluggedInOrOutIsReportedAndListedAccordingly)
{
    EXPECT_FALSE(watchThreadRuns()) << "nobody asked for changes yet";
    observe();
    // The first look after connecting always reports.
    ASSERT_TRUE(reported(0, QStringLiteral("virtmic"), true));
    ASSERT_TRUE(devices->watch()->isWatching());

    const qsizetype beforePlug = qsizetype(seen.size());
    QByteArray module;
    ASSERT_EQ(runCommand({ "pactl", "load-module", "module-null-source", "source_name=plugged" }, {}, &module), 0);
    EXPECT_TRUE(reported(beforePlug, QStringLiteral("plugged"), true)) << "no report lists the new source";

    const qsizetype beforeUnplug = qsizetype(seen.size());
    ASSERT_EQ(runCommand({ "pactl", "unload-module", QString::fromUtf8(module.trimmed()) }), 0);
    EXPECT_TRUE(reported(beforeUnplug, QStringLiteral("plugged"), false)) << "no report after the source went";
    EXPECT_TRUE(seen.back().contains(QStringLiteral("virtmic")));

    // Everything libpulse ran for the watch ends with the devices (a joined thread leaves the
    // task list a moment later).
    EXPECT_TRUE(watchThreadRuns());
    Platform::install(std::make_shared<Platform>());
    devices.reset();
    EXPECT_TRUE(waitUntil([] { return !watchThreadRuns(); }));
}

// The audio loops' threads carry their own names; the GUI thread, whose name ps and pgrep show
// for the process, keeps its own.
TEST_F(InputDeviceChangesTest, AudioLoopThreadsAreNamedAndTheGuiThreadKeepsItsName)
{
    const QString gui = QString::number(::getpid());
    const std::string processName = threadName(gui);
    ASSERT_FALSE(processName.empty());
    {
        PulseLoop loop("audio-capture");
        EXPECT_TRUE(threadRuns("audio-capture"));
        EXPECT_EQ(threadName(gui), processName);
    }
    observe();
    ASSERT_TRUE(waitUntil([&] { return devices->watch()->isWatching(); }));
    EXPECT_TRUE(watchThreadRuns());
    EXPECT_EQ(threadName(gui), processName);
}

TEST_F(InputDeviceChangesTest, AServerThatGoesAwayReadsAsNoMicrophonesAndIsFoundAgainWhenBack)
{
    // A server of this test's own, so that it can be stopped and started again.
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    auto server = std::make_unique<Services>();
    ASSERT_TRUE(server->startPulseAudio(runtime.path()));
    observe();
    ASSERT_TRUE(reported(0, QStringLiteral("virtmic"), true));

    const qsizetype beforeStop = qsizetype(seen.size());
    server->stopAll();
    ASSERT_TRUE(reported(beforeStop, QStringLiteral("virtmic"), false)) << "the lost server was not reported";
    EXPECT_TRUE(seen.back().isEmpty());

    const qsizetype beforeStart = qsizetype(seen.size());
    server = std::make_unique<Services>();
    ASSERT_TRUE(server->startPulseAudio(runtime.path()));
    EXPECT_TRUE(reported(beforeStart, QStringLiteral("virtmic"), true, 20000)) << "the server's return was not reported";

    // And it goes on watching the new server.
    const qsizetype beforePlug = qsizetype(seen.size());
    ASSERT_EQ(runCommand({ "pactl", "load-module", "module-null-source", "source_name=plugged" }), 0);
    EXPECT_TRUE(reported(beforePlug, QStringLiteral("plugged"), true));
}

// A server that keeps the connection but stops answering (stopped with SIGSTOP, as a hung or
// traced server is): nothing waits for it on the caller's thread, the microphones seen before
// stay readable, a check says it is silent once the bound has passed, and the silence is logged
// once. Each check asks it again within the same bound, so the first check after it answers
// again finds it, not only a later one.
TEST_F(InputDeviceChangesTest, AServerThatStopsAnsweringIsToldOnceAndAskedAgainByEachCheck)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    Services server;
    ASSERT_TRUE(server.startPulseAudio(runtime.path()));
    observe();
    ASSERT_TRUE(reported(0, QStringLiteral("virtmic"), true));
    const QString silent = QStringLiteral("[audio] The audio server isn't answering.");
    const QString back = QStringLiteral("[audio] The audio server answers again.");

    ASSERT_EQ(::kill(server.pulseAudioPid(), SIGSTOP), 0);
    // Read as the pages read: each read asks for a fresh look, and answers with what was seen.
    EXPECT_EQ(ids(AudioInputDevice::knownInputDevices()), QStringList { "virtmic" });
    QCoro::Task<InputDevices::InputCheck> first = devices->checkInput();
    EXPECT_FALSE(first.isReady()) << "the check held its caller until it had an answer";
    EXPECT_EQ(awaitTask(std::move(first)), InputDevices::InputCheck::serverNotAnswering);
    EXPECT_EQ(logged(silent), 1);

    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(ids(AudioInputDevice::knownInputDevices()), QStringList { "virtmic" });
        QCoro::Task<InputDevices::InputCheck> again = devices->checkInput();
        EXPECT_FALSE(again.isReady()) << "a server found silent before was not asked again";
        EXPECT_EQ(awaitTask(std::move(again)), InputDevices::InputCheck::serverNotAnswering);
    }
    EXPECT_EQ(logged(silent), 1) << "the silence is said once";

    // Asked at once when it runs again, before anything else told the watch.
    ASSERT_EQ(::kill(server.pulseAudioPid(), SIGCONT), 0);
    EXPECT_EQ(awaitTask(devices->checkInput()), InputDevices::InputCheck::ready);
    EXPECT_EQ(logged(back), 1);
    EXPECT_EQ(logged(silent), 1);

    // A microphone unplugged is told as none by the next check.
    ASSERT_EQ(runCommand({ "pactl", "unload-module", "module-remap-source" }), 0);
    EXPECT_EQ(awaitTask(devices->checkInput()), InputDevices::InputCheck::noMicrophone);
    EXPECT_TRUE(AudioInputDevice::knownInputDevices().empty());
}

// libpulse gives a question up after 30 s and keeps the connection: the watch asks again, so a
// server that answers again after a long freeze is heard at once (and a session waiting to put
// its input back is told) without any check to ask it.
TEST_F(InputDeviceChangesTest, AfterALongFreezeTheServerIsHeardAsSoonAsItAnswersAgain)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    Services server;
    ASSERT_TRUE(server.startPulseAudio(runtime.path()));
    observe();
    ASSERT_TRUE(reported(0, QStringLiteral("virtmic"), true));
    int answersAgain = 0;
    QObject::connect(devices.get(), &InputDevices::answersAgain, receiver.get(), [&] { ++answersAgain; });

    ASSERT_EQ(::kill(server.pulseAudioPid(), SIGSTOP), 0);
    EXPECT_EQ(awaitTask(devices->checkInput()), InputDevices::InputCheck::serverNotAnswering);
    ASSERT_TRUE(waitUntil(
        [&] { return logged(QStringLiteral("[audio] A question to the audio server was given up on; it is asked again.")) == 1; },
        60000));
    ASSERT_EQ(::kill(server.pulseAudioPid(), SIGCONT), 0);
    ASSERT_TRUE(waitUntil([&] { return answersAgain == 1; }, 20000));
    EXPECT_EQ(logged(QStringLiteral("[audio] The audio server answers again.")), 1);
}

} // namespace
