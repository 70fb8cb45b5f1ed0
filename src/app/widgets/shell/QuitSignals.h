#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM and SIGHUP (a logout, a kill) end the event loop like the Quit
// command, so what must be saved is saved. A handler may do little, so it
// only writes a byte that the event loop reads.
class QuitSignals : public QObject {
public:
    explicit QuitSignals(QObject* parent = nullptr);

private:
    QSocketNotifier* notifier_ = nullptr;
};
