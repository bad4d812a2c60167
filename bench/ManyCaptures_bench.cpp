// The memory of a session of many captures as a user would see it: the real tolvane binary under
// a private 2560 x 1600 Xvfb, PulseAudio and D-Bus session with a fresh home (onboarding done, a
// remote engine: a silent session transcribes nothing). A held F5 records; 58 times the annotate
// key (Control, beside F5) is held, a stroke drawn and the key let go, each a whole-display
// capture; then F5 is let go and the session is written and delivered. Reported: the app's
// resident size at rest before the session, after the 58 captures, and once the session has
// ended; whether the clipboard carries the picture; and the longest the GUI thread went without
// getting back to its loop on the stop path (from the stop-latency line).
#include "app/AppLog.h"
#include "documents/SessionsFolder.h"
#include "platform/UserDefaults.h"
#include "support/PrivateHome.h"
#include "support/ProcessStatus.h"
#include "support/Services.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <functional>

using namespace tolvane;

namespace {

constexpr int kCaptures = 58;

QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > timeoutMs)
            return false;
        QThread::msleep(50);
    }
    return true;
}

// The user's keyboard and pointer, through XTest.
class User {
public:
    User() : m_display(XOpenDisplay(nullptr)) { }
    ~User()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool isOpen() const { return m_display != nullptr; }
    void key(KeySym keysym, bool down)
    {
        XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, keysym), down, CurrentTime);
        XSync(m_display, False);
    }
    void move(int x, int y)
    {
        XTestFakeMotionEvent(m_display, -1, x, y, CurrentTime);
        XSync(m_display, False);
    }
    void button(bool down)
    {
        XTestFakeButtonEvent(m_display, 1, down, CurrentTime);
        XSync(m_display, False);
    }
    // Holds the annotate key, draws a short stroke and lets go: the marks become a whole-display
    // capture.
    void annotate()
    {
        key(XK_Control_L, true);
        QThread::msleep(150);
        move(1000, 700);
        QThread::msleep(30);
        button(true);
        QThread::msleep(30);
        move(1100, 750);
        QThread::msleep(30);
        move(1200, 800);
        QThread::msleep(30);
        button(false);
        QThread::msleep(50);
        key(XK_Control_L, false);
    }

private:
    Display* m_display = nullptr;
};

// The clipboard's types, read as another client would.
QString clipboardTargets()
{
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), { "-o", "-selection", "clipboard", "-t", "TARGETS" });
    xclip.waitForFinished(5000);
    return QString::fromUtf8(xclip.readAllStandardOutput());
}

void BM_ManyCaptures(benchmark::State& state)
{
    const QString binary = QCoreApplication::applicationDirPath() + "/tolvane";
    if (!QFile::exists(binary)) {
        state.SkipWithError("build/tolvane is missing");
        return;
    }
    User user;
    if (!user.isOpen()) {
        state.SkipWithError("no X display");
        return;
    }
    {
        UserDefaults defaults(UserDefaults::standardFilePath());
        defaults.set("onboarding.finished", true);
        defaults.set("speech.engine", "openAICompatible");
        defaults.set("speech.openai.baseURL", "http://127.0.0.1:9");
        defaults.set("speech.openai.model", "whisper-1");
        defaults.set("hotkey.keyCode", 96); // F5
        defaults.set("hotkey.modifiers", 0);
        defaults.set("hotkey.behavior", "holdOnly");
    }

    // What the app says goes to a file: this process serves no event loop that would read a pipe.
    const QString saidPath = QDir::temp().filePath(QStringLiteral("tolvane-many-captures-%1.log").arg(QCoreApplication::applicationPid()));
    QProcess app;
    app.setProgram(binary);
    app.setStandardOutputFile(QProcess::nullDevice());
    app.setStandardErrorFile(saidPath);
    app.start();
    const auto fail = [&](const char* what) {
        std::fprintf(stderr, "ManyCaptures_bench: %s; the app said:\n%s\n", what, qPrintable(readText(saidPath).right(4000)));
        state.SkipWithError(what);
        app.kill();
        app.waitForFinished(5000);
        QFile::remove(saidPath);
    };
    if (!app.waitForStarted(10000)) {
        fail("the app did not start");
        return;
    }
    // Once the one-time purge is stored, the shortcut is grabbed; then it settles.
    if (!waitFor([] { return readText(UserDefaults::standardFilePath()).contains("sessions.purgedEmpty.v1"); }, 30000)) {
        fail("the app did not finish launching");
        return;
    }
    QThread::sleep(5);
    const qint64 pid = app.processId();
    const long idle = test::statusKilobytes("VmRSS:", pid);

    long captured = 0, ended = 0;
    double stall = -1;
    bool picture = false;
    for (auto _ : state) {
        const QDir root(SessionsFolder::defaultRoot());
        user.key(XK_F5, true);
        QString folder;
        if (!waitFor([&] {
                const QStringList found = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
                folder = found.isEmpty() ? QString() : root.filePath(found.first());
                return !folder.isEmpty();
            }, 10000)) {
            user.key(XK_F5, false);
            fail("no session started");
            return;
        }
        QThread::msleep(1000);
        QElapsedTimer capturing;
        capturing.start();
        for (int i = 1; i <= kCaptures; ++i) {
            user.annotate();
            const QString frame = QDir(folder).filePath(QStringLiteral("frames/%1.png").arg(i, 2, 10, QLatin1Char('0')));
            if (!waitFor([&] { return QFile::exists(frame); }, 15000)) {
                user.key(XK_F5, false);
                fail("a capture was not taken");
                return;
            }
            QThread::msleep(150);
        }
        captured = test::statusKilobytes("VmRSS:", pid);
        state.SetIterationTime(double(capturing.elapsed()) / 1000.0);
        user.key(XK_F5, false);
        if (!waitFor([&] { return readText(AppLog::fileURL()).contains("session saved"); }, 120000)) {
            fail("the session was not saved");
            return;
        }
        // What the stop leaves in flight (the clipboard's write-backs, the history's record) ends.
        QThread::sleep(5);
        ended = test::statusKilobytes("VmRSS:", pid);
        picture = clipboardTargets().contains(QStringLiteral("image/png"));
        static const QRegularExpression line(QStringLiteral(R"(stop outcome=(\w+) total=\d+ key=\d+ stall>?=(\d+))"));
        const auto match = line.match(readText(saidPath));
        if (match.hasMatch())
            stall = match.captured(2).toDouble();
    }
    state.counters["idle_MB"] = double(idle) / 1024.0;
    state.counters["captured_MB"] = double(captured) / 1024.0;
    state.counters["ended_MB"] = double(ended) / 1024.0;
    state.counters["picture"] = picture ? 1 : 0;
    state.counters["stop_stall_ms"] = stall;
    app.terminate();
    if (!app.waitForFinished(10000))
        app.kill();
    QFile::remove(saidPath);
}

} // namespace

// One iteration: one session; its time is the 58 captures'.
BENCHMARK(BM_ManyCaptures)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char** argv)
{
    QTemporaryDir home(QDir::tempPath() + "/tolvane-bench-XXXXXX");
    const QString root = home.path();
    test::usePrivateHome(root);

    test::Services services;
    if (!services.startXvfb(QStringLiteral("2560x1600x24")) || !services.startPulseAudio(root + "/runtime")
        || !services.startSecretService(root + "/runtime")) {
        std::fprintf(stderr, "ManyCaptures_bench: the private services did not start\n");
        return 1;
    }
    {
        QCoreApplication app(argc, argv);
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    services.stopAll();
    return 0;
}
