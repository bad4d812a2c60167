// The real tolvane binary on a private X server, PulseAudio with a virtual microphone and a Secret
// Service: a held shortcut records spoken audio, the HTTP engine transcribes it on a loopback
// server, and the transcript is saved, copied and pasted into another window's text field.
#include "app/AppLog.h"
#include "clipboard/ClipboardHistoryStore.h"
#include "documents/SessionsFolder.h"
#include "platform/UserDefaults.h"
#include "platform/linux/LinuxKeychain.h"
#include "platform/linux/LinuxWorkspace.h"
#include "whisper/WhisperTokenizer.h"
#include "speech/OpenAICompatibleTranscriber.h"
#include "speech/WhisperTranscriber.h"
#include "support/AppE2E.h"
#include "support/AppRunWaits.h"
#include "support/Await.h"
#include "support/LoopbackHttpServer.h"
#include "support/Services.h"
#include "support/TestPlatform.h"
#include "support/XClients.h"
#include "support/XTestKeyboard.h"
#include "support/whisper/SyntheticVariant.h"

#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QVBoxLayout>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <X11/Xlib.h>

using namespace tolvane;

namespace {

constexpr std::uint32_t kF5 = 96;
const QString kTranscript = QStringLiteral("Hello from tolvane.");

using test::e2e::readText;
using test::e2e::sessionFolder;
using test::e2e::waitUntil;

// The bytes of the multipart part named "file".
QByteArray filePart(const QByteArray& body, const QByteArray& boundary)
{
    const qsizetype name = body.indexOf("name=\"file\"");
    if (name < 0)
        return {};
    const qsizetype start = body.indexOf("\r\n\r\n", name);
    const qsizetype end = body.indexOf("\r\n--" + boundary, start);
    return start < 0 || end < 0 ? QByteArray() : body.mid(start + 4, end - start - 4);
}

double audioSeconds(const QString& path)
{
    const QString duration = test::ffprobe(path, "format=duration");
    return duration.isEmpty() ? -1 : duration.toDouble();
}

class DictationE2ETest : public test::PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        test::e2e::useLoopbackServerApp(platform(), server);
        ASSERT_TRUE(keyboard.isOpen());

        server.response.body = test::e2e::kTimedHelloAnswer;

        UserDefaults& d = *platform().defaults;
        d.set("onboarding.finished", true);
        d.set("hotkey.keyCode", int(kF5));
        d.set("hotkey.modifiers", 0);
        d.set("hotkey.behavior", "holdOnly");

        // Only this test's session may be found there.
        QDir(SessionsFolder::defaultRoot()).removeRecursively();
        speech = scratch.filePath("speech.wav");
        ASSERT_EQ(test::runCommand({ "espeak-ng", "-w", speech, "hello from tolvane, this is a dictation test" }), 0);

        // The field the transcript is pasted into: another client's focused text field.
        target.setWindowTitle("target");
        auto* layout = new QVBoxLayout(&target);
        field = new QLineEdit;
        layout->addWidget(field);
        target.resize(320, 80);
        target.show();
        target.activateWindow();
        field->setFocus();
        ASSERT_TRUE(waitUntil([&] { return field->hasFocus() && target.isActiveWindow(); }, 5000));
    }

    void TearDown() override
    {
        test::e2e::endApp(app);
        PlatformTest::TearDown();
    }

    void launch(const QStringList& arguments = {})
    {
        app.setProgram(QStringLiteral(TOLVANE_BINARY));
        app.setArguments(arguments);
        app.setProcessChannelMode(QProcess::SeparateChannels);
        app.start();
        ASSERT_TRUE(app.waitForStarted(10000));
        ASSERT_TRUE(waitUntil([] { return readText(AppLog::fileURL()).contains("] launch "); }, 20000))
            << "no launch line; app said:\n" << app.readAllStandardError().toStdString();
        // The one-time purge comes after the hot keys in the launch sequence: once its flag is
        // stored, the shortcut is grabbed.
        ASSERT_TRUE(waitUntil([] { return readText(UserDefaults::standardFilePath()).contains("sessions.purgedEmpty.v1"); }, 20000));
        // The app shows its settings window at launch and takes the focus: once it is up, the
        // user clicks back into the field the transcript is for.
        ASSERT_TRUE(waitUntil([&] { return !target.isActiveWindow(); }, 20000));
        // Without a window manager the server keeps the newer focus change of the two: give the
        // focus back at the current time, as a click would.
        if (Display* display = XOpenDisplay(nullptr)) {
            XSetInputFocus(display, Window(target.winId()), RevertToParent, CurrentTime);
            XCloseDisplay(display);
        }
        field->setFocus();
        ASSERT_TRUE(waitUntil([&] { return field->hasFocus() && target.isActiveWindow(); }, 5000));
    }

    // Holds the shortcut until a session folder exists and the spoken WAV has played into the
    // virtual microphone.
    QString holdAndSpeak()
    {
        keyboard.press(kF5);
        QString folder;
        if (!waitUntil([&] { return !(folder = sessionFolder()).isEmpty(); }, 10000))
            return {};
        QProcess play;
        play.start(QStringLiteral("paplay"), { QStringLiteral("--device=virtmic_sink"), speech });
        waitUntil([&] { return play.state() == QProcess::NotRunning; }, 15000);
        EXPECT_EQ(play.exitCode(), 0) << play.readAllStandardError().toStdString();
        waitUntil([] { return false; }, 300);
        return folder;
    }

    test::XTestKeyboard keyboard;
    test::LoopbackHttpServer server;
    QTemporaryDir scratch;
    QString speech;
    QWidget target;
    QLineEdit* field = nullptr;
    QProcess app;
};

