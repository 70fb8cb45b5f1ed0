/*
 * Makes a folder path from the root down, one part at a time, with a mode set by which of the two
 * functions was called.
 */
#include "base/PrivateFolder.h"

#include "base/QuorinError.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

void makeFolders(const QString& path, mode_t mode)
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QStringList parts = clean.split(u'/', Qt::SkipEmptyParts);
    QString current;
    for (const QString& part : parts) {
        current += u'/' + part;
        const QByteArray local = QFile::encodeName(current);
        // EEXIST also covers a plain file in the way; the check after the loop catches one at the
        // last part.
        if (::mkdir(local.constData(), mode) == 0 || errno == EEXIST)
            continue;
        // A missing permission on a parent that already exists is no error.
        const int reason = errno;
        // The reason was saved first because stat may overwrite errno.
        struct stat st {};
        if (::stat(local.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        throw QuorinError::fileUnwritable(current, QString::fromLocal8Bit(std::strerror(reason)));
    }
    if (!QFileInfo(clean).isDir())
        throw QuorinError::fileUnwritable(clean, QStringLiteral("not a folder"));
}

} // namespace

void makePrivateFolder(const QString& path) { makeFolders(path, 0700); }

void makeFolder(const QString& path) { makeFolders(path, 0777); }
