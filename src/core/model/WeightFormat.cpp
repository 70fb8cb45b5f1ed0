/*
 * Converts weight formats to and from their stored names and works out how many bits each matrix
 * gets. Parsing compares against rawValue, so both directions share one spelling.
 */
#include "model/WeightFormat.h"

#include <algorithm>

namespace WeightFormats {

QString rawValue(WeightFormat format)
{
    switch (format) {
    case WeightFormat::bf16:
        return QStringLiteral("bf16");
    case WeightFormat::q4:
        return QStringLiteral("q4");
    case WeightFormat::q4mix:
        return QStringLiteral("q4mix");
    }
    // Reached only by a value outside the enumerators, which gives a null string.
    return {};
}

QString label(WeightFormat format)
{
    switch (format) {
    case WeightFormat::bf16:
        return QStringLiteral("BF16");
    case WeightFormat::q4:
        return QStringLiteral("4-bit");
    case WeightFormat::q4mix:
        return QStringLiteral("4/8-bit");
    }
    return {};
}

bool isQuantized(WeightFormat format)
{
    return format != WeightFormat::bf16;
}

std::optional<WeightFormat> fromRawValue(QStringView text)
{
    // A format left out of this list could be written by rawValue but not read back.
    for (WeightFormat format : {WeightFormat::bf16, WeightFormat::q4, WeightFormat::q4mix})
        if (text == rawValue(format))
            return format;
    return std::nullopt;
}

WeightFormat configured()
{
    // The match is case-sensitive, so "Q4" also ends up as q4mix.
    return fromRawValue(qEnvironmentVariable("QUORIN_WEIGHTS")).value_or(WeightFormat::q4mix);
}

std::optional<std::vector<int>> bits(WeightFormat format, int64_t matrices)
{
    if (format == WeightFormat::bf16)
        return std::nullopt;
    // Clamping keeps a negative count from becoming a huge size_t; it gives an empty list.
    std::vector<int> widths(size_t(std::max<int64_t>(matrices, 0)), 4);
    // Stopping before the last index keeps the final matrix at 4 bits whatever its position: 9
    // matrices give 4,8,4,8,4,8,4,8,4.
    if (format == WeightFormat::q4mix)
        for (int64_t i = 0; i < matrices - 1; ++i)
            if (i % 4 == 1 || i % 4 == 3)
                widths[size_t(i)] = 8;
    return widths;
}

} // namespace WeightFormats
