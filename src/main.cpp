#include "app/Logger.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "platform/linux/LinuxPlatform.h"

#include <QApplication>
#include <QIcon>
#include <QSysInfo>
#include <QSystemTrayIcon>

using namespace tolvane;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(resources); // the resources live in a static library
    app.setApplicationName(QStringLiteral("tolvane"));
    app.setApplicationVersion(QStringLiteral(TOLVANE_VERSION));
    app.setQuitOnLastWindowClosed(false);

    Platform::install(makeLinuxPlatform(app.arguments()));
    // A relaunched instance lets the one it replaces exit (and free its hot keys) first.
    Platform::current().workspace->waitForRelaunchedPredecessor();
    Logger log("app");
    log.info(QStringLiteral("launch tolvane %1 on %2 at %3")
                 .arg(QStringLiteral(TOLVANE_VERSION), QSysInfo::prettyProductName(), QCoreApplication::applicationFilePath()));

    QSystemTrayIcon tray(QIcon(QStringLiteral(":/MenuBarIcon.svg")));
    tray.setToolTip(QStringLiteral("tolvane"));
    tray.show();

    installTerminationHandler([&] {
        log.info(QStringLiteral("terminating"));
        QCoreApplication::quit();
    });
    const int code = app.exec();
    log.info(QStringLiteral("quit"));
    return code;
}
