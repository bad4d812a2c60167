// Stop to paste as a user feels it: the real tolvane binary under a private Xvfb, PulseAudio and
// Secret Service, the OpenAI-compatible engine on a loopback server that answers at once, and a
// focused text field in another client's window (this process). Five sessions on a held shortcut:
// each speaks into the virtual microphone, lets go of the key, and times key up → text in the
// field from outside. The app's own stop-latency line gives its total (from the key event to the
// posted paste) and the longest the GUI thread went without getting back to its event loop; the
// first session of the launch is also reported on its own.
#include "ServeUntil.h"
#include "app/AppLog.h"
#include "documents/SessionsFolder.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"
#include "platform/linux/LinuxKeychain.h"
#include "speech/OpenAICompatibleTranscriber.h"
#include "support/Await.h"
#include "support/LoopbackHttpServer.h"
#include "support/PrivateHome.h"
#include "support/Services.h"
#include "support/XTestKeyboard.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <functional>
#include <X11/Xlib.h>

using namespace tolvane;

namespace {

constexpr std::uint32_t kF5 = 96;
constexpr int kSessions = 5;
const QString kTranscript = QStringLiteral("Hello from tolvane.");

QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

int sessionFolderCount()
{
    return int(QDir(SessionsFolder::defaultRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

struct Figures {
    std::vector<double> keyToText, total, server, appShare, stall;
};

// The numbers of one "stop outcome=paste total=… key=… stall=…" line.
bool readStopLine(const QString& line, Figures& figures, double serverMs)
{
    static const QRegularExpression pattern(QStringLiteral(R"(stop outcome=paste total=(\d+) key=\d+ stall>?=(\d+))"));
    const auto match = pattern.match(line);
    if (!match.hasMatch())
        return false;
    const double total = match.captured(1).toDouble();
    figures.total.push_back(total);
    figures.stall.push_back(match.captured(2).toDouble());
    figures.server.push_back(serverMs);
    figures.appShare.push_back(total - serverMs);
    return true;
}

void BM_StopToPaste(benchmark::State& state)
{
    const QString binary = QCoreApplication::applicationDirPath() + "/tolvane";
    if (!QFile::exists(binary)) {
        state.SkipWithError("build/tolvane is missing");
        return;
    }
    test::XTestKeyboard keyboard;
    if (!keyboard.isOpen()) {
        state.SkipWithError("no X display for the keyboard");
        return;
    }

    // The server answers as soon as the whole request is in; its own share is from the first
    // byte read to then.
    test::LoopbackHttpServer server;
    double lastServerMs = -1;
    server.handler = [&](const test::LoopbackHttpServer::Request& request) {
        lastServerMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - request.firstByte).count();
        test::LoopbackHttpServer::Response answer;
        answer.body = R"({"task":"transcribe","language":"english","duration":1.2,"text":"Hello from tolvane.",
            "segments":[{"id":0,"start":0.0,"end":1.2,"text":" Hello from tolvane.","words":[
            {"word":" Hello","start":0.0,"end":0.4},{"word":" from","start":0.4,"end":0.7},
            {"word":" tolvane.","start":0.7,"end":1.2}]}]})";
        return answer;
    };

    {
        auto platform = std::make_shared<Platform>();
        platform->defaults = std::make_shared<UserDefaults>(UserDefaults::standardFilePath(), QStringList {});
        platform->keychain = std::make_shared<LinuxKeychain>();
        Platform::install(platform);
        test::awaitTask(writeKeychainString(QStringLiteral("sk-bench"), QString::fromLatin1(kOpenAIAPIKeyAccount)));
        UserDefaults& d = *platform->defaults;
        d.set("speech.engine", "openAICompatible");
        d.set("speech.openai.baseURL", server.baseUrl());
        d.set("speech.openai.model", "whisper-1");
        d.set("onboarding.finished", true);
        d.set("hotkey.keyCode", int(kF5));
        d.set("hotkey.modifiers", 0);
        d.set("hotkey.behavior", "holdOnly");
        Platform::install(nullptr);
    }

    QTemporaryDir scratch;
    const QString speech = scratch.filePath("speech.wav");
    if (test::runCommand({ "espeak-ng", "-w", speech, "hello from tolvane" }) != 0) {
        state.SkipWithError("espeak-ng could not speak");
        return;
    }

    // Another client's window with a focused text field; the paste lands there.
    QWidget target;
    target.setWindowTitle("target");
    auto* layout = new QVBoxLayout(&target);
    auto* field = new QLineEdit;
    layout->addWidget(field);
    target.resize(320, 80);
    target.show();
    target.activateWindow();
    field->setFocus();
    if (!bench::serveUntil([&] { return field->hasFocus() && target.isActiveWindow(); }, 5000)) {
        state.SkipWithError("the target window did not take the focus");
        return;
    }

    QProcess app;
    QByteArray said;
    QObject::connect(&app, &QProcess::readyReadStandardError, [&] { said += app.readAllStandardError(); });
    app.setProgram(binary);
    app.setProcessChannelMode(QProcess::SeparateChannels);
    app.start();
    const auto fail = [&](const char* what) {
        said += app.readAllStandardError();
        std::fprintf(stderr, "StopToPaste_bench: %s; the app said:\n%s\n", what, said.constData());
        state.SkipWithError(what);
    };
    if (!app.waitForStarted(10000)) {
        fail("the app did not start");
        return;
    }
    // Once the one-time purge is stored, the shortcut is grabbed.
    if (!bench::serveUntil([] { return readText(AppLog::fileURL()).contains("] launch ")
                && readText(UserDefaults::standardFilePath()).contains("sessions.purgedEmpty.v1"); },
            30000)) {
        fail("the app did not finish launching");
        return;
    }
    bench::serveFor(1000);
    // The app opens its settings window at launch and takes the focus: give it back to the
    // field, at the current time (without a window manager the newer focus change wins).
    if (!target.isActiveWindow()) {
        if (Display* display = XOpenDisplay(nullptr)) {
            XSetInputFocus(display, Window(target.winId()), RevertToParent, CurrentTime);
            XCloseDisplay(display);
        }
        field->setFocus();
        if (!bench::serveUntil([&] { return field->hasFocus() && target.isActiveWindow(); }, 5000)) {
            fail("the target window did not take the focus back");
            return;
        }
    }

    QElapsedTimer keyUp;
    double textMs = -1;
    QObject::connect(field, &QLineEdit::textChanged, [&](const QString& text) {
        if (textMs < 0 && text.contains(QStringLiteral("tolvane")))
            textMs = double(keyUp.nsecsElapsed()) / 1e6;
    });

    Figures figures;
    for (auto _ : state) {
        for (int session = 0; session < kSessions; ++session) {
            field->clear();
            const int folders = sessionFolderCount();
            const qsizetype lines = said.count("stop outcome=");
            keyboard.press(kF5);
            if (!bench::serveUntil([&] { return sessionFolderCount() > folders; }, 10000)) {
                keyboard.release(kF5);
                fail("no session started");
                return;
            }
            QProcess play;
            play.start(QStringLiteral("paplay"), { QStringLiteral("--device=virtmic_sink"), speech });
            bench::serveUntil([&] { return play.state() == QProcess::NotRunning; }, 15000);
            bench::serveFor(300);

            textMs = -1;
            lastServerMs = -1;
            keyUp.start();
            keyboard.release(kF5);
            if (!bench::serveUntil([&] { return textMs >= 0; }, 20000)) {
                fail("nothing was pasted");
                return;
            }
            if (!bench::serveUntil([&] { return said.count("stop outcome=") > lines; }, 5000)) {
                fail("no stop-latency line");
                return;
            }
            const QString line = QString::fromUtf8(said).split(u'\n').filter(QStringLiteral("stop outcome=")).last();
            if (!readStopLine(line, figures, std::max(lastServerMs, 0.0))) {
                fail(qPrintable(QStringLiteral("the stop did not paste: ") + line));
                return;
            }
            std::fprintf(stderr, "session %d: key up to text %.1f ms; %s\n", session + 1, textMs, qPrintable(line.section(QStringLiteral("stop "), 1)));
            figures.keyToText.push_back(textMs);
            state.SetIterationTime(textMs / 1000.0);
            // The paste's clipboard work is over before the next session starts.
            bench::serveFor(1500);
        }
    }
    // The first session of a launch apart: it pays for whatever the app did not warm ahead.
    if (!figures.total.empty()) {
        state.counters["first_total_ms"] = figures.total.front();
        state.counters["first_key_to_text_ms"] = figures.keyToText.front();
        state.counters["later_total_ms"] = median({ figures.total.begin() + 1, figures.total.end() });
    }
    state.counters["key_to_text_ms"] = median(figures.keyToText);
    state.counters["total_ms"] = median(figures.total);
    state.counters["server_ms"] = median(figures.server);
    state.counters["app_share_ms"] = median(figures.appShare);
    state.counters["stall_max_ms"] = figures.stall.empty() ? 0 : *std::max_element(figures.stall.begin(), figures.stall.end());
    state.counters["stall_median_ms"] = median(figures.stall);
    state.counters["sessions"] = double(figures.total.size());

    app.terminate();
    if (!app.waitForFinished(10000))
        app.kill();
}

} // namespace

// One iteration holds the five sessions; its time is their key up → text added up.
BENCHMARK(BM_StopToPaste)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv)
{
    QTemporaryDir home(QDir::tempPath() + "/tolvane-bench-XXXXXX");
    const QString root = home.path();
    test::usePrivateHome(root);

    test::Services services;
    if (!services.startXvfb() || !services.startPulseAudio(root + "/runtime") || !services.startSecretService(root + "/runtime")) {
        std::fprintf(stderr, "StopToPaste_bench: the private services did not start\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    {
        QApplication app(argc, argv);
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    services.stopAll();
    return 0;
}
