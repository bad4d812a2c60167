#pragma once

#include "platform/InputDevices.h"

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct pa_context;
struct pa_operation;
struct pa_mainloop_api;
struct pa_server_info;
struct pa_source_info;
struct pa_threaded_mainloop;
struct pa_time_event;
struct timeval;

namespace tolvane {

// Watches the audio server's microphones from a libpulse thread of its own and emits changed()
// on the GUI thread when they may differ from what a reader last saw: a source came or went or
// was renamed, or the default source moved. Events that leave that list alone (a volume, a
// source waking up) emit nothing; a burst of events emits once. A server that goes away counts
// as no microphones; the watch then reconnects, backing off up to a few seconds, and reports
// once it is back. Nothing here blocks the GUI thread: even connecting happens on the loop.
// A server that takes the connection or a question and gives no answer within kAnswerBound is
// taken as not answering (logged once, until it answers again); what it listed before stays.
// While it does not answer a question stays on its way, so that it is heard as soon as it answers
// again (answersAgain()). The session's own questions and writes go over the same connection, so
// the server takes them in the order they were asked, the writes before any later look.
class PulseSourceWatch final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kAnswerBound { 2000 };

    // What a fresh look found, for a session about to record.
    enum class Verdict { microphones, noMicrophone, notAnswering };

    explicit PulseSourceWatch(QObject* parent = nullptr);
    // Stops and joins the loop thread.
    ~PulseSourceWatch() override;
    PulseSourceWatch(const PulseSourceWatch&) = delete;
    PulseSourceWatch& operator=(const PulseSourceWatch&) = delete;

    // Ends the watch for good (the destructor and the application's exit call it): the loop
    // thread is joined and no change is emitted any more. GUI thread only.
    void stop();
    // Whether the server answered a look since the last (re)connection.
    bool isWatching() const { return m_watching.load(); }
    // The microphones the last look found, in the server's order; none while the server is away.
    // Never waits. Any thread.
    std::vector<InputDevices::Device> microphones() const;
    // Asks the server again (at once when it is between two connection attempts); the answer, when
    // it differs from the last, comes as changed(). Returns at once. Not on the loop's thread.
    void lookAgain();
    // The verdict of a look asked now: the microphones it found, none, or a server that does not
    // answer. Finished on the loop thread; at once when the server is already known not to answer
    // (and after a stop, as no microphone). Not on the loop's thread.
    QFuture<Verdict> check();

    // The session's questions and writes, each answered on the loop thread within kAnswerBound,
    // or at once as unanswered while the server is away, still connecting or known not to answer.
    // Not on the loop's thread.
    template <typename T>
    using Read = InputDevices::Read<T>;
    using Write = InputDevices::Write;
    using Volumes = std::vector<quint32>; // one per channel, PA_VOLUME_NORM = nominal full
    QFuture<Read<std::vector<InputDevices::Device>>> askMicrophones();
    QFuture<Read<std::optional<QByteArray>>> askDefaultSource();
    // The channel volumes of a source; an answered none when there is no such source.
    QFuture<Read<std::optional<Volumes>>> askSourceVolumes(const QByteArray& name);
    QFuture<Write> setDefaultSource(const QByteArray& name);
    // Reads the source's channel volumes and writes what `change` makes of them, both on the loop
    // in one go; refused when the source is gone or `change` gives none.
    QFuture<Write> changeSourceVolumes(const QByteArray& name, std::function<std::optional<Volumes>(const Volumes&)> change);

Q_SIGNALS:
    void changed();
    // The server answers again after it was found not answering, or gone.
    void answersAgain();

private:
    enum class Server { unknown, answering, notAnswering, absent };
    struct Request;
    template <typename T>
    struct Asking;
    struct VolumeChange;

    // Everything from here to the next comment runs on the loop thread, under its lock.
    void connectToServer();
    void connectNow();
    void awaitAnswer();
    void heard();
    void serverAnswered();
    void markSilent();
    void settle(Verdict verdict);
    Verdict verdictNow() const;
    void setMicrophones(std::vector<InputDevices::Device> microphones);
    void scheduleConnect(std::chrono::milliseconds delay);
    void dropContext();
    void look();
    void answered();
    void report(const QByteArray& microphones);
    static void onState(pa_context* context, void* userdata);
    static void onEvent(pa_context* context, int type, uint32_t index, void* userdata);
    static void onServer(pa_context* context, const pa_server_info* info, void* userdata);
    static void onSource(pa_context* context, const pa_source_info* info, int eol, void* userdata);
    static void onRetry(pa_mainloop_api* api, pa_time_event* event, const timeval* when, void* userdata);
    static void onNoAnswer(pa_mainloop_api* api, pa_time_event* event, const timeval* when, void* userdata);
    // The session's requests.
    template <typename R, typename Send>
    QFuture<typename R::Value> send(std::unique_ptr<R> request, Send sending);
    bool admit(Request& request);
    void sendNow(Request* request);
    void sendWaiting();
    void finished(Request* request, bool answered);
    void dropRequests();
    static bool answeredBy(pa_context* context);
    static void onRequestBound(pa_mainloop_api* api, pa_time_event* event, const timeval* when, void* userdata);
    static void onDefaultSource(pa_context* context, const pa_server_info* info, void* userdata);
    static void onMicrophone(pa_context* context, const pa_source_info* info, int eol, void* userdata);
    static void onSourceVolumes(pa_context* context, const pa_source_info* info, int eol, void* userdata);
    static void onVolumeRead(pa_context* context, const pa_source_info* info, int eol, void* userdata);
    static void onWritten(pa_context* context, int success, void* userdata);

    pa_threaded_mainloop* m_loop = nullptr;
    pa_mainloop_api* m_api = nullptr;
    pa_context* m_context = nullptr;
    pa_time_event* m_retry = nullptr;
    // Armed while a connection or a look waits for the server.
    pa_time_event* m_noAnswer = nullptr;
    Server m_server = Server::unknown;
    std::vector<std::shared_ptr<QPromise<Verdict>>> m_waiters;
    std::vector<InputDevices::Device> m_nextMicrophones;
    std::chrono::milliseconds m_backoff;
    bool m_stopping = false;
    bool m_looking = false;
    bool m_lookAgain = false;
    bool m_lookFailed = false;
    bool m_lookTimedOut = false; // libpulse gave the look up: no answer from the server
    bool m_toldGivenUp = false; // said once per silence
    int m_pendingAnswers = 0;
    QByteArray m_nextDefault;
    QByteArray m_nextSources;
    // What the last look found; none until the first answer (or loss) after a connection.
    std::optional<QByteArray> m_last;
    bool m_freshConnection = true;
    std::atomic<bool> m_watching { false };
    // The session's requests on their way; one that outlived its bound stays until its answer.
    std::vector<std::unique_ptr<Request>> m_requests;

    mutable std::mutex m_listMutex;
    std::vector<InputDevices::Device> m_microphones;

    // GUI thread.
    void noteChange();
    QTimer m_burst;
};

} // namespace tolvane
