/*
 * Pins what WeightFormats reports for bf16, q4 and q4mix, how the environment chooses between
 * them, and which bit width each quantised matrix gets. The three tests are independent tables,
 * and SCOPED_TRACE puts the current row into a failure message. Only the environment test sets a
 * variable.
 */
#include "model/WeightFormat.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

TEST(WeightFormat, RawValuesAndLabels)
{
    struct Case {
        WeightFormat format;
        const char* raw;
        const char* label;
        bool quantized;
    } cases[] = {
        {WeightFormat::bf16, "bf16", "BF16", false},
        {WeightFormat::q4, "q4", "4-bit", true},
        {WeightFormat::q4mix, "q4mix", "4/8-bit", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(WeightFormats::rawValue(c.format), QLatin1String(c.raw));
        EXPECT_EQ(WeightFormats::label(c.format), QLatin1String(c.label));
        EXPECT_EQ(WeightFormats::isQuantized(c.format), c.quantized);
        EXPECT_EQ(WeightFormats::fromRawValue(QString::fromLatin1(c.raw)), c.format);
    }
    // Matching is exact: a capital, a trailing space or the label in place of the raw value gives
    // no format.
    for (const char* other : {"", "BF16", "q4 ", "q8", "4-bit"}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(WeightFormats::fromRawValue(QString::fromLatin1(other)).has_value());
    }
}

TEST(WeightFormat, ConfiguredFromTheEnvironment)
{
    const TestEnv env;
    // This check must come before the loop, because qputenv changes the whole process. An unknown
    // value gives the same default: Q4 yields q4mix, not q4.
    EXPECT_EQ(WeightFormats::configured(), WeightFormat::q4mix);
    struct Case {
        const char* value;
        WeightFormat want;
    } cases[] = {{"bf16", WeightFormat::bf16}, {"q4", WeightFormat::q4}, {"q4mix", WeightFormat::q4mix},
                 {"Q4", WeightFormat::q4mix}, {"", WeightFormat::q4mix}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        qputenv("QUORIN_WEIGHTS", c.value);
        EXPECT_EQ(WeightFormats::configured(), c.want);
    }
}

TEST(WeightFormat, BitWidthsOfTheQuantisedMatrices)
{
    using Bits = std::vector<int>;
    struct Case {
        WeightFormat format;
        int64_t matrices;
        // An empty list means there was nothing to quantise, as with 0 matrices; no list at all
        // means the format is not quantised.
        std::optional<Bits> want;
    } cases[] = {
        {WeightFormat::q4mix, 9, Bits{4, 8, 4, 8, 4, 8, 4, 8, 4}},
        {WeightFormat::q4mix, 1, Bits{4}},
        {WeightFormat::q4mix, 0, Bits{}},
        // Without the output head last, the final down projection stays 4-bit.
        {WeightFormat::q4mix, 4, Bits{4, 8, 4, 4}},
        {WeightFormat::q4, 5, Bits{4, 4, 4, 4, 4}},
        {WeightFormat::bf16, 9, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << WeightFormats::rawValue(c.format).toStdString() << " " << c.matrices);
        EXPECT_EQ(WeightFormats::bits(c.format, c.matrices), c.want);
    }
}
