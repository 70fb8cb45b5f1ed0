/*
 * Assembles a ZIP archive in memory from the entries collected by the add functions. finish()
 * walks them once, writing local headers and data to one buffer and the matching central headers
 * to another, then joins the two and closes with the end record. It changes no entry, so it can be
 * called again, with another comment for instance.
 */
#include "ZipWriter.h"

#include "TestEnv.h"
#include "ZlibReference.h"

namespace {

void appendU16(QByteArray& out, uint32_t value)
{
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
}

void appendU32(QByteArray& out, uint32_t value)
{
    appendU16(out, value & 0xFFFF);
    appendU16(out, value >> 16);
}

constexpr uint32_t versionNeeded = 20;
// The day sits in the low five bits, the month above it and the years since 1980 above that, so
// this year's part is zero.
constexpr uint32_t firstDosDate = 1u << 5 | 1u; // 1980-01-01, at midnight

} // namespace

void putU16(QByteArray& bytes, qsizetype at, uint32_t value)
{
    bytes[at] = char(value & 0xFF);
    bytes[at + 1] = char((value >> 8) & 0xFF);
}

void putU32(QByteArray& bytes, qsizetype at, uint32_t value)
{
    // The low half goes first: 0x04034B50 becomes the bytes 50 4B 03 04. All four must already
    // exist, as nothing is appended.
    putU16(bytes, at, value & 0xFFFF);
    putU16(bytes, at + 2, value >> 16);
}

void ZipWriter::add(Entry entry)
{
    entries_.push_back(std::move(entry));
}

void ZipWriter::addFile(const QString& name, const QByteArray& content, int method, uint32_t mode)
{
    add({name.toUtf8(), content, method, 6, mode, true, std::nullopt});
}

void ZipWriter::addSymlink(const QString& name, const QString& target)
{
    add({name.toUtf8(), target.toUtf8(), 0, 0, 0120777, true, std::nullopt});
}

void ZipWriter::addFolder(const QString& name)
{
    // The trailing slash is what marks a ZIP entry as a folder.
    add({name.toUtf8() + '/', {}, 0, 0, 040755, true, std::nullopt});
}

QByteArray ZipWriter::finish(const QByteArray& comment, Layout* layout) const
{
    QByteArray out;
    QByteArray directory;
    Layout where;
    std::vector<qsizetype> centralInDirectory;
    for (const Entry& e : entries_) {
        const QByteArray data = e.method == 8 ? ZlibReference::deflateRaw(e.content, e.level) : e.content;
        // The checksum covers the uncompressed content, also for deflated entries.
        const uint32_t crc = ZlibReference::crc32(e.content);
        // A recordedSize replaces just the uncompressed size, in both headers; the CRC and the
        // compressed size still describe the real data.
        const uint32_t size = e.recordedSize.value_or(uint32_t(e.content.size()));
        // Taken before the signature is appended, because the central header must point at the
        // start of the local one.
        const auto localOffset = uint32_t(out.size());
        where.local.push_back(out.size());
        out.append("PK\x03\x04", 4);
        appendU16(out, versionNeeded);
        appendU16(out, 0x0800); // names are UTF-8
        appendU16(out, uint32_t(e.method));
        appendU16(out, 0);
        appendU16(out, firstDosDate);
        appendU32(out, crc);
        appendU32(out, uint32_t(data.size()));
        appendU32(out, size);
        appendU16(out, uint32_t(e.name.size()));
        appendU16(out, 0);
        out.append(e.name);
        out.append(data);

        centralInDirectory.push_back(directory.size());
        directory.append("PK\x01\x02", 4);
        // The high byte 3 names Unix as the host, which tells readers to look for st_mode in the
        // upper 16 bits of the external attributes written below.
        appendU16(directory, (e.madeOnUnix ? 3u << 8 : 0u) | versionNeeded);
        appendU16(directory, versionNeeded);
        appendU16(directory, 0x0800);
        appendU16(directory, uint32_t(e.method));
        appendU16(directory, 0);
        appendU16(directory, firstDosDate);
        appendU32(directory, crc);
        appendU32(directory, uint32_t(data.size()));
        appendU32(directory, size);
        appendU16(directory, uint32_t(e.name.size()));
        appendU16(directory, 0); // extra
        appendU16(directory, 0); // comment
        appendU16(directory, 0); // disk
        appendU16(directory, 0); // internal attributes
        appendU32(directory, e.madeOnUnix ? e.mode << 16 : 0);
        appendU32(directory, localOffset);
        directory.append(e.name);
    }
    const qsizetype directoryOffset = out.size();
    // Central positions were noted relative to the separate directory buffer, so they are shifted
    // by the place where it lands in the archive.
    for (qsizetype at : centralInDirectory)
        where.central.push_back(directoryOffset + at);
    out.append(directory);
    where.end = out.size();
    out.append("PK\x05\x06", 4);
    appendU16(out, 0);
    appendU16(out, 0);
    appendU16(out, uint32_t(entries_.size()));
    appendU16(out, uint32_t(entries_.size()));
    appendU32(out, uint32_t(directory.size()));
    appendU32(out, uint32_t(directoryOffset));
    appendU16(out, uint32_t(comment.size()));
    out.append(comment);
    if (layout)
        *layout = std::move(where);
    return out;
}

void ZipWriter::write(const QString& path) const
{
    writeFile(path, finish());
}
