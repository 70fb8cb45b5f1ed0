/*
 * Wraps zlib's stream calls into functions that take and return whole buffers. Failure to set up a
 * stream throws, whereas bad input to inflateRaw() yields an empty optional.
 */
#include "ZlibReference.h"

#include <stdexcept>
#include <zlib.h>

namespace ZlibReference {

QByteArray deflateRaw(const QByteArray& data, int level, int strategy)
{
    z_stream z{};
    // Negative window bits select raw DEFLATE with a 32 KB window; inflateRaw() uses the same
    // value.
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // deflateBound() gives the worst-case size, so a single call with Z_FINISH can complete.
    QByteArray out(qsizetype(deflateBound(&z, uLong(data.size()))), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    const int result = deflate(&z, Z_FINISH);
    deflateEnd(&z);
    if (result != Z_STREAM_END)
        throw std::runtime_error("deflate did not finish");
    out.resize(qsizetype(z.total_out));
    return out;
}

std::optional<QByteArray> inflateRaw(const QByteArray& compressed, qsizetype sizeHint)
{
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        throw std::runtime_error("inflateInit2 failed");
    // The minimum keeps the size above zero, without which doubling would never grow it.
    QByteArray out(std::max<qsizetype>(sizeHint, 1024), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.constData()));
    z.avail_in = uInt(compressed.size());
    int result = Z_OK;
    while (result == Z_OK) {
        if (qsizetype(z.total_out) == out.size())
            out.resize(out.size() * 2);
        // Set on each pass, as resizing may move the buffer. Truncated input ends the loop,
        // because inflate() returns Z_BUF_ERROR once it makes no progress.
        z.next_out = reinterpret_cast<Bytef*>(out.data() + z.total_out);
        z.avail_out = uInt(out.size() - qsizetype(z.total_out));
        result = inflate(&z, Z_NO_FLUSH);
    }
    inflateEnd(&z);
    if (result != Z_STREAM_END)
        return std::nullopt;
    out.resize(qsizetype(z.total_out));
    return out;
}

quint32 crc32(const QByteArray& data)
{
    // The inner call returns zlib's starting value for the checksum.
    return quint32(::crc32(::crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
}

} // namespace ZlibReference
