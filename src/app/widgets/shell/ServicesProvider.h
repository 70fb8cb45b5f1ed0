#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <functional>

// Lets other programs of the user hand text to the writing page over the
// session bus: Proofread, Summarize and Open, each taking plain text. A call
// returns at once; the text is delivered on the next turn of the event loop.
class ServicesProvider : public QObject {
    Q_OBJECT

public:
    // Receives "proofread", "summarize" or "open" and the text.
    using Deliver = std::function<void(const QString& task, const QString& text)>;

    explicit ServicesProvider(Deliver deliver, QObject* parent = nullptr);

    // Owns the app id on the bus and serves the interface "<app id>.Writing"
    // at /Writing; false when the bus or the name cannot be had.
    bool registerOn(QDBusConnection bus, const QString& appId);

public Q_SLOTS:
    Q_SCRIPTABLE void Proofread(const QString& text);
    Q_SCRIPTABLE void Summarize(const QString& text);
    Q_SCRIPTABLE void Open(const QString& text);

private:
    void take(const QString& task, const QString& text);

    Deliver deliver_;
};
