/*
 * Expands quantised weights into doubles one element at a time, reading the parameters of the
 * element's block straight from the bytes.
 */
#include "PlainBlocks.h"

#include "base/Half.h"

#include <cstddef>

namespace PlainBlocks {

std::vector<double> decode(const uint8_t* values, const uint8_t* params, int64_t rows, int64_t cols, int bits)
{
    std::vector<double> w(static_cast<size_t>(rows * cols));
    const auto half = [&](int64_t at) { return double(Half::toFloat(uint16_t(params[at] | (params[at + 1] << 8)))); };
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < cols; ++c) {
            // Blocks are counted along each row, so cols has to be a multiple of 32: with 64
            // columns, row 1, column 40 lies in block 3.
            const int64_t block = r * (cols / 32) + c / 32;
            if (bits == 4) {
                const uint8_t byte = values[r * cols / 2 + c / 2];
                const int code = c % 2 == 0 ? byte & 15 : byte >> 4;
                w[size_t(r * cols + c)] = half(4 * block) * code + half(4 * block + 2);
            } else {
                w[size_t(r * cols + c)] = half(2 * block) * double(int8_t(values[r * cols + c]));
            }
        }
    return w;
}

} // namespace PlainBlocks
