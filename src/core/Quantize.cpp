// Built with -ffp-contract=off (see CMakeLists.txt): a fused multiply-add on
// one machine and not on another would change the bytes of the cache file.
#include "Quantize.h"

#include "BFloat16.h"
#include "Half.h"
#include "Kernels.h"

#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

using Q4::blockSize;

constexpr float infinity = std::numeric_limits<float>::infinity();
// Starting scales for fit(), as range / divisor. 15 puts the largest value exactly on code 15;
// smaller divisors leave room at the top, and 15.5 clips the largest value in return for finer
// steps.
constexpr float divisors[] = {13.5f, 14.0f, 14.5f, 15.0f, 15.5f};
// The kernels split rows no finer than this.
constexpr int64_t minimumRows = 64;

// The nearest integer to x, halves away from zero, limited to lo..hi (both
// integers); a NaN gives 0. Exact without a library call.
inline float code(float x, float lo, float hi)
{
    // Must come first: a NaN fails both limit checks below and would reach the integer conversion,
    // which is undefined for it.
    if (x != x)
        return 0.0f;
    if (x <= lo)
        return lo;
    if (x >= hi)
        return hi;
    // The conversion cuts toward zero, so rest has the sign of x: 2.5 gives 2 and 0.5, hence 3;
    // -2.5 gives -2 and -0.5, hence -3. The limits above keep x within the integer's range.
    const float whole = float(int32_t(x));
    const float rest = x - whole;
    if (rest >= 0.5f)
        return whole + 1.0f;
    if (rest <= -0.5f)
        return whole - 1.0f;
    return whole;
}

// A half that decodes to a finite number: weights too large for halves would
// otherwise give an infinite parameter, and the kernels would decode NaNs.
inline uint16_t finiteHalf(float x)
{
    if (x != x)
        return 0;
    const uint16_t h = Half::fromFloat(x);
    // All exponent bits set and no fraction is infinity; it becomes the largest finite half of the
    // same sign, so 70000 is stored as 65504.
    if ((h & 0x7FFFu) == 0x7C00u)
        return uint16_t((h & 0x8000u) | 0x7BFFu);
    return h;
}

// Low byte first on every machine, so the bytes written don't depend on its byte order.
inline void storeHalf(uint8_t* to, uint16_t half)
{
    to[0] = uint8_t(half & 0xFFu);
    to[1] = uint8_t(half >> 8);
}

inline void widen(const uint16_t* from, float* to)
{
    for (int64_t k = 0; k < blockSize; ++k)
        to[k] = BFloat16::toFloat(from[k]);
}

// Sum of w * e^2 of the block decoded with (scale, min), in order of k.
float fitError(const float* v, const float* w, float scale, float min)
{
    // Rounds with the same code() call as quantizeQ4Rows, so this is the error of the codes that
    // would be written. A NaN in the block makes the sum NaN, which fit() never takes as better.
    float error = 0.0f;
    for (int64_t k = 0; k < blockSize; ++k) {
        const float q = code((v[k] - min) / scale, 0.0f, 15.0f);
        const float e = v[k] - (min + q * scale);
        error += w[k] * (e * e);
    }
    return error;
}

// Up to four weighted least-squares steps of v ~ s * q + m, from (s, m).
void refine(const float* v, const float* w, float& s, float& m)
{
    // Each step fixes the codes that the current s and m give, then solves for the line that fits
    // those codes best; the new line may change the codes for the next step.
    for (int step = 0; step < 4; ++step) {
        float sw = 0.0f, swq = 0.0f, swqq = 0.0f, swv = 0.0f, swqv = 0.0f;
        for (int64_t k = 0; k < blockSize; ++k) {
            const float q = code((v[k] - m) / s, 0.0f, 15.0f);
            sw += w[k];
            swq += w[k] * q;
            swqq += w[k] * (q * q);
            swv += w[k] * v[k];
            swqv += w[k] * q * v[k];
        }
        const float det = sw * swqq - swq * swq;
        // With all codes equal no slope can be found: 32 codes of 3 at weight 1 give 32 * 288 - 96
        // * 96 = 0. The negated tests also stop on NaN, and s and m keep their last usable values.
        if (!(det > 0.0f) || !(sw > 0.0f))
            return;
        const float next = (sw * swqv - swq * swv) / det;
        if (!(next > 0.0f) || !std::isfinite(next))
            return;
        m = (swv - swq * next) / sw;
        s = next;
    }
}

