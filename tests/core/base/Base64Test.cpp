/*
 * Checks in both directions that each byte string has one accepted text, so decoding refuses what
 * encoding would not write.
 */
#include "base/Base64.h"

#include <gtest/gtest.h>

TEST(Base64, DecodesTheCanonicalFormOnly)
{
    // RFC 4648 section 10 vectors, then what lenient decoders let through.
    const std::pair<const char*, const char*> good[] = {
        {"", ""}, {"Zg==", "f"}, {"Zm8=", "fo"}, {"Zm9v", "foo"}, {"Zm9vYg==", "foob"}, {"Zm9vYmE=", "fooba"}, {"Zm9vYmFy", "foobar"},
        {"+/+/", "\xfb\xff\xbf"},
    };
    for (const auto& [text, bytes] : good) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Base64::decode(text), QByteArray(bytes));
        EXPECT_EQ(Base64::encode(bytes), QByteArray(text));
    }
    // Zh== has a sound length, but h is 33, binary 100001, and its low four bits must be zero.
    for (const char* bad : {"Zg", "Zg=", "Zg===", "Z===", "Zh==", "Zm9=", "Zm 9v", "Zm9v\n", "Zg==Zg==", "Zm9-", "Zm9_", "=Zm9"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(Base64::decode(bad));
    }
}
