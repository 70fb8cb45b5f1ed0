/*
 * Unpacks a zip release archive in two passes over one entry table. The first checks names and
 * file types and writes nothing; the second makes the folders and files. Paths are built from the
 * parts the name check returns, whose first is "Quorin", so each lands below the target folder. A
 * broken rule throws UpdateFailure and a failed system call throws QuorinError with the errno
 * text. The byte budget is enforced in the second pass, so a throw there leaves what was already
 * written.
 */
#include "update/UpdateArchive.h"

#include "base/QuorinError.h"
#include "notes/ZipArchive.h"
#include "update/UpdateFailure.h"

#include <QFile>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t typeMask = 0170000;
constexpr uint32_t regularType = 0100000;
constexpr uint32_t folderType = 0040000;

[[noreturn]] void refuse(const QString& why)
{
    throw UpdateFailure(QStringLiteral("the archive is unsafe: ") + why);
}

// Reads errno, so it must run before another call can change it.
[[noreturn]] void unwritable(const QByteArray& path)
{
    throw QuorinError::fileUnwritable(QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(errno)));
}

// The name's parts below "Quorin/"; refuses every other form.
QStringList checkedParts(const QString& name)
{
    if (name.startsWith(u'/') || name.contains(u'\\') || name.contains(QChar(0)))
        refuse(QStringLiteral("the name ") + name);
    QStringList parts = name.split(u'/');
    // A folder's trailing slash splits off an empty last part: "Quorin/bin/" gives Quorin, bin and
    // "". Dropping it lets the empty-part test below still refuse "Quorin//bin".
    if (name.endsWith(u'/'))
        parts.removeLast();
    if (parts.isEmpty() || parts.first() != u"Quorin")
        refuse(QStringLiteral("an entry outside Quorin/: ") + name);
    for (const QString& part : parts)
        if (part.isEmpty() || part == u"." || part == u"..")
            refuse(QStringLiteral("the name ") + name);
    return parts;
}

void makeFolder(const QByteArray& path)
{
    if (::mkdir(path.constData(), 0755) == 0)
        return;
    // Folders shared by several entries exist already, so EEXIST is normal. lstat keeps a link to
    // a folder from passing as one.
    struct stat info {};
    if (errno == EEXIST && ::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode))
        return;
    unwritable(path);
}

// Makes the folders above the entry, inside the unpack folder.
void makeParents(const QByteArray& root, const QStringList& parts, qsizetype count)
{
    QByteArray path = root;
    for (qsizetype i = 0; i < count; ++i) {
        path += '/' + QFile::encodeName(parts[i]);
        makeFolder(path);
    }
}

void writeNew(const QByteArray& path, const QByteArray& bytes, mode_t mode)
{
    // O_EXCL makes an existing file or link at this path an error instead of overwriting or
    // following it.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        unwritable(path);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            unwritable(path);
        }
        done += n;
    }
    // The umask must not take the exec bit a program needs.
    if (::fchmod(fd, mode) != 0 || ::close(fd) != 0)
        unwritable(path);
}

} // namespace

void UpdateArchive::unpack(const QString& archive, const QString& folder)
{
    std::optional<ZipArchive> zip;
    try {
        zip.emplace(ZipArchive::open(archive));
    } catch (const ZipArchive::Failure&) {
        throw UpdateFailure(QStringLiteral("the archive is damaged"));
    }
    if (zip->recordCount() > maxEntries)
        refuse(QStringLiteral("more than %1 entries").arg(maxEntries));
    // Two records with one name share one entry, so the counts differ.
    if (zip->recordCount() != qsizetype(zip->entries().size()))
        refuse(QStringLiteral("a name occurs twice"));
    const QByteArray root = QFile::encodeName(folder);
    int64_t budget = maxBytes;
    // Checked whole before anything is written.
    for (const auto& [name, entry] : zip->entries()) {
        checkedParts(name);
        // A link's mode 0120777 leaves 0120000 here and is refused; 0 means the archive gave no
        // type.
        const uint32_t type = entry.mode & typeMask;
        if (type != 0 && type != regularType && type != folderType)
            refuse(QStringLiteral("not a plain file or folder: ") + name);
    }
    for (const auto& [name, entry] : zip->entries()) {
        const QStringList parts = checkedParts(name);
        const uint32_t type = entry.mode & typeMask;
        const QByteArray path = root + '/' + QFile::encodeName(parts.join(u'/'));
        // Without type bits, the trailing slash alone decides that this is a folder.
        if (type == folderType || (type == 0 && name.endsWith(u'/'))) {
            makeParents(root, parts, parts.size());
            continue;
        }
        if (name.endsWith(u'/'))
            refuse(QStringLiteral("a file named as a folder: ") + name);
        // "Quorin/bin/app" has three parts, so the first two are made as folders.
        makeParents(root, parts, parts.size() - 1);
        // Method 0 is stored data, whose size is known before reading.
        if (entry.method == 0 && entry.compressed > budget)
            refuse(QStringLiteral("more than 2 GiB unpacked"));
        QByteArray bytes;
        try {
            bytes = zip->read(name, qsizetype(budget));
        } catch (const std::exception&) {
            throw UpdateFailure(QStringLiteral("the archive is damaged or unpacks to more than 2 GiB"));
        }
        // The limit covers the sum: after 1.5 GiB, 0.5 GiB is left.
        budget -= bytes.size();
        writeNew(path, bytes, (entry.mode & 0111) != 0 ? 0755 : 0644);
    }
}
