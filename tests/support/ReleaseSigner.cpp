/*
 * Wraps one OpenSSL Ed25519 key, made by the constructor and owned until destruction. publicKey
 * and sign only read it and return Base64 text; a failing OpenSSL call becomes a
 * std::runtime_error.
 */
#include "ReleaseSigner.h"

#include <openssl/evp.h>
#include <stdexcept>

ReleaseSigner::ReleaseSigner()
{
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    const bool made = context && EVP_PKEY_keygen_init(context) == 1 && EVP_PKEY_keygen(context, &key_) == 1;
    // Freed before the throw, which would otherwise leak it; a null context is accepted.
    EVP_PKEY_CTX_free(context);
    if (!made)
        throw std::runtime_error("cannot make an Ed25519 key");
}

ReleaseSigner::~ReleaseSigner() { EVP_PKEY_free(key_); }

QString ReleaseSigner::publicKey() const
{
    unsigned char raw[32];
    // Goes in as the buffer's capacity and comes back as the number of bytes written.
    size_t length = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key_, raw, &length) != 1)
        throw std::runtime_error("cannot read the public key");
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(raw), int(length)).toBase64());
}

QString ReleaseSigner::sign(const QByteArray& message) const
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    unsigned char signature[64];
    size_t length = sizeof signature;
    // Ed25519 does its own hashing, so no digest is named and the whole message is signed in one
    // call.
    const bool signedOk = context && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_) == 1
        && EVP_DigestSign(context, signature, &length, reinterpret_cast<const unsigned char*>(message.constData()),
               size_t(message.size()))
            == 1;
    EVP_MD_CTX_free(context);
    if (!signedOk)
        throw std::runtime_error("cannot sign");
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(signature), int(length)).toBase64());
}
