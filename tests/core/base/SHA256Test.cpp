/*
 * Checks the three ways to a digest: hex over bytes in memory, update in pieces closed by finish,
 * and hexOfFile. Known digests anchor the first and the last, and the piecewise result is held
 * against the one-shot one. pattern() makes the larger inputs, and a missing file must raise an
 * error that names it.
 */
#include "TestEnv.h"
#include "base/QuorinError.h"
#include "base/SHA256.h"

#include <gtest/gtest.h>

namespace {

// Bytes (i * 7 + 3) mod 256: no run of equal pieces, so a skipped or repeated piece changes the digest.
QByteArray pattern(qsizetype size)
{
    // Leaving the bytes unset is fine because the loop below writes each of them.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + 3) % 256);
    return bytes;
}

// 4194304 bytes. The file test puts the end of the file on this edge, one byte past it and on
// twice it, where a read loop most easily drops or repeats data.
constexpr qsizetype kPiece = 4 * 1024 * 1024;

} // namespace

TEST(SHA256, PublishedVectors)
{
    // FIPS 180-2 examples and the million-"a" vector.
    struct Case {
        // The 56-byte text leaves 8 bytes in its 64-byte block, too few for the padding byte and
        // the 8-byte length, so a second block is needed.
        QByteArray input;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {QByteArray(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.left(20).toStdString());
        EXPECT_EQ(SHA256::hex(c.input), QLatin1String(c.digest));
    }
}

TEST(SHA256, UpdatesInPiecesEqualOneUpdate)
{
    const QByteArray input = pattern(1000);
    SHA256 hash;
    hash.update(QByteArrayView());
    hash.update(QByteArrayView(input).first(1));
    // The pieces are 1 + 500 + 499 = 1000 bytes, and the cuts at 1 and 501 fall inside 64-byte
    // blocks, so a partial block must be carried over.
    hash.update(std::as_bytes(std::span(input.constData() + 1, 500)));
    hash.update(QByteArrayView(input).sliced(501));
    EXPECT_EQ(hash.finish(), SHA256::hex(input));
}

TEST(SHA256, FilesAroundThePieceSize)
{
    // Digests computed independently (Python hashlib) over pattern().
    TestEnv env;
    struct Case {
        qsizetype size;
        const char* digest;
    } cases[] = {
        {0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {kPiece, "890d2e20d123b9ecd7d3cc80cbce18887ce559b4795e9e2b6006728cf7913a3d"},
        {kPiece + 1, "420211b8c90bcccc56c3c0a8369ba0f49daa144c027bceeb2331f26452157a40"},
        {2 * kPiece, "67930bd55dbd6f8ce6d1ccf483b846c6f41cb480fcab7de24da712fe02abdc31"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const QString path = env.path() + QStringLiteral("/file-%1").arg(c.size);
        writeFile(path, pattern(c.size));
        EXPECT_EQ(SHA256::hexOfFile(path), QLatin1String(c.digest));
    }
}

TEST(SHA256, MissingFileThrowsFileUnreadable)
{
    TestEnv env;
    const QString path = env.path() + QStringLiteral("/absent");
    try {
        SHA256::hexOfFile(path);
        FAIL() << "no error";
    } catch (const QuorinError& e) {
        EXPECT_EQ(e.kind(), QuorinError::Kind::fileUnreadable);
        // text() is the bare path, without the words that description() puts around it.
        EXPECT_EQ(e.text(), path);
    }
}
