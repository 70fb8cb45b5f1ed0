/*
 * Exports three D-Bus slots that differ only in the task word they give to take(), which passes
 * that word and the text to the callback on a later turn of the event loop.
 */
#include "widgets/shell/ServicesProvider.h"

#include <QTimer>

ServicesProvider::ServicesProvider(Deliver deliver, QObject* parent) : QObject(parent), deliver_(std::move(deliver)) {}

bool ServicesProvider::registerOn(QDBusConnection bus, const QString& appId)
{
    if (!bus.isConnected())
        return false;
    // The object goes up before the name is claimed, so whoever sees the name finds /Writing
    // answering; if the name is refused, the object is taken down again.
    if (!bus.registerObject(QStringLiteral("/Writing"), appId + QStringLiteral(".Writing"), this,
                            QDBusConnection::ExportScriptableSlots))
        return false;
    if (bus.registerService(appId))
        return true;
    bus.unregisterObject(QStringLiteral("/Writing"));
    return false;
}

void ServicesProvider::Proofread(const QString& text) { take(QStringLiteral("proofread"), text); }

void ServicesProvider::Summarize(const QString& text) { take(QStringLiteral("summarize"), text); }

void ServicesProvider::Open(const QString& text) { take(QStringLiteral("open"), text); }

void ServicesProvider::take(const QString& task, const QString& text)
{
    if (text.isEmpty())
        return;
    // The caller's reply goes out first; the page and the window follow.
    QTimer::singleShot(0, this, [this, task, text] { deliver_(task, text); });
}
