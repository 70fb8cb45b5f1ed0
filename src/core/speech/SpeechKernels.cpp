/*
 * Does CPU arithmetic for a speech model over flat float arrays: convolution windows, activations,
 * normalisation, rotary positions and biases. Work on the model's data is split by parallelRanges,
 * and a range writes only its own rows or elements. bias and gatedSilu first hand their range to
 * the vector loops that inUse() picks, then finish the remainder in scalar code. rope reads the
 * tables that ropeTables fills, so both need the same rd.
 */
#include "speech/SpeechCPU.h"
#include "speech/SpeechKernelLoops.h"

#include <algorithm>
#include <cmath>

namespace SpeechKernels {

void im2col(const float* in, float* out, int64_t features, int64_t framesIn, int64_t framesOut, int64_t stride,
            int64_t cs, int64_t ts)
{
    // An output row holds three neighbouring frames of each feature at c * 3 + k, so a convolution
    // of width three becomes a product over rows. cs and ts are the input steps between features
    // and between frames.
    parallelRanges(framesOut, 8, [&](int64_t begin, int64_t end) {
        for (int64_t t = begin; t < end; ++t) {
            float* row = out + t * features * 3;
            for (int64_t k = 0; k < 3; ++k) {
                // The window is centred on t * stride, hence the minus one: with stride 2, row 0
                // reads frames -1, 0 and 1, and row 1 reads 1, 2 and 3. Frames outside the input
                // become zeros.
                const int64_t frame = t * stride + k - 1;
                const bool inside = frame >= 0 && frame < framesIn;
                for (int64_t c = 0; c < features; ++c)
                    row[c * 3 + k] = inside ? in[c * cs + frame * ts] : 0.0f;
            }
        }
    });
}

float gelu(float x)
{
    // erf from the Chebyshev fit of erfc, error below 1.2e-7.
    const float u = x * 0.70710678f;
    const float z = std::fabs(u);
    const float t = 1.0f / (1.0f + 0.5f * z);
    const float poly = -1.26551223f
        + t * (1.00002368f
            + t * (0.37409196f
                + t * (0.09678418f
                    + t * (-0.18628806f
                        + t * (0.27886807f + t * (-1.13520398f + t * (1.48851587f + t * (-0.82215223f + t * 0.17087277f))))))));
    // r approximates erfc of |u|; since erf is odd, the sign of u picks 1 - r or r - 1.
    const float r = t * std::exp(-z * z + poly);
    const float erf = u >= 0.0f ? 1.0f - r : r - 1.0f;
    return 0.5f * x * (1.0f + erf);
}

} // namespace SpeechKernels

namespace {

// Four-lane vectors, which every 64-bit CPU has; twelve of the sixteen
// registers (of SSE2) hold a tile of six rows by two vectors.
struct Plain {
    using F = float __attribute__((vector_size(16)));
    using I = int32_t __attribute__((vector_size(16)));
    static constexpr int64_t lanes = 4;
    static constexpr int64_t keyVectors = 2, sumVectors = 2, pairVectors = 4, melFrames = 3;
};

} // namespace

const SpeechKernelLoops::Loops SpeechKernelLoops::plain = loopsOf<Plain>();

const SpeechKernelLoops::Loops& SpeechKernelLoops::inUse()
{
    // The AVX tables are defined only in x86-64 builds, so the cases naming them must be compiled
    // only there.
    switch (loopLevel()) {
#if defined(__x86_64__)
    case KernelLevel::avx512:
        return avx512;
    case KernelLevel::avx2:
        return avx2;
#endif
    default:
        return plain;
    }
}

