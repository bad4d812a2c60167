#include "platform/linux/PulseSourceWatch.h"

#include "app/Logger.h"
#include "platform/linux/AudioStreamLifetime.h"

#include <pulse/pulseaudio.h>

#include <algorithm>

namespace tolvane {

namespace {

using namespace std::chrono_literals;

constexpr auto kFirstRetry = 250ms;
constexpr auto kLastRetry = 4s;
// Plugging a device in brings a card, a source and a new default within a few milliseconds.
constexpr auto kBurst = 100ms;

} // namespace

// One of the session's requests on the loop: the caller's future, and the bound it is answered in.
struct PulseSourceWatch::Request {
    PulseSourceWatch* watch = nullptr;
    pa_time_event* bound = nullptr;
    std::function<pa_operation*(pa_context*)> sending;
    bool sent = false; // false while it waits for the connection
    bool settled = false;
    virtual ~Request() = default;
    // Finishes the caller's future as unanswered; a later answer changes nothing for the caller.
    virtual void unanswered() = 0;
};

template <typename T>
struct PulseSourceWatch::Asking : Request {
    using Value = T;
    explicit Asking(T none) : failed(std::move(none)) { promise->start(); }
    void finish(T value)
    {
        if (settled)
            return;
        settled = true;
        promise->addResult(std::move(value));
        promise->finish();
    }
    void unanswered() override { finish(failed); }

    std::shared_ptr<QPromise<T>> promise = std::make_shared<QPromise<T>>();
    T failed;
    // What the answer is made of, as it comes in.
    std::vector<InputDevices::Device> microphones;
    std::optional<Volumes> volumes;
};

struct PulseSourceWatch::VolumeChange : Asking<Write> {
    VolumeChange() : Asking<Write>(Write::noAnswer) { }
    QByteArray name;
    std::function<std::optional<Volumes>(const Volumes&)> change;
};

PulseSourceWatch::PulseSourceWatch(QObject* parent)
    : QObject(parent), m_backoff(kFirstRetry)
{
    m_burst.setSingleShot(true);
    m_burst.setInterval(kBurst);
    connect(&m_burst, &QTimer::timeout, this, &PulseSourceWatch::changed);

    m_loop = pa_threaded_mainloop_new();
    if (!m_loop)
        return;
    m_api = pa_threaded_mainloop_get_api(m_loop);
    // Named before it starts: naming a running loop renames the calling thread instead.
    pa_threaded_mainloop_set_name(m_loop, "audio-devices");
    if (pa_threaded_mainloop_start(m_loop) < 0) {
        pa_threaded_mainloop_free(m_loop);
        m_loop = nullptr;
        return;
    }
    // A loop thread still running when the process exits aborts it now and then: the
    // application object's end stops it, whoever still holds the watch.
    AudioStreamLifetime::hold(this, [this] { stop(); });
    pa_threaded_mainloop_lock(m_loop);
    scheduleConnect(0ms);
    pa_threaded_mainloop_unlock(m_loop);
}

PulseSourceWatch::~PulseSourceWatch()
{
    stop();
}

void PulseSourceWatch::stop()
{
    m_burst.stop();
    if (!m_loop)
        return;
    pa_threaded_mainloop_lock(m_loop);
    m_stopping = true;
    if (m_retry) {
        m_api->time_free(m_retry);
        m_retry = nullptr;
    }
    if (m_noAnswer) {
        m_api->time_free(m_noAnswer);
        m_noAnswer = nullptr;
    }
    settle(Verdict::noMicrophone);
    dropContext();
    pa_threaded_mainloop_unlock(m_loop);
    pa_threaded_mainloop_stop(m_loop); // joins the thread
    pa_threaded_mainloop_free(m_loop);
    m_loop = nullptr;
    m_watching = false;
    AudioStreamLifetime::drop(this);
}

std::vector<InputDevices::Device> PulseSourceWatch::microphones() const
{
    std::lock_guard lock(m_listMutex);
    return m_microphones;
}

void PulseSourceWatch::lookAgain()
{
    if (!m_loop)
        return;
    pa_threaded_mainloop_lock(m_loop);
    connectNow();
    pa_threaded_mainloop_unlock(m_loop);
}

QFuture<PulseSourceWatch::Verdict> PulseSourceWatch::check()
{
    auto promise = std::make_shared<QPromise<Verdict>>();
    promise->start();
    QFuture<Verdict> verdict = promise->future();
    if (!m_loop) {
        promise->addResult(Verdict::noMicrophone);
        promise->finish();
        return verdict;
    }
    pa_threaded_mainloop_lock(m_loop);
    if (m_stopping) {
        promise->addResult(Verdict::noMicrophone);
        promise->finish();
    } else {
        m_waiters.push_back(std::move(promise));
        // Found silent before: asked again, within the same bound (a server that answers again
        // is heard now, not at the next check).
        if (m_server == Server::notAnswering)
            awaitAnswer();
    }
    connectNow();
    pa_threaded_mainloop_unlock(m_loop);
    return verdict;
}

void PulseSourceWatch::noteChange()
{
    if (m_stopping)
        return;
    // Not restarted by later events: a steady stream of changes still reports now and then.
    if (!m_burst.isActive())
        m_burst.start();
}

// --- the loop thread

void PulseSourceWatch::scheduleConnect(std::chrono::milliseconds delay)
{
    if (m_stopping)
        return;
    timeval when {};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, pa_usec_t(std::chrono::microseconds(delay).count()));
    m_retry = m_api->time_new(m_api, &when, &PulseSourceWatch::onRetry, this);
}

