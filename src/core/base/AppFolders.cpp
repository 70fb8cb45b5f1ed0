/*
 * Works out the per-user data and cache folders from the environment, with defaults under the home
 * directory, and creates only the data folder.
 */
#include "base/AppFolders.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The XDG rules say a relative value is to be ignored.
QString quorinFolder(const char* variable, const QString& fallback)
{
    const QString base = qEnvironmentVariable(variable);
    // An unset variable reads as an empty string, which is not absolute, so it takes the fallback
    // too.
    return QDir::cleanPath((QDir::isAbsolutePath(base) ? base : fallback) + QStringLiteral("/Quorin"));
}

} // namespace

namespace AppFolders {

QString dataDirectory() { return quorinFolder("XDG_DATA_HOME", QDir::homePath() + QStringLiteral("/.local/share")); }

QString cacheDirectory() { return quorinFolder("XDG_CACHE_HOME", QDir::homePath() + QStringLiteral("/.cache")); }

QString makeDataDirectory()
{
    const QString folder = dataDirectory();
    const fs::path path(QFile::encodeName(folder).toStdString());
    fs::create_directories(path.parent_path());
    // Only this last folder gets mode 0700; EEXIST keeps an existing one with its mode unchanged.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        throw fs::filesystem_error("cannot create the data folder", path, std::error_code(errno, std::generic_category()));
    return folder;
}

} // namespace AppFolders
