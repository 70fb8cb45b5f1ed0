#pragma once

#include <QByteArrayView>

// Ed25519 signature verification (RFC 8032) through OpenSSL.
namespace Ed25519 {

// False unless the signature has 64 bytes, the key 32 bytes that make a
// usable public key, and the signature verifies over the message.
bool isValid(QByteArrayView signature, QByteArrayView message, QByteArrayView publicKey);

} // namespace Ed25519
