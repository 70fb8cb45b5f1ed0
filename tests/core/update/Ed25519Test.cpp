/*
 * Checks signature verification against published vectors and then against small changes to each
 * of them. Every vector is decoded from hex once, must verify as it stands, and must fail as soon
 * as the signature, message or key is altered or has the wrong length.
 */
#include "update/Ed25519.h"

#include <QByteArray>
#include <gtest/gtest.h>

namespace {

struct Vector {
    const char* key;
    const char* message;
    const char* signature;
};

// RFC 8032, section 7.1, tests 1 to 3.
const Vector vectors[] = {
    {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
        "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24"
        "655141438e7a100b"},
    {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
        "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302a"
        "eeb00d291612bb0c00"},
    {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
        "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed2"
        "8dc027beceea1ec40a"},
};

// QByteArray::fromHex skips characters that are not hex digits, so a typing error in a vector
// shows up as a failed check and not as a decoding error.
QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

} // namespace

TEST(Ed25519, VerifiesTheRfcVectorsAndNothingElse)
{
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.key);
        const QByteArray key = hex(v.key);
        const QByteArray message = hex(v.message);
        const QByteArray signature = hex(v.signature);
        EXPECT_TRUE(Ed25519::isValid(signature, message, key));

        QByteArray flipped = signature;
        // Flips a single bit: the smallest change to a signature must already be refused. The cast
        // is needed because the exclusive or yields an int.
        flipped[10] = char(flipped[10] ^ 0x04);
        EXPECT_FALSE(Ed25519::isValid(flipped, message, key));
        EXPECT_FALSE(Ed25519::isValid(signature, message + 'x', key));
        // A key has 32 bytes and a signature 64. One byte less, or a zero byte appended, must give
        // false.
        EXPECT_FALSE(Ed25519::isValid(signature, message, key.left(31)));
        EXPECT_FALSE(Ed25519::isValid(signature.left(63), message, key));
        EXPECT_FALSE(Ed25519::isValid(signature + '\0', message, key));
    }
    // Another vector's key does not verify this one's signature.
    EXPECT_FALSE(Ed25519::isValid(hex(vectors[0].signature), hex(vectors[0].message), hex(vectors[1].key)));
}
