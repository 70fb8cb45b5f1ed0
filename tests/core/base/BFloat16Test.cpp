/*
 * Checks the conversion between 32-bit floats and bfloat16, which keeps the upper 16 bits of a
 * float: sign, exponent and the top of the fraction.
 */
#include "base/BFloat16.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

// The lower 16 bits decide the rounding, and 0x8000 is exactly half. 0x3F818000 is a tie above the
// odd 0x3F81, so it goes up to 0x3F82, while 0x3F808000 stays at the even 0x3F80. NaN must not be
// rounded this way: cutting 0x7F800001 would give infinity.
TEST(BFloat16, NarrowsToNearestWithTiesToEven)
{
    struct Case {
        const char* name;
        uint32_t bits;
        uint16_t want;
    } cases[] = {
        {"exact", 0x3F800000, 0x3F80},
        {"below half rounds down", 0x3F807FFF, 0x3F80},
        {"above half rounds up", 0x3F808001, 0x3F81},
        {"tie to even stays", 0x3F808000, 0x3F80},
        {"tie to odd goes up", 0x3F818000, 0x3F82},
        {"negative tie", 0xBF818000, 0xBF82},
        {"largest finite rounds to infinity", 0x7F7FFFFF, 0x7F80},
        {"infinity", 0x7F800000, 0x7F80},
        {"negative infinity", 0xFF800000, 0xFF80},
        {"quiet NaN", 0x7FC00000, 0x7FC0},
        {"NaN with low payload only", 0x7F800001, 0x7FC0},
        {"negative NaN", 0xFF800100, 0xFFC0},
        {"smallest subnormal", 0x00000001, 0x0000},
        {"negative zero", 0x80000000, 0x8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BFloat16::fromFloat(std::bit_cast<float>(c.bits)), c.want);
    }
}

TEST(BFloat16, WideningIsExact)
{
    EXPECT_EQ(BFloat16::toFloat(0x3F80), 1.0f);
    EXPECT_EQ(BFloat16::toFloat(0xC000), -2.0f);
    EXPECT_TRUE(std::isnan(BFloat16::toFloat(BFloat16::fromFloat(std::numeric_limits<float>::quiet_NaN()))));
    for (uint32_t bits = 0; bits < 0x10000; bits += 7) {
        const float f = BFloat16::toFloat(uint16_t(bits));
        // NaNs are left out because narrowing may change their payload, so they need not come back
        // with the same bits.
        if (!std::isnan(f)) {
            EXPECT_EQ(BFloat16::fromFloat(f), bits);
        }
    }
}