// A look now: on the connection there is, or on a new one when the watch is between attempts.
void PulseSourceWatch::connectNow()
{
    if (m_stopping)
        return;
    if (m_context) {
        look(); // a connection still on its way looks once it is ready
        return;
    }
    if (m_retry) {
        m_api->time_free(m_retry);
        m_retry = nullptr;
        connectToServer();
    }
}

// A question is on its way to the server: it answers within the bound or is taken as silent.
void PulseSourceWatch::awaitAnswer()
{
    timeval when {};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, pa_usec_t(std::chrono::microseconds(kAnswerBound).count()));
    if (m_noAnswer)
        m_api->time_restart(m_noAnswer, &when);
    else
        m_noAnswer = m_api->time_new(m_api, &when, &PulseSourceWatch::onNoAnswer, this);
}

// The connection or the look waited for has its answer.
void PulseSourceWatch::heard()
{
    if (m_noAnswer) {
        m_api->time_free(m_noAnswer);
        m_noAnswer = nullptr;
    }
    serverAnswered();
}

void PulseSourceWatch::serverAnswered()
{
    const bool again = m_server == Server::notAnswering || m_server == Server::absent;
    if (m_server == Server::notAnswering)
        logs::audio.info(QStringLiteral("The audio server answers again."));
    m_server = Server::answering;
    m_toldGivenUp = false;
    if (again && !m_stopping)
        QMetaObject::invokeMethod(this, [this] {
            if (!m_stopping)
                Q_EMIT answersAgain();
        }, Qt::QueuedConnection);
}

void PulseSourceWatch::markSilent()
{
    if (m_server != Server::notAnswering)
        logs::audio.error(QStringLiteral("The audio server isn't answering."));
    m_server = Server::notAnswering;
    // A question stays on its way, so the server is heard as soon as it answers again.
    if (!m_looking)
        look();
}

void PulseSourceWatch::onNoAnswer(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* userdata)
{
    auto* self = static_cast<PulseSourceWatch*>(userdata);
    api->time_free(event);
    self->m_noAnswer = nullptr;
    if (self->m_stopping)
        return;
    // The question stays on its way: an answer that comes after all is heard as such.
    self->markSilent();
    self->settle(Verdict::notAnswering);
}

void PulseSourceWatch::settle(Verdict verdict)
{
    for (const auto& waiter : std::exchange(m_waiters, {})) {
        waiter->addResult(verdict);
        waiter->finish();
    }
}

PulseSourceWatch::Verdict PulseSourceWatch::verdictNow() const
{
    if (m_server == Server::notAnswering)
        return Verdict::notAnswering;
    std::lock_guard lock(m_listMutex);
    return m_microphones.empty() ? Verdict::noMicrophone : Verdict::microphones;
}

