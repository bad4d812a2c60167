/*
 * Listens on a loopback port the system picks and plays a scripted answer to each request. A
 * connection gathers its bytes in a buffer of its own until the headers and the announced body are
 * in; the request is then recorded, the handler or the fixed response chosen, and the answer
 * written as that response asks. Socket signals and timers drive it all, so the owning thread must
 * run its event loop.
 */
#include "support/LoopbackHttpServer.h"

#include <QTcpSocket>
#include <QTimer>
#include <memory>
#include <sys/socket.h>

namespace tolvane::test {

LoopbackHttpServer::LoopbackHttpServer()
{
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackHttpServer::onConnection);
}

void LoopbackHttpServer::onConnection()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        ++connections;
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        auto buffer = std::make_shared<QByteArray>();
        auto firstByte = std::make_shared<std::chrono::steady_clock::time_point>();
        // A request may arrive in several pieces: this runs for each one and parses again from the
        // start of the buffer until the request is whole.
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer, firstByte] {
            if (buffer->isEmpty())
                *firstByte = std::chrono::steady_clock::now();
            buffer->append(socket->readAll());
            const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            Request request;
            // The cut at headerEnd leaves the last header line without its CR, so the CR is
            // removed below only where there is one.
            const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            request.target = first.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon <= 0)
                    continue;
                // The value as sent: only the separating space and the line's CR go.
                QByteArray value = lines[i].mid(colon + 1);
                if (value.endsWith('\r'))
                    value.chop(1);
                if (value.startsWith(' '))
                    value.remove(0, 1);
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), value);
            }
            // Without a Content-Length the request ends at the blank line. With headerEnd 50 and a
            // length of 10 it is whole at 64 bytes, 4 of them the two line ends.
            const qsizetype length = request.headers.value("content-length", "0").toLongLong();
            if (buffer->size() < headerEnd + 4 + length)
                return;
            request.body = buffer->mid(headerEnd + 4, length);
            request.firstByte = *firstByte;
            // The next bytes on a kept-open connection then start a new request with its own
            // first-byte time.
            buffer->clear();
            requests.append(request);
            const Response answer = handler ? handler(request) : response;
            if (answer.silent)
                return;
            if (answer.hangUp) {
                socket->disconnectFromHost();
                return;
            }
            QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + " Scripted\r\n";
            for (const auto& [name, value] : answer.headers)
                out += name + ": " + value + "\r\n";
            const qint64 bodyLength = answer.declaredLength >= 0 ? answer.declaredLength : answer.body.size();
            if (!answer.lengthUnsaid)
                out += "Content-Length: " + QByteArray::number(bodyLength) + "\r\n";
            out += QByteArray("Connection: ") + (answer.keepAlive ? "keep-alive" : "close") + "\r\n\r\n";
            if (answer.trickle.count() > 0) {
                socket->write(out);
                // The socket owns the timer, so a client that leaves early ends the trickle when
                // its socket is deleted.
                auto* timer = new QTimer(socket);
                auto sent = std::make_shared<qsizetype>(0);
                connect(timer, &QTimer::timeout, socket, [socket, timer, sent, body = answer.body] {
                    if (*sent < body.size()) {
                        socket->write(body.mid((*sent)++, 1));
                        return;
                    }
                    timer->stop();
                    socket->disconnectFromHost();
                });
                timer->start(answer.trickle);
                return;
            }
            out += answer.body;
            socket->write(out);
            if (answer.then == Response::Then::silence)
                return;
            if (answer.then == Response::Then::reset) {
                // Hands the answer to the system now, since abort() discards whatever the socket
                // still buffers.
                socket->flush();
                // Once what was sent is in, the connection is dropped with a reset, not a close.
                QTimer::singleShot(100, socket, [socket] {
                    // Linger on with zero seconds turns the close into a reset.
                    const linger abrupt { 1, 0 };
                    ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
                    socket->abort();
                });
                return;
            }
            if (!answer.keepAlive)
                socket->disconnectFromHost();
        });
    }
}

quint16 closedLoopbackPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    // Read before closing, as a closed server reports port 0.
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

} // namespace tolvane::test