namespace SpeechKernels {

void bias(float* x, const float* b, int64_t width, int64_t rows, bool withGelu)
{
    const SpeechKernelLoops::Loops& loops = SpeechKernelLoops::inUse();
    parallelRanges(rows, 4, [&](int64_t begin, int64_t end) {
        // The result is the number of leading columns finished in the range's rows. With width 10
        // and a result of 8, the scalar loop does columns 8 and 9.
        const int64_t done = loops.biasRows(x, b, width, begin, end, withGelu);
        for (int64_t r = begin; r < end; ++r)
            for (int64_t i = done; i < width; ++i)
                x[r * width + i] = withGelu ? gelu(x[r * width + i] + b[i]) : x[r * width + i] + b[i];
    });
}

void gatedSilu(float* gate, const float* up, int64_t count)
{
    const SpeechKernelLoops::Loops& loops = SpeechKernelLoops::inUse();
    parallelRanges(count, 16384, [&](int64_t begin, int64_t end) {
        // The vector loop returns a count relative to begin, so the tail starts at their sum. For
        // a very negative finite gate the exponential overflows to infinity and the quotient
        // becomes zero, not NaN.
        for (int64_t i = begin + loops.gated(gate + begin, up + begin, end - begin); i < end; ++i)
            gate[i] = gate[i] / (1.0f + std::exp(-gate[i])) * up[i];
    });
}

void layerNorm(const float* x, float* out, const float* weight, const float* b, int64_t width, int64_t rows)
{
    parallelRanges(rows, 4, [&](int64_t begin, int64_t end) {
        for (int64_t r = begin; r < end; ++r) {
            const float* row = x + r * width;
            float* o = out + r * width;
            float sum = 0.0f;
            for (int64_t i = 0; i < width; ++i)
                sum += row[i];
            const float mean = sum / float(width);
            float squares = 0.0f;
            for (int64_t i = 0; i < width; ++i)
                squares += (row[i] - mean) * (row[i] - mean);
            // The small constant prevents a division by zero: a row of zeros comes out as b. Mean
            // and scale are complete before the first write, so out may be x.
            const float s = 1.0f / std::sqrt(squares / float(width) + 1e-5f);
            for (int64_t i = 0; i < width; ++i)
                o[i] = b[i] + weight[i] * ((row[i] - mean) * s);
        }
    });
}

void rmsNorm(const float* x, float* out, const float* weight, int64_t width, int64_t rows, float eps)
{
    parallelRanges(rows, 16, [&](int64_t begin, int64_t end) {
        for (int64_t r = begin; r < end; ++r) {
            const float* row = x + r * width;
            float* o = out + r * width;
            // Eight sums side by side rather than one long chain of additions.
            float part[8] = {};
            int64_t j = 0;
            for (; j + 8 <= width; j += 8)
                for (int k = 0; k < 8; ++k)
                    part[k] += row[j + k] * row[j + k];
            float squares = ((part[0] + part[4]) + (part[1] + part[5])) + ((part[2] + part[6]) + (part[3] + part[7]));
            // With width 20 the blocks cover 16 values and this loop adds the last four.
            for (; j < width; ++j)
                squares += row[j] * row[j];
            const float s = 1.0f / std::sqrt(eps + squares / float(width));
            for (int64_t i = 0; i < width; ++i)
                o[i] = row[i] * s * weight[i];
        }
    });
}

void rope(float* x, int64_t heads, int64_t hd, int64_t rd, int64_t stride, int64_t rows, const float* cos,
          const float* sin)
{
    // Value j pairs with value j + half; a head's values from 2 * half up stay unchanged. With hd
    // 8 and rd 4 the pairs are (0, 2) and (1, 3).
    const int64_t half = rd / 2;
    if (half == 0)
        return;
    parallelRanges(rows, 16, [&](int64_t begin, int64_t end) {
        for (int64_t r = begin; r < end; ++r) {
            const float* c = cos + r * half;
            const float* s = sin + r * half;
            for (int64_t h = 0; h < heads; ++h) {
                float* head = x + r * stride + h * hd;
                for (int64_t j = 0; j < half; ++j) {
                    // Both results need both old values, so these are read before either is
                    // overwritten.
                    const float a = head[j];
                    const float b = head[j + half];
                    head[j] = a * c[j] - b * s[j];
                    head[j + half] = a * s[j] + b * c[j];
                }
            }
        }
    });
}

void ropeTables(int64_t first, int64_t rows, int64_t rd, float base, std::vector<float>& cos, std::vector<float>& sin)
{
    const int64_t half = rd / 2;
    cos.resize(size_t(rows * half));
    sin.resize(size_t(rows * half));
    std::vector<float> inverse(static_cast<size_t>(half));
    // With rd 4 and base 10000 the factors are 1 and 0.01, so position 3 gets angles 3 and 0.03.
    for (int64_t j = 0; j < half; ++j)
        inverse[size_t(j)] = 1.0f / float(std::pow(double(base), double(2 * j) / double(rd)));
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t j = 0; j < half; ++j) {
            const float angle = float(first + r) * inverse[size_t(j)];
            cos[size_t(r * half + j)] = std::cos(angle);
            sin[size_t(r * half + j)] = std::sin(angle);
        }
}

void addBias(const float* src, const float* b, float* into, int64_t width, int64_t rows)
{
    // Adds to what into already holds, so the caller must fill it first.
    parallelRanges(rows, 8, [&](int64_t begin, int64_t end) {
        for (int64_t r = begin; r < end; ++r)
            for (int64_t i = 0; i < width; ++i)
                into[r * width + i] += src[r * width + i] + b[i];
    });
}

} // namespace SpeechKernels
