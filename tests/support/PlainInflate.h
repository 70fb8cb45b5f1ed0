#pragma once

#include <QByteArray>
#include <optional>

// The plainest reading of raw DEFLATE: one bit at a time, every code decoded
// by walking its lengths, with the same lax rules as the core's inflater
// (unchecked codes and NLEN, bytes after the final block ignored) and no cap.
// The reference for the table-driven decoder on streams zlib would refuse.
namespace PlainInflate {

// The decoded bytes, or nothing where the stream cannot be decoded.
std::optional<QByteArray> inflate(const QByteArray& compressed);

} // namespace PlainInflate
