#pragma once

#include <QByteArray>
#include <QString>
#include <limits>

// An open file descriptor, closed when it goes out of scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    int get() const { return fd_; }
    bool isValid() const { return fd_ >= 0; }

private:
    int fd_;
};

namespace RegularFile {

// Opens a file for reading when it is a regular file (after following links);
// a FIFO would block and a device never ends. Throws QuorinError::fileUnreadable.
FileDescriptor open(const QString& path);

// The whole file. Throws QuorinError::fileUnreadable, also when it is not a
// regular file or holds more than maxBytes.
QByteArray read(const QString& path, qint64 maxBytes = std::numeric_limits<qint64>::max());

} // namespace RegularFile