void PulseSourceWatch::setMicrophones(std::vector<InputDevices::Device> microphones)
{
    std::lock_guard lock(m_listMutex);
    m_microphones = std::move(microphones);
}

void PulseSourceWatch::onRetry(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* userdata)
{
    auto* self = static_cast<PulseSourceWatch*>(userdata);
    api->time_free(event);
    self->m_retry = nullptr;
    if (!self->m_stopping)
        self->connectToServer();
}

void PulseSourceWatch::connectToServer()
{
    pa_context* context = pa_context_new(m_api, "tolvane");
    if (!context) {
        settle(verdictNow());
        scheduleConnect(m_backoff);
        m_backoff = std::min<std::chrono::milliseconds>(m_backoff * 2, kLastRetry);
        return;
    }
    m_context = context;
    awaitAnswer();
    pa_context_set_state_callback(context, &PulseSourceWatch::onState, this);
    // A refused connection may already have been handled by the state callback.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 && m_context == context)
        onState(context, this);
}

void PulseSourceWatch::dropContext()
{
    if (!m_context)
        return;
    pa_context_set_state_callback(m_context, nullptr, nullptr);
    pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
    pa_context_disconnect(m_context); // cancels what is on its way: no callback follows
    pa_context_unref(m_context);
    m_context = nullptr;
    dropRequests();
    m_looking = false;
    m_lookAgain = false;
    m_pendingAnswers = 0;
}

void PulseSourceWatch::onState(pa_context* context, void* userdata)
{
    auto* self = static_cast<PulseSourceWatch*>(userdata);
    if (context != self->m_context || self->m_stopping)
        return;
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) {
        self->heard();
        self->m_backoff = kFirstRetry;
        pa_context_set_subscribe_callback(
            context,
            [](pa_context* c, pa_subscription_event_type_t type, uint32_t index, void* userdata) {
                onEvent(c, int(type), index, userdata);
            },
            self);
        if (pa_operation* subscribed
            = pa_context_subscribe(context, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
                nullptr, nullptr))
            pa_operation_unref(subscribed);
        self->look();
        self->sendWaiting();
        return;
    }
    if (PA_CONTEXT_IS_GOOD(state))
        return; // still connecting

    // Gone, or never there: readers now find no microphones. A server that stopped answering and
    // was given up on by libpulse is still silent rather than gone.
    const bool silent = self->m_server == Server::notAnswering && pa_context_errno(context) == PA_ERR_TIMEOUT;
    self->dropContext();
    if (self->m_noAnswer) {
        self->m_api->time_free(self->m_noAnswer);
        self->m_noAnswer = nullptr;
    }
    if (!silent)
        self->m_server = Server::absent;
    self->m_watching = false;
    self->m_freshConnection = true;
    self->setMicrophones({});
    self->settle(self->verdictNow());
    if (self->m_last && !self->m_last->isEmpty())
        QMetaObject::invokeMethod(self, [self] { self->noteChange(); }, Qt::QueuedConnection);
    self->m_last = QByteArray();
    self->scheduleConnect(self->m_backoff);
    self->m_backoff = std::min<std::chrono::milliseconds>(self->m_backoff * 2, kLastRetry);
}

void PulseSourceWatch::onEvent(pa_context* context, int type, uint32_t, void* userdata)
{
    auto* self = static_cast<PulseSourceWatch*>(userdata);
    if (context != self->m_context)
        return;
    const int facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SOURCE || facility == PA_SUBSCRIPTION_EVENT_SERVER)
        self->look();
}

void PulseSourceWatch::look()
{
    if (!m_context || pa_context_get_state(m_context) != PA_CONTEXT_READY)
        return;
    if (m_looking) {
        m_lookAgain = true; // the answers on their way may predate this event
        return;
    }
    m_looking = true;
    m_lookFailed = false;
    m_lookTimedOut = false;
    m_pendingAnswers = 2;
    m_nextDefault.clear();
    m_nextSources.clear();
    m_nextMicrophones.clear();
    awaitAnswer();
    pa_context* context = m_context;
    if (pa_operation* server = pa_context_get_server_info(context, &PulseSourceWatch::onServer, this)) {
        pa_operation_unref(server);
    } else {
        m_lookFailed = true;
        answered();
    }
    if (m_context != context || !m_looking)
        return;
    if (pa_operation* sources = pa_context_get_source_info_list(context, &PulseSourceWatch::onSource, this)) {
        pa_operation_unref(sources);
    } else {
        m_lookFailed = true;
        answered();
    }
}

