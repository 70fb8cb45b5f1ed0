#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

// Standard Base64 (RFC 4648 alphabet, "=" padded, no line breaks).
namespace Base64 {

QByteArray encode(QByteArrayView bytes);

// Decodes only the canonical form: every character in the alphabet, the length
// a multiple of 4, padding only at the end and unused bits zero. White space or
// any other deviation gives nothing (QByteArray::fromBase64 skips such characters).
std::optional<QByteArray> decode(QByteArrayView text);

} // namespace Base64
