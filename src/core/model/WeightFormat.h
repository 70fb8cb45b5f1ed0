#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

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
// QUORIN_WEIGHTS as a raw value; unset or anything else gives q4mix.
WeightFormat configured();
// The bit width of each of `matrices` quantised matrices (the four of every L
// layer, then of every H layer, then the output head), or nothing for bf16.
// q4mix makes every attention output and feed-forward down projection 8-bit.
std::optional<std::vector<int>> bits(WeightFormat format, int64_t matrices);

} // namespace WeightFormats
