#include "base/PrivateFolder.h"

#include "base/QuorinError.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

void makePrivateFolder(const QString& path)
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QStringList parts = clean.split(u'/', Qt::SkipEmptyParts);
    QString current;
    for (const QString& part : parts) {
        current += u'/' + part;
        const QByteArray local = QFile::encodeName(current);
        if (::mkdir(local.constData(), 0700) == 0 || errno == EEXIST)
            continue;
        // A missing permission on a parent that already exists is no error.
        const int reason = errno;
        struct stat st {};
        if (::stat(local.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        throw QuorinError::fileUnwritable(current, QString::fromLocal8Bit(std::strerror(reason)));
    }
    if (!QFileInfo(clean).isDir())
        throw QuorinError::fileUnwritable(clean, QStringLiteral("not a folder"));
}
