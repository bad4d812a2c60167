/*
 * Runs real helper programs for tests as child processes and points this process at them through
 * environment variables. Both long-lived daemons and commands that run to the end go through
 * spawn; daemon pids are kept in m_pids so that stopAll can end them, while runCommand waits for
 * its child itself. Children inherit the environment, so an address must be set before the
 * programs that need it start: the bus before the keyring, and the sound server before its
 * clients. Readiness is found by reading a line the daemon prints or by polling with short
 * commands.
 */
#include "support/Services.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tolvane::test {

namespace {

std::vector<QByteArray> toBytes(const std::vector<QString>& argv)
{
    std::vector<QByteArray> out;
    for (const auto& a : argv)
        out.push_back(a.toLocal8Bit());
    return out;
}

// Starts argv with stdin from /dev/null (or a pipe carrying input), stdout into *outFd when
// given, and an extra pipe as fd 3 when extraFd is given.
pid_t spawn(const std::vector<QString>& argv, int* outFd, int* extraFd, const QByteArray* input,
    bool quiet)
{
    int outPipe[2] = { -1, -1 }, extraPipe[2] = { -1, -1 }, inPipe[2] = { -1, -1 };
    // Close-on-exec keeps these pipe ends out of other children. A daemon that inherited a write
    // end would hold it open, and the reader would not see end of file. The copies dup2 makes in
    // the child do not carry the flag.
    if (outFd && pipe2(outPipe, O_CLOEXEC) != 0)
        return -1;
    if (extraFd && pipe2(extraPipe, O_CLOEXEC) != 0)
        return -1;
    if (input && pipe2(inPipe, O_CLOEXEC) != 0)
        return -1;
    // The pointers in args refer to the storage of bytes, which must stay alive and unchanged
    // until exec. Both are built before the fork, because allocating in the child of a threaded
    // process can deadlock.
    auto bytes = toBytes(argv);
    std::vector<char*> args;
    for (auto& b : bytes)
        args.push_back(b.data());
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Gives the child its own process group, which lets stopAll signal it together with its
        // descendants through the negative pid.
        setpgid(0, 0);
        int devnull = open("/dev/null", O_RDWR);
        dup2(input ? inPipe[0] : devnull, 0);
        // Uncaptured output of a child that is not quiet goes to standard error, keeping it out of
        // the test's own standard output.
        dup2(outFd ? outPipe[1] : (quiet ? devnull : 2), 1);
        if (quiet)
            dup2(devnull, 2);
        if (extraFd)
            dup2(extraPipe[1], 3);
        execvp(args[0], args.data());
        // Reached only when exec failed. _exit skips the exit handlers and stdio buffers copied
        // from the parent; 127 is the shell's code for a command not found, and runCommand passes
        // it on.
        _exit(127);
    }
    if (outFd) {
        // The parent must drop its write end, or reading would not reach end of file after the
        // child exits.
        close(outPipe[1]);
        *outFd = outPipe[0];
    }
    if (extraFd) {
        close(extraPipe[1]);
        *extraFd = extraPipe[0];
    }
    if (input) {
        close(inPipe[0]);
        if (!input->isEmpty())
            [[maybe_unused]] auto n = write(inPipe[1], input->constData(), size_t(input->size()));
        // Closing tells the child that its input is complete. An empty input gives it end of file
        // straight away.
        close(inPipe[1]);
    }
    return pid;
}

// The timeout applies to each wait for data, not to the whole read. End of file, an error or
// silence ends the loop, and what came so far is returned. Closes fd, unlike readLine.
QByteArray readAll(int fd, int timeoutMs)
{
    QByteArray out;
    char buf[4096];
    for (;;) {
        pollfd p { fd, POLLIN, 0 };
        if (poll(&p, 1, timeoutMs) <= 0)
            break;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, int(n));
    }
    close(fd);
    return out;
}

// Reads one line from fd, waiting at most timeoutMs.
QByteArray readLine(int fd, int timeoutMs)
{
    QByteArray out;
    char c;
    // Reads byte by byte so that nothing after the newline is consumed. On a timeout or end of
    // file, the partial line is returned.
    while (!out.endsWith('\n')) {
        pollfd p { fd, POLLIN, 0 };
        if (poll(&p, 1, timeoutMs) <= 0)
            break;
        if (read(fd, &c, 1) != 1)
            break;
        out.append(c);
    }
    return out.trimmed();
}

} // namespace

