#pragma once

#include <QGuiApplication>
#include <QProcess>
#include <benchmark/benchmark.h>

namespace tolvane::bench {

// Runs the benchmarks in a QGuiApplication on the X server of $DISPLAY, or on a private Xvfb
// started for the run when none is set.
inline int runOnX11(int argc, char** argv)
{
    QProcess xvfb;
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        xvfb.start("Xvfb", { "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp" });
        if (!xvfb.waitForReadyRead(10000))
            return 2;
        qputenv("DISPLAY", ":" + xvfb.readLine().trimmed());
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    {
        QGuiApplication app(argc, argv);
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv))
            return 1;
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    if (xvfb.state() != QProcess::NotRunning) {
        xvfb.terminate();
        xvfb.waitForFinished(5000);
    }
    return 0;
}

} // namespace tolvane::bench
