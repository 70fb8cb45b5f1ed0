#pragma once

#include "model/SafeTensors.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <span>

// Block quantisation of BF16 matrices into the 4-bit and 8-bit formats that
// the GPU kernels read. A block is 32 consecutive weights of one row; every
// quantised matrix has a multiple of 32 columns.
//
// 4-bit: a values area of rows * cols / 2 bytes (block b of row r at
// r * cols/2 + 16b; byte j holds column 32b+2j in its low nibble and 32b+2j+1
// in its high one; codes 0..15) and a parameter area of one 4-byte entry per
// block, in the same order: scale, then min, both as little-endian halves.
// A weight decodes as scale * code + min.
//
// 8-bit: a values area of rows * cols signed codes (-127..127), row-major, and
// a parameter area of one little-endian half scale per block. A weight decodes
// as scale * code.
//
// The same input gives the same bytes on every machine: halves are rounded in
// software, sums run in a fixed order and nothing is contracted into a fused
// multiply-add.

// How the 4-bit blocks are fitted: every weight alike, or weighted by the
// calibration's column importance.
enum class Q4Method {
    plain,
    weighted,
};

namespace Q4Methods {

QString rawValue(Q4Method method);
// QUORIN_Q4_METHOD: exactly "plain" gives plain; anything else, or unset, weighted.
Q4Method configured();

} // namespace Q4Methods

namespace Q4 {

constexpr int64_t blockSize = 32;

// A block's parameters as half-precision bits.
struct Fit {
    uint16_t scale = 0;
    uint16_t min = 0;
};

int64_t valuesBytes(const BF16Matrix& matrix);
int64_t paramsBytes(const BF16Matrix& matrix);

// The least-squares fit of one block of values under the given weights.
Fit fit(std::span<const float, blockSize> values, std::span<const float, blockSize> weights);

// Quantises the matrix into the two areas, splitting its rows over the worker
// pool. importance is empty or holds one positive value per column. The areas
// must be at least valuesBytes and paramsBytes long; nothing else is written.
void quantize(const BF16Matrix& matrix, std::span<uint8_t> nibbles, std::span<uint8_t> params,
              std::span<const float> importance = {});

} // namespace Q4

namespace Q8 {

int64_t valuesBytes(const BF16Matrix& matrix);
int64_t paramsBytes(const BF16Matrix& matrix);

void quantize(const BF16Matrix& matrix, std::span<uint8_t> values, std::span<uint8_t> scales);

} // namespace Q8
