/*
 * Asks the desktop's file manager over D-Bus to select the path and, failing that, opens a folder
 * through openFolder. Both routes end in finish, at once when the bus is down or later from the
 * watcher's signal, so done hears one result per call.
 */
#include "widgets/common/FileManager.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace FileManager {

QString folderToOpen(const QString& path)
{
    const QFileInfo info(path);
    // A path that does not exist counts as a file: /a/b.txt gives /a.
    return info.isDir() ? info.absoluteFilePath() : info.absolutePath();
}

void show(const QString& path, std::function<void(Way)> done)
{
    show(path, QDBusConnection::sessionBus(), std::move(done), [](const QUrl& url) { return QDesktopServices::openUrl(url); });
}

// Asynchronous, so a slow or hung file manager never holds up the window.
void show(const QString& path, const QDBusConnection& bus, std::function<void(Way)> done,
          std::function<bool(const QUrl&)> openFolder)
{
    const auto finish = [done = std::move(done)](Way way) {
        if (done)
            done(way);
    };
    // Held by value, as it may run after show has returned.
    const auto fallBack = [path, openFolder = std::move(openFolder)] {
        return openFolder(QUrl::fromLocalFile(folderToOpen(path))) ? Way::folderOpened : Way::failed;
    };
    if (!bus.isConnected()) {
        finish(fallBack());
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    // A reply that takes over 5000 ms counts as an error, so the fallback runs then too.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, finish, fallBack] {
        // Deleted later because this runs inside the watcher's own signal.
        watcher->deleteLater();
        finish(watcher->isError() ? fallBack() : Way::selected);
    });
}

} // namespace FileManager