void PulseSourceWatch::onServer(pa_context* context, const pa_server_info* info, void* userdata)
{
    auto* self = static_cast<PulseSourceWatch*>(userdata);
    if (context != self->m_context || !self->m_looking)
        return;
    if (!info) {
        self->m_lookFailed = true;
        self->m_lookTimedOut = !answeredBy(context);
    } else if (info->default_source_name)
        self->m_nextDefault = QByteArray(info->default_source_name);
    self->answered();
}

void PulseSourceWatch::onSource(pa_context* context, const pa_source_info* info, int eol, void* userdata)
{
    auto* self = static_cast<PulseSourceWatch*>(userdata);
    if (context != self->m_context || !self->m_looking)
        return;
    if (eol != 0) {
        if (eol < 0) {
            self->m_lookFailed = true;
            self->m_lookTimedOut = self->m_lookTimedOut || !answeredBy(context);
        }
        self->answered();
        return;
    }
    // What a reader of the list sees of a source: monitors are no microphones, and a volume or
    // a state is no part of it.
    if (!info || info->monitor_of_sink != PA_INVALID_INDEX)
        return;
    self->m_nextSources += QByteArray(info->name ? info->name : "") + '\x1f'
        + QByteArray(info->description ? info->description : "") + '\x1f'
        + QByteArray::number(info->channel_map.channels) + '\x1e';
    InputDevices::Device device;
    device.uid = QString::fromUtf8(info->name ? info->name : "");
    if (info->description && *info->description)
        device.name = QString::fromUtf8(info->description);
    device.inputChannels = info->channel_map.channels;
    self->m_nextMicrophones.push_back(std::move(device));
}

void PulseSourceWatch::answered()
{
    if (--m_pendingAnswers > 0)
        return;
    m_looking = false;
    // A question libpulse gave up on is no answer from the server: another one goes, so the
    // server is heard as soon as it answers again.
    const bool gaveUp = m_lookFailed && m_lookTimedOut;
    if (!gaveUp)
        heard();
    else if (!std::exchange(m_toldGivenUp, true))
        logs::audio.info(QStringLiteral("A question to the audio server was given up on; it is asked again."));
    if (m_lookAgain || gaveUp) {
        m_lookAgain = false;
        look();
        return;
    }
    if (m_lookFailed) {
        // No list this time: the one before stands.
        settle(verdictNow());
        return;
    }
    QByteArray microphones = m_nextSources;
    if (!m_nextDefault.isEmpty())
        microphones += '\x1d' + m_nextDefault;
    m_watching = true;
    setMicrophones(std::exchange(m_nextMicrophones, {}));
    settle(verdictNow());
    report(microphones);
}

// --- the session's requests

template <typename R, typename Send>
QFuture<typename R::Value> PulseSourceWatch::send(std::unique_ptr<R> request, Send sending)
{
    QFuture<typename R::Value> answer = request->promise->future();
    if (!m_loop) {
        request->unanswered();
        return answer;
    }
    R* typed = request.get();
    request->sending = [typed, sending](pa_context* context) { return sending(context, typed); };
    pa_threaded_mainloop_lock(m_loop);
    if (admit(*request)) {
        Request* admitted = request.get();
        m_requests.push_back(std::move(request));
        if (m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY)
            sendNow(admitted);
        else
            connectNow(); // sent once the connection is ready
    } else {
        request->unanswered();
    }
    pa_threaded_mainloop_unlock(m_loop);
    return answer;
}

// Admitted: the connection is ready or on its way (a request waits for it, within its bound),
// and the server was not found silent.
bool PulseSourceWatch::admit(Request& request)
{
    if (m_stopping || (!m_context && !m_retry))
        return false;
    if (m_server == Server::notAnswering) {
        if (!m_looking)
            look(); // tells when it answers again
        return false;
    }
    request.watch = this;
    timeval when {};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, pa_usec_t(std::chrono::microseconds(kAnswerBound).count()));
    request.bound = m_api->time_new(m_api, &when, &PulseSourceWatch::onRequestBound, &request);
    return true;
}

