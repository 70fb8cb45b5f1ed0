/*
 * Checks the 4-bit and 8-bit block quantizers by decoding their output and, for 4 bits, by
 * comparing it byte for byte with a second implementation in the reference namespace. Floats enter
 * a Matrix as BF16, Q4Result or Q8Result quantizes its view on construction, and their accessors
 * turn the packed bytes back into codes, scales and values. Both formats cut each row into blocks
 * of 32 neighbouring values: Q4 stores a scale and a minimum per block, Q8 a scale alone. Further
 * tests cover the method setting, rounding, packing order and inputs that overflow or are not
 * numbers.
 */
#include "model/Quantize.h"

#include "TestEnv.h"
#include "base/BFloat16.h"
#include "base/Half.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// Column counts have to be multiples of this, since the offset formulas below assume that each row
// is a whole number of blocks.
constexpr int64_t B = Q4::blockSize;

// A matrix with its own BF16 storage.
struct Matrix {
    std::vector<uint16_t> data;
    int64_t rows = 0;
    int64_t cols = 0;

    Matrix(int64_t r, int64_t c) : data(size_t(r * c)), rows(r), cols(c) {}
    // Values are rounded to the 8 significant bits of BF16 on the way in. Unless a value is exact
    // in BF16, compare results with at(), not with the float that was passed.
    static Matrix ofRow(const std::vector<float>& values)
    {
        Matrix m(1, int64_t(values.size()));
        for (size_t k = 0; k < values.size(); ++k)
            m.data[k] = BFloat16::fromFloat(values[k]);
        return m;
    }
    // Borrows the storage, so the view must not outlive the matrix.
    BF16Matrix view() const { return {data.data(), rows, cols}; }
    float at(int64_t r, int64_t c) const { return BFloat16::toFloat(data[size_t(r * cols + c)]); }
};

uint16_t halfAt(const std::vector<uint8_t>& bytes, int64_t offset)
{
    // The low byte comes first: the bytes 0xFF, 0xFB read as 0xFBFF.
    return uint16_t(bytes[size_t(offset)] | (bytes[size_t(offset) + 1] << 8));
}

// The Q4 and Q8 encodings of a matrix, decoded the way the GPU kernels do.
struct Q4Result {
    std::vector<uint8_t> nibbles, params;
    int64_t cols;

    // Without importance this is the plain fit. Only the column count is kept from the matrix, so
    // a temporary can be passed.
    Q4Result(const Matrix& m, std::span<const float> importance = {})
        : nibbles(size_t(Q4::valuesBytes(m.view()))), params(size_t(Q4::paramsBytes(m.view()))), cols(m.cols)
    {
        Q4::quantize(m.view(), nibbles, params, importance);
    }
    int code(int64_t r, int64_t c) const
    {
        // Two codes share a byte, with the even column in the low half.
        const uint8_t byte = nibbles[size_t(r * cols / 2 + c / 2)];
        return c % 2 ? byte >> 4 : byte & 0xF;
    }
    // Each block has 4 parameter bytes, the scale and then the minimum. With 128 columns, row 1
    // and column 40 fall in block 4 + 1 = 5, whose scale is at byte 20 and whose minimum is at
    // byte 22.
    float scale(int64_t r, int64_t c) const { return Half::toFloat(halfAt(params, (r * cols / B + c / B) * 4)); }
    float min(int64_t r, int64_t c) const { return Half::toFloat(halfAt(params, (r * cols / B + c / B) * 4 + 2)); }
    float decoded(int64_t r, int64_t c) const { return scale(r, c) * float(code(r, c)) + min(r, c); }
};

struct Q8Result {
    std::vector<uint8_t> values, scales;
    int64_t cols;

    explicit Q8Result(const Matrix& m)
        : values(size_t(Q8::valuesBytes(m.view()))), scales(size_t(Q8::paramsBytes(m.view()))), cols(m.cols)
    {
        Q8::quantize(m.view(), values, scales);
    }
    // Codes are signed, so the byte has to go through int8_t: 0x81 is -127, not 129.
    int code(int64_t r, int64_t c) const { return int8_t(values[size_t(r * cols + c)]); }
    // Only 2 bytes per block here, because codes are centred on zero and need no minimum.
    float scale(int64_t r, int64_t c) const { return Half::toFloat(halfAt(scales, (r * cols / B + c / B) * 2)); }
    float decoded(int64_t r, int64_t c) const { return scale(r, c) * float(code(r, c)); }
};

