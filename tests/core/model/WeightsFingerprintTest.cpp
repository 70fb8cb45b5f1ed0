#include "model/WeightsFingerprint.h"

#include "TestEnv.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// FNV-1a over the size and the sixteen samples, written out plainly.
QString expected(const QByteArray& content)
{
    uint64_t h = 0xcbf29ce484222325ull;
    auto add = [&](uint8_t b) { h = (h ^ b) * 0x100000001b3ull; };
    const uint64_t size = uint64_t(content.size());
    for (int i = 0; i < 8; ++i)
        add(uint8_t(size >> (8 * i)));
    for (uint64_t i = 0; i < 16; ++i) {
        const uint64_t offset = size <= 4096 ? 0 : (size - 4096) * i / 15;
        for (uint64_t k = offset; k < std::min(size, offset + 4096); ++k)
            add(uint8_t(content[qsizetype(k)]));
    }
    return QString::number(h, 16);
}

} // namespace

TEST(WeightsFingerprint, HashesSizeAndSixteenSamples)
{
    TestEnv env;
    struct Case {
        const char* name;
        int size;
    } cases[] = {{"empty", 0}, {"small", 100}, {"one sample", 4096}, {"sampled", 10000}, {"large", 300000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray content(c.size, '\0');
        for (int i = 0; i < c.size; ++i)
            content[i] = char((i * 7 + i / 251) & 0xFF);
        const QString path = env.path() + QStringLiteral("/w.bin");
        writeFile(path, content);
        EXPECT_EQ(weightsFingerprint(path), expected(content));
    }
    EXPECT_EQ(expected({}), QStringLiteral("a8c7f832281a39c5")); // FNV-1a of eight zero bytes
}

TEST(WeightsFingerprint, UnreadableFileIsUnknown)
{
    TestEnv env;
    EXPECT_EQ(weightsFingerprint(env.path() + QStringLiteral("/missing.safetensors")), QStringLiteral("unknown"));
}

TEST(WeightsFingerprint, AFileThatCannotSeekIsStillSampled)
{
    // /dev/zero reports no length and refuses to seek; each sample still reads
    // 4,096 zero bytes after the eight bytes of the size 0.
    if (!QFile::exists(QStringLiteral("/dev/zero")))
        GTEST_SKIP() << "no /dev/zero";
    uint64_t h = 0xcbf29ce484222325ull;
    for (int i = 0; i < 8 + 16 * 4096; ++i)
        h *= 0x100000001b3ull; // XOR with a zero byte changes nothing
    EXPECT_EQ(weightsFingerprint(QStringLiteral("/dev/zero")), QString::number(h, 16));
}
