#pragma once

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
    // True when another instance answered and was asked to come forward.
    bool raiseRunning();
    // Starts listening; false when that failed (the program runs anyway).
    bool listen();

Q_SIGNALS:
    void raiseRequested();

private:
    QString name_;
    QLocalServer* server_ = nullptr;
};