// ---- An independent, plain reading of the 4-bit fit, for comparison. ----
namespace reference {

uint16_t half(float x)
{
#ifdef __FLT16_MAX__
    // Lets the compiler do the rounding where it has the type, so that the reference does not lean
    // on the Half class for it. A value beyond the half range becomes an infinity, which fit() has
    // to reject.
    const _Float16 h = static_cast<_Float16>(x);
    uint16_t bits;
    std::memcpy(&bits, &h, 2);
    return bits;
#else
    return Half::fromFloat(x);
#endif
}

float nearestCode(float x)
{
    // Halves round away from zero, so 2.5 gives 3, and the clamp comes after rounding, so 15.7
    // gives 16 and then 15.
    return std::clamp(std::round(x), 0.0f, 15.0f);
}

// Finds the scale and minimum, as half bits, that minimize the weighted squared error of one
// block; v and w both hold B entries. Five starting scales are each refined by least squares,
// rounded to half and scored, and the best one wins. A block without any spread returns early with
// scale 0, which avoids dividing by a zero range.
std::pair<uint16_t, uint16_t> fit(const float* v, const float* w)
{
    const float lo = *std::min_element(v, v + B);
    const float hi = *std::max_element(v, v + B);
    if (hi <= lo)
        return {0, half(lo)};
    const float range = hi - lo;
    // The answer if every candidate below is rejected: 15 steps from the lowest value to the
    // highest.
    std::pair<uint16_t, uint16_t> best{half(range / 15), half(lo)};
    float bestError = std::numeric_limits<float>::infinity();
    // The refinement can settle in different places depending on where it starts, hence several
    // starts. A divisor below 15 begins with wider steps and leaves the top code unused; 15.5
    // begins with narrower ones and clamps the highest value.
    for (float d : {13.5f, 14.0f, 14.5f, 15.0f, 15.5f}) {
        float s = range / d, m = lo;
        for (int i = 0; i < 4; ++i) {
            float q[B];
            for (int k = 0; k < B; ++k)
                q[k] = nearestCode((v[k] - m) / s);
            // Sums for a weighted line fit of v = s * q + m with the codes held fixed. Float
            // arithmetic depends on order and grouping, so regrouping these products could change
            // the last bits and break the byte comparison.
            float sw = 0, swq = 0, swqq = 0, swv = 0, swqv = 0;
            for (int k = 0; k < B; ++k) {
                sw = sw + w[k];
                swq = swq + w[k] * q[k];
                swqq = swqq + w[k] * (q[k] * q[k]);
                swv = swv + w[k] * v[k];
                swqv = swqv + (w[k] * q[k]) * v[k];
            }
            // Zero when all codes are equal, since no slope can be fitted then: 32 codes of 7 with
            // weight 1 give 32 * 1568 - 224 * 224 = 0. The negated tests also catch NaN. Leaving
            // the loop keeps the last good s and m as a candidate.
            const float det = sw * swqq - swq * swq;
            if (!(det > 0) || !(sw > 0))
                break;
            const float s2 = (sw * swqv - swq * swv) / det;
            if (!(s2 > 0) || std::isinf(s2) || std::isnan(s2))
                break;
            // Uses the new slope, not the old one: for given codes, the best minimum depends on
            // the scale it goes with.
            m = (swv - swq * s2) / sw;
            s = s2;
        }
        const uint16_t hs = half(s), hm = half(m);
        // From here on only the rounded pair counts, because that is what a decoder sees. A scale
        // that rounds to zero would be a division by zero below, so such a candidate is dropped.
        const float S = Half::toFloat(hs), M = Half::toFloat(hm);
        if (std::isinf(S) || std::isnan(S) || S <= 0 || std::isinf(M) || std::isnan(M))
            continue;
        float error = 0;
        for (int k = 0; k < B; ++k) {
            // Codes are chosen again, since rounding the scale and minimum can move a value to a
            // neighbouring code.
            const float q = nearestCode((v[k] - M) / S);
            const float e = v[k] - (M + q * S);
            error = error + w[k] * (e * e);
        }
        // Strictly smaller, so on a tie the earlier divisor stays, and a NaN error cannot win.
        if (error < bestError) {
            bestError = error;
            best = {hs, hm};
        }
    }
    return best;
}

// The whole 4-bit encoding of a matrix, block by block.
void quantize(const Matrix& m, const std::vector<float>& importance, std::vector<uint8_t>& nibbles,
              std::vector<uint8_t>& params)
{
    // The zeros matter: the codes are merged in with |= further down.
    nibbles.assign(size_t(m.rows * m.cols / 2), 0);
    params.assign(size_t(m.rows * m.cols / B * 4), 0);
    for (int64_t r = 0; r < m.rows; ++r) {
        for (int64_t b = 0; b < m.cols / B; ++b) {
            float v[B], w[B];
            float squares = 0;
            for (int k = 0; k < B; ++k) {
                v[k] = m.at(r, b * B + k);
                squares = squares + v[k] * v[k];
            }
            // Importance belongs to a column and is shared by all rows. It is multiplied by the
            // root of the block's mean square plus the value's own square: with a mean square of
            // 9, a value of 4 and importance 2, the weight is 2 * sqrt(9 + 16) = 10.
            for (int k = 0; k < B; ++k)
                w[k] = importance.empty() ? 1.0f : importance[size_t(b * B + k)] * std::sqrt(squares / 32 + v[k] * v[k]);
            const auto [scale, min] = fit(v, w);
            const int64_t block = r * (m.cols / B) + b;
            std::memcpy(&params[size_t(block * 4)], &scale, 2);
            std::memcpy(&params[size_t(block * 4 + 2)], &min, 2);
            const float S = Half::toFloat(scale), M = Half::toFloat(min);
            for (int k = 0; k < B; ++k) {
                // A constant block has scale 0; its codes are 0 and the minimum alone carries the
                // value.
                const int code = S > 0 ? int(nearestCode((v[k] - M) / S)) : 0;
                nibbles[size_t(block * 16 + k / 2)] |= uint8_t(code << (4 * (k % 2)));
            }
        }
    }
}

} // namespace reference

