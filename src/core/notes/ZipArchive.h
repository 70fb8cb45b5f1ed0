#pragma once

#include "notes/Inflate.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <exception>
#include <map>

// A ZIP archive held in memory: the entries of its central directory and the
// bytes of any one of them. Single-disk archives with stored and deflated
// entries; no ZIP64, no decryption, no checksum check. Every offset and size
// in the archive is checked before it is used.
class ZipArchive {
public:
    struct Entry {
        int64_t offset = 0;     // where the entry's data starts
        int method = 0;         // 0 stored, 8 deflated
        int64_t compressed = 0; // bytes of data in the archive
        int64_t size = 0;       // recorded uncompressed size
        // st_mode bits (file type and permissions) from an archive made on
        // Unix; 0 when the maker recorded none.
        uint32_t mode = 0;
    };

    class Failure : public std::exception {
    public:
        enum class Kind {
            notZip,      // no end-of-central-directory record
            corrupt,     // a record or entry reaches outside the archive
            missing,     // no entry of that name
            unsupported, // a compression method other than stored or deflated
        };
        explicit Failure(Kind kind, QString name = {}) : kind_(kind), name_(std::move(name)) {}
        Kind kind() const { return kind_; }
        // The entry's name, for missing.
        const QString& name() const { return name_; }
        // "notZip", "corrupt", "missing" or "unsupported".
        const char* code() const;
        const char* what() const noexcept override { return code(); }

    private:
        Kind kind_;
        QString name_;
    };

    // Reads the file whole; a file that cannot be read (or is not a regular
    // file) throws QuorinError::fileUnreadable.
    static ZipArchive open(const QString& path);
    // Parses the directory. Throws Failure (notZip or corrupt).
    explicit ZipArchive(QByteArray bytes);

    const QByteArray& data() const { return data_; }
    // By name (UTF-8, invalid bytes as U+FFFD); a repeated name keeps its later record.
    const std::map<QString, Entry>& entries() const { return entries_; }
    // The records of the central directory, a repeated name counted each time.
    qsizetype recordCount() const { return recordCount_; }

    // The entry's uncompressed bytes. Throws Failure (missing, corrupt,
    // unsupported) or Inflate::Failure, also when it would inflate past cap.
    QByteArray read(const QString& name, qsizetype cap = Inflate::defaultCap) const;

private:
    QByteArray data_;
    std::map<QString, Entry> entries_;
    qsizetype recordCount_ = 0;
};
