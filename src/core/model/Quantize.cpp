// Built with -ffp-contract=off (see CMakeLists.txt): a fused multiply-add on
// one machine and not on another would change the bytes of the cache file.
#include "model/Quantize.h"

#include "base/BFloat16.h"
#include "base/Half.h"
#include "model/Kernels.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

// The lane vectors below never cross a call boundary (every helper taking one
// is inlined), so the ABI note about wide vectors without AVX does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

using Q4::blockSize;

constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr float divisors[] = {13.5f, 14.0f, 14.5f, 15.0f, 15.5f};
// Rows go to the workers in ranges no smaller than this.
constexpr int64_t minimumRows = 64;

#define QUORIN_INLINE inline __attribute__((always_inline))

// A half that decodes to a finite number: weights too large for halves would
// otherwise give an infinite parameter, and the kernels would decode NaNs.
uint16_t finiteHalf(float x)
{
    if (x != x)
        return 0;
    const uint16_t h = Half::fromFloat(x);
    if ((h & 0x7FFFu) == 0x7C00u)
        return uint16_t((h & 0x8000u) | 0x7BFFu);
    return h;
}

void storeHalf(uint8_t* to, uint16_t half)
{
    to[0] = uint8_t(half & 0xFFu);
    to[1] = uint8_t(half >> 8);
}

// Element weights of one block: 1 without importance, else the column's
// importance times the root of the block's mean square plus the weight's square.
void blockWeights(const float* v, const float* importance, float* w)
{
    if (!importance) {
        for (int64_t k = 0; k < blockSize; ++k)
            w[k] = 1.0f;
        return;
    }
    float squares = 0.0f;
    for (int64_t k = 0; k < blockSize; ++k)
        squares += v[k] * v[k];
    const float meanSquare = squares * (1.0f / 32.0f);
    for (int64_t k = 0; k < blockSize; ++k)
        w[k] = importance[k] * std::sqrt(meanSquare + v[k] * v[k]);
}

// L blocks are fitted side by side, one per lane. Every lane runs exactly the
// operations a block alone would (the sums still go in order of k within the
// block), so the lanes only add speed, never change a bit; lanes whose
// refinement has stopped keep their values under a mask. Everything here is
// inlined into its caller, so the wide form below gets the caller's
// instruction set.
template <int L>
struct Vectors;
template <>
struct Vectors<4> {
    typedef float F __attribute__((vector_size(16)));
    typedef int32_t I __attribute__((vector_size(16)));
};
template <>
struct Vectors<8> {
    typedef float F __attribute__((vector_size(32)));
    typedef int32_t I __attribute__((vector_size(32)));
};

template <int L>
struct Lanes {
    using F = typename Vectors<L>::F;
    using I = typename Vectors<L>::I;

    // Values and element weights of L blocks, lane l holding block l.
    struct Blocks {
        F v[blockSize];
        F w[blockSize];
    };

    static QUORIN_INLINE F splat(float x) { return F{} + x; }

    static QUORIN_INLINE F select(I mask, F yes, F no) { return F(((I)yes & mask) | ((I)no & ~mask)); }

    // The nearest integer to x, halves away from zero, limited to lo..hi (both
    // integers); a NaN gives 0. Exact, and without branches.
    static QUORIN_INLINE F code(F x, float lo, float hi)
    {
        F limited = select(x < lo, splat(lo), x);
        limited = select(x > hi, splat(hi), limited);
        limited = select(x != x, F{}, limited);
        const F whole = __builtin_convertvector(__builtin_convertvector(limited, I), F);
        const F rest = limited - whole;
        return whole + select(rest >= 0.5f, splat(1.0f), F{}) - select(rest <= -0.5f, splat(1.0f), F{});
    }

    // Up to four weighted least-squares steps of v ~ s * q + m per lane, from
    // (s, m); a lane stops at its first step that gives no positive, finite scale.
    static QUORIN_INLINE void refine(const Blocks& in, F& s, F& m)
    {
        I active = I{} - 1;
        for (int step = 0; step < 4; ++step) {
            F sw{}, swq{}, swqq{}, swv{}, swqv{};
            for (int64_t k = 0; k < blockSize; ++k) {
                const F v = in.v[k];
                const F w = in.w[k];
                const F q = code((v - m) / s, 0.0f, 15.0f);
                sw += w;
                swq += w * q;
                swqq += w * (q * q);
                swv += w * v;
                swqv += w * q * v;
            }
            const F det = sw * swqq - swq * swq;
            const F next = (sw * swqv - swq * swv) / det;
            active &= (det > 0.0f) & (sw > 0.0f) & (next > 0.0f) & (next < infinity);
            m = select(active, (swv - swq * next) / sw, m);
            s = select(active, next, s);
            bool any = false;
            for (int l = 0; l < L; ++l)
                any |= active[l] != 0;
            if (!any)
                return;
        }
    }

