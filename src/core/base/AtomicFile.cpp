#include "base/AtomicFile.h"

#include "base/FileDescriptor.h"
#include "base/QuorinError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <utility>
#include <unistd.h>

namespace {

QString reason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

bool writeAll(int fd, QByteArrayView bytes)
{
    const char* p = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

// Hidden temporary files are ".NAME" + marker + six letters or digits; the
// marker keeps removeLeftovers() from ever matching a file of anyone else's.
constexpr QLatin1StringView marker(".quorin-");
constexpr qsizetype randomLength = 6;

QByteArray temporaryName(const QString& path)
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString suffix;
    for (qsizetype i = 0; i < randomLength; ++i)
        suffix += QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))]);
    const QFileInfo info(path);
    return QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() + marker + suffix);
}

bool isTemporaryName(QStringView name)
{
    const qsizetype tail = marker.size() + randomLength;
    if (name.size() <= tail + 1 || !name.startsWith(u'.'))
        return false;
    if (name.sliced(name.size() - tail, marker.size()) != marker)
        return false;
    for (const QChar c : name.last(randomLength))
        if (c.unicode() > 127 || !std::isalnum(c.unicode()))
            return false;
    return true;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The umask takes its part of 0666 as it does for any program's new file.
mode_t creationMode(AtomicFile::Access access) { return access == AtomicFile::Access::ownerOnly ? 0600 : 0666; }

} // namespace

namespace AtomicFile {

void write(const QString& path, QByteArrayView bytes, Access access)
{
    Writer writer(path, access);
    writer.append(bytes);
    writer.commit();
}

// Every temporary file is locked while its writer lives: the lock goes with
// the process, so removeLeftovers() can tell a killed save from a running one.
Writer::Writer(const QString& path, Access access)
    : path_(path)
    , access_(access)
{
    // An unnamed file first, where the file system has them: a crash or a kill
    // while writing then leaves nothing behind, however large the file was.
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    fd_ = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, creationMode(access_));
    if (fd_ < 0) {
        openNamedFile();
        return;
    }
    // Where a file system has no locks the sweep cannot take one either, and removes nothing.
    ::flock(fd_, LOCK_EX);
}

// A fresh hidden file, for file systems without unnamed ones.
void Writer::openNamedFile()
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray name = temporaryName(path_);
        const int fd = ::open(name.constData(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, creationMode(access_));
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            throw QuorinError::fileUnwritable(path_, reason(errno));
        }
        // Between open and lock another process's removeLeftovers() may have
        // taken the file for a leftover; then it is unlinked or about to be.
        // Without locks on this file system the sweep removes nothing.
        struct stat st {};
        const bool swept = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? ::fstat(fd, &st) == 0 && st.st_nlink == 0
                                                                : errno == EWOULDBLOCK;
        if (!swept) {
            fd_ = fd;
            temp_ = std::move(name);
            return;
        }
        ::close(fd);
    }
    throw QuorinError::fileUnwritable(path_, reason(EEXIST));
}

Writer::~Writer()
{
    if (!committed_ && !temp_.isEmpty())
        ::unlink(temp_.constData());
    if (fd_ >= 0)
        ::close(fd_);
}

void Writer::append(QByteArrayView bytes)
{
    if (fd_ < 0 || !writeAll(fd_, bytes))
        throw QuorinError::fileUnwritable(path_, reason(fd_ < 0 ? EBADF : errno));
}

// Takes the mode of the file it replaces, if any, then flushes the data to disk.
void Writer::sync(bool replacing)
{
    if (fd_ < 0 || committed_)
        throw QuorinError::fileUnwritable(path_, reason(EBADF));
    if (synced_)
        return;
    struct stat old {};
    // A mode that cannot be given (a file of another owner) leaves the new file as the umask made it.
    if (replacing && access_ == Access::asBefore && ::stat(QFile::encodeName(path_).constData(), &old) == 0
        && S_ISREG(old.st_mode))
        ::fchmod(fd_, old.st_mode & 07777);
    if (::fsync(fd_) != 0)
        throw QuorinError::fileUnwritable(path_, reason(errno));
    synced_ = true;
}