void PulseSourceWatch::sendNow(Request* request)
{
    request->sent = true;
    if (pa_operation* operation = request->sending(m_context))
        pa_operation_unref(operation);
    else
        finished(request, false);
}

void PulseSourceWatch::sendWaiting()
{
    std::vector<Request*> waiting;
    for (const auto& request : m_requests)
        if (!request->sent)
            waiting.push_back(request.get());
    for (Request* request : waiting)
        sendNow(request);
}

void PulseSourceWatch::finished(Request* request, bool answered)
{
    if (answered)
        serverAnswered();
    if (request->bound) {
        m_api->time_free(request->bound);
        request->bound = nullptr;
    }
    request->unanswered(); // nothing when it has its answer
    const auto it = std::find_if(m_requests.begin(), m_requests.end(), [&](const auto& r) { return r.get() == request; });
    if (it != m_requests.end())
        m_requests.erase(it);
}

void PulseSourceWatch::dropRequests()
{
    for (const auto& request : std::exchange(m_requests, {})) {
        if (request->bound)
            m_api->time_free(request->bound);
        request->bound = nullptr;
        request->unanswered();
    }
}

// A failed answer came from the server (a refusal), not from libpulse giving the question up.
bool PulseSourceWatch::answeredBy(pa_context* context)
{
    return pa_context_errno(context) != PA_ERR_TIMEOUT && PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
}

void PulseSourceWatch::onRequestBound(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* userdata)
{
    auto* request = static_cast<Request*>(userdata);
    api->time_free(event);
    request->bound = nullptr;
    PulseSourceWatch* self = request->watch;
    if (self->m_stopping)
        return;
    if (!request->sent) {
        // The connection did not come in time: its own bound says whether the server is silent.
        self->finished(request, false);
        return;
    }
    // Kept until its answer comes, which is then heard as the server's.
    request->unanswered();
    self->markSilent();
}

QFuture<PulseSourceWatch::Read<std::vector<InputDevices::Device>>> PulseSourceWatch::askMicrophones()
{
    using Asked = Asking<Read<std::vector<InputDevices::Device>>>;
    return send(std::make_unique<Asked>(Read<std::vector<InputDevices::Device>> {}), [](pa_context* context, Asked* asked) {
        return pa_context_get_source_info_list(context, &PulseSourceWatch::onMicrophone, asked);
    });
}

void PulseSourceWatch::onMicrophone(pa_context* context, const pa_source_info* info, int eol, void* userdata)
{
    auto* asked = static_cast<Asking<Read<std::vector<InputDevices::Device>>>*>(userdata);
    if (eol == 0) {
        if (info && info->monitor_of_sink == PA_INVALID_INDEX) {
            InputDevices::Device device;
            device.uid = QString::fromUtf8(info->name ? info->name : "");
            if (info->description && *info->description)
                device.name = QString::fromUtf8(info->description);
            device.inputChannels = info->channel_map.channels;
            asked->microphones.push_back(std::move(device));
        }
        return;
    }
    if (eol > 0)
        asked->finish({ true, std::move(asked->microphones) });
    asked->watch->finished(asked, eol > 0 || answeredBy(context));
}

QFuture<PulseSourceWatch::Read<std::optional<QByteArray>>> PulseSourceWatch::askDefaultSource()
{
    using Asked = Asking<Read<std::optional<QByteArray>>>;
    return send(std::make_unique<Asked>(Read<std::optional<QByteArray>> {}), [](pa_context* context, Asked* asked) {
        return pa_context_get_server_info(context, &PulseSourceWatch::onDefaultSource, asked);
    });
}

void PulseSourceWatch::onDefaultSource(pa_context* context, const pa_server_info* info, void* userdata)
{
    auto* asked = static_cast<Asking<Read<std::optional<QByteArray>>>*>(userdata);
    if (info) {
        std::optional<QByteArray> name;
        if (info->default_source_name && *info->default_source_name)
            name = QByteArray(info->default_source_name);
        asked->finish({ true, std::move(name) });
    }
    asked->watch->finished(asked, info || answeredBy(context));
}