    // Sum of w * e^2 per lane with the blocks decoded by (scale, min), in order of k.
    static QUORIN_INLINE F fitError(const Blocks& in, F scale, F min)
    {
        F error{};
        for (int64_t k = 0; k < blockSize; ++k) {
            const F q = code((in.v[k] - min) / scale, 0.0f, 15.0f);
            const F e = in.v[k] - (min + q * scale);
            error += in.w[k] * (e * e);
        }
        return error;
    }

    static QUORIN_INLINE void fit(const Blocks& in, Q4::Fit* out)
    {
        F lo = splat(infinity), hi = splat(-infinity); // NaNs take no part
        for (int64_t k = 0; k < blockSize; ++k) {
            lo = select(in.v[k] < lo, in.v[k], lo);
            hi = select(in.v[k] > hi, in.v[k], hi);
        }
        const F range = hi - lo;
        float bestError[L];
        for (int l = 0; l < L; ++l) {
            bestError[l] = infinity;
            out[l] = {finiteHalf(range[l] / 15.0f), finiteHalf(lo[l])};
        }
        for (const float divisor : divisors) {
            F s = range / divisor;
            F m = lo;
            refine(in, s, m);
            Q4::Fit candidate[L];
            F scale, min;
            for (int l = 0; l < L; ++l) {
                candidate[l] = {Half::fromFloat(s[l]), Half::fromFloat(m[l])};
                scale[l] = Half::toFloat(candidate[l].scale);
                min[l] = Half::toFloat(candidate[l].min);
            }
            const I usable = (scale > 0.0f) & (scale < infinity) & (min > -infinity) & (min < infinity);
            const F error = fitError(in, select(usable, scale, splat(1.0f)), select(usable, min, F{}));
            for (int l = 0; l < L; ++l) {
                if (usable[l] && error[l] < bestError[l]) { // on a tie the earlier divisor stays
                    bestError[l] = error[l];
                    out[l] = candidate[l];
                }
            }
        }
        for (int l = 0; l < L; ++l) {
            if (hi[l] < lo[l]) // nothing but NaNs
                out[l] = {};
            else if (hi[l] == lo[l])
                out[l] = {0, finiteHalf(lo[l])};
        }
    }

    // The blocks first .. first+count-1 (count <= L) of the matrix in
    // row-major block order.
    static QUORIN_INLINE void quantizeQ4(const BF16Matrix& matrix, uint8_t* nibbles, uint8_t* params,
                                         const float* importance, int64_t first, int64_t count)
    {
        const int64_t perRow = matrix.cols / blockSize;
        Blocks in;
        for (int l = 0; l < L; ++l) {
            // Spare lanes repeat the last block; their results are dropped.
            const int64_t block = first + std::min<int64_t>(l, count - 1);
            const uint16_t* from = matrix.base + block * blockSize;
            float v[blockSize], w[blockSize];
            for (int64_t k = 0; k < blockSize; ++k)
                v[k] = BFloat16::toFloat(from[k]);
            blockWeights(v, importance ? importance + (block % perRow) * blockSize : nullptr, w);
            for (int64_t k = 0; k < blockSize; ++k) {
                in.v[k][l] = v[k];
                in.w[k][l] = w[k];
            }
        }
        Q4::Fit fits[L];
        fit(in, fits);

        F scale, min;
        for (int l = 0; l < L; ++l) {
            scale[l] = Half::toFloat(fits[l].scale);
            min[l] = Half::toFloat(fits[l].min);
        }
        const I coded = scale > 0.0f;
        const F divide = select(coded, scale, splat(1.0f));
        F codes[blockSize];
        for (int64_t k = 0; k < blockSize; ++k)
            codes[k] = select(coded, code((in.v[k] - min) / divide, 0.0f, 15.0f), F{});
        for (int l = 0; l < count; ++l) {
            const int64_t block = first + l;
            storeHalf(params + 4 * block, fits[l].scale);
            storeHalf(params + 4 * block + 2, fits[l].min);
            uint8_t* out = nibbles + 16 * block;
            for (int64_t j = 0; j < blockSize / 2; ++j)
                out[j] = uint8_t(int(codes[2 * j][l]) | (int(codes[2 * j + 1][l]) << 4));
        }
    }

    // The 4-bit blocks from..to-1, L at a time.
    static QUORIN_INLINE void quantizeQ4Range(const BF16Matrix& matrix, uint8_t* nibbles, uint8_t* params,
                                              const float* importance, int64_t from, int64_t to)
    {
        for (int64_t first = from; first < to; first += L)
            quantizeQ4(matrix, nibbles, params, importance, first, std::min<int64_t>(L, to - first));
    }

