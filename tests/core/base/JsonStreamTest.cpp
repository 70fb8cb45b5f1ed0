/*
 * Feeds byte strings to JsonStream through a real file and checks which values it accepts and what
 * it hands back. withStream makes a fresh folder, file and stream for each call and lends the
 * stream to a callback; skipsWhole uses it for a yes or no on a whole input, while the other tests
 * read strings and numbers one by one.
 */
#include "TestEnv.h"
#include "base/FileDescriptor.h"
#include "base/JsonStream.h"

#include <QFile>
#include <gtest/gtest.h>

#include <fcntl.h>

namespace {

// Runs `read` over the bytes, as the stream sees them from a file.
template <typename Read>
void withStream(const QByteArray& bytes, Read read)
{
    TestEnv env;
    const QString path = env.path() + QStringLiteral("/x.json");
    writeFile(path, bytes);
    const FileDescriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(fd.get(), 0);
    // Declared after the descriptor it reads from, so it is destroyed first.
    JsonStream stream(fd.get());
    read(stream);
}

bool skipsWhole(const QByteArray& bytes)
{
    // Stays false if the file cannot be opened, because the assertion in withStream returns before
    // the callback runs.
    bool ok = false;
    // Both halves are needed: skipValue alone would accept a good value with more bytes behind it.
    withStream(bytes, [&](JsonStream& s) { ok = s.skipValue() && s.atEnd(); });
    return ok;
}

} // namespace

TEST(JsonStreamHostile, SkipsOnlyValidValues)
{
    struct Case {
        QByteArray bytes;
        // The nesting limit is pinned from both sides: 512 balanced brackets pass and 513 fail.
        bool valid;
    } cases[] = {
        {"{}", true},
        {" [1, -0, 2.5e-3, \"a\\u00e6\", true, false, null, {\"k\": []}] ", true},
        {"\"\\ud83d\\udcdd\"", true},
        {QByteArray(512, '[') + QByteArray(512, ']'), true},
        {QByteArray(513, '[') + QByteArray(513, ']'), false},
        {"[1,]", false},
        {"{\"a\"}", false},
        {"{\"a\":1,}", false},
        {"[01]", false},
        {"[1.]", false},
        {"[-]", false},
        {"[tru]", false},
        {"\"\\ud800\"", false},
        {"\"\\x\"", false},
        {"\"a\tb\"", false},
        {"[1", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.left(40).toStdString());
        EXPECT_EQ(skipsWhole(c.bytes), c.valid);
    }
}

TEST(JsonStreamHostile, KeepsStringsUpToTheirCapAcrossBlocks)
{
    // Longer than the stream's block, so the string spans several reads.
    const std::string long_(200000, 'x');
    // Three strings in one stream: a string that is not kept must still be consumed, or the next
    // call would start in the wrong place.
    withStream(QByteArray::fromStdString("\"" + long_ + "\" \"" + long_ + "\" \"\xFF\""), [&](JsonStream& s) {
        std::string out;
        bool kept = false;
        ASSERT_TRUE(s.string(out, long_.size(), kept));
        EXPECT_TRUE(kept);
        EXPECT_EQ(out, long_);
        ASSERT_TRUE(s.string(out, long_.size() - 1, kept));
        EXPECT_FALSE(kept) << "over the cap";
        ASSERT_TRUE(s.string(out, 10, kept));
        EXPECT_FALSE(kept) << "not UTF-8";
        EXPECT_TRUE(s.atEnd());
    });
}

TEST(JsonStreamHostile, TellsWholeNumbers)
{
    struct Case {
        const char* text;
        // 9007199254740992 is 2^53, the largest value expected here. 1.0 and 1e0 are whole in
        // value but not in spelling, so they give no integer.
        std::optional<int64_t> integer;
    } cases[] = {
        {"7", 7}, {"-12", -12}, {"1.0", std::nullopt}, {"1e0", std::nullopt}, {"9007199254740992", 9007199254740992},
        {"9007199254740993", std::nullopt}, {"123456789012345678901234567890", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        withStream(c.text, [&](JsonStream& s) {
            std::optional<int64_t> integer;
            // The call succeeds even when no integer comes out, as the number itself is valid.
            ASSERT_TRUE(s.number(integer));
            EXPECT_EQ(integer, c.integer);
        });
    }
}
