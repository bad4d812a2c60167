// Writing a finished session without captures (session.md and session.json, no sheet): the first
// write of a process and the writes after it. The first one runs in a fresh copy of this program
// ("--first-write"), so each of its samples starts cold: it makes the session's folder as a
// session's start does, waits a moment as a user speaks, and then writes.
#include "documents/SessionWriter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>

using namespace tolvane;

namespace {

// A minute of dictation: 150 words.
QList<TimedWord> minuteOfWords()
{
    static const char* kWords[] = { "so", "the", "report", "goes", "out", "on", "Friday,", "and", "we", "review", "it" };
    QList<TimedWord> words;
    for (int i = 0; i < 150; ++i)
        words.append(TimedWord { QString::fromLatin1(kWords[i % 11]), i * 0.4, i * 0.4 + 0.3 });
    return words;
}

qint64 writeOnceMicroseconds(const QString& folder)
{
    const QDateTime started = QDateTime::currentDateTime();
    const auto words = minuteOfWords();
    QElapsedTimer timer;
    timer.start();
    const auto saved = SessionWriter::write(folder, started, started.addSecs(60), 60.0, {}, words,
                                            QStringLiteral("tiny.en"), std::nullopt);
    const qint64 us = timer.nsecsElapsed() / 1000;
    benchmark::DoNotOptimize(saved.notes.size());
    return us;
}

QString g_self;

void BM_SessionWriteFirst(benchmark::State& state)
{
    QTemporaryDir root;
    for (auto _ : state) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), root.path()); // the session folder goes under it
        child.setProcessEnvironment(environment);
        child.start(g_self, { QStringLiteral("--first-write") });
        if (!child.waitForFinished(30000) || child.exitCode() != 0) {
            state.SkipWithError("the child did not write");
            return;
        }
        state.SetIterationTime(child.readAllStandardOutput().trimmed().toDouble() / 1e6);
    }
}

void BM_SessionWriteWarm(benchmark::State& state)
{
    QTemporaryDir root;
    int n = 0;
    auto folder = [&] {
        const QString path = QDir(root.path()).filePath(QString::number(n++));
        QDir().mkpath(path);
        return path;
    };
    writeOnceMicroseconds(folder());
    for (auto _ : state)
        state.SetIterationTime(double(writeOnceMicroseconds(folder())) / 1e6);
}

} // namespace

BENCHMARK(BM_SessionWriteFirst)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SessionWriteWarm)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc == 2 && std::strcmp(argv[1], "--first-write") == 0) {
        // What a session's start does (its folder comes from the user's settings, so here a plain one).
        SessionWriter::prepare();
        const QString folder = QDir(qEnvironmentVariable("HOME"))
                                   .filePath(QStringLiteral("session-%1").arg(QCoreApplication::applicationPid()));
        QDir().mkpath(folder);
        QThread::msleep(500);
        std::printf("%lld\n", static_cast<long long>(writeOnceMicroseconds(folder)));
        return 0;
    }
    g_self = QCoreApplication::applicationFilePath();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
