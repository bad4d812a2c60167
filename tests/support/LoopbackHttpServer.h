#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTcpServer>
#include <functional>

namespace tolvane::test {

// A small HTTP/1.1 server on 127.0.0.1 that records each request and answers every one with the
// scripted response (or not at all, to let a client time out). Runs on the caller's event loop.
class LoopbackHttpServer : public QObject {
public:
    struct Request {
        QByteArray method;
        QByteArray target; // path and query as sent
        QMap<QByteArray, QByteArray> headers; // names lower-cased
        QByteArray body;
    };
    struct Response {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        bool silent = false; // read the request, never answer
        qint64 declaredLength = -1; // when set, the Content-Length sent (a longer one cuts the body short)
    };

    LoopbackHttpServer();

    quint16 port() const { return m_server.serverPort(); }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

    Response response;
    // When set, answers each request in place of `response`.
    std::function<Response(const Request&)> handler;
    QList<Request> requests;

private:
    void onConnection();
    QTcpServer m_server;
};

// A loopback port on which nothing listens.
quint16 closedLoopbackPort();

} // namespace tolvane::test
