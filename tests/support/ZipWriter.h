#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

// Makes ZIP archives for tests and fixtures: stored and deflated entries,
// Unix modes, symbolic links, and fields bent on purpose for hostile cases.
// Entries are laid out in the order added; the same input gives the same bytes.
class ZipWriter {
public:
    struct Entry {
        QByteArray name;           // written as it stands (need not be UTF-8)
        QByteArray content;        // the uncompressed bytes
        int method = 8;            // 8 deflates with zlib; 0 and any other method store content as it is
        int level = 6;
        uint32_t mode = 0100644;   // st_mode, recorded only when madeOnUnix
        bool madeOnUnix = true;
        std::optional<uint32_t> recordedSize; // in place of content's size
    };

    // Where the records of the finished archive start, for bending fields.
    struct Layout {
        std::vector<qsizetype> local;   // local header of each entry
        std::vector<qsizetype> central; // central directory header of each entry
        qsizetype end = 0;              // end-of-central-directory record
    };

    void add(Entry entry);
    void addFile(const QString& name, const QByteArray& content, int method = 8, uint32_t mode = 0100644);
    // A link: a stored entry whose content is the target, with mode 0120777.
    void addSymlink(const QString& name, const QString& target);
    void addFolder(const QString& name); // "name/" with mode 040755

    // The archive with an optional comment after the end record.
    QByteArray finish(const QByteArray& comment = {}, Layout* layout = nullptr) const;
    // finish() written to path, creating its folder; throws std::runtime_error on failure.
    void write(const QString& path) const;

private:
    std::vector<Entry> entries_;
};

// Little-endian field writers for bending an archive in place.
void putU16(QByteArray& bytes, qsizetype at, uint32_t value);
void putU32(QByteArray& bytes, qsizetype at, uint32_t value);
