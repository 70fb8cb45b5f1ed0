/*
 * Opens the settings as an INI file, after making its folder and file private to the user, and
 * reads typed values from it. The path is worked out and the modes are checked on each open(),
 * before QSettings is constructed. Qt's own settings get the same treatment once Qt has been
 * pointed at this folder.
 */
#include "models/AppSettings.h"

#include "base/FileDescriptor.h"
#include "base/PrivateFolder.h"
#include "base/QuorinError.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

QString folder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Quorin");
}

// Made or tightened before QSettings writes: QSettings replaces a file with
// one of the same mode, and makes a new one as the umask says.
void keepPrivate(const QString& file)
{
    const QString parent = QFileInfo(file).path();
    try {
        makePrivateFolder(parent);
    } catch (const QuorinError&) {
        // QSettings then cannot write either, and says so in its status.
        return;
    }
    struct stat st {};
    const QByteArray local = QFile::encodeName(parent);
    if (::stat(local.constData(), &st) == 0 && (st.st_mode & 07777) != 0700)
        ::chmod(local.constData(), 0700);
    // A missing file is created with 0600 at once. O_NONBLOCK keeps the open from hanging on a
    // FIFO, and checking and changing the mode through the descriptor keeps both on the same file.
    const FileDescriptor fd(::open(QFile::encodeName(file).constData(), O_RDONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0600));
    if (fd.isValid() && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != 0600)
        ::fchmod(fd.get(), 0600);
}

} // namespace

namespace AppSettings {

QString path() { return folder() + QStringLiteral("/Quorin.conf"); }

std::unique_ptr<QSettings> open()
{
    keepPrivate(path());
    return std::make_unique<QSettings>(path(), QSettings::IniFormat);
}

void keepQtStatePrivate()
{
    // setPath() affects only QSettings objects made later, so it must precede the one whose file
    // name is asked for below.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder());
    keepPrivate(QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName());
}

bool readBool(const QSettings& settings, const QString& key, bool fallback)
{
    const QVariant value = settings.value(key);
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (value.typeId() != QMetaType::QString)
        return fallback;
    const QString text = value.toString();
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    return fallback;
}

std::optional<QString> readString(const QSettings& settings, const QString& key)
{
    const QVariant value = settings.value(key);
    // An unquoted comma in the file makes the value a list, which counts as absent here.
    if (!value.isValid() || value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

} // namespace AppSettings
