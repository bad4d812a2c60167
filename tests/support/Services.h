#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <sys/types.h>
#include <vector>

namespace tolvane::test {

// Processes a test run starts for itself and stops when it ends: a private Xvfb, a private
// PulseAudio with a virtual microphone, a private D-Bus session with a Secret Service.
class Services {
public:
    ~Services();

    // Each sets the environment (DISPLAY, PULSE_SERVER, DBUS_SESSION_BUS_ADDRESS) for this
    // process and its children. They answer false, with a line on standard error, on failure.
    // overTcp: the server listens on TCP too and DISPLAY reaches it there (127.0.0.1:N).
    // serverOptions: more of Xvfb's options ("-extension", "RANDR" leaves RandR out).
    bool startXvfb(const QString& screen = QStringLiteral("1280x800x24"), bool overTcp = false,
        const std::vector<QString>& serverOptions = {});
    bool startPulseAudio(const QString& runtimeDir);
    // The PulseAudio this started (to stop it answering with SIGSTOP); -1 when none.
    pid_t pulseAudioPid() const { return m_pulseAudio; }
    bool startSecretService(const QString& runtimeDir);
    // A Secret Service daemon on the session bus already set (a restart after stopSecretService).
    bool startKeyring();
    void stopAll();

private:
    std::vector<pid_t> m_pids;
    pid_t m_pulseAudio = -1;
};

// Stops the Secret Service daemon of this run's private bus (the keyring restarting under the app).
bool stopSecretService();

// Locks the login collection of this run's Secret Service, as the user's keyring is after a
// screen lock: any call that unlocks raises the unlock prompt.
bool lockLoginCollection();

// Counts the unlock prompts clients raise on this run's bus (each is a Prompt call on a prompt
// object of the Secret Service), through a bus monitor.
class SecretPromptCounter {
public:
    SecretPromptCounter();
    ~SecretPromptCounter();
    // The prompts raised so far: those the monitor passed on before a marker sent now; -1 when
    // the monitor passed on no marker.
    int count();

private:
    QByteArray sendMarker();
    bool passedOn(const QByteArray& marker, int timeoutMs);

    QProcess m_monitor;
    QByteArray m_seen;
    int m_markers = 0;
};

// Runs a command to the end; answers its exit code (-1 when it could not run).
int runCommand(const std::vector<QString>& argv, const QByteArray& input = {}, QByteArray* output = nullptr);

// What ffprobe says of a file's first audio stream, as "value,value…" for the entries asked
// ("stream=codec_name,sample_rate,channels", "format=duration"); empty when it cannot read it.
QString ffprobe(const QString& path, const QString& entries);

} // namespace tolvane::test