// Each block's place in the output follows from its row and column alone, so ranges running in
// parallel write to separate bytes.
void quantizeQ4Rows(const BF16Matrix& matrix, uint8_t* nibbles, uint8_t* params, const float* importance,
                    int64_t begin, int64_t end)
{
    const int64_t blocks = matrix.cols / blockSize;
    float v[blockSize];
    float w[blockSize];
    for (int64_t k = 0; k < blockSize; ++k)
        w[k] = 1.0f;
    for (int64_t r = begin; r < end; ++r) {
        for (int64_t b = 0; b < blocks; ++b) {
            widen(matrix.row(r) + b * blockSize, v);
            // importance holds one factor per column, shared by all rows. The root makes large
            // values count more, while the block's mean square keeps small ones from dropping to
            // no weight.
            if (importance) {
                float squares = 0.0f;
                for (int64_t k = 0; k < blockSize; ++k)
                    squares += v[k] * v[k];
                const float meanSquare = squares * (1.0f / 32.0f);
                for (int64_t k = 0; k < blockSize; ++k)
                    w[k] = importance[b * blockSize + k] * std::sqrt(meanSquare + v[k] * v[k]);
            }
            const Q4::Fit fit = Q4::fit(std::span<const float, blockSize>(v, blockSize),
                                        std::span<const float, blockSize>(w, blockSize));
            const int64_t block = r * blocks + b;
            storeHalf(params + 4 * block, fit.scale);
            storeHalf(params + 4 * block + 2, fit.min);

            // The codes are computed from the stored halves, not from the floats before rounding,
            // so they suit what a reader will decode.
            const float scale = Half::toFloat(fit.scale);
            const float min = Half::toFloat(fit.min);
            uint8_t* out = nibbles + 16 * block;
            for (int64_t j = 0; j < blockSize / 2; ++j) {
                uint8_t low = 0, high = 0;
                // A scale of 0 marks a block decoded as min throughout; its codes stay 0 and the
                // division is avoided.
                if (scale > 0.0f) {
                    low = uint8_t(code((v[2 * j] - min) / scale, 0.0f, 15.0f));
                    high = uint8_t(code((v[2 * j + 1] - min) / scale, 0.0f, 15.0f));
                }
                // The even value takes the low four bits: codes 3 and 10 give 0xA3.
                out[j] = uint8_t(low | (high << 4));
            }
        }
    }
}

void quantizeQ8Rows(const BF16Matrix& matrix, uint8_t* values, uint8_t* scales, int64_t begin, int64_t end)
{
    const int64_t blocks = matrix.cols / blockSize;
    float v[blockSize];
    for (int64_t r = begin; r < end; ++r) {
        for (int64_t b = 0; b < blocks; ++b) {
            widen(matrix.row(r) + b * blockSize, v);
            float largest = 0.0f;
            for (int64_t k = 0; k < blockSize; ++k) {
                const float magnitude = std::fabs(v[k]);
                if (magnitude > largest) // a NaN never wins
                    largest = magnitude;
            }
            const uint16_t half = finiteHalf(largest / 127.0f);
            const int64_t block = r * blocks + b;
            storeHalf(scales + 2 * block, half);
            const float scale = Half::toFloat(half);
            // A block of zeros, or one so small that its scale rounds to 0 as a half, gets only
            // zero codes. When the half was rounded down, the largest value can land just above
            // 127, which code() limits.
            const float inverse = scale > 0.0f ? 1.0f / scale : 0.0f;
            int8_t* out = reinterpret_cast<int8_t*>(values) + r * matrix.cols + b * blockSize;
            for (int64_t k = 0; k < blockSize; ++k)
                out[k] = int8_t(code(v[k] * inverse, -127.0f, 127.0f));
        }
    }
}

} // namespace

