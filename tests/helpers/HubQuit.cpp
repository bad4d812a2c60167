// Fetches a file from the model hub on a worker while the hub (a loopback listener here) accepts
// the connection and never answers, and ends the application object meanwhile, as the app's quit
// does; nobody cancels the fetch. The whisper tests run it and wait for it to exit.
//   tolvane_hub_quit <folder> waiting   the application goes while the fetch waits for the hub
//   tolvane_hub_quit <folder> late      the worker starts its fetch only as the application goes
// The fetch writes <folder>/tokenizer.json; it prints "fetch ended" once the fetch has returned.
#include "platform/Cancellation.h"
#include "whisper/WhisperHub.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QSocketNotifier>
#include <QtConcurrent>
#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>

using namespace tolvane;

namespace {
QSemaphore lateStart;
void startTheLateWorker() { lateStart.release(); }
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const bool late = qstrcmp(argv[2], "late") == 0;

    // A plain socket, open until the process ends: the system completes each connection, and
    // nothing is ever sent on it.
    const int hub = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (hub < 0 || ::bind(hub, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(hub, 8) != 0
        || ::getsockname(hub, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 2;
    const QString endpoint = QStringLiteral("http://127.0.0.1:%1").arg(ntohs(address.sin_port));
    QSocketNotifier connected(hub, QSocketNotifier::Read);
    QObject::connect(&connected, &QSocketNotifier::activated, &app, [&] {
        connected.setEnabled(false);
        QCoreApplication::quit();
    });
    // Called as the application object goes: the late worker only starts then.
    if (late)
        qAddPostRoutine(startTheLateWorker);

    auto fetch = QtConcurrent::run([endpoint, folder, late] {
        if (late)
            lateStart.acquire();
        try {
            whisper::WhisperHub(endpoint, {}).fetchFile(QStringLiteral("acme/models"), QStringLiteral("tokenizer.json"),
                folder + QStringLiteral("/tokenizer.json"), CancelToken());
        } catch (...) {
        }
        std::printf("fetch ended\n");
        std::fflush(stdout);
    });
    Q_UNUSED(fetch);
    if (late)
        return 0; // the application goes at once
    return app.exec(); // until the hub has accepted the fetch's connection
}
