#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTcpServer>
#include <chrono>
#include <functional>

namespace tolvane::test {

// A small HTTP/1.1 server on 127.0.0.1 that records each request and answers every one with the
// scripted response (or not at all, to let a client time out; or by hanging up). Runs on the
// caller's event loop.
class LoopbackHttpServer : public QObject {
public:
    struct Request {
        QByteArray method;
        QByteArray target; // path and query as sent
        QMap<QByteArray, QByteArray> headers; // names lower-cased
        QByteArray body;
        std::chrono::steady_clock::time_point firstByte; // when its first bytes were read
    };
    struct Response {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        bool silent = false; // read the request, never answer
        qint64 declaredLength = -1; // when set, the Content-Length sent (a longer one cuts the body short)
        bool hangUp = false; // read the request, then close the connection without a word
        bool keepAlive = false; // answer, and keep the connection open for the next request
        bool lengthUnsaid = false; // no Content-Length: the closed connection ends the body
        std::chrono::milliseconds trickle { 0 }; // when set, the body goes out one byte per interval
        // After what is sent (status, headers, body): the connection closes, stays open with
        // nothing more said, or is reset.
        enum class Then { close, silence, reset };
        Then then = Then::close;
    };

    LoopbackHttpServer();

    quint16 port() const { return m_server.serverPort(); }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

    Response response;
    // When set, answers each request in place of `response`.
    std::function<Response(const Request&)> handler;
    QList<Request> requests;
    int connections = 0; // accepted so far

private:
    void onConnection();
    QTcpServer m_server;
};

// A loopback port on which nothing listens.
quint16 closedLoopbackPort();

} // namespace tolvane::test
