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

} // namespace

void moveToTrash(const QString& path)
{
    // Without the data home Qt falls back to a folder beside the working directory.
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    QString inTrash;
    if (!QFile::moveToTrash(path, &inTrash))
        throw QuorinError::trash(path);
    if (!liesInTrash(inTrash)) {
        // Put it back where the user expects it rather than leave it somewhere odd.
        if (!inTrash.isEmpty() && !QFileInfo::exists(path))
            QFile::rename(inTrash, path);
        throw QuorinError::trash(path);
    }
}
