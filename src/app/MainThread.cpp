/*
 * Moves work to the GUI thread by posting it to the application object.
 */
#include "app/MainThread.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

namespace tolvane {

void runOnMain(std::function<void()> fn)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

void runOnMainAfter(int ms, std::function<void()> fn)
{
    // Posted first so that the timer starts on the GUI thread; the delay counts from there, not
    // from the call.
    runOnMain([ms, fn = std::move(fn)]() mutable {
        QTimer::singleShot(ms, QCoreApplication::instance(), std::move(fn));
    });
}

bool isMainThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

} // namespace tolvane
