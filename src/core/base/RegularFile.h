#pragma once

#include "base/FileDescriptor.h"

#include <QByteArray>
#include <QString>
#include <limits>
#include <optional>

namespace RegularFile {

// Opens a file for reading when it is a regular file (after following links);
// a FIFO would block and a device never ends. Throws QuorinError::fileUnreadable.
FileDescriptor open(const QString& path);

// The whole file. Throws QuorinError::fileUnreadable, also when it is not a
// regular file or holds more than maxBytes.
QByteArray read(const QString& path, qint64 maxBytes = std::numeric_limits<qint64>::max());

// The rest of an open file, or nothing on a read error or when it holds more
// than maxBytes (also when it grows past them while being read).
std::optional<QByteArray> readAll(const FileDescriptor& file, qint64 maxBytes);

} // namespace RegularFile
