#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <functional>

namespace tolvane::bench {

// Serves this process's event loop, asleep between events, until the condition holds or the
// time is up; answers whether it holds.
inline bool serveUntil(const std::function<bool()>& done, int timeoutMs)
{
    if (done())
        return true;
    QElapsedTimer elapsed;
    elapsed.start();
    QEventLoop loop;
    QTimer look;
    look.setInterval(5);
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done() || elapsed.elapsed() > timeoutMs)
            loop.quit();
    });
    look.start();
    loop.exec();
    return done();
}

inline void serveFor(int ms)
{
    serveUntil([] { return false; }, ms);
}

} // namespace tolvane::bench
