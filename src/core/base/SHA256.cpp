/*
 * Computes SHA-256 through OpenSSL's EVP interface, for bytes in memory or a file read piece by
 * piece. The constructor starts the digest, update may feed it many times, and finish closes it
 * and returns the text; hex and hexOfFile run that sequence for a single input.
 */
#include "base/SHA256.h"

#include "base/QuorinError.h"

#include <QFile>
#include <openssl/evp.h>
#include <stdexcept>
#include <vector>

namespace {

constexpr qint64 kPiece = 4 * 1024 * 1024;

} // namespace

void SHA256::Free::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

SHA256::SHA256()
    : context_(EVP_MD_CTX_new())
{
    // Only allocation can fail here; a failed hash must never pass as a digest.
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is unavailable");
}

void SHA256::update(std::span<const std::byte> bytes)
{
    // An empty span may carry a null pointer, and skipping it leaves the digest unchanged.
    if (!bytes.empty())
        EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size());
}

void SHA256::update(QByteArrayView bytes)
{
    update(std::as_bytes(std::span(bytes.data(), size_t(bytes.size()))));
}

QString SHA256::finish()
{
    // The buffer has room for OpenSSL's largest digest; length comes back as 32 here, hence 64 hex
    // digits.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_.get(), digest, &length);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
}

QString SHA256::hex(QByteArrayView bytes)
{
    SHA256 hash;
    hash.update(bytes);
    return hash.finish();
}

QString SHA256::hexOfFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw QuorinError::fileUnreadable(path);
    SHA256 hash;
    std::vector<char> piece(kPiece);
    for (;;) {
        const qint64 n = file.read(piece.data(), kPiece);
        if (n < 0)
            throw QuorinError::fileUnreadable(path);
        if (n == 0)
            break;
        // Only the n bytes just read count; behind them the buffer may hold an earlier piece.
        hash.update(QByteArrayView(piece.data(), n));
    }
    return hash.finish();
}
