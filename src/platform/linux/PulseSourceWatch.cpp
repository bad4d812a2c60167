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
    } else if (m_server == Server::notAnswering) {
        // Said already: not waited for again. The look asked below still tells when it is back.
        promise->addResult(Verdict::notAnswering);
        promise->finish();
    } else {
        m_waiters.push_back(std::move(promise));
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

void PulseSourceWatch::heard()
{
    if (m_noAnswer) {
        m_api->time_free(m_noAnswer);
        m_noAnswer = nullptr;
    }
    if (m_server == Server::notAnswering)
        logs::audio.info(QStringLiteral("The audio server answers again."));
    m_server = Server::answering;
}

void PulseSourceWatch::onNoAnswer(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* userdata)
{
    auto* self = static_cast<PulseSourceWatch*>(userdata);
    api->time_free(event);
    self->m_noAnswer = nullptr;
    if (self->m_stopping)
        return;
    // The question stays on its way: an answer that comes after all is heard as such.
    if (self->m_server != Server::notAnswering)
        logs::audio.error(QStringLiteral("The audio server isn't answering."));
    self->m_server = Server::notAnswering;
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
    pa_context_disconnect(m_context);
    pa_context_unref(m_context);
    m_context = nullptr;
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
    if (!info)
        self->m_lookFailed = true;
    else if (info->default_source_name)
        self->m_nextDefault = QByteArray(info->default_source_name);
    self->answered();
}

void PulseSourceWatch::onSource(pa_context* context, const pa_source_info* info, int eol, void* userdata)
{
    auto* self = static_cast<PulseSourceWatch*>(userdata);
    if (context != self->m_context || !self->m_looking)
        return;
    if (eol != 0) {
        if (eol < 0)
            self->m_lookFailed = true;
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
    // A question libpulse gave up on is no answer from the server.
    if (!m_lookFailed || pa_context_errno(m_context) != PA_ERR_TIMEOUT)
        heard();
    if (m_lookAgain) {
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
