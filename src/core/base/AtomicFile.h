#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Writing files so that a crash or a full disk never leaves half a file.
namespace AtomicFile {

// Who may read what a save makes.
enum class Access {
    ownerOnly, // mode 0600 whatever the old file had: personal text
    asBefore,  // the replaced file's mode, or as the umask gives a new file
};

// Replaces the file at path with bytes: an unnamed temporary file in the same
// folder is written, flushed to disk and put in place, so readers see either
// the whole old or the whole new content. A new file is linked in under its
// name directly; replacing an old one needs a hidden name for a moment
// (".NAME.quorin-XXXXXX"), which a kill at that moment leaves behind for
// removeLeftovers(). The folder must exist. Throws
// QuorinError::fileUnwritable; the old file is then untouched.
void write(const QString& path, QByteArrayView bytes, Access access = Access::ownerOnly);

// Adds bytes at the end of the file. A file whose last byte is not a line
// feed (a torn last line) first gets one, so the new line stays whole and
// readable. A missing file is created whole by write(). Throws
// QuorinError::fileUnwritable.
void appendLine(const QString& path, QByteArrayView bytes);

// write() for content too large to hold at once: append() adds bytes to the
// temporary file as they are made, and commit() puts it in place. A writer
// dropped before commit() (an error, a thrown exception) removes its
// temporary file and leaves the target untouched. Throws
// QuorinError::fileUnwritable.
// Removes from folder the hidden temporary files of saves that were killed
// before they finished: only files named as write() names them, owned by this
// user, that no running save holds open. Stores call it when they open their
// folder. Never throws; what cannot be removed stays.
void removeLeftovers(const QString& folder);
// The same for one file of a folder being listed: whether name is one that
// write() gives its temporary files, and removing the file at path under
// removeLeftovers()' conditions.
bool isLeftoverName(QStringView name);
void removeLeftover(const QString& path);

class Writer {
public:
    explicit Writer(const QString& path, Access access = Access::ownerOnly);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void append(QByteArrayView bytes);
    // Flushes to disk and puts the file in place; once only.
    void commit();
    // Puts the file in place at path instead, in the same folder, unless
    // something is there already: then false, and the writer can try another
    // name. It replaces nothing, so asBefore gives it the umask's mode.
    bool commitNew(const QString& path);

private:
    void openNamedFile();
    void nameUnnamedFile();
    void sync(bool replacing);
    void finish(const QString& path);

    QString path_;
    Access access_;
    bool synced_ = false;
    QByteArray temp_; // empty while the file has no name
    int fd_ = -1;
    bool committed_ = false;
};

} // namespace AtomicFile
