#include "LocalHttpServer.h"

#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>

namespace {

QByteArray reasonOf(int status)
{
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 404: return "Not Found";
    default: return "Status";
    }
}

} // namespace

class LocalHttpServer::Thread : public QThread {
public:
    void run() override
    {
        QTcpServer server;
        if (!server.listen(QHostAddress::LocalHost, 0)) {
            port_.set_exception(std::make_exception_ptr(std::runtime_error("cannot listen on 127.0.0.1")));
            return;
        }
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this, &server] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                socket->setParent(&server);
                socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
                connections_[socket].id = ++connectionCount_;
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [this](qint64 n) { taken += n; });
                QObject::connect(socket, &QObject::destroyed, &server, [this, socket] { connections_.remove(socket); });
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    connections_[socket].buffer += socket->readAll();
                    receive(socket);
                });
            }
        });
        server_ = &server;
        port_.set_value(server.serverPort());
        exec();
    }

    void endStalls()
    {
        QMetaObject::invokeMethod(server_, [this] {
            for (const QPointer<QTcpSocket>& socket : std::exchange(hanging_, {}))
                if (socket)
                    socket->disconnectFromHost();
        }, Qt::BlockingQueuedConnection);
    }

    quint16 port() { return portFuture_.get(); }

    QMutex mutex;
    std::atomic<qint64> taken = 0;
    QHash<std::pair<QByteArray, QByteArray>, Reply> replies;
    QList<Request> requests;
    bool keepAlive = false;

private:
    struct Connection {
        int id = 0;
        QByteArray buffer;
        bool answering = false; // a body is still to be sent; later requests wait
    };

    // Answers every complete request in the buffer, one after another.
    void receive(QTcpSocket* socket)
    {
        for (;;) {
            Connection& connection = connections_[socket];
            const qsizetype end = connection.buffer.indexOf("\r\n\r\n");
            if (connection.answering || end < 0)
                return;
            const QList<QByteArray> lines = connection.buffer.left(end).split('\n');
            connection.buffer.remove(0, end + 4);
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            Request request{first.value(0), first.value(1), {}, connection.id};
            for (const QByteArray& line : lines.mid(1)) {
                const qsizetype colon = line.indexOf(':');
                if (colon > 0 && line.left(colon).trimmed().toLower() == "user-agent")
                    request.userAgent = line.mid(colon + 1).trimmed();
            }
            Reply reply;
            bool keep = false;
            {
                QMutexLocker lock(&mutex);
                requests.append(request);
                reply = replies.value({request.method, request.path}, Reply{404, {}, {}});
                keep = keepAlive;
            }
            if (!answer(socket, request.method == "HEAD", reply, keep))
                return;
        }
    }

    // Returns whether the connection stays open for the next request now.
    bool answer(QTcpSocket* socket, bool head, const Reply& reply, bool keepAlive)
    {
        const bool cut = !head && reply.cutAfter >= 0;
        // Without a length the body ends with the connection.
        const bool keep = keepAlive && !cut && (reply.sendLength || head);
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonOf(reply.status) + "\r\n";
        out += keep ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
        if (reply.sendLength)
            out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        for (const auto& [name, value] : reply.headers)
            out += name + ": " + value + "\r\n";
        out += "\r\n";
        const QByteArray body = head ? QByteArray() : cut ? reply.body.left(reply.cutAfter) : reply.body;
        const auto end = [this, socket, keep, hang = cut && reply.hangAfterCut, runOn = head ? 0 : reply.runOn] {
            if (runOn > 0)
                runOnThenClose(socket, runOn);
            else if (hang)
                hanging_.append(socket); // the client waits for bytes that never come
            else if (!keep)
                socket->disconnectFromHost();
        };
        if (reply.bodyDelay.count() == 0 || body.isEmpty()) {
            socket->write(out + body);
            end();
            return keep;
        }
        socket->write(out);
        socket->flush();
        connections_[socket].answering = true;
        QTimer::singleShot(reply.bodyDelay, socket, [this, socket, body, end, keep] {
            socket->write(body);
            connections_[socket].answering = false;
            end();
            if (keep)
                receive(socket);
        });
        return false;
    }

    // Never more than a little ahead of the client, so that what the client
    // holds, not what this side queues, is what grows when it reads slowly.
    static void runOnThenClose(QTcpSocket* socket, qint64 bytes)
    {
        static const QByteArray piece(256 * 1024, 'r');
        const auto left = std::make_shared<qint64>(bytes);
        const auto feed = [socket, left] {
            while (*left > 0 && socket->bytesToWrite() < 4 * piece.size()) {
                const qint64 n = std::min<qint64>(*left, piece.size());
                socket->write(piece.constData(), n);
                *left -= n;
            }
            if (*left == 0) {
                *left = -1; // once: the rest goes out before the close
                socket->disconnectFromHost();
            }
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, feed);
        feed();
    }

    std::promise<quint16> port_;
    std::shared_future<quint16> portFuture_ = port_.get_future().share();
    QTcpServer* server_ = nullptr;
    QHash<QTcpSocket*, Connection> connections_;
    int connectionCount_ = 0;
    QList<QPointer<QTcpSocket>> hanging_;
};

LocalHttpServer::LocalHttpServer()
    : thread_(std::make_unique<Thread>())
{
    thread_->start();
    thread_->port();
}

LocalHttpServer::~LocalHttpServer()
{
    thread_->quit();
    thread_->wait();
}

void LocalHttpServer::serve(const QByteArray& method, const QByteArray& path, Reply reply)
{
    QMutexLocker lock(&thread_->mutex);
    thread_->replies.insert({method, path}, std::move(reply));
}

void LocalHttpServer::setKeepAlive(bool on)
{
    QMutexLocker lock(&thread_->mutex);
    thread_->keepAlive = on;
}

QUrl LocalHttpServer::url(const QByteArray& path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(thread_->port()) + QString::fromLatin1(path));
}

void LocalHttpServer::endStalls() { thread_->endStalls(); }

qint64 LocalHttpServer::bytesTaken() const { return thread_->taken; }

QList<LocalHttpServer::Request> LocalHttpServer::requests() const
{
    QMutexLocker lock(&thread_->mutex);
    return thread_->requests;
}

void LocalHttpServer::clearRequests()
{
    QMutexLocker lock(&thread_->mutex);
    thread_->requests.clear();
}
