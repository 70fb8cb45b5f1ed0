#include "LocalHttpServer.h"

#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <future>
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
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QObject::destroyed, &server, [this, socket] { pending_.remove(socket); });
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { receive(socket); });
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
    QHash<std::pair<QByteArray, QByteArray>, Reply> replies;
    QList<Request> requests;

private:
    void receive(QTcpSocket* socket)
    {
        QByteArray& buffer = pending_[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        pending_.remove(socket);
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        Request request{first.value(0), first.value(1), {}};
        for (const QByteArray& line : lines.mid(1)) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == "user-agent")
                request.userAgent = line.mid(colon + 1).trimmed();
        }
        Reply reply;
        {
            QMutexLocker lock(&mutex);
            requests.append(request);
            reply = replies.value({request.method, request.path}, Reply{404, {}, {}, true, -1, false});
        }
        answer(socket, request.method == "HEAD", reply);
    }

    void answer(QTcpSocket* socket, bool head, const Reply& reply)
    {
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonOf(reply.status) + "\r\n";
        out += "Connection: close\r\n";
        if (reply.sendLength)
            out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        for (const auto& [name, value] : reply.headers)
            out += name + ": " + value + "\r\n";
        out += "\r\n";
        if (!head)
            out += reply.cutAfter < 0 ? reply.body : reply.body.left(reply.cutAfter);
        socket->write(out);
        if (!head && reply.cutAfter >= 0 && reply.hangAfterCut) {
            hanging_.append(socket); // the client waits for bytes that never come
            return;
        }
        socket->disconnectFromHost();
    }

    std::promise<quint16> port_;
    std::shared_future<quint16> portFuture_ = port_.get_future().share();
    QTcpServer* server_ = nullptr;
    QHash<QTcpSocket*, QByteArray> pending_;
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

QUrl LocalHttpServer::url(const QByteArray& path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(thread_->port()) + QString::fromLatin1(path));
}

void LocalHttpServer::endStalls() { thread_->endStalls(); }

QList<LocalHttpServer::Request> LocalHttpServer::requests() const
{
    QMutexLocker lock(&thread_->mutex);
    return thread_->requests;
}
