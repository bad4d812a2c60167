/*
 * Drives one practice session as a coroutine: body() starts the session, sleeps through the
 * recording time, toggles the recording off, polls until the session is idle and hands a sentence
 * to finish(). start() and cancel() steer it through a shared Run, which holds the cancel flag and
 * the suspended handle. m_run marks the run whose result counts, so a cancelled body can still
 * unwind without changing what is shown.
 */
#include "menubar/PracticeRun.h"

#include "app/AppLog.h"
#include "app/Scheduler.h"
#include "menubar/OnboardingStep.h"
#include "session/SessionController.h"

#include <utility>

namespace tolvane {

// A wait that ends when its time comes or when the run is cancelled, whichever is first.
struct PracticeRun::Sleep {
    std::shared_ptr<Run> run;
    Scheduler* scheduler;
    double seconds;

    // A run cancelled before this point does not suspend at all: the wake from cancel() has
    // already gone by.
    bool await_ready() const { return run->cancelled; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        run->waiter = handle;
        std::weak_ptr<Run> weak = run;
        Scheduler* s = scheduler;
        run->token = scheduler->after(seconds, [weak, s] {
            if (auto r = weak.lock())
                wake(r, *s);
        });
    }
    void await_resume() const { }
};

PracticeRun::PracticeRun(SessionController& session, Scheduler& scheduler, std::function<QString()> chordDisplay,
    QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_scheduler(scheduler)
    , m_chordDisplay(std::move(chordDisplay))
{
}

PracticeRun::~PracticeRun()
{
    // Whoever listened is going too.
    blockSignals(true);
    cancel();
}

void PracticeRun::clearOutcome()
{
    if (!m_outcome)
        return;
    m_outcome.reset();
    Q_EMIT changed();
}

PracticeRun::Sleep PracticeRun::sleep(std::shared_ptr<Run> run, double seconds)
{
    return Sleep { std::move(run), &m_scheduler, seconds };
}

void PracticeRun::wake(const std::shared_ptr<Run>& run, Scheduler& scheduler)
{
    if (!run->waiter)
        return;
    // The handle is taken out and the timer cancelled before resuming, because the resumed body
    // may sleep again at once and store a new waiter and token, which must survive.
    const auto handle = std::exchange(run->waiter, {});
    scheduler.cancel(run->token);
    handle.resume();
}

void PracticeRun::start()
{
    const SessionPhase& phase = m_session.phase();
    if (m_running || !(phase.is(SessionPhase::Kind::idle) || phase.is(SessionPhase::Kind::recording)))
        return;
    m_outcome.reset();
    m_running = true;
    // finish() leaves m_run in place, so a run that ended by itself is still found here; it has no
    // waiter, and wake() returns at once.
    if (auto previous = std::exchange(m_run, nullptr)) {
        previous->cancelled = true;
        wake(previous, m_scheduler);
    }
    m_run = std::make_shared<Run>();
    Q_EMIT changed();
    body(QPointer<PracticeRun>(this), m_run);
}

void PracticeRun::cancel()
{
    // m_run is emptied before the wake, so the resumed body finds itself no longer current and
    // leaves m_running and the signal to the code below.
    if (auto run = std::exchange(m_run, nullptr)) {
        run->cancelled = true;
        // While the session is still starting there is no waiter to wake; the body meets the flag
        // when the start returns.
        wake(run, m_scheduler);
    }
    if (m_running) {
        cancelRecording();
        m_running = false;
        Q_EMIT changed();
    }
}

void PracticeRun::cancelRecording()
{
    if (m_session.isRecording())
        m_session.cancel();
}

void PracticeRun::finish(std::optional<QString> outcome)
{
    m_running = false;
    if (outcome) {
        AppLog::info(QStringLiteral("practice run: ") + *outcome);
        m_outcome = std::move(outcome);
    }
    Q_EMIT changed();
}

QCoro::Task<> PracticeRun::body(QPointer<PracticeRun> self, std::shared_ptr<Run> run)
{
    // The controller lives as long as the process; the run may not.
    SessionController* session = &self->m_session;
    // Only the current run may end the run the flow shows: a replaced one ends quietly.
    auto current = [&self, &run] { return self && self->m_run == run; };
    auto stopCancelled = [&] {
        if (session->isRecording())
            session->cancel();
        if (current())
            self->finish(std::nullopt);
    };

    QCoro::Task<bool> starting = session->startFromPanel();
    const bool started = co_await std::move(starting);
    if (run->cancelled || !self) {
        stopCancelled();
        co_return;
    }
    if (!started) {
        if (current())
            self->finish(OnboardingPractice::refusedStartText(session->lastError()));
        co_return;
    }

    co_await self->sleep(run, recordSeconds);
    if (run->cancelled || !self) {
        stopCancelled();
        co_return;
    }
    // The user may have stopped it already; the stop is sent once and not awaited.
    if (session->isRecording())
        session->toggle();

    while (!session->phase().is(SessionPhase::Kind::idle)) {
        if (run->cancelled || !self) {
            stopCancelled();
            co_return;
        }
        // With a check every 0.2 s, a session that turns idle 1.1 s after the stop is noticed at
        // about 1.2 s.
        co_await self->sleep(run, pollSeconds);
    }
    // The loop also ends when the session turned idle during the same sleep in which the run was
    // cancelled, so the flag is checked once more.
    if (run->cancelled || !self) {
        if (current())
            self->finish(std::nullopt);
        co_return;
    }
    if (current())
        self->finish(OnboardingPractice::outcomeText(session->lastError(), self->m_chordDisplay ? self->m_chordDisplay() : QString()));
}

} // namespace tolvane