TEST_F(DictationE2ETest, HeldShortcutRecordsTranscribesSavesCopiesAndPastes)
{
    launch();
    const QString folder = holdAndSpeak();
    ASSERT_FALSE(folder.isEmpty()) << "no session started; app said:\n" << app.readAllStandardError().toStdString();
    keyboard.release(kF5);

    ASSERT_TRUE(waitUntil([&] { return field->text().contains("tolvane"); }, 30000))
        << "nothing pasted; field: " << field->text().toStdString() << "\napp said:\n"
        << app.readAllStandardError().toStdString();

    ASSERT_EQ(server.requests.size(), 1);
    const auto& request = server.requests.first();
    EXPECT_EQ(request.target, "/v1/audio/transcriptions");
    EXPECT_EQ(request.headers.value("authorization"), "Bearer sk-e2e-dummy");
    const QByteArray boundary = QRegularExpression("boundary=\"?([^\";]+)")
                                    .match(QString::fromLatin1(request.headers.value("content-type")))
                                    .captured(1)
                                    .toLatin1();
    ASSERT_FALSE(boundary.isEmpty());
    const QByteArray audio = filePart(request.body, boundary);
    EXPECT_GT(audio.size(), 1000);
    EXPECT_TRUE(request.body.contains("filename=\"audio.m4a\""));

    EXPECT_EQ(field->text(), kTranscript);
    EXPECT_TRUE(waitUntil([] { return QGuiApplication::clipboard()->text() == kTranscript; }, 3000))
        << QGuiApplication::clipboard()->text().toStdString();

    EXPECT_GT(audioSeconds(folder + "/audio.m4a"), 1.0);
    EXPECT_TRUE(readText(folder + "/session.md").contains(kTranscript));
    const QJsonObject session = QJsonDocument::fromJson(readText(folder + "/session.json").toUtf8()).object();
    QStringList words;
    for (const QJsonValue& word : session.value("words").toArray())
        words << word.toObject().value("text").toString();
    EXPECT_EQ(words.join(' '), kTranscript);
    EXPECT_EQ(session.value("model").toString(), "openai:whisper-1");

    // The result is in the clipboard history once, as the app's own; its paste added nothing.
    const QString index = ClipboardHistoryStore::defaultFolder() + "/index.json";
    ASSERT_TRUE(waitUntil([&] { return readText(index).contains(kTranscript); }, 5000)) << readText(index).toStdString();
    waitUntil([] { return false; }, 2000);
    const QJsonArray history = QJsonDocument::fromJson(readText(index).toUtf8()).array();
    ASSERT_EQ(history.size(), 1) << readText(index).toStdString();
    EXPECT_EQ(history.at(0).toObject().value("text").toString(), kTranscript);
    EXPECT_EQ(history.at(0).toObject().value("applicationName").toString(), "tolvane");
    EXPECT_EQ(history.at(0).toObject().value("source").toString(), "transcript");

    ASSERT_TRUE(waitUntil([] { return readText(AppLog::fileURL()).contains("session saved "); }, 5000));
    const QString log = readText(AppLog::fileURL());
    EXPECT_TRUE(log.contains(QRegularExpression(R"(\[info\] launch \S+ \(\S+\) .+ at /)"))) << log.toStdString();

    app.terminate();
    ASSERT_TRUE(app.waitForFinished(10000));
    const QString stderrText = QString::fromUtf8(app.readAllStandardError());
    // The session's tones played: their sink goes before the application object.
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << stderrText.toStdString();
    EXPECT_EQ(app.exitCode(), 0) << stderrText.toStdString();
    const auto latency = QRegularExpression(R"(\[StopLatency\].*stop outcome=paste.*)").match(stderrText);
    EXPECT_TRUE(latency.hasMatch()) << stderrText.toStdString();
    std::printf("stop latency: %s\n", qPrintable(latency.captured(0)));
}

