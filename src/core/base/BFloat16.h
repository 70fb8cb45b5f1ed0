#pragma once

#include <bit>
#include <cstdint>

// Narrowing and widening of bfloat16, the upper half of an IEEE single. Every
// place that stores bfloat16 (key/value caches, stored vectors) narrows here so
// that all of them round alike.
namespace BFloat16 {

// Nearest value, ties to even; a NaN stays a NaN (bit 0x40 set, since rounding
// its payload away could otherwise turn it into an infinity).
inline uint16_t fromFloat(float value)
{
    const uint32_t u = std::bit_cast<uint32_t>(value);
    if ((u & 0x7FFFFFFFu) > 0x7F800000u)
        return uint16_t((u >> 16) | 0x40u);
    return uint16_t((u + 0x7FFFu + ((u >> 16) & 1u)) >> 16);
}

inline float toFloat(uint16_t value)
{
    return std::bit_cast<float>(uint32_t(value) << 16);
}

} // namespace BFloat16