// Fills the block up to B values with rest, so a test names only the values that matter.
std::vector<float> block(std::initializer_list<float> head, float rest)
{
    std::vector<float> values(head);
    values.resize(B, rest);
    return values;
}

bool finite(float x)
{
    return std::isfinite(x);
}

} // namespace

TEST(Q4Method, ConfiguredFromTheEnvironment)
{
    const TestEnv env;
    EXPECT_EQ(Q4Methods::configured(), Q4Method::weighted);
    // The match is exact and case-sensitive: "Plain" and the empty string both end up as the
    // weighted default.
    struct Case {
        const char* value;
        Q4Method want;
    } cases[] = {{"plain", Q4Method::plain}, {"Plain", Q4Method::weighted}, {"weighted", Q4Method::weighted},
                 {"", Q4Method::weighted}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        qputenv("QUORIN_Q4_METHOD", c.value);
        EXPECT_EQ(Q4Methods::configured(), c.want);
    }
}

TEST(Q4, ConstantBlockHasScaleZeroAndItsValueAsMin)
{
    for (float value : {0.0f, 0.3f, -2.5f, 1e-6f}) {
        SCOPED_TRACE(value);
        const Matrix m = Matrix::ofRow(std::vector<float>(B, value));
        const Q4Result q(m);
        EXPECT_EQ(halfAt(q.params, 0), 0);
        // Compared with the stored value, because 0.3 and 1e-6 have already been rounded to BF16.
        EXPECT_EQ(halfAt(q.params, 2), Half::fromFloat(m.at(0, 0)));
        for (int64_t c = 0; c < B; ++c)
            EXPECT_EQ(q.code(0, c), 0);
    }
    // Representable in half precision: decodes exactly.
    const Q4Result q(Matrix::ofRow(std::vector<float>(B, -2.5f)));
    EXPECT_EQ(q.decoded(0, 7), -2.5f);
}

TEST(Q4, BlockOnAFourBitGridDecodesExactly)
{
    struct Case {
        float lo;
        // Every grid point is exact in BF16, and lo and step are exact in half precision. For -1.5
        // and 0.25 the range is 3.75, and 3.75 / 15 gives back the step, so a fit without error
        // exists.
        float step;
    } cases[] = {{-1.5f, 0.25f}, {0.0f, 1.0f}, {-0.0625f, 0.0078125f}, {3.0f, 0.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lo);
        std::vector<float> values;
        for (int k = 0; k < B; ++k)
            values.push_back(c.lo + float((k * 7) % 16) * c.step); // every code, 0 and 15 included
        const Matrix m = Matrix::ofRow(values);
        const Q4Result q(m);
        for (int64_t k = 0; k < B; ++k)
            EXPECT_EQ(q.decoded(0, k), values[size_t(k)]) << k;
    }
}

