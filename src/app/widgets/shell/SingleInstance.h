#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QLocalServer;

// One Quorin per user: two would overwrite each other's files. The first
// start listens on a socket only its owner may use; a later start tells it to
// come forward and ends.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // The socket's name for this user (within the runtime folder).
    explicit SingleInstance(QString name = defaultName(), QObject* parent = nullptr);
    ~SingleInstance() override;

    static QString defaultName();
    // The most text one hand-over carries, in UTF-8 bytes.
    static constexpr qint64 textLimit = 64 * 1024 * 1024;
    // True when another instance answered and was asked to come forward;
    // with a task, that instance is also handed the text.
    bool raiseRunning();
    bool handOverToRunning(const QString& task, const QString& text);
    // Starts listening; false when that failed (the program runs anyway).
    bool listen();

Q_SIGNALS:
    void raiseRequested();
    // Text another start of the program was given with "--task".
    void handOverRequested(const QString& task, const QString& text);

private:
    bool send(const QByteArray& message);
    void received(const QByteArray& message);

    QString name_;
    QLocalServer* server_ = nullptr;
};