QFuture<PulseSourceWatch::Read<std::optional<PulseSourceWatch::Volumes>>> PulseSourceWatch::askSourceVolumes(const QByteArray& name)
{
    using Asked = Asking<Read<std::optional<Volumes>>>;
    return send(std::make_unique<Asked>(Read<std::optional<Volumes>> {}), [name](pa_context* context, Asked* asked) {
        return pa_context_get_source_info_by_name(context, name.constData(), &PulseSourceWatch::onSourceVolumes, asked);
    });
}

namespace {

PulseSourceWatch::Volumes volumesOf(const pa_source_info* info)
{
    PulseSourceWatch::Volumes volumes;
    for (int i = 0; i < info->volume.channels; ++i)
        volumes.push_back(info->volume.values[i]);
    return volumes;
}

} // namespace

void PulseSourceWatch::onSourceVolumes(pa_context* context, const pa_source_info* info, int eol, void* userdata)
{
    auto* asked = static_cast<Asking<Read<std::optional<Volumes>>>*>(userdata);
    if (eol == 0) {
        if (info)
            asked->volumes = volumesOf(info);
        return;
    }
    // A source that is not there is an error answer of the server: an answered none.
    const bool answered = eol > 0 || answeredBy(context);
    if (answered)
        asked->finish({ true, std::move(asked->volumes) });
    asked->watch->finished(asked, answered);
}

QFuture<PulseSourceWatch::Write> PulseSourceWatch::setDefaultSource(const QByteArray& name)
{
    using Asked = Asking<Write>;
    return send(std::make_unique<Asked>(Write::noAnswer), [name](pa_context* context, Asked* asked) {
        return pa_context_set_default_source(context, name.constData(), &PulseSourceWatch::onWritten, asked);
    });
}

QFuture<PulseSourceWatch::Write> PulseSourceWatch::changeSourceVolumes(
    const QByteArray& name, std::function<std::optional<Volumes>(const Volumes&)> change)
{
    auto request = std::make_unique<VolumeChange>();
    request->name = name;
    request->change = std::move(change);
    return send(std::move(request), [name](pa_context* context, VolumeChange* asked) {
        return pa_context_get_source_info_by_name(context, name.constData(), &PulseSourceWatch::onVolumeRead, asked);
    });
}

void PulseSourceWatch::onVolumeRead(pa_context* context, const pa_source_info* info, int eol, void* userdata)
{
    auto* asked = static_cast<VolumeChange*>(userdata);
    if (eol == 0) {
        if (info && !asked->volumes)
            asked->volumes = volumesOf(info);
        return;
    }
    const bool answered = eol > 0 || answeredBy(context);
    // A change its caller was told had no answer is not carried out after all.
    const std::optional<Volumes> next
        = asked->volumes && !asked->settled ? asked->change(*asked->volumes) : std::nullopt;
    if (!answered || !next || next->empty() || next->size() > PA_CHANNELS_MAX) {
        if (answered)
            asked->finish(Write::refused);
        asked->watch->finished(asked, answered);
        return;
    }
    pa_cvolume volume;
    pa_cvolume_init(&volume);
    volume.channels = uint8_t(next->size());
    for (size_t i = 0; i < next->size(); ++i)
        volume.values[i] = (*next)[i];
    Asking<Write>* writing = asked;
    pa_operation* operation = pa_context_set_source_volume_by_name(
        context, asked->name.constData(), &volume, &PulseSourceWatch::onWritten, writing);
    if (operation)
        pa_operation_unref(operation);
    else
        asked->watch->finished(asked, false);
}

void PulseSourceWatch::onWritten(pa_context* context, int success, void* userdata)
{
    auto* asked = static_cast<Asking<Write>*>(userdata);
    const bool answered = success || answeredBy(context);
    if (answered)
        asked->finish(success ? Write::done : Write::refused);
    asked->watch->finished(asked, answered);
}

void PulseSourceWatch::report(const QByteArray& microphones)
{
    // The first look after a connection always reports: a reader may have read before it, or
    // while the server was away.
    if (!m_freshConnection && m_last == microphones)
        return;
    m_freshConnection = false;
    m_last = microphones;
    QMetaObject::invokeMethod(this, [this] { noteChange(); }, Qt::QueuedConnection);
}

} // namespace tolvane