TEST(Q4, WithoutAUsableDivisorTheFitIsTheRangeOverFifteen)
{
    const std::vector<float> ones(B, 1.0f);
    // A range too small for any half-precision scale: the plain pair, both zero.
    const std::vector<float> tiny = block({0.0f, 1e-9f}, 5e-10f);
    const Q4::Fit small = Q4::fit(std::span<const float, B>(tiny.data(), B), std::span<const float, B>(ones.data(), B));
    // About 6.7e-11, far below the smallest half step of about 6e-8, so the expected scale is
    // zero.
    EXPECT_EQ(small.scale, Half::fromFloat(1e-9f / 15));
    EXPECT_EQ(small.min, Half::fromFloat(0.0f));
    // A minimum beyond half precision: the plain pair, its minimum held at
    // the largest finite half instead of an infinity.
    const std::vector<float> far = block({-1e5f, -9e4f}, -95000.0f);
    const Q4::Fit large = Q4::fit(std::span<const float, B>(far.data(), B), std::span<const float, B>(ones.data(), B));
    EXPECT_EQ(large.scale, Half::fromFloat(1e4f / 15));
    // The bits of -65504, the lowest finite half. The scale is unaffected: 1e4 / 15 is about
    // 666.67 and stored as 666.5.
    EXPECT_EQ(large.min, 0xFBFF);
}

TEST(Q4, ExtremeValuesGiveNoNaNs)
{
    const float maxBF16 = BFloat16::toFloat(0x7F7F);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The first pair overflows even float when the range is taken, the infinities and NaNs spoil
    // sums and comparisons, and 70000 is finite but beyond half precision.
    const std::vector<float> blocks[] = {
        block({maxBF16, -maxBF16}, 0.0f),
        block({inf, -inf}, 1.0f),
        block({nan, 1.0f, -1.0f}, 0.5f),
        block({}, nan),
        block({inf}, inf),
        block({1e-40f, -1e-40f}, 0.0f),
        block({70000.0f}, 69000.0f),
    };
    for (const auto& values : blocks) {
        SCOPED_TRACE(values[0]);
        const Matrix m = Matrix::ofRow(values);
        const Q4Result q4(m);
        const Q8Result q8(m);
        // Finite parameters are what keep decoding free of NaN: an infinite scale times code 0
        // would already produce one.
        EXPECT_TRUE(finite(q4.scale(0, 0)) && finite(q4.min(0, 0)) && finite(q8.scale(0, 0)));
        for (int64_t k = 0; k < B; ++k) {
            EXPECT_FALSE(std::isnan(q4.decoded(0, k))) << k;
            EXPECT_FALSE(std::isnan(q8.decoded(0, k))) << k;
        }
    }
}

TEST(Q4, PlainAndWeightedFitsMatchAPlainReadingByteForByte)
{
    std::mt19937 random(11);
    std::normal_distribution<float> normal(0.0f, 0.02f);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    // Rows of different character: gaussian, uniform, gaussian with outliers,
    // tiny values in the subnormal halves, a few distinct values.
    Matrix m(200, 4 * B);
    // The kind of values follows from r % 5, which gives 40 rows of each.
    for (int64_t r = 0; r < m.rows; ++r) {
        for (int64_t c = 0; c < m.cols; ++c) {
            float x = 0;
            switch (r % 5) {
            case 0: x = normal(random); break;
            case 1: x = uniform(random); break;
            case 2: x = random() % 50 == 0 ? 40 * normal(random) : normal(random); break;
            case 3: x = normal(random) * 1e-4f; break;
            case 4: x = float(int(random() % 5)) * 0.125f - 0.25f; break;
            }
            m.data[size_t(r * m.cols + c)] = BFloat16::fromFloat(x);
        }
    }
    // One entry per column, between 0.05 and 3.05. Staying above zero gives every column a say in
    // the fit.
    std::vector<float> importance(size_t(m.cols));
    for (float& x : importance)
        x = 0.05f + std::abs(uniform(random)) * 3;

    for (const bool weighted : {false, true}) {
        SCOPED_TRACE(weighted ? "weighted" : "plain");
        const std::vector<float> used = weighted ? importance : std::vector<float>();
        const Q4Result q(m, used);
        std::vector<uint8_t> nibbles, params;
        reference::quantize(m, used, nibbles, params);
        EXPECT_EQ(q.params, params);
        EXPECT_EQ(q.nibbles, nibbles);
    }

    // The fit of a single block, on its own path, agrees too.
    for (int64_t r = 0; r < m.rows; r += 3) {
        // Steps of 3 reach all five kinds of row: rows 0, 3, 6, 9 and 12 are kinds 0, 3, 1, 4 and
        // 2. Only the first block of each row is used.
        float v[B], w[B];
        for (int k = 0; k < B; ++k) {
            v[k] = m.at(r, k);
            // fit() takes finished weights, so the bare importance goes in here without the factor
            // for a value's size that quantize adds.
            w[k] = importance[size_t(k)];
        }
        const Q4::Fit fit = Q4::fit(std::span<const float, B>(v, B), std::span<const float, B>(w, B));
        const auto [scale, min] = reference::fit(v, w);
        EXPECT_EQ(fit.scale, scale) << r;
        EXPECT_EQ(fit.min, min) << r;
    }
}

