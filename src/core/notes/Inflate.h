#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>
#include <exception>

// A decoder of raw DEFLATE data (RFC 1951), as ZIP entries hold it. It is lax
// where the format allows doubt: codes are not checked for completeness,
// NLEN of a stored block is not compared, and bytes after the final block are
// ignored; whatever it cannot decode is a Failure.
namespace Inflate {

// The data is not DEFLATE, ends early, or would decode to more than the cap.
struct Failure : std::exception {
    const char* what() const noexcept override { return "not a valid DEFLATE stream"; }
};

// The most bytes one stream may decode to unless the caller says otherwise:
// a tiny stream can otherwise expand a thousandfold.
inline constexpr qsizetype defaultCap = qsizetype(128) << 20;

// Decodes compressed. expected (the size an archive records) only sizes the
// first allocation, never more than a valid stream of this length could give
// or the cap; it is not compared with the result. Throws Failure, also when
// the output would pass cap bytes.
QByteArray decompress(QByteArrayView compressed, int64_t expected, qsizetype cap = defaultCap);

} // namespace Inflate
