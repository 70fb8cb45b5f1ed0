/*
 * Uses a local socket named after the user to detect a running instance and pass it a request to
 * come forward. A start calls raiseRunning first and listen only if that returned false, because
 * listen removes the name even from a server that is still alive.
 */
#include "widgets/SingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <unistd.h>

SingleInstance::SingleInstance(QString name, QObject* parent) : QObject(parent), name_(std::move(name)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultName()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    // The user id keeps users apart where the folder is shared, as the temporary one can be: id
    // 1000 gives a name ending in "/quorin-1000".
    return folder + QStringLiteral("/quorin-") + QString::number(getuid());
}

bool SingleInstance::raiseRunning()
{
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(500))
        return false;
    socket.write("raise\n");
    socket.waitForBytesWritten(500);
    socket.disconnectFromServer();
    return true;
}

bool SingleInstance::listen()
{
    server_ = new QLocalServer(this);
    // The access option takes effect when the socket is created, so it is set before listen.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // Nobody answered: a socket file left behind by a crash is stale.
    QLocalServer::removeServer(name_);
    if (!server_->listen(name_))
        return false;
    connect(server_, &QLocalServer::newConnection, this, [this] {
        // One signal can stand for several waiting connections, so the queue is emptied. The
        // connection itself is the request; the bytes are not read.
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            Q_EMIT raiseRequested();
        }
    });
    return true;
}