namespace Q4Methods {

QString rawValue(Q4Method method)
{
    return method == Q4Method::plain ? QStringLiteral("plain") : QStringLiteral("weighted");
}

Q4Method configured()
{
    // Only the exact, lower-case "plain" selects that method; an unset or any other value means
    // weighted.
    return qEnvironmentVariable("QUORIN_Q4_METHOD") == QLatin1String("plain") ? Q4Method::plain : Q4Method::weighted;
}

} // namespace Q4Methods

namespace Q4 {

// Two values to a byte: 2 rows of 64 columns take 64 bytes, and their 4 blocks take 16 bytes of
// parameters.
int64_t valuesBytes(const BF16Matrix& matrix)
{
    return matrix.rows * matrix.cols / 2;
}

int64_t paramsBytes(const BF16Matrix& matrix)
{
    return matrix.rows * (matrix.cols / blockSize) * 4;
}

// Refines a line from each starting scale and keeps the pair with the smallest weighted error,
// measured after rounding to halves because only the halves are stored.
Fit fit(std::span<const float, blockSize> values, std::span<const float, blockSize> weights)
{
    const float* v = values.data();
    const float* w = weights.data();
    float lo = infinity, hi = -infinity; // NaNs take no part
    for (int64_t k = 0; k < blockSize; ++k) {
        if (v[k] < lo)
            lo = v[k];
        if (v[k] > hi)
            hi = v[k];
    }
    if (hi < lo) // nothing but NaNs
        return {};
    // A block of one repeated value needs no scale; min alone carries it.
    if (hi <= lo)
        return {0, finiteHalf(lo)};

    const float range = hi - lo;
    // The answer if no start gives a usable pair, for instance when the scale rounds to 0 or a NaN
    // spoils every error. Nothing checks it later, hence finiteHalf, while the loop skips pairs
    // that aren't finite.
    Fit best{finiteHalf(range / 15.0f), finiteHalf(lo)};
    float bestError = infinity;
    for (const float divisor : divisors) {
        float s = range / divisor;
        float m = lo;
        refine(v, w, s, m);
        const uint16_t scale = Half::fromFloat(s);
        const uint16_t min = Half::fromFloat(m);
        const float wideScale = Half::toFloat(scale);
        const float wideMin = Half::toFloat(min);
        if (!std::isfinite(wideScale) || !(wideScale > 0.0f) || !std::isfinite(wideMin))
            continue;
        const float error = fitError(v, w, wideScale, wideMin);
        if (error < bestError) { // on a tie the earlier divisor stays
            bestError = error;
            best = {scale, min};
        }
    }
    return best;
}

void quantize(const BF16Matrix& matrix, std::span<uint8_t> nibbles, std::span<uint8_t> params,
              std::span<const float> importance)
{
    assert(matrix.cols % blockSize == 0);
    assert(int64_t(nibbles.size()) >= valuesBytes(matrix) && int64_t(params.size()) >= paramsBytes(matrix));
    assert(importance.empty() || int64_t(importance.size()) == matrix.cols);
    // Without importance the null pointer leaves all weights at 1.
    const float* weights = importance.empty() ? nullptr : importance.data();
    parallelRanges(matrix.rows, minimumRows, [&](int64_t begin, int64_t end) {
        quantizeQ4Rows(matrix, nibbles.data(), params.data(), weights, begin, end);
    });
}

} // namespace Q4

namespace Q8 {

int64_t valuesBytes(const BF16Matrix& matrix)
{
    return matrix.rows * matrix.cols;
}

// One half per block: 2 rows of 64 columns take 8 bytes here, beside 128 bytes of values.
int64_t paramsBytes(const BF16Matrix& matrix)
{
    return matrix.rows * (matrix.cols / blockSize) * 2;
}

void quantize(const BF16Matrix& matrix, std::span<uint8_t> values, std::span<uint8_t> scales)
{
    assert(matrix.cols % blockSize == 0);
    assert(int64_t(values.size()) >= valuesBytes(matrix) && int64_t(scales.size()) >= paramsBytes(matrix));
    parallelRanges(matrix.rows, minimumRows, [&](int64_t begin, int64_t end) {
        quantizeQ8Rows(matrix, values.data(), scales.data(), begin, end);
    });
}

} // namespace Q8
