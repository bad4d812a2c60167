/*
 * Lets a second start of the program hand over to the first through a local socket. A starting
 * process first calls askRunningInstanceToReopen and calls listen only when that returns false,
 * since listen removes whatever socket file it finds at the path.
 */
#include "app/SingleInstance.h"

#include "platform/Platform.h"

#include <QLocalSocket>
#include <QStandardPaths>

namespace tolvane {

namespace {
// Applied to connecting and to writing separately, so a start can be held up for about two seconds
// at worst.
constexpr int kConnectTimeoutMs = 1000;
const QByteArray kReopen = "reopen\n";
} // namespace

QString SingleInstance::socketPath()
{
    // Without a runtime folder the socket goes to the temporary folder. Both processes compute the
    // path the same way and so still meet.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    return folder + QStringLiteral("/") + QLatin1String(kBundleIdentifier) + QStringLiteral(".instance");
}

bool SingleInstance::askRunningInstanceToReopen(const QString& path)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return false;
    socket.write(kReopen);
    // True means the request was written out, not that the other instance has acted on it.
    const bool sent = socket.waitForBytesWritten(kConnectTimeoutMs);
    socket.disconnectFromServer();
    return sent;
}

bool SingleInstance::listen(std::function<void()> onReopen, const QString& path)
{
    // Nobody answered on the socket: a file left there belongs to an instance that is gone.
    QLocalServer::removeServer(path);
    // Set before listen(), which applies it when it creates the socket: other users cannot
    // connect.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, [this, onReopen = std::move(onReopen)] {
        while (QLocalSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, socket, [socket, onReopen] {
                if (socket->readAll().contains(kReopen.trimmed()))
                    onReopen();
            });
        }
    });
    return m_server.listen(path);
}

} // namespace tolvane
