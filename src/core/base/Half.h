#pragma once

#include <bit>
#include <cstdint>

// IEEE 754 half precision, converted in integer arithmetic so that the bytes
// of the quantised weights are the same on every machine, whatever the
// compiler or the processor offers for halves.
namespace Half {

// Nearest value, ties to even; too large gives an infinity, a NaN stays a
// quiet NaN.
inline uint16_t fromFloat(float value)
{
    const uint32_t x = std::bit_cast<uint32_t>(value);
    const uint16_t sign = uint16_t((x >> 16) & 0x8000u);
    const uint32_t a = x & 0x7FFFFFFFu;
    if (a > 0x7F800000u)
        return uint16_t(sign | 0x7E00u | ((a >> 13) & 0x3FFu));
    // 65520, halfway between the largest half and 2^16, rounds to the even infinity.
    if (a >= 0x477FF000u)
        return uint16_t(sign | 0x7C00u);
    if (a >= 0x38800000u) { // a normal half
        uint32_t h = (a - 0x38000000u) >> 13;
        const uint32_t rest = a & 0x1FFFu;
        if (rest > 0x1000u || (rest == 0x1000u && (h & 1u)))
            ++h;
        return uint16_t(sign | h);
    }
    // A subnormal half counts units of 2^-24.
    const uint32_t exponent = a >> 23;
    if (exponent < 102) // below 2^-25: rounds to zero
        return sign;
    const uint32_t mantissa = (a & 0x7FFFFFu) | 0x800000u;
    const uint32_t shift = 126 - exponent;
    uint32_t h = mantissa >> shift;
    const uint32_t rest = mantissa & ((1u << shift) - 1u);
    const uint32_t halfway = 1u << (shift - 1);
    if (rest > halfway || (rest == halfway && (h & 1u)))
        ++h;
    return uint16_t(sign | h);
}

// Exact.
inline float toFloat(uint16_t half)
{
    const uint32_t sign = uint32_t(half & 0x8000u) << 16;
    uint32_t exponent = (half >> 10) & 0x1Fu;
    uint32_t mantissa = half & 0x3FFu;
    if (exponent == 0x1F)
        return std::bit_cast<float>(sign | 0x7F800000u | (mantissa << 13));
    if (exponent == 0) {
        if (mantissa == 0)
            return std::bit_cast<float>(sign);
        exponent = 113;
        while (!(mantissa & 0x400u)) {
            mantissa <<= 1;
            --exponent;
        }
        return std::bit_cast<float>(sign | (exponent << 23) | ((mantissa & 0x3FFu) << 13));
    }
    return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

} // namespace Half