int runCommand(const std::vector<QString>& argv, const QByteArray& input, QByteArray* output)
{
    int outFd = -1;
    // Without an output to fill, the child is quiet; with one, its standard error stays visible.
    const pid_t pid = spawn(argv, output ? &outFd : nullptr, nullptr, &input, output == nullptr);
    if (pid < 0)
        return -1;
    if (output)
        *output = readAll(outFd, 30000);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    // A child killed by a signal has no exit code and also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Services::~Services() { stopAll(); }

void Services::stopAll()
{
    // Newest first, so dependents go before what they rely on: the keyring before its bus, pacat
    // before PulseAudio.
    for (auto it = m_pids.rbegin(); it != m_pids.rend(); ++it) {
        // The negative pid reaches the whole group; the plain one covers a child that has not yet
        // made its group.
        kill(-*it, SIGTERM);
        kill(*it, SIGTERM);
        // One a test stopped hears the signal only once continued.
        kill(-*it, SIGCONT);
        kill(*it, SIGCONT);
        int status;
        // Allows about a second (50 times 20 ms) for a tidy exit. waitpid answers 0 only while the
        // child still runs, so one that was just reaped, or had been before, ends the loop.
        for (int i = 0; i < 50 && waitpid(*it, &status, WNOHANG) == 0; ++i)
            QThread::msleep(20);
        kill(-*it, SIGKILL);
        waitpid(*it, &status, WNOHANG);
    }
    // Emptying the list lets the destructor run after an explicit stopAll without signalling pids
    // that may by then belong to other processes.
    m_pids.clear();
    m_pulseAudio = -1;
}

bool Services::startXvfb(const QString& screen, bool overTcp, const std::vector<QString>& serverOptions)
{
    int fd = -1;
    // With -displayfd, Xvfb picks a free display number and writes it to fd 3 once it is ready, so
    // reading that line is also the wait for start-up.
    std::vector<QString> argv { "Xvfb", "-displayfd", "3", "-screen", "0", screen, overTcp ? "-listen" : "-nolisten", "tcp" };
    argv.insert(argv.end(), serverOptions.begin(), serverOptions.end());
    const pid_t pid = spawn(argv, nullptr, &fd, nullptr, true);
    if (pid < 0) {
        std::fprintf(stderr, "test services: cannot start Xvfb\n");
        return false;
    }
    // Recorded before the readiness check, so a server that fails to report is still stopped
    // later.
    m_pids.push_back(pid);
    const QByteArray display = readLine(fd, 20000);
    close(fd);
    if (display.isEmpty()) {
        std::fprintf(stderr, "test services: Xvfb gave no display\n");
        return false;
    }
    qputenv("DISPLAY", (overTcp ? "127.0.0.1:" : ":") + display);
    return true;
}

bool Services::startPulseAudio(const QString& runtimeDir)
{
    const QString dir = runtimeDir + "/pulse";
    QDir().mkpath(dir + "/state");
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("PULSE_RUNTIME_PATH", dir.toLocal8Bit());
    qputenv("PULSE_STATE_PATH", (dir + "/state").toLocal8Bit());
    const QString socket = dir + "/native";
    // With -n no default script is loaded, so only the modules named here exist. Sound played into
    // virtmic_sink comes out of its monitor, which the remap module offers as the source virtmic.
    const pid_t pid = spawn({ "pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--disallow-exit",
                                "--use-pid-file=no", "--log-target=file:" + dir + "/log",
                                "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket,
                                "-L", "module-null-sink sink_name=speaker",
                                "-L", "module-null-sink sink_name=virtmic_sink rate=16000 channels=1",
                                "-L", "module-remap-source master=virtmic_sink.monitor source_name=virtmic" },
        nullptr, nullptr, nullptr, true);
    if (pid < 0)
        return false;
    m_pids.push_back(pid);
    m_pulseAudio = pid;
    qputenv("PULSE_SERVER", ("unix:" + socket).toLocal8Bit());
    bool up = false;
    // Up to 200 tries with 25 ms between them: 5 seconds of sleep plus the time pactl takes. pactl
    // finds the server through PULSE_SERVER, set above.
    for (int i = 0; i < 200 && !up; ++i) {
        up = runCommand({ "pactl", "info" }) == 0;
        if (!up)
            QThread::msleep(25);
    }
    if (!up) {
        std::fprintf(stderr, "test services: PulseAudio did not answer\n");
        return false;
    }
    runCommand({ "pactl", "set-default-sink", "speaker" });
    runCommand({ "pactl", "set-default-source", "virtmic" });
    // Keeps the null sink awake so the first capture buffer is not late.
    const pid_t keepAwake = spawn({ "pacat", "--playback", "--raw", "--rate=16000", "--channels=1", "--format=s16le",
                                      "--latency-msec=20", "--device=virtmic_sink", "/dev/zero" },
        nullptr, nullptr, nullptr, true);
    if (keepAwake > 0)
        m_pids.push_back(keepAwake);
    return true;
}

bool Services::startSecretService(const QString& runtimeDir)
{
    int outFd = -1;
    const pid_t bus = spawn({ "dbus-daemon", "--session", "--nofork", "--print-address=1" }, &outFd, nullptr, nullptr, true);
    if (bus < 0)
        return false;
    m_pids.push_back(bus);
    const QByteArray address = readLine(outFd, 10000);
    close(outFd);
    if (address.isEmpty()) {
        std::fprintf(stderr, "test services: dbus-daemon gave no address\n");
        return false;
    }
    // Must precede startKeyring: the daemon and the dbus-send checks inherit this address.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    return startKeyring();
}

namespace {

// Asks the bus itself who owns the name, which does not make the bus start a service as a call to
// that name could. A failed command leaves no match and counts as absent.
bool secretServiceOnBus()
{
    QByteArray reply;
    runCommand({ "dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                   "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets" },
        {}, &reply);
    return reply.contains("boolean true");
}

} // namespace

bool Services::startKeyring()
{
    // gnome-keyring makes $XDG_RUNTIME_DIR/keyring itself and refuses one that is not 0700.
    const QByteArray password("test");
    // --unlock reads the password from standard input, up to the end of file that spawn provides
    // by closing the pipe.
    const pid_t keyring = spawn({ "gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets" },
        nullptr, nullptr, &password, true);
    if (keyring < 0)
        return false;
    m_pids.push_back(keyring);
    for (int i = 0; i < 400; ++i) {
        if (secretServiceOnBus())
            return true;
        QThread::msleep(25);
    }
    std::fprintf(stderr, "test services: the Secret Service did not come up\n");
    return false;
}

bool stopSecretService()
{
    QByteArray reply;
    runCommand({ "dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                   "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:org.freedesktop.secrets" },
        {}, &reply);
    const qsizetype at = reply.indexOf("uint32 ");
    if (at < 0)
        return false;
    // The reply holds text such as "uint32 1234"; skipping the 7 characters of "uint32 " leaves
    // the number.
    const pid_t pid = pid_t(reply.mid(at + 7).trimmed().toLongLong());
    // Only the daemon this test run started: a child of this process.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // Zero and negative pids are refused because kill would take them as process groups.
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The program name in parentheses may itself hold spaces or parentheses, so splitting starts
    // after the last one. From "1234 (a b) S 77 ..." this leaves "S", "77" and so on, where the
    // second field is the parent's pid.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 2 || fields[1].toLongLong() != getpid())
        return false;
    kill(pid, SIGTERM);
    // Waits for the name to leave the bus, not for the process to be reaped; its pid stays in
    // m_pids for stopAll.
    for (int i = 0; i < 400; ++i) {
        if (!secretServiceOnBus())
            return true;
        QThread::msleep(25);
    }
    return false;
}

QString ffprobe(const QString& path, const QString& entries)
{
    QByteArray out;
    if (runCommand({ "ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", entries, "-of", "csv=p=0", path }, {},
            &out)
        != 0)
        return {};
    return QString::fromUtf8(out).trimmed();
}

bool lockLoginCollection()
{
    // True means the call was answered without an error; the reply itself is not read.
    return runCommand({ "gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
               "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
               "['/org/freedesktop/secrets/collection/login']" })
        == 0;
}

SecretPromptCounter::SecretPromptCounter()
{
    // SearchItems is watched as well because the markers are sent as such calls.
    m_monitor.start("dbus-monitor", { "--session", "type='method_call',interface='org.freedesktop.Secret.Prompt',member='Prompt'",
                                        "type='method_call',interface='org.freedesktop.Secret.Service',member='SearchItems'" });
    m_monitor.waitForStarted();
    // It watches once it passes on a marker of ours; one sent before that is never seen.
    for (int i = 0; i < 100 && !passedOn(sendMarker(), 100); ++i) { }
}

SecretPromptCounter::~SecretPromptCounter()
{
    m_monitor.terminate();
    m_monitor.waitForFinished();
}

int SecretPromptCounter::count()
{
    const QByteArray marker = sendMarker();
    if (!passedOn(marker, 10000))
        return -1;
    // Prompts raised before the marker precede it in the monitor's output, so only the text ahead
    // of it is counted. m_seen is never cleared, so the count runs from the start of monitoring.
    return int(m_seen.left(m_seen.indexOf(marker)).count("member=Prompt"));
}

// A search for an attribute no item has, named for this call.
QByteArray SecretPromptCounter::sendMarker()
{
    // A fresh number each time matters: a repeated marker would match its older copy in m_seen and
    // hide the prompts since.
    const QString marker = QStringLiteral("prompt-count-marker-%1").arg(++m_markers);
    runCommand({ "gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
        "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.SearchItems",
        QStringLiteral("{'marker': '%1'}").arg(marker) });
    return marker.toUtf8();
}

bool SecretPromptCounter::passedOn(const QByteArray& marker, int timeoutMs)
{
    // qWaitFor keeps the event loop running so the monitor's output can arrive. What is read is
    // appended, so prompts seen while waiting are kept for a later count.
    return QTest::qWaitFor([&] { return (m_seen += m_monitor.readAllStandardOutput()).contains(marker); }, timeoutMs);
}

} // namespace tolvane::test
