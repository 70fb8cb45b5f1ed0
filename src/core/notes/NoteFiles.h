#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

// The note files below a notes folder as the notes index reads them: names
// ending in .md, .markdown or .txt (any letter case), regular files only.
// Hidden entries (names starting with ".") and everything in hidden folders
// are left out, and so are symbolic links (no cycles, nothing from outside
// the folder), names that are not UTF-8 and files over maxBytes.
namespace NoteFiles {

inline constexpr int64_t maxBytes = 16 << 20;

// What tells whether a file changed since it was read.
struct Stamp {
    int64_t size = 0;
    int64_t modifiedNs = 0; // since the epoch
    uint64_t inode = 0;
    uint64_t device = 0;
    bool operator==(const Stamp&) const = default;
};

struct Entry {
    QString note; // relative to the folder, "/" between folders
    QByteArray path; // the file's path as the system takes it
    Stamp stamp;
};

// Ordered by note, code point by code point.
std::vector<Entry> list(const QString& folder);

struct Contents {
    QString text;
    Stamp stamp; // of the bytes read
};
// The file's text, or nothing when it cannot be read, is no longer a regular
// file, is over maxBytes or is not valid UTF-8.
std::optional<Contents> read(const QByteArray& path);

// QString's < compares UTF-16 units, which puts U+10000 and above before U+E000.
bool lessByCodePoints(const QString& a, const QString& b);

} // namespace NoteFiles