TEST_F(DictationE2ETest, TheDefaultSoloKeyTappedAndHeldStartsAndStopsSessions)
{
    // The default shortcut: Right Ctrl alone, a tap toggles, a hold talks. It is pressed by its
    // own key code, so no other modifier goes with it.
    constexpr std::uint32_t kSoloKey = 63;
    UserDefaults& d = *platform().defaults;
    for (const char* key : { "hotkey.keyCode", "hotkey.modifiers", "hotkey.behavior" })
        d.remove(key);
    launch();
    const auto folders = [] {
        return QDir(SessionsFolder::defaultRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
    };
    const auto speak = [&] {
        QProcess play;
        play.start(QStringLiteral("paplay"), { QStringLiteral("--device=virtmic_sink"), speech });
        waitUntil([&] { return play.state() == QProcess::NotRunning; }, 15000);
        EXPECT_EQ(play.exitCode(), 0) << play.readAllStandardError().toStdString();
        waitUntil([] { return false; }, 300);
    };

    // Tapped: the first tap starts a session that runs after the release, the second stops it.
    keyboard.tap(kSoloKey);
    ASSERT_TRUE(waitUntil([&] { return folders() == 1; }, 10000))
        << "the tap started no session; app said:\n" << app.readAllStandardError().toStdString();
    speak();
    keyboard.tap(kSoloKey);
    ASSERT_TRUE(waitUntil([&] { return field->text() == kTranscript; }, 30000))
        << "nothing pasted after the second tap; field: " << field->text().toStdString() << "\napp said:\n"
        << app.readAllStandardError().toStdString();
    ASSERT_EQ(server.requests.size(), 1);

    // Held: the session records while the key is down and stops at its release.
    field->clear();
    keyboard.press(kSoloKey);
    ASSERT_TRUE(waitUntil([&] { return folders() == 2; }, 10000))
        << "the hold started no session; app said:\n" << app.readAllStandardError().toStdString();
    speak();
    EXPECT_TRUE(field->text().isEmpty()) << "the session stopped before the release";
    keyboard.release(kSoloKey);
    ASSERT_TRUE(waitUntil([&] { return field->text() == kTranscript; }, 30000))
        << "nothing pasted after the release; field: " << field->text().toStdString() << "\napp said:\n"
        << app.readAllStandardError().toStdString();
    EXPECT_EQ(server.requests.size(), 2);
}

// A terminal without an accessibility bridge: an xterm in front under openbox receives the words.
// Control+V would have typed ^V there (the shell's quoted insert); xterm pastes the primary
// selection with Shift+Insert.
TEST_F(DictationE2ETest, AnXtermInFrontReceivesTheTranscript)
{
    launch();
    test::XWindowManager openbox;
    ASSERT_TRUE(openbox.start());

    // What the terminal is given goes to a file byte for byte, as it comes.
    const QString typed = scratch.filePath("typed");
    QProcess xterm;
    xterm.start(QStringLiteral("xterm"),
        { QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("stty raw -echo; exec cat > \"$0\""), typed });
    ASSERT_TRUE(xterm.waitForStarted(5000));
    LinuxWorkspace workspace(QString(), {});
    const auto inFront = [&] {
        const auto front = workspace.frontApplication();
        return front && front->identifier == QStringLiteral("XTerm");
    };
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(typed) && inFront(); }, 15000)) << "the xterm never came to the front";

    const QString folder = holdAndSpeak();
    ASSERT_FALSE(folder.isEmpty()) << "no session started; app said:\n" << app.readAllStandardError().toStdString();
    keyboard.release(kF5);
    const bool received = waitUntil([&] { return readText(typed).contains(kTranscript); }, 30000);
    xterm.terminate();
    xterm.waitForFinished(5000);
    EXPECT_TRUE(received) << "the terminal got: " << readText(typed).toUtf8().toHex(' ').toStdString()
                          << "\napp said:\n" << app.readAllStandardError().toStdString();
    EXPECT_EQ(readText(typed), kTranscript);
}

