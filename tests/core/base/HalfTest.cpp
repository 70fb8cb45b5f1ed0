/*
 * Pins the conversion between float and 16-bit half from three sides: chosen rounding cases, a
 * round trip over all 65536 half patterns and, where the compiler has _Float16, two million random
 * floats against its cast. Narrowed results are compared as raw bits, so the sign of zero counts,
 * which a floating comparison would miss.
 */
#include "base/Half.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>

TEST(Half, NarrowsToNearestWithTiesToEven)
{
    struct Case {
        const char* name;
        float value;
        // Raw bits: a sign, five exponent bits biased by 15 and ten fraction bits, so 1.0 is 15 <<
        // 10 = 0x3C00.
        uint16_t want;
    } cases[] = {
        {"one", 1.0f, 0x3C00},
        {"negative two", -2.0f, 0xC000},
        {"largest finite", 65504.0f, 0x7BFF},
        {"just below the overflow tie", 65519.99f, 0x7BFF},
        {"overflow tie goes to infinity", 65520.0f, 0x7C00},
        {"infinity", INFINITY, 0x7C00},
        {"negative infinity", -INFINITY, 0xFC00},
        {"NaN stays NaN", NAN, 0x7E00},
        {"tie between 1 and its successor stays even", 1.0f + 0x1p-11f, 0x3C00},
        {"tie to odd goes up", 1.0f + 3 * 0x1p-11f, 0x3C02},
        {"above the tie goes up", 1.0f + 0x1p-11f + 0x1p-20f, 0x3C01},
        {"smallest normal", 0x1p-14f, 0x0400},
        {"largest subnormal rounds up to the smallest normal", 0x1p-14f - 0x1p-26f, 0x0400},
        {"smallest subnormal", 0x1p-24f, 0x0001},
        {"half the smallest subnormal ties to zero", 0x1p-25f, 0x0000},
        {"just above that rounds up", 0x1p-25f + 0x1p-40f, 0x0001},
        {"one and a half subnormals tie to two", 3 * 0x1p-25f, 0x0002},
        {"far below the subnormals", 1e-30f, 0x0000},
        {"negative zero", -0.0f, 0x8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Half::fromFloat(c.value), c.want);
    }
}

TEST(Half, EveryHalfWidensExactlyAndNarrowsBack)
{
    // The counter is wider than the pattern: a uint16_t would wrap after 0xFFFF and the loop would
    // not end.
    for (uint32_t h = 0; h < 0x10000; ++h) {
        const float wide = Half::toFloat(uint16_t(h));
        if ((h & 0x7C00) == 0x7C00 && (h & 0x3FF)) {
            EXPECT_TRUE(std::isnan(wide)) << h;
            continue;
        }
        ASSERT_EQ(Half::fromFloat(wide), h) << h;
    }
    // Fixed values as well, since a round trip would also pass if both directions shared one
    // error.
    EXPECT_EQ(Half::toFloat(0x0001), 0x1p-24f);
    EXPECT_EQ(Half::toFloat(0x7BFF), 65504.0f);
    EXPECT_EQ(Half::toFloat(0xBC00), -1.0f);
}

#ifdef __FLT16_MAX__
// The compiler's own conversion, where it has one, as an independent check.
TEST(Half, AgreesWithTheCompilersConversion)
{
    std::mt19937 random(7);
    for (int i = 0; i < 2'000'000; ++i) {
        // Exponents around the half range, where all the rounding cases lie.
        const uint32_t exponent = 95 + random() % 50;
        // Biased exponents 95 to 144 mean 2^-32 to 2^17, from below half the smallest subnormal to
        // beyond overflow.
        const uint32_t bits = (random() & 0x80000000u) | (exponent << 23) | (random() & 0x7FFFFFu);
        const float value = std::bit_cast<float>(bits);
        const _Float16 reference = static_cast<_Float16>(value);
        uint16_t want;
        std::memcpy(&want, &reference, 2);
        ASSERT_EQ(Half::fromFloat(value), want) << std::hexfloat << value;
    }
}
#endif
