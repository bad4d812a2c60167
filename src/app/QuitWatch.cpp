/*
 * Records the aboutToQuit signal in an atomic flag that workers can poll; nothing resets it.
 */
#include "app/QuitWatch.h"

#include <QCoreApplication>
#include <atomic>

namespace tolvane {

namespace {

std::atomic<bool>& quitting()
{
    static std::atomic<bool> flag = false;
    return flag;
}

} // namespace

void watchForTheQuit()
{
    static bool watching = false;
    // Without an application object watching stays false, so a later call can still connect.
    if (watching || !QCoreApplication::instance())
        return;
    watching = true;
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] { quitting() = true; });
}

bool applicationQuitting()
{
    return quitting().load();
}

} // namespace tolvane