    static QUORIN_INLINE void quantizeQ8(const uint16_t* from, int8_t* values, uint8_t* scale)
    {
        F v[blockSize / L];
        float largest = 0.0f;
        for (int64_t k = 0; k < blockSize; ++k) {
            const float x = BFloat16::toFloat(from[k]);
            v[k / L][k % L] = x;
            if (std::fabs(x) > largest) // a NaN never wins
                largest = std::fabs(x);
        }
        const uint16_t half = finiteHalf(largest / 127.0f);
        storeHalf(scale, half);
        const float wide = Half::toFloat(half);
        const F inverse = splat(wide > 0.0f ? 1.0f / wide : 0.0f);
        for (int64_t i = 0; i < blockSize / L; ++i) {
            const F codes = code(v[i] * inverse, -127.0f, 127.0f);
            for (int l = 0; l < L; ++l)
                values[i * L + l] = int8_t(codes[l]);
        }
    }
};

// Four lanes suit every 128-bit vector unit; where AVX2 is present, eight
// lanes of it are more than twice as fast. Both give the same bytes.
using Narrow = Lanes<4>;

#if defined(__x86_64__)
__attribute__((target("avx2"))) void quantizeQ4RangeAvx2(const BF16Matrix& matrix, uint8_t* nibbles,
                                                         uint8_t* params, const float* importance, int64_t from,
                                                         int64_t to)
{
    Lanes<8>::quantizeQ4Range(matrix, nibbles, params, importance, from, to);
}
#endif

void quantizeQ4Range(const BF16Matrix& matrix, uint8_t* nibbles, uint8_t* params, const float* importance,
                     int64_t from, int64_t to)
{
#if defined(__x86_64__)
    static const bool hasAvx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    if (hasAvx2)
        return quantizeQ4RangeAvx2(matrix, nibbles, params, importance, from, to);
#endif
    Narrow::quantizeQ4Range(matrix, nibbles, params, importance, from, to);
}

} // namespace

namespace Q4Methods {

QString rawValue(Q4Method method)
{
    return method == Q4Method::plain ? QStringLiteral("plain") : QStringLiteral("weighted");
}

Q4Method configured()
{
    return qEnvironmentVariable("QUORIN_Q4_METHOD") == QLatin1String("plain") ? Q4Method::plain : Q4Method::weighted;
}

} // namespace Q4Methods

namespace Q4 {

int64_t valuesBytes(const BF16Matrix& matrix)
{
    return matrix.rows * matrix.cols / 2;
}

int64_t paramsBytes(const BF16Matrix& matrix)
{
    return matrix.rows * (matrix.cols / blockSize) * 4;
}

Fit fit(std::span<const float, blockSize> values, std::span<const float, blockSize> weights)
{
    Narrow::Blocks in;
    for (int64_t k = 0; k < blockSize; ++k) {
        in.v[k] = Narrow::splat(values[k]);
        in.w[k] = Narrow::splat(weights[k]);
    }
    Fit fits[4];
    Narrow::fit(in, fits);
    return fits[0];
}

void quantize(const BF16Matrix& matrix, std::span<uint8_t> nibbles, std::span<uint8_t> params,
              std::span<const float> importance)
{
    assert(matrix.cols % blockSize == 0);
    assert(int64_t(nibbles.size()) >= valuesBytes(matrix) && int64_t(params.size()) >= paramsBytes(matrix));
    assert(importance.empty() || int64_t(importance.size()) == matrix.cols);
    const float* weights = importance.empty() ? nullptr : importance.data();
    const int64_t perRow = matrix.cols / blockSize;
    parallelRanges(matrix.rows, minimumRows, [&](int64_t begin, int64_t end) {
        quantizeQ4Range(matrix, nibbles.data(), params.data(), weights, begin * perRow, end * perRow);
    });
}

} // namespace Q4

namespace Q8 {

int64_t valuesBytes(const BF16Matrix& matrix)
{
    return matrix.rows * matrix.cols;
}

int64_t paramsBytes(const BF16Matrix& matrix)
{
    return matrix.rows * (matrix.cols / blockSize) * 2;
}

void quantize(const BF16Matrix& matrix, std::span<uint8_t> values, std::span<uint8_t> scales)
{
    assert(matrix.cols % blockSize == 0);
    assert(int64_t(values.size()) >= valuesBytes(matrix) && int64_t(scales.size()) >= paramsBytes(matrix));
    const int64_t perRow = matrix.cols / blockSize;
    parallelRanges(matrix.rows, minimumRows, [&](int64_t begin, int64_t end) {
        for (int64_t block = begin * perRow; block < end * perRow; ++block)
            Narrow::quantizeQ8(matrix.base + block * blockSize, reinterpret_cast<int8_t*>(values.data()) + block * blockSize,
                            scales.data() + 2 * block);
    });
}

} // namespace Q8