TEST(Q4, CodesPackLowNibbleFirst)
{
    std::vector<float> values;
    for (int k = 0; k < B; ++k)
        values.push_back(float(k % 16));
    // The values 0 to 15 fit with scale 1 and minimum 0, so each code equals its value. Columns 0
    // and 1 give 0x10, columns 14 and 15 give 0xFE, and byte 8 starts the sequence again.
    const Q4Result q(Matrix::ofRow(values));
    EXPECT_EQ(q.nibbles[0], 0x10);
    EXPECT_EQ(q.nibbles[7], 0xFE);
    EXPECT_EQ(q.nibbles[8], 0x10);
}

TEST(Q8, BlocksOfZerosAndOfTheLargestCode)
{
    const Q8Result zeros(Matrix::ofRow(std::vector<float>(2 * B, 0.0f)));
    // A block of zeros has no largest value to divide by, so scale and codes must both be 0.
    EXPECT_EQ(zeros.scale(0, 0), 0.0f);
    for (int64_t k = 0; k < 2 * B; ++k)
        EXPECT_EQ(zeros.code(0, k), 0);

    for (float s : {0.0078125f, 0.01f, 3e-5f}) {
        SCOPED_TRACE(s);
        const Matrix m = Matrix::ofRow(block({127 * s, -127 * s, 10 * s}, s));
        // Read back after rounding to BF16, because the scale derives from the stored value and
        // not from 127 * s. For 3e-5 the scale is a subnormal half, whose rounding shifts the top
        // code by about 0.13 at most, so it still rounds to 127.
        const float largest = m.at(0, 0);
        const Q8Result q(m);
        EXPECT_EQ(halfAt(q.scales, 0), Half::fromFloat(largest / 127));
        EXPECT_EQ(q.code(0, 0), 127);
        EXPECT_EQ(q.code(0, 1), -127);
        EXPECT_EQ(q.decoded(0, 0), 127 * q.scale(0, 0));
        EXPECT_EQ(q.decoded(0, 1), -127 * q.scale(0, 0));
    }
}

TEST(Q8, EachBlockHasItsOwnScaleAndCodesRoundHalfAwayFromZero)
{
    // Scale 1/127 * 127 = 1 exactly: codes are the values themselves.
    std::vector<float> values = block({127.0f, 2.5f, -2.5f, 0.5f, -0.5f, 1.49f}, 0.0f);
    // The peak is negative here, so the scale must come from the magnitude: 254 / 127 = 2. The
    // peak then gets code -127, and 3 becomes 1.5 before rounding.
    const std::vector<float> second = block({-254.0f, 3.0f}, 1.0f);
    values.insert(values.end(), second.begin(), second.end());
    const Q8Result q(Matrix::ofRow(values));
    EXPECT_EQ(q.scale(0, 0), 1.0f);
    EXPECT_EQ(q.scale(0, B), 2.0f);
    // 2.5 and 0.5 tell the rounding rules apart: rounding halves to even would give 2 and 0. The
    // value 1.49 stays just below the half and gives 1.
    const int want[] = {127, 3, -3, 1, -1, 1};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(q.code(0, k), want[k]) << k;
    EXPECT_EQ(q.code(0, B), -127);
    EXPECT_EQ(q.code(0, B + 1), 2); // 1.5 rounds away from zero
}
