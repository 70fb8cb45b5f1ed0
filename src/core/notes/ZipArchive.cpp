/*
 * Reads a ZIP archive from memory, working from its end. The constructor finds the end record,
 * follows it to the central directory and turns each record there into an Entry with the position
 * of its data. read() later looks an entry up by name, checks that its data lies inside the
 * archive, and copies or inflates it. The local Reader class does the byte access; apart from
 * holds() its methods check nothing, so a bounds check must come before them.
 */
#include "notes/ZipArchive.h"

#include "base/QuorinError.h"
#include "base/Unicode.h"

#include <QFile>
#include <QFileInfo>

#include <string_view>

namespace {

constexpr int64_t endRecordSize = 22;
constexpr int64_t maxCommentSize = 65535;
constexpr int64_t centralHeaderSize = 46;
constexpr int64_t localHeaderSize = 30;
constexpr int unixHost = 3;

// Little-endian fields of the archive; callers check the bounds first.
class Reader {
public:
    // Keeps a pointer into the array, which must outlive the reader and stay unmodified.
    explicit Reader(const QByteArray& bytes)
        : bytes_(reinterpret_cast<const uint8_t*>(bytes.constData())), size_(bytes.size())
    {
    }

    int64_t size() const { return size_; }
    // Compares with size_ - length because at + length could overflow. In 100 bytes, a 46-byte
    // header may start at 54 at the latest.
    bool holds(int64_t at, int64_t length) const { return at >= 0 && length >= 0 && at <= size_ - length; }
    uint32_t u16(int64_t at) const { return uint32_t(bytes_[at]) | uint32_t(bytes_[at + 1]) << 8; }
    uint32_t u32(int64_t at) const { return u16(at) | u16(at + 2) << 16; }
    bool signature(int64_t at, uint8_t third, uint8_t fourth) const
    {
        return bytes_[at] == 'P' && bytes_[at + 1] == 'K' && bytes_[at + 2] == third && bytes_[at + 3] == fourth;
    }
    std::string_view text(int64_t at, int64_t length) const
    {
        return {reinterpret_cast<const char*>(bytes_ + at), size_t(length)};
    }

private:
    const uint8_t* bytes_;
    int64_t size_;
};

// The end-of-central-directory record nearest the end, within the reach of
// the longest comment.
int64_t findEndRecord(const Reader& in)
{
    // The record can start at most 22 + 65535 = 65557 bytes before the end, which bounds the
    // search in a large file that is no archive.
    const int64_t lowest = std::max<int64_t>(0, in.size() - endRecordSize - maxCommentSize);
    for (int64_t k = in.size() - endRecordSize; k >= lowest; --k)
        if (in.signature(k, 5, 6))
            return k;
    throw ZipArchive::Failure(ZipArchive::Failure::Kind::notZip);
}

} // namespace

const char* ZipArchive::Failure::code() const
{
    switch (kind_) {
    case Kind::notZip:
        return "notZip";
    case Kind::corrupt:
        return "corrupt";
    case Kind::missing:
        return "missing";
    case Kind::unsupported:
        return "unsupported";
    }
    return "corrupt";
}

ZipArchive ZipArchive::open(const QString& path)
{
    QFile file(path);
    // A FIFO or device in place of an archive would block or never end.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        throw QuorinError::fileUnreadable(path);
    QByteArray bytes = file.readAll();
    // readAll() returns what it had read before an error, so a partial read shows only here.
    if (file.error() != QFileDevice::NoError)
        throw QuorinError::fileUnreadable(path);
    return ZipArchive(std::move(bytes));
}

ZipArchive::ZipArchive(QByteArray bytes) : data_(std::move(bytes))
{
    using Kind = Failure::Kind;
    // Reads data_, since the parameter has been moved from.
    const Reader in(data_);
    if (in.size() < endRecordSize)
        throw Failure(Kind::notZip);
    const int64_t end = findEndRecord(in);
    const uint32_t count = in.u16(end + 10);
    int64_t at = in.u32(end + 16);
    recordCount_ = count;
    for (uint32_t i = 0; i < count; ++i) {
        if (!in.holds(at, centralHeaderSize) || !in.signature(at, 1, 2))
            throw Failure(Kind::corrupt);
        const int64_t nameLength = in.u16(at + 28);
        const int64_t local = in.u32(at + 42);
        if (!in.holds(at + centralHeaderSize, nameLength) || !in.holds(local, localHeaderSize))
            throw Failure(Kind::corrupt);
        Entry entry;
        // The name and extra field lengths come from the local header, as its extra field may
        // differ from the directory's. With the header at 0, a 5-byte name and no extra field, the
        // data starts at 35. read() checks this position before using it.
        entry.offset = local + localHeaderSize + in.u16(local + 26) + in.u16(local + 28);
        entry.method = int(in.u16(at + 10));
        entry.compressed = in.u32(at + 20);
        entry.size = in.u32(at + 24);
        // The high byte tells which system made the entry; for Unix the upper half of the
        // attributes holds the mode, so 0x81A40000 gives octal 100644.
        if (in.u16(at + 4) >> 8 == unixHost)
            entry.mode = in.u32(at + 38) >> 16;
        entries_[Unicode::decodeUtf8(in.text(at + centralHeaderSize, nameLength))] = entry;
        // Steps over the name, extra field and comment. A step past the end is caught by holds()
        // on the next round.
        at += centralHeaderSize + nameLength + in.u16(at + 30) + in.u16(at + 32);
    }
}

QByteArray ZipArchive::read(const QString& name, qsizetype cap) const
{
    using Kind = Failure::Kind;
    const auto found = entries_.find(name);
    if (found == entries_.end())
        throw Failure(Kind::missing, name);
    const Entry& entry = found->second;
    if (!Reader(data_).holds(entry.offset, entry.compressed))
        throw Failure(Kind::corrupt);
    const QByteArrayView bytes(data_.constData() + entry.offset, qsizetype(entry.compressed));
    switch (entry.method) {
    case 0:
        // A deep copy, so the result stays valid after the archive is gone.
        return bytes.toByteArray();
    case 8:
        return Inflate::decompress(bytes, entry.size, cap);
    default:
        throw Failure(Kind::unsupported);
    }
}
