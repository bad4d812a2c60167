// A session start on the real audio path of the test's own PulseAudio (the microphone's
// permission, the device watch, the recorder) when there is nothing to record from: no
// microphone at all, or a server that keeps its connections but no longer answers.
#include "platform/linux/LinuxAudioFileWriter.h"
#include "platform/linux/LinuxAudioInput.h"
#include "platform/linux/LinuxAudioProcessing.h"
#include "platform/linux/LinuxInputDevices.h"
#include "platform/linux/LinuxPermissionProbes.h"
#include "session/SessionControllerFixture.h"
#include "support/QtPrinters.h"
#include "support/Services.h"

#include <QDir>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

namespace tolvane {
namespace {

using test::awaitTask;
using test::runCommand;

// The microphone's answers are the desktop's own; the X11 ones (no display here) stay granted,
// and the panes opened are recorded by the double.
class DesktopMicrophone final : public PermissionProbes {
public:
    explicit DesktopMicrophone(std::shared_ptr<test::FakePermissionProbes> rest) : m_rest(std::move(rest)) { }

    bool accessibility() override { return m_rest->accessibility(); }
    MicrophoneAccess microphone() override { return m_linux.microphone(); }
    bool screenRecording() override { return m_rest->screenRecording(); }
    bool inputMonitoring() override { return m_rest->inputMonitoring(); }
    QCoro::Task<bool> requestMicrophoneAccess() override { return m_linux.requestMicrophoneAccess(); }
    void requestScreenCaptureAccess() override { m_rest->requestScreenCaptureAccess(); }
    void promptForAccessibility() override { m_rest->promptForAccessibility(); }
    void openPrivacyPane(PrivacyPane pane) override { m_rest->openPrivacyPane(pane); }

private:
    LinuxPermissionProbes m_linux;
    std::shared_ptr<test::FakePermissionProbes> m_rest;
};

class SessionStartInputTest : public test::SessionControllerTest {
protected:
    void SetUp() override
    {
        test::SessionControllerTest::SetUp();
        platform().permissions = std::make_shared<DesktopMicrophone>(permissions);
        platform().audioInput = std::make_shared<LinuxAudioInput>();
        platform().audioFileWriter = std::make_shared<LinuxAudioFileWriter>();
        platform().audioProcessing = std::make_shared<LinuxAudioProcessing>();
        platform().inputDevices = std::make_shared<LinuxInputDevices>();
    }

    std::unique_ptr<SessionAudio> makeAudio() override
    {
        return std::make_unique<SystemSessionAudio>([] { return ToneSettings { .enabled = false }; });
    }
    std::unique_ptr<SessionFiles> makeFiles() override { return std::make_unique<WriterSessionFiles>(); }

    // A refused start leaves nothing behind: no session folder, no privacy pane, nothing waiting.
    void expectRefusedWith(const QString& sentence)
    {
        EXPECT_TRUE(controller->phase().is(SessionPhase::Kind::idle));
        EXPECT_EQ(alerts.value(alerts.size() - 1), QStringLiteral("Couldn't start the session|") + sentence);
        EXPECT_EQ(controller->lastError(), sentence);
        EXPECT_TRUE(permissions->calls.isEmpty()) << "a privacy pane was opened for a missing microphone";
        EXPECT_FALSE(controller->directory());
        EXPECT_TRUE(QDir(root.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
        EXPECT_FALSE(controller->isStarting());
    }
};

TEST_F(SessionStartInputTest, WithNoMicrophoneTheStartFailsWithTheStartAlertAndRecordsOnceOneIsPlugged)
{
    ASSERT_EQ(runCommand({ "pactl", "unload-module", "module-remap-source" }), 0);
    awaitTask(controller->start());
    expectRefusedWith(QStringLiteral("No microphone is connected."));
    ASSERT_EQ(alerts.size(), 1);

    ASSERT_EQ(runCommand({ "pactl", "load-module", "module-null-source", "source_name=plugged" }), 0);
    ASSERT_EQ(runCommand({ "pactl", "set-default-source", "plugged" }), 0);
    awaitTask(controller->start());
    EXPECT_TRUE(controller->isRecording()) << controller->lastError().value_or(QString()).toStdString();
    controller->cancel();
}

// Each start asks the silent server again, within the same bound and without holding the GUI
// thread, so the first start after it answers again records.
TEST_F(SessionStartInputTest, AnAudioServerThatStopsAnsweringFailsTheStartAndEachStartAsksItAgain)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    test::Services server;
    ASSERT_TRUE(server.startPulseAudio(runtime.path()));
    ASSERT_EQ(::kill(server.pulseAudioPid(), SIGSTOP), 0);

    QCoro::Task<> first = controller->start();
    EXPECT_FALSE(first.isReady()) << "the start held the GUI thread for the server";
    awaitTask(std::move(first));
    expectRefusedWith(QStringLiteral("The audio server isn't answering."));

    QCoro::Task<> second = controller->start();
    EXPECT_FALSE(second.isReady()) << "the start held the GUI thread for the server";
    awaitTask(std::move(second));
    expectRefusedWith(QStringLiteral("The audio server isn't answering."));
    EXPECT_EQ(alerts.size(), 2);

    ASSERT_EQ(::kill(server.pulseAudioPid(), SIGCONT), 0);
    awaitTask(controller->start());
    EXPECT_TRUE(controller->isRecording()) << controller->lastError().value_or(QString()).toStdString();
    controller->cancel();
}

} // namespace
} // namespace tolvane