TEST_F(DictationE2ETest, TerminationDuringARecordingKeepsAPlayableRecording)
{
    launch();
    const QString folder = holdAndSpeak();
    ASSERT_FALSE(folder.isEmpty()) << "no session started; app said:\n" << app.readAllStandardError().toStdString();

    app.terminate(); // SIGTERM while the shortcut is still held
    ASSERT_TRUE(app.waitForFinished(10000));
    keyboard.release(kF5);
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);

    // The recording is finished and playable, and nothing was deleted or sent. (The grab dies with
    // the process anyway; the delegate's tests prove the hot keys go before the recorder stops.)
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_GT(audioSeconds(folder + "/audio.m4a"), 1.0);
    EXPECT_TRUE(server.requests.isEmpty());
    EXPECT_TRUE(readText(AppLog::fileURL()).contains("] launch "));
}

TEST_F(DictationE2ETest, ASessionStartReadsTheScreenContentOnceAheadOfTheFirstCapture)
{
    launch({ QStringLiteral("-QXCapturePerf"), QStringLiteral("YES") });
    keyboard.press(kF5);
    QByteArray said;
    const bool read = waitUntil([&] {
        said += app.readAllStandardError();
        return said.contains("[CapturePerf] info: end shareableContent");
    }, 15000);
    keyboard.release(kF5);
    ASSERT_TRUE(read) << "no screen content read; app said:\n" << said.toStdString();
    EXPECT_FALSE(sessionFolder().isEmpty());
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(10000));
    said += app.readAllStandardError();
    EXPECT_EQ(said.count("begin shareableContent"), 1) << said.toStdString();
    EXPECT_EQ(said.count("end shareableContent"), 1) << said.toStdString();
}

TEST_F(DictationE2ETest, TheLocalWhisperEngineTranscribesSavesAndPastes)
{
    // tiny.en with synthetic weights in the Models folder, where a download would put it: the
    // words are nonsense, but loading, live passes, the final pass and word timings all run.
    const QString models = WhisperTranscriber::modelsFolderPath();
    if (!test::installSyntheticTinyEn(models))
        GTEST_SKIP() << "published model folders not found";
    UserDefaults& d = *platform().defaults;
    d.set("speech.engine", "onDevice");
    d.set("speech.model", "tiny.en");
    d.set("speech.language", "en");

    launch();
    const QString folder = holdAndSpeak();
    ASSERT_FALSE(folder.isEmpty()) << "no session started; app said:\n" << app.readAllStandardError().toStdString();
    keyboard.release(kF5);

    ASSERT_TRUE(waitUntil([] { return readText(AppLog::fileURL()).contains("session saved "); }, 240000))
        << "no session saved; app said:\n" << app.readAllStandardError().toStdString();
    const QJsonObject session = QJsonDocument::fromJson(readText(folder + "/session.json").toUtf8()).object();
    EXPECT_EQ(session.value("model").toString(), "tiny.en");
    const QJsonArray words = session.value("words").toArray();
    ASSERT_FALSE(words.isEmpty());
    for (const QJsonValue& word : words)
        EXPECT_LE(word.toObject().value("start").toDouble(), word.toObject().value("end").toDouble());
    EXPECT_TRUE(server.requests.isEmpty());
    EXPECT_TRUE(waitUntil([&] { return !field->text().isEmpty(); }, 5000));
    EXPECT_EQ(field->text().trimmed(), QGuiApplication::clipboard()->text().trimmed());

    app.terminate();
    ASSERT_TRUE(app.waitForFinished(10000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0) << app.readAllStandardError().toStdString();
}

} // namespace
