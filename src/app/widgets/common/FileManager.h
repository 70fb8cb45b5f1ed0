#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>

// Shows a file or folder in the desktop's file manager: selected in its
// folder through org.freedesktop.FileManager1 on the session bus, or, when no
// file manager answers there, its folder opened as any folder is.
namespace FileManager {

enum class Way { selected, folderOpened, failed };

// Returns at once; done (when given) learns how it was shown, on the GUI thread.
void show(const QString& path, std::function<void(Way)> done = {});
// The same over a given bus, with the fallback's way of opening a folder.
void show(const QString& path, const QDBusConnection& bus, std::function<void(Way)> done,
          std::function<bool(const QUrl&)> openFolder);
// What the fallback opens: a folder itself, a file's folder.
QString folderToOpen(const QString& path);

} // namespace FileManager
