#include "Unicode.h"

#include <gtest/gtest.h>

TEST(Unicode, DecodeGivesOneReplacementPerMaximalSubpart)
{
    // Expected outputs follow the Unicode standard's "U+FFFD substitution of maximal subparts".
    struct Case {
        std::string bytes;
        std::u16string text;
    } cases[] = {
        {"", u""},
        {"abc", u"abc"},
        {"\xC3\xA6\xC3\xB8\xC3\xA5", u"æøå"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"\xE2\x96", u"\uFFFD"},              // truncated three-byte sequence: one
        {"\xE2\x96x", u"\uFFFDx"},
        {"\x80\x80", u"\uFFFD\uFFFD"},        // stray continuation bytes: one each
        {"\xC0\xAF", u"\uFFFD\uFFFD"},        // overlong lead is never well formed
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"}, // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // above U+10FFFF
        {"\xF0\x9F\x98", u"\uFFFD"},
        {"\xF0\x9F\x98\xF0\x9F\x98\x80", u"\uFFFD\U0001F600"},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(Unicode::decodeUtf8(c.bytes).toStdU16String(), c.text);
    }
}
