#pragma once

#include <cstdint>
#include <vector>

// A plain decoding of the 4-bit and 8-bit block formats from their byte
// layout, for checking what the GPU kernels compute with.
namespace PlainBlocks {

// rows x cols weights: 4 bits as scale * code + min (codes two to a byte, low
// nibble first; (scale, min) half pairs per block of 32), 8 bits as
// scale * signed code (one half scale per block).
std::vector<double> decode(const uint8_t* values, const uint8_t* params, int64_t rows, int64_t cols, int bits);

} // namespace PlainBlocks
