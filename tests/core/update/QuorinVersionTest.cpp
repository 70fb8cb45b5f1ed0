#include "update/QuorinVersion.h"

#include <gtest/gtest.h>

TEST(QuorinVersion, CurrentIsTheProjectVersion) { EXPECT_EQ(QuorinVersion::current(), QStringLiteral("1.0.3")); }

TEST(QuorinVersion, OrdersByLeadingDigitsOfEachPiece)
{
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    } cases[] = {
        {"1.0.10", "1.0.9", true},
        {"1.0.9", "1.0.10", false},
        {"1.1", "1.0.3", true},
        {"2", "1.9.9", true},
        {"1.0.3.0", "1.0.3", false},
        {"1.0.3", "1.0.3.0", false},
        {"1.0.3", "1.0.3", false},
        {"1.0.4-beta", "1.0.3", true},
        {"1.0.3-rc1", "1.0.3", false},
        {"v2.0", "1.0.3", false},
        {" \t1.0.4\u00A0", "1.0.3", true},
        {"1.0.4\n", "1.0.3", true}, // the line feed ends the last piece's digits
        {"\n2", "1.0.3", false},    // a leading line break is not trimmed: the piece counts 0
        {"1..4", "1.3", true},
        {".1.4.", "1.3", true},
        {"", "0", false},
        {"1.99999999999999999999", "1.1", false},
        {"1.9223372036854775807", "1.9223372036854775806", true},
        {"1.\u0661", "1.0", false},   // an Arabic-Indic one is numeric but not ASCII: 0
        {"1.\u00BD", "1.0", false},   // a vulgar half likewise
        {"1.2\u0661", "1.1", false},  // the whole run counts, not its ASCII start
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(QuorinVersion::isNewer(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.newer);
    }
}
