#pragma once

#include <QByteArray>
#include <QList>
#include <QUrl>
#include <chrono>
#include <memory>
#include <utility>

// A small HTTP/1.1 server on 127.0.0.1 for download tests. It runs in its own
// thread and answers each request from a table of replies. By default it
// closes the connection after every answer; with keep-alive it answers
// request after request on one connection, as the public hub does.
class LocalHttpServer {
public:
    struct Reply {
        int status = 200;
        QByteArray body;
        QList<std::pair<QByteArray, QByteArray>> headers;
        bool sendLength = true; // false: no Content-Length, the body ends when the connection closes
        qsizetype cutAfter = -1; // send only this many body bytes, then stop and close
        bool hangAfterCut = false; // after the cut keep the connection open instead of closing it
        // Send the body this long after the head, as a separate write (a
        // proxy in front of the real server often does).
        std::chrono::milliseconds bodyDelay{0};
        // After the body, this many more bytes, handed over only as fast as
        // the client takes them, then close: a body that runs on.
        qint64 runOn = 0;
    };
    struct Request {
        QByteArray method;
        QByteArray path;
        QByteArray userAgent;
        int connection = 0; // which connection carried it, counted from 1
    };

    LocalHttpServer();
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    // Unknown paths get 404. A HEAD gets the headers of its reply without the body.
    void serve(const QByteArray& method, const QByteArray& path, Reply reply);
    // Keeps connections open between answers ("Connection: keep-alive").
    void setKeepAlive(bool on);
    // http://127.0.0.1:<port> followed by the path.
    QUrl url(const QByteArray& path = {}) const;
    QList<Request> requests() const;
    void clearRequests();
    // Closes the connections left hanging after a cut.
    void endStalls();
    // Bytes of answers the client's side has taken from the server so far.
    qint64 bytesTaken() const;

    class Thread;

private:
    std::unique_ptr<Thread> thread_;
};
