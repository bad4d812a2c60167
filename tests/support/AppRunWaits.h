#pragma once

// Waits and reads shared by the tests that drive the real app.
#include "documents/SessionsFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <functional>

namespace tolvane::test::e2e {

// The sanitized app runs several times slower (the engine most), so its waits stretch to match.
#ifdef __SANITIZE_ADDRESS__
constexpr qint64 kSlowdown = 4;
#else
constexpr qint64 kSlowdown = 1;
#endif

// Serves events until the condition holds (true) or the scaled time is up (false).
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs * kSlowdown)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

inline QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The single session folder under the sessions root, once there is one.
inline QString sessionFolder()
{
    const QDir root(SessionsFolder::defaultRoot());
    const QStringList names = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return names.size() == 1 ? root.filePath(names.first()) : QString();
}

} // namespace tolvane::test::e2e
