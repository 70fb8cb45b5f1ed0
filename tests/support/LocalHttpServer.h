#pragma once

#include <QByteArray>
#include <QList>
#include <QUrl>
#include <memory>
#include <utility>

// A small HTTP/1.1 server on 127.0.0.1 for download tests. It runs in its own
// thread, answers each request from a table of replies and closes the
// connection after every answer (or leaves it hanging, to make a stall).
class LocalHttpServer {
public:
    struct Reply {
        int status = 200;
        QByteArray body;
        QList<std::pair<QByteArray, QByteArray>> headers;
        bool sendLength = true; // false: no Content-Length, the body ends when the connection closes
        qsizetype cutAfter = -1; // send only this many body bytes, then stop
        bool hangAfterCut = false; // after the cut keep the connection open instead of closing it
    };
    struct Request {
        QByteArray method;
        QByteArray path;
        QByteArray userAgent;
    };

    LocalHttpServer();
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    // Unknown paths get 404. A HEAD gets the headers of its reply without the body.
    void serve(const QByteArray& method, const QByteArray& path, Reply reply);
    // http://127.0.0.1:<port> followed by the path.
    QUrl url(const QByteArray& path = {}) const;
    QList<Request> requests() const;
    // Closes the connections left hanging after a cut.
    void endStalls();

    class Thread;

private:
    std::unique_ptr<Thread> thread_;
};
