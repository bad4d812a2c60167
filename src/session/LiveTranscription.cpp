#include "session/LiveTranscription.h"

#include "app/Async.h"
#include "session/SessionAudio.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QObject>
#include <QTimer>
#include <coroutine>
#include <utility>

namespace tolvane {

namespace {
constexpr double kSpeechRate = 16000.0;
} // namespace

// One series of live passes: the pause between them, whether one of its passes runs, and how
// the series ends. The loop and its pass in flight share it, so a pass that outlives its series
// (a cancel does not wait for it) never touches the next one.
struct LiveTranscription::Run {
    QTimer pause; // owned here: a series that is gone takes its timer and the timer's wake-up along
    qint64 lastCount = 0; // speech samples seen by the last pass
    bool decoding = false; // a pass of this series runs
    bool ending = false; // no further pass starts
    bool dropped = false; // the loop ends at once, whatever runs
    std::coroutine_handle<> waiting; // the loop, while it waits for the pause or its pass

    Run()
    {
        pause.setSingleShot(true);
        pause.setInterval(pauseMs);
        QObject::connect(&pause, &QTimer::timeout, &pause, [this] { wake(); });
    }

    void wake()
    {
        if (auto loop = std::exchange(waiting, {}))
            loop.resume();
    }

    // Suspends the loop until the next wake().
    struct Wait {
        Run& run;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> loop) noexcept { run.waiting = loop; }
        void await_resume() const noexcept { }
    };
};

LiveTranscription::LiveTranscription(SessionAudio& audio, std::shared_ptr<Transcribing> engine)
    : m_audio(audio)
    , m_engine(std::move(engine))
{
}

LiveTranscription::~LiveTranscription()
{
    m_alive.reset();
    drop();
}

void LiveTranscription::start()
{
    drop();
    m_run = std::make_shared<Run>();
    m_loop = loop(m_run, &m_audio, m_engine);
}

bool LiveTranscription::passInFlight() const { return m_run && m_run->decoding; }

QCoro::Task<> LiveTranscription::finish()
{
    if (!m_run)
        co_return;
    if (m_run->decoding)
        m_engine->abandonLive();
    m_run->ending = true;
    m_run->pause.stop();
    if (!m_run->decoding)
        m_run->wake();
    if (m_loop) {
        auto running = std::move(*m_loop);
        m_loop.reset();
        std::weak_ptr<bool> alive = m_alive;
        co_await running;
        if (alive.expired())
            co_return;
    }
    m_run.reset();
}

void LiveTranscription::drop()
{
    const std::shared_ptr<Run> run = std::exchange(m_run, nullptr);
    if (!run)
        return;
    // Only this series' own pass is abandoned; the engine's flag for later passes is reset at the
    // next session's start.
    if (run->decoding)
        m_engine->abandonLive();
    run->ending = true;
    run->dropped = true;
    run->pause.stop();
    // The loop returns at once and, its task released below, frees its frame.
    run->wake();
    m_loop.reset();
}

// Woken with `dropped` set, the loop returns without touching the audio, which may be gone.
QCoro::Task<> LiveTranscription::loop(std::shared_ptr<Run> run, SessionAudio* audio, std::shared_ptr<Transcribing> engine)
{
    while (!run->ending) {
        run->pause.start();
        Run::Wait paused { *run };
        co_await paused;
        if (run->ending)
            break;
        if (audio->capturedSampleCount() < run->lastCount + samplesPerPass)
            continue;
        SpeechSamples speech = audio->speechSamples();
        const qint64 total = qint64(speech.size()) + speech.dropped;
        const double offset = double(speech.dropped) / kSpeechRate;
        run->lastCount = total;
        run->decoding = true;
        runPass(run, engine, std::move(speech), total, offset);
        while (run->decoding && !run->dropped) {
            Run::Wait passing { *run };
            co_await passing;
        }
    }
}

// The pass runs on by itself: it holds the engine, and tells its own series when it is over.
QCoro::Task<> LiveTranscription::runPass(std::shared_ptr<Run> run, std::shared_ptr<Transcribing> engine,
    SpeechSamples speech, qint64 count, double offset)
{
    // Handed over in a holder the future keeps, so that no copy stays in the future's store.
    QFuture<std::shared_ptr<Samples>> joining = runInBackground([speech = std::move(speech)] {
        auto joined = std::make_shared<Samples>();
        joined->resize(qsizetype(speech.size()));
        speech.copyTo(joined->data());
        return joined;
    });
    const std::shared_ptr<Samples> joined = co_await joining;
    Samples samples = std::move(*joined);
    // A stop or cancel while the samples were put together: the engine is not asked at all.
    if (!run->ending) {
        QCoro::Task<> pass = engine->transcribeLive(samples, count, offset);
        try {
            co_await pass;
        } catch (...) {
            // A live pass never fails; were one to, the next pass simply follows.
        }
    }
    // The engine lets go of its share as its pass ends, just after this: the last one is freed
    // on a worker at the next turn of the loop (unmapping 38 MB takes milliseconds).
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [dropping = std::move(samples)]() mutable { runInBackground([last = std::move(dropping)]() mutable { last = Samples(); }); },
        Qt::QueuedConnection);
    run->decoding = false;
    run->wake();
}

} // namespace tolvane
