#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

namespace tolvane {

class Scheduler;
class SessionController;

// The onboarding's five-second practice session: starts a session whose words are copied but
// not pasted, stops it after five seconds, waits for it to be saved and transcribed, and keeps
// one sentence about what happened. Waits go through the scheduler, so a cancel wakes the run at
// once and tests run it on virtual time. GUI thread only.
class PracticeRun final : public QObject {
    Q_OBJECT

public:
    static constexpr double recordSeconds = 5;
    static constexpr double pollSeconds = 0.2;

    // chordDisplay: the start/stop chord as the success sentence names it, read at the end.
    PracticeRun(SessionController& session, Scheduler& scheduler, std::function<QString()> chordDisplay,
        QObject* parent = nullptr);
    // Stops a run still going, as cancel() does.
    ~PracticeRun() override;

    bool isRunning() const { return m_running; }
    const std::optional<QString>& outcome() const { return m_outcome; }
    void clearOutcome();

    // Starts a run unless one is going or the session is busy; the caller checks the rest.
    void start();
    // Ends the run: a session still recording is thrown away; one past recording finishes on its
    // own and no outcome is kept.
    void cancel();

Q_SIGNALS:
    void changed();

private:
    struct Run {
        bool cancelled = false;
        std::coroutine_handle<> waiter;
        std::uint64_t token = 0;
    };
    struct Sleep;

    static QCoro::Task<> body(QPointer<PracticeRun> self, std::shared_ptr<Run> run);
    Sleep sleep(std::shared_ptr<Run> run, double seconds);
    static void wake(const std::shared_ptr<Run>& run, Scheduler& scheduler);
    void cancelRecording();
    void finish(std::optional<QString> outcome);

    SessionController& m_session;
    Scheduler& m_scheduler;
    std::function<QString()> m_chordDisplay;
    std::shared_ptr<Run> m_run;
    bool m_running = false;
    std::optional<QString> m_outcome;
};

} // namespace tolvane
