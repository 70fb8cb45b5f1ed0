#include "base/Trash.h"

#include "base/QuorinError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// Trash folders are $XDG_DATA_HOME/Trash and .Trash or .Trash-<uid> at the top of other volumes.
bool liesInTrash(const QString& path)
{
    const QDir files = QFileInfo(path).absoluteDir();
    if (files.dirName() != QLatin1String("files"))
        return false;
    const QString trash = QFileInfo(files.absolutePath()).absolutePath();
    const QString name = QFileInfo(trash).fileName();
    return name == QLatin1String("Trash") || name.startsWith(QLatin1String(".Trash"));
}

const QLatin1String trashFolders[] = {QLatin1String("files"), QLatin1String("info")};

// Undoes a move Qt made outside any Trash: the file goes back, and the info
// record and the folders it made for them leave the folder they landed in.
void putBack(const QString& path, const QString& inTrash, const QStringList& foldersBefore)
{
    if (inTrash.isEmpty())
        return;
    // A file that cannot go back keeps its record beside it.
    if (!QFileInfo::exists(path) && !QFile::rename(inTrash, path))
        return;
    QDir root = QFileInfo(inTrash).absoluteDir();
    root.cdUp();
    QFile::remove(root.filePath(QStringLiteral("info/") + QFileInfo(inTrash).fileName() + QStringLiteral(".trashinfo")));
    // rmdir only takes empty folders; ones that were there before stay.
    for (const QLatin1String folder : trashFolders)
        if (!foldersBefore.contains(root.filePath(folder)))
            root.rmdir(folder);
}

QStringList existingFolders(const QDir& dir)
{
    QStringList found;
    for (const QLatin1String folder : trashFolders)
        if (QFileInfo(dir.filePath(folder)).isDir())
            found << dir.filePath(folder);
    return found;
}

} // namespace

void moveToTrash(const QString& path)
{
    // Without the data home Qt falls back to a folder beside the working directory.
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    // Where the data home's Trash cannot be made (a file in the way), that
    // folder is the working folder.
    const QStringList foldersBefore = existingFolders(QDir::current());
    QString inTrash;
    if (!QFile::moveToTrash(path, &inTrash))
        throw QuorinError::trash(path);
    if (!liesInTrash(inTrash)) {
        // Put it back where the user expects it rather than leave it somewhere odd.
        putBack(path, inTrash, foldersBefore);
        throw QuorinError::trash(path);
    }
}
