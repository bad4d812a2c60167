/*
 * Measures how quickly a recording gets going, as a coroutine that suspends between its steps so
 * the event loop can serve the session. Times within a run are milliseconds from one clock reading
 * taken just before the session starts. The first-frame time arrives through a callback and the
 * first audio buffer is found by polling; either stays at -1 when it does not come in time.
 */
#include "diagnostics/RecordingStartRun.h"

#include "diagnostics/BeforeWaiting.h"
#include "diagnostics/PerfSuite.h"
#include "diagnostics/SpeechRuns.h"
#include "input/AudioRecorder.h"
#include "platform/Clock.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"
#include "session/SessionController.h"

#include <algorithm>
#include <memory>

namespace tolvane::PerfSuite {

namespace {

double mediaNow() { return Platform::current().clock->monotonicSeconds(); }

constexpr double kDefaultDelayMs = 3000;
constexpr double kFirstAudioWait = 2.0; // seconds
constexpr double kCpuWindowMs = 1500;
constexpr double kPauseAfterRunMs = 1200;

} // namespace

// Launch arguments arrive as text: "800" counts as much as a stored 800.
double recStartDelayMs()
{
    // A value that is not a whole number, such as a stored 1.5, gives 3000. A negative one passes
    // through and becomes no wait in sleepMs.
    return double(wholeNumber(Platform::current().defaults->object(QStringLiteral("QXPerfDelayMs"))).value_or(qint64(kDefaultDelayMs)));
}

QCoro::Task<> runRecStart()
{
    co_await sleepMs(recStartDelayMs());
    // At least one run takes place, even when the key holds 0 or less.
    const qint64 runs = std::max<qint64>(1, Platform::current().defaults->integerValue(QStringLiteral("QXPerfRecStart")));
    for (qint64 run = 1;; ++run) {
        // Reset before the start, so that the polling below cannot pick up the buffer time of an
        // earlier run.
        AudioRecorder::resetFirstBufferTime();
        // Looked up at each run: start-up may replace the controller.
        const double t0 = mediaNow();
        QCoro::Task<> starting = SessionController::shared().start();
        co_await starting;
        const double tBegin = mediaNow();
        SessionController& session = SessionController::shared();
        if (!session.phase().is(SessionPhase::Kind::recording)) {
            writeLine(QStringLiteral("recstart begin failed phase=") + session.phase().description());
            finish();
            co_return;
        }

        // The loop's next sleep after this turn: the started session's first frame is painted.
        auto islandCommit = std::make_shared<double>(-1);
        // The value is shared with the callback because that runs in a later turn, independent of
        // this coroutine's lifetime.
        runBeforeWaiting([islandCommit, t0] { *islandCommit = (mediaNow() - t0) * 1000.0; });

        double firstAudio = -1;
        const double tWait = mediaNow();
        while (mediaNow() - tWait < kFirstAudioWait) {
            const double first = AudioRecorder::firstBufferTime();
            if (first > 0) {
                // Uses the time the recorder noted and not the time of this poll, so the 2 ms
                // polling step does not add to the figure.
                firstAudio = (first - t0) * 1000.0;
                break;
            }
            co_await sleepMs(2);
        }

        const double cpu0 = cpuSeconds();
        const double tc0 = mediaNow();
        co_await sleepMs(kCpuWindowMs);
        const double cpu1 = cpuSeconds();
        const double tc1 = mediaNow();
        // 0.3 s of CPU time over a 1.5 s window gives 20.0; the check keeps a clock that has not
        // advanced from dividing by zero.
        const double recCpu = tc1 > tc0 ? (cpu1 - cpu0) / (tc1 - tc0) * 100.0 : 0;

        writeLine(QStringLiteral("recstart run=%1 begin=%2 islandCommit=%3 firstAudio=%4 recCPU=%5%")
                      .arg(run)
                      .arg((tBegin - t0) * 1000.0, 0, 'f', 1)
                      .arg(*islandCommit, 0, 'f', 1)
                      .arg(firstAudio, 0, 'f', 1)
                      .arg(recCpu, 0, 'f', 1));
        // Written before the cancel, so this run's pace and count lines hold nothing from the
        // session's teardown.
        flushPace();
        SessionController::shared().cancel();
        co_await sleepMs(kPauseAfterRunMs);
        if (run >= runs) {
            finish();
            co_return;
        }
    }
}

} // namespace tolvane::PerfSuite