void Writer::commit()
{
    sync(true);
    const QByteArray target = QFile::encodeName(path_);
    if (temp_.isEmpty()) {
        // Nothing there yet: the unnamed file takes the name at once, with no
        // hidden name in between (linkat never replaces an existing file).
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd_);
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, target.constData(), AT_SYMLINK_FOLLOW) == 0)
            committed_ = true;
        else if (errno == EEXIST)
            nameUnnamedFile();
        else
            throw QuorinError::fileUnwritable(path_, reason(errno));
    }
    if (!committed_ && ::rename(temp_.constData(), target.constData()) != 0)
        throw QuorinError::fileUnwritable(path_, reason(errno));
    committed_ = true;
    finish(path_);
}

bool Writer::commitNew(const QString& path)
{
    sync(false);
    const QByteArray target = QFile::encodeName(path);
    if (temp_.isEmpty()) {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd_);
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, target.constData(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST)
                return false;
            throw QuorinError::fileUnwritable(path, reason(errno));
        }
    } else if (::renameat2(AT_FDCWD, temp_.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST)
            return false;
        if (errno != EINVAL && errno != ENOSYS)
            throw QuorinError::fileUnwritable(path, reason(errno));
        // Without the flag: a second name never replaces anything, then the hidden one goes.
        if (::link(temp_.constData(), target.constData()) != 0) {
            if (errno == EEXIST)
                return false;
            throw QuorinError::fileUnwritable(path, reason(errno));
        }
        ::unlink(temp_.constData());
    }
    committed_ = true;
    finish(path);
    return true;
}

void Writer::finish(const QString& path)
{
    // The data reached the disk before the file took its name, so closing can lose nothing.
    ::close(std::exchange(fd_, -1));
    // Make the new name itself durable; the data is safe even if this fails.
    FileDescriptor folder(::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0)
        ::fsync(folder.get());
}

// rename() needs a name to move; the unnamed file gets a fresh hidden one
// beside the target for the moment until the rename.
void Writer::nameUnnamedFile()
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd_);
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray name = temporaryName(path_);
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0) {
            temp_ = std::move(name);
            return;
        }
        if (errno != EEXIST)
            break;
    }
    throw QuorinError::fileUnwritable(path_, reason(errno));
}

void removeLeftovers(const QString& folder)
{
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort))
        if (isTemporaryName(name))
            removeLeftover(dir.filePath(name));
}

bool isLeftoverName(QStringView name) { return isTemporaryName(name); }

void removeLeftover(const QString& file)
{
    const QByteArray path = QFile::encodeName(file);
    // Not following links, and not blocking, so that a FIFO cannot hang the sweep.
    FileDescriptor fd(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {}, named {};
    if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid())
        return;
    // A running save holds its lock until its file has its final name.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return;
    if (::lstat(path.constData(), &named) == 0 && sameFile(opened, named))
        ::unlink(path.constData()); // best effort: a file that stays is found again next time
}

void appendLine(const QString& path, QByteArrayView bytes)
{
    const QByteArray local = QFile::encodeName(path);
    FileDescriptor fd(::open(local.constData(), O_RDWR | O_APPEND | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return write(path, bytes);
        throw QuorinError::fileUnwritable(path, reason(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        throw QuorinError::fileUnwritable(path, reason(errno));
    QByteArray out;
    if (st.st_size > 0) {
        char last = 0;
        if (::pread(fd.get(), &last, 1, st.st_size - 1) != 1)
            throw QuorinError::fileUnwritable(path, reason(errno));
        if (last != '\n')
            out += '\n';
    }
    out += bytes;
    if (!writeAll(fd.get(), out))
        throw QuorinError::fileUnwritable(path, reason(errno));
    // A failed close after a complete write loses nothing we could report usefully.
}

} // namespace AtomicFile
