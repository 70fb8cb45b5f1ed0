/*
 * Maps each weight format to its stored and displayed names, and finds a format again by comparing
 * with the stored ones.
 */
#include "WeightFormat.h"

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
    // Reached only by a value outside the enumerators.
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
    // A newly added format counts as quantized unless it is excluded here.
    return format != WeightFormat::bf16;
}

std::optional<WeightFormat> fromRawValue(QStringView text)
{
    // A new format must join this list, or its stored name will not be recognised.
    for (WeightFormat format : {WeightFormat::bf16, WeightFormat::q4, WeightFormat::q4mix})
        if (text == rawValue(format))
            return format;
    return std::nullopt;
}

} // namespace WeightFormats
