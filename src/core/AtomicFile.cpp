#include "AtomicFile.h"

#include "QuorinError.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString reason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// An open descriptor that is closed on every path out.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { if (fd_ >= 0) ::close(fd_); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now and reports the result, for writers that must know.
    int close() { const int r = ::close(fd_); fd_ = -1; return r; }

private:
    int fd_;
};

// A temporary file that is removed unless it was renamed into place.
class TempFile {
public:
    explicit TempFile(QByteArray path) : path_(std::move(path)) {}
    ~TempFile() { if (!committed_) ::unlink(path_.constData()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    void commit() { committed_ = true; }

private:
    QByteArray path_;
    bool committed_ = false;
};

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

} // namespace

namespace AtomicFile {

void write(const QString& path, QByteArrayView bytes)
{
    const QFileInfo info(path);
    QByteArray temp = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX"));
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC)); // mode 0600
    if (fd.get() < 0)
        throw QuorinError::fileUnwritable(path, reason(errno));
    TempFile guard(temp);
    if (!writeAll(fd.get(), bytes) || ::fsync(fd.get()) != 0 || fd.close() != 0)
        throw QuorinError::fileUnwritable(path, reason(errno));
    if (::rename(temp.constData(), QFile::encodeName(path).constData()) != 0)
        throw QuorinError::fileUnwritable(path, reason(errno));
    guard.commit();
    // Make the rename itself durable; the data is safe even if this fails.
    Fd folder(::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0)
        ::fsync(folder.get());
}

void appendLine(const QString& path, QByteArrayView bytes)
{
    const QByteArray local = QFile::encodeName(path);
    Fd fd(::open(local.constData(), O_RDWR | O_APPEND | O_CLOEXEC));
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
