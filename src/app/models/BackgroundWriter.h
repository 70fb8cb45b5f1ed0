#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

// Writes one file on the background pool, so its fsyncs never hold up the
// GUI thread. Writes land in the order given; bytes still waiting are replaced
// by newer ones, so a burst of edits costs one write of the last. Every write
// is whole (AtomicFile), and flush() lets nothing wait at quit.
class BackgroundWriter {
public:
    // failed gets each error's text on the GUI thread while owner lives.
    BackgroundWriter(QObject* owner, std::function<void(const QString&)> failed);
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    void write(const QString& path, const QByteArray& bytes);
    // Writes here and now, after the write under way; what waited is dropped
    // as older. Throws QuorinError::fileUnwritable.
    void writeNow(const QString& path, const QByteArray& bytes);
    // Writes what waits here, not behind other jobs, and returns once the
    // file holds the last bytes given; bytes whose write failed are tried
    // again. Throws QuorinError::fileUnwritable.
    void flush();

private:
    struct State;
    std::shared_ptr<State> state_;
    QObject* owner_;
    std::function<void(const QString&)> failed_;
};
