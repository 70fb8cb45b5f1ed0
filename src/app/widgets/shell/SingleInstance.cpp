/*
 * Lets a second start of the program hand its request to the one already running, over a local
 * socket whose default name differs per user. The sender connects, writes one message and closes;
 * the listener gathers bytes until the connection ends and only then reads the message and emits
 * its signals. A start should try to send first and call listen() only when nobody answered,
 * because listen() clears the name before taking it.
 */
#include "widgets/shell/SingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <memory>

#include <unistd.h>

SingleInstance::SingleInstance(QString name, QObject* parent) : QObject(parent), name_(std::move(name)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultName()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    return folder + QStringLiteral("/quorin-") + QString::number(getuid());
}

namespace {

// A message is a first line ("raise", or "task NAME") and, for a task, the
// text in UTF-8; the sender's closing ends it. More than this is dropped.
constexpr qint64 messageLimit = SingleInstance::textLimit + 4096;

} // namespace

bool SingleInstance::raiseRunning() { return send("raise\n"); }

bool SingleInstance::handOverToRunning(const QString& task, const QString& text)
{
    return send("task " + task.toUtf8() + '\n' + text.toUtf8());
}

bool SingleInstance::send(const QByteArray& message)
{
    QLocalSocket socket;
    socket.connectToServer(name_);
    // No answer within half a second counts as nobody running.
    if (!socket.waitForConnected(500))
        return false;
    socket.write(message);
    // write() may only queue the bytes; no event loop is relied on here, so waiting is what sends
    // them.
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(5000))
            return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(5000);
    return true;
}

void SingleInstance::received(const QByteArray& message)
{
    // Comes first for any message, so an empty or malformed one still raises.
    Q_EMIT raiseRequested();
    // For "task sum", a line break and "Hello", end is 8: mid(5) gives "sum" and mid(9) gives
    // "Hello". Later line breaks stay in the text.
    const qsizetype end = message.indexOf('\n');
    const QByteArray head = message.left(end);
    if (end < 0 || !head.startsWith("task "))
        return;
    Q_EMIT handOverRequested(QString::fromUtf8(head.mid(5)), QString::fromUtf8(message.mid(end + 1)));
}

bool SingleInstance::listen()
{
    server_ = new QLocalServer(this);
    // Takes effect only if set before listen().
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // Nobody answered: a socket file left behind by a crash is stale.
    QLocalServer::removeServer(name_);
    if (!server_->listen(name_))
        return false;
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer] {
                *buffer += socket->readAll();
                if (buffer->size() > messageLimit) {
                    // Cleared before abort(), which can emit disconnected at once and so pass the
                    // buffer to received().
                    buffer->clear();
                    socket->abort();
                }
            });
            connect(socket, &QLocalSocket::disconnected, this, [this, socket, buffer] {
                *buffer += socket->readAll();
                socket->deleteLater();
                received(*buffer);
            });
        }
    });
    return true;
}
