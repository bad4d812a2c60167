#include "app/Logger.h"
#include "app/QuitBound.h"
#include "app/ScrivoltApp.h"
#include "app/SingleInstance.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "platform/linux/LinuxPlatform.h"

#include <QApplication>
#include <clocale>
#include <malloc.h>

using namespace tolvane;

int main(int argc, char** argv)
{
    // A picture of a display and anything larger is mapped from the system and given back to it
    // when freed. By default glibc raises this threshold after the first such free, and a
    // session's captures (16 MB each at 2560 x 1600, made on workers) then stay in its worker
    // arenas long after they were let go.
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    // Made before the application object so that it watches that object's end too.
    QuitBound quitBound(QuitBound::standard());
    QApplication app(argc, argv);
    // Qt takes the user's locale for every category; numbers in files, programs and FFmpeg's own
    // option strings are read and written with a point whatever the user's language.
    std::setlocale(LC_NUMERIC, "C");
    Q_INIT_RESOURCE(resources); // the resources live in a static library
    app.setApplicationName(QStringLiteral("tolvane"));
    app.setApplicationVersion(QStringLiteral(TOLVANE_VERSION));
    app.setQuitOnLastWindowClosed(false);

    Platform::install(makeLinuxPlatform(app.arguments()));
    // A relaunched instance lets the one it replaces exit (and free its hot keys) first.
    Platform::current().workspace->waitForRelaunchedPredecessor();
    // Starting the program again reopens the running app.
    if (SingleInstance::askRunningInstanceToReopen())
        return 0;

    // Armed as the quit starts, before the app's own termination steps.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [&quitBound] { quitBound.arm(); });
    ScrivoltApp scrivolt;
    installTerminationHandler([] {
        logs::app.info(QStringLiteral("terminating"));
        QCoreApplication::quit();
    });
    return scrivolt.exec();
}
