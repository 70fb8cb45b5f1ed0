/*
 * Verifies an Ed25519 signature over a whole message in one OpenSSL call and answers false for
 * each kind of failure.
 */
#include "update/Ed25519.h"

#include <memory>
#include <openssl/err.h>
#include <openssl/evp.h>

bool Ed25519::isValid(QByteArrayView signature, QByteArrayView message, QByteArrayView publicKey)
{
    if (signature.size() != 64 || publicKey.size() != 32)
        return false;
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
            reinterpret_cast<const unsigned char*>(publicKey.data()), size_t(publicKey.size())),
        EVP_PKEY_free);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The order matters: a key or context that could not be made stops the chain before OpenSSL is
    // handed a null. No digest is named because Ed25519 does its own hashing. Comparing with 1
    // matters since errors may be negative, which would otherwise count as true.
    const bool valid = key && context
        && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1
        && EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
               size_t(signature.size()), reinterpret_cast<const unsigned char*>(message.data()), size_t(message.size()))
            == 1;
    // A refused key or signature leaves its reasons on the thread's error queue.
    ERR_clear_error();
    return valid;
}
