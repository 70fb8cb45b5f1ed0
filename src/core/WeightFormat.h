#pragma once

#include <QString>
#include <optional>

// How the language model's large matrices are held on the GPU. The raw value is
// what settings and QUORIN_WEIGHTS store; the label is what the chat page shows.
enum class WeightFormat {
    bf16,
    q4,
    q4mix,
};

namespace WeightFormats {

QString rawValue(WeightFormat format);
QString label(WeightFormat format);
bool isQuantized(WeightFormat format);
// Exact match of a raw value; anything else gives nothing.
std::optional<WeightFormat> fromRawValue(QStringView text);

} // namespace WeightFormats
