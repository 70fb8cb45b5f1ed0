/*
 * Checks each listed format against its raw value, label and quantized flag, and reads the raw
 * value back to the same format.
 */
#include "WeightFormat.h"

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
    // Reading is exact: a different case, a trailing space, a label such as 4-bit or an unknown
    // name gives no format.
    for (const char* other : {"", "BF16", "q4 ", "q8", "4-bit"}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(WeightFormats::fromRawValue(QString::fromLatin1(other)).has_value());
    }
}
