// One live pass as the GUI thread pays for it with ten minutes of speech recorded: the real
// recorder (over a microphone double that has delivered 600 s at 16 kHz) and the real live loop,
// with an engine double that reads every sample on a worker as the Whisper engine's pass does.
// Reported: the GUI thread's CPU time from the series' start until the pass has ended and the
// series is finished (the loop sleeps through the 0.25 s pause before the pass), and in a second
// pass the longest the GUI thread went without getting back to its event loop.
#include "session/LiveTranscription.h"
#include "session/SessionAudio.h"
#include "StallProbe.h"
#include "app/Async.h"
#include "support/Await.h"
#include "support/FakeAudio.h"
#include "support/TestPlatform.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <ctime>
#include <functional>

using namespace tolvane;

namespace {

constexpr qint64 kTenMinutes = 600LL * 16000;

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Reads every sample on a worker and answers; counts the passes it was given.
class ReadingEngine final : public Transcribing {
public:
    void resetLive() override { }
    void abandonLive() override { }
    QCoro::Task<> prepare() override { co_return; }
    QCoro::Task<> transcribeLive(Samples samples, qint64 count, double) override
    {
        lastCount = count;
        lastSize = samples.size();
        QFuture<double> reading = runInBackground([samples] {
            double sum = 0;
            for (float s : samples)
                sum += s;
            return sum;
        });
        const double sum = co_await reading;
        benchmark::DoNotOptimize(sum);
        ++passes;
        if (onPassEnded)
            onPassEnded();
    }
    QCoro::Task<Transcription> transcribe(QString, Samples, StageCallback) override { co_return Transcription {}; }

    std::function<void()> onPassEnded;
    int passes = 0;
    qint64 lastCount = 0;
    qsizetype lastSize = 0;
};

// One series with one pass; answers the GUI thread's CPU seconds over it. The loop sleeps until
// something happens: the pause before the pass costs next to nothing.
double onePass(LiveTranscription& live, ReadingEngine& engine)
{
    QEventLoop loop;
    engine.onPassEnded = [&] { loop.quit(); };
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    const double cpu = threadCpuSeconds();
    live.start();
    loop.exec();
    test::awaitTask(live.finish());
    const double spent = threadCpuSeconds() - cpu;
    engine.onPassEnded = nullptr;
    return spent;
}

// Whatever a pass let go of on a worker is gone before the next one.
void settle()
{
    QThread::msleep(50);
    QCoreApplication::processEvents();
}

void BM_LivePassWithTenMinutesRecorded(benchmark::State& state)
{
    auto platform = test::makeTestPlatform();
    Platform::install(platform);
    test::FakeAudio fake = test::installFakeAudio(*platform);
    fake.input->format = AudioFormat { 16000, 1, AudioFormat::SampleType::Float32 };
    QTemporaryDir dir;
    {
        SystemSessionAudio audio([] { return ToneSettings { false, 0, {} }; });
        audio.start(dir.filePath("audio.m4a"));
        std::vector<float> buffer(1024);
        for (qint64 pushed = 0; pushed < kTenMinutes; pushed += qint64(buffer.size())) {
            for (size_t i = 0; i < buffer.size(); ++i)
                buffer[i] = 0.05f * float((pushed + qint64(i)) % 37) / 37.0f;
            fake.input->pushSamples(buffer);
        }
        while (audio.capturedSampleCount() < kTenMinutes)
            QThread::msleep(10);

        auto engine = std::make_shared<ReadingEngine>();
        LiveTranscription live(audio, engine);
        onePass(live, *engine); // the first pass of the process sets the worker pool up
        settle();
        double stall = 0;
        for (auto _ : state) {
            state.SetIterationTime(onePass(live, *engine));
            settle();
            bench::StallProbe probe;
            probe.start();
            onePass(live, *engine);
            stall = std::max(stall, probe.stop());
            settle();
        }
        state.counters["stall_ms"] = stall;
        state.counters["samples"] = double(engine->lastSize);
        state.counters["count"] = double(engine->lastCount);
        audio.stop();
    }
    Platform::install(nullptr);
}
BENCHMARK(BM_LivePassWithTenMinutesRecorded)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
