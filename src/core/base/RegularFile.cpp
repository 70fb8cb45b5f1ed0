/*
 * Opens files for reading and loads them whole under a size limit. read gets its descriptor from
 * open, turns away a file whose reported size is too large before reading it, and leaves the
 * loading to readAll, which counts again as the bytes arrive. open and read throw, while readAll
 * returns nothing on failure and lets its caller choose the error.
 */
#include "base/RegularFile.h"

#include "base/QuorinError.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RegularFile {

FileDescriptor open(const QString& path)
{
    // Non-blocking, so that opening a FIFO returns at once and is refused below.
    FileDescriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    // Checking the open descriptor instead of the path means the file tested is the one later
    // read.
    struct stat st {};
    if (!fd.isValid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw QuorinError::fileUnreadable(path);
    return fd;
}

QByteArray read(const QString& path, qint64 maxBytes)
{
    const FileDescriptor fd = open(path);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || st.st_size > maxBytes)
        throw QuorinError::fileUnreadable(path);
    std::optional<QByteArray> bytes = readAll(fd, maxBytes);
    if (!bytes)
        throw QuorinError::fileUnreadable(path);
    return std::move(*bytes);
}

std::optional<QByteArray> readAll(const FileDescriptor& file, qint64 maxBytes)
{
    struct stat st {};
    QByteArray bytes;
    // The size only serves to reserve memory; a file that reports 0 bytes, as many in /proc do, is
    // still read to its end.
    if (::fstat(file.get(), &st) == 0 && st.st_size <= maxBytes)
        bytes.reserve(qsizetype(st.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n == 0)
            return bytes;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        // The file may grow while it is read.
        if (bytes.size() + n > maxBytes)
            return std::nullopt;
        bytes.append(buffer, n);
    }
}

} // namespace RegularFile
