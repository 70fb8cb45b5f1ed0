#pragma once

#include <QByteArray>
#include <optional>

// zlib as the reference for the core's own inflater: the tests and benchmarks
// use it, the core never does.
namespace ZlibReference {

// Raw DEFLATE (no zlib or gzip wrapper) of data at a level 0-9 and a zlib
// strategy (Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED).
QByteArray deflateRaw(const QByteArray& data, int level = 6, int strategy = 0);

// zlib's decoding of raw DEFLATE, or nothing when zlib refuses the stream.
// sizeHint sizes the output buffer.
std::optional<QByteArray> inflateRaw(const QByteArray& compressed, qsizetype sizeHint = 0);

// CRC-32 as ZIP records it.
quint32 crc32(const QByteArray& data);

} // namespace ZlibReference
