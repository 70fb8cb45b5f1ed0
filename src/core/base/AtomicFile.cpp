#include "base/AtomicFile.h"

#include "base/FileDescriptor.h"
#include "base/QuorinError.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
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

// ".name.suffix" beside path.
QByteArray hiddenName(const QString& path, const QString& suffix)
{
    const QFileInfo info(path);
    return QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() + u'.' + suffix);
}

} // namespace

namespace AtomicFile {

void write(const QString& path, QByteArrayView bytes)
{
    Writer writer(path);
    writer.append(bytes);
    writer.commit();
}

Writer::Writer(const QString& path)
    : path_(path)
{
    // An unnamed file first, where the file system has them: a crash or a kill
    // while writing then leaves nothing behind, however large the file was.
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    fd_ = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd_ >= 0)
        return;
    temp_ = hiddenName(path, QStringLiteral("XXXXXX"));
    fd_ = ::mkostemp(temp_.data(), O_CLOEXEC); // mode 0600
    if (fd_ < 0)
        throw QuorinError::fileUnwritable(path, reason(errno));
}

Writer::~Writer()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (!committed_ && !temp_.isEmpty())
        ::unlink(temp_.constData());
}

void Writer::append(QByteArrayView bytes)
{
    if (fd_ < 0 || !writeAll(fd_, bytes))
        throw QuorinError::fileUnwritable(path_, reason(fd_ < 0 ? EBADF : errno));
}

void Writer::commit()
{
    if (fd_ < 0)
        throw QuorinError::fileUnwritable(path_, reason(EBADF));
    if (::fsync(fd_) != 0)
        throw QuorinError::fileUnwritable(path_, reason(errno));
    if (temp_.isEmpty())
        nameUnnamedFile();
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 || ::rename(temp_.constData(), QFile::encodeName(path_).constData()) != 0)
        throw QuorinError::fileUnwritable(path_, reason(errno));
    committed_ = true;
    // Make the rename itself durable; the data is safe even if this fails.
    FileDescriptor folder(::open(QFile::encodeName(QFileInfo(path_).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0)
        ::fsync(folder.get());
}

// rename() needs a name to move; an unnamed file gets a fresh hidden one
// beside the target (linkat never replaces an existing file).
void Writer::nameUnnamedFile()
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd_);
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray name = hiddenName(path_, QString::number(QRandomGenerator::global()->generate(), 36));
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0) {
            temp_ = std::move(name);
            return;
        }
        if (errno != EEXIST)
            break;
    }
    throw QuorinError::fileUnwritable(path_, reason(errno));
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
