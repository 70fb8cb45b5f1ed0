#pragma once

// The loops of the own matrix kernel, written once over a small set of vector
// operations and compiled once per instruction set (Kernels.cpp for the plain
// build, one file per instruction set beside it). Include nothing here that
// brings inline library code: this header is compiled with wider instruction
// sets than the rest of the program.

#include <cstdint>

// What one kernel call computes: the outputs of weight rows begin..<end for
// every input row.
struct KernelProblem {
    const uint32_t* words; // weight rows of `half` words, two BF16 columns each (even low, odd high)
    int64_t half; // words per weight row: cols / 2
    const float* even; // input rows' even columns, `half` floats per row
    const float* odd; // input rows' odd columns, laid out the same way
    int64_t rows; // input rows
    float* out; // out[r * outStride + o]
    int64_t outStride;
};

using KernelFunction = void (*)(const KernelProblem& problem, int64_t begin, int64_t end);

namespace KernelLevels {
void rowsScalar(const KernelProblem& problem, int64_t begin, int64_t end);
void rowsAvx2(const KernelProblem& problem, int64_t begin, int64_t end);
void rowsAvx512(const KernelProblem& problem, int64_t begin, int64_t end);
void rowsNeon(const KernelProblem& problem, int64_t begin, int64_t end);
} // namespace KernelLevels

namespace KernelLoops {

// A vector type V gives: lanes (words per vector); inputRows and weightRows,
// the register blocking of products of several rows; F (floats) and Wd
// (words); loadWords, widenEven (word << 16), widenOdd (word & 0xFFFF0000),
// load, fma(a, b, acc), zero, add, sum (horizontal) and keep (holds a value in
// a register rather than loading it again).

static inline float evenWeight(uint32_t word)
{
    const uint32_t bits = word << 16;
    float f;
    __builtin_memcpy(&f, &bits, sizeof f);
    return f;
}

static inline float oddWeight(uint32_t word)
{
    const uint32_t bits = word & 0xFFFF0000u;
    float f;
    __builtin_memcpy(&f, &bits, sizeof f);
    return f;
}

// One input row against one weight row, for single-row products: four
// independent accumulators over two vectors of words per step hide the
// latency of the fused multiply-add.
template <typename V>
float dotRow(const uint32_t* w, const float* even, const float* odd, int64_t half)
{
    constexpr int64_t L = V::lanes;
    typename V::F a0 = V::zero(), a1 = V::zero(), a2 = V::zero(), a3 = V::zero();
    int64_t j = 0;
    for (; j + 2 * L <= half; j += 2 * L) {
        const typename V::Wd w0 = V::loadWords(w + j);
        const typename V::Wd w1 = V::loadWords(w + j + L);
        a0 = V::fma(V::widenEven(w0), V::load(even + j), a0);
        a1 = V::fma(V::widenOdd(w0), V::load(odd + j), a1);
        a2 = V::fma(V::widenEven(w1), V::load(even + j + L), a2);
        a3 = V::fma(V::widenOdd(w1), V::load(odd + j + L), a3);
    }
    if (j + L <= half) {
        const typename V::Wd w0 = V::loadWords(w + j);
        a0 = V::fma(V::widenEven(w0), V::load(even + j), a0);
        a1 = V::fma(V::widenOdd(w0), V::load(odd + j), a1);
        j += L;
    }
    float tail = 0;
    for (; j < half; ++j)
        tail += evenWeight(w[j]) * even[j] + oddWeight(w[j]) * odd[j];
    return V::sum(V::add(V::add(a0, a1), V::add(a2, a3))) + tail;
}

// Partial sums of IR input rows against WR weight rows over the words
// j0..<j1 (j0 a multiple of the vector length; j1 too unless it ends the row),
// written to the outputs when `first`, added to them otherwise. Every (input,
// weight) pair is summed in exactly the same order whatever IR and WR are, so
// the result never depends on how the rows were split between threads.
template <typename V, int IR, int WR>
void tile(const KernelProblem& p, int64_t r, int64_t o, int64_t j0, int64_t j1, bool first)
{
    constexpr int64_t L = V::lanes;
    const int64_t half = p.half;
    const uint32_t* w[WR];
#pragma GCC unroll 8
    for (int k = 0; k < WR; ++k)
        w[k] = p.words + (o + k) * half;
    const float* e[IR];
    const float* d[IR];
#pragma GCC unroll 8
    for (int i = 0; i < IR; ++i) {
        e[i] = p.even + (r + i) * half;
        d[i] = p.odd + (r + i) * half;
    }
    typename V::F acc[IR][WR];
#pragma GCC unroll 8
    for (int i = 0; i < IR; ++i)
#pragma GCC unroll 8
        for (int k = 0; k < WR; ++k)
            acc[i][k] = V::zero();
    int64_t j = j0;
    for (; j + L <= j1; j += L) {
        typename V::F xe[IR], xo[IR];
#pragma GCC unroll 8
        for (int i = 0; i < IR; ++i) {
            xe[i] = V::keep(V::load(e[i] + j));
            xo[i] = V::keep(V::load(d[i] + j));
        }
#pragma GCC unroll 8
        for (int k = 0; k < WR; ++k) {
            const typename V::Wd words = V::loadWords(w[k] + j);
            const typename V::F we = V::widenEven(words);
            const typename V::F wo = V::widenOdd(words);
#pragma GCC unroll 8
            for (int i = 0; i < IR; ++i) {
                acc[i][k] = V::fma(we, xe[i], acc[i][k]);
                acc[i][k] = V::fma(wo, xo[i], acc[i][k]);
            }
        }
    }
#pragma GCC unroll 8
    for (int i = 0; i < IR; ++i) {
#pragma GCC unroll 8
        for (int k = 0; k < WR; ++k) {
            float tail = 0;
            for (int64_t t = j; t < j1; ++t)
                tail += evenWeight(w[k][t]) * e[i][t] + oddWeight(w[k][t]) * d[i][t];
            float& out = p.out[(r + i) * p.outStride + o + k];
            const float sum = V::sum(acc[i][k]) + tail;
            out = first ? sum : out + sum;
        }
    }
}

// The input rows of one group stay in the core's first-level cache while the
// weight rows of a block, in the second-level cache, pass over them; long rows
// are cut into panels for that.
constexpr int64_t kGroupBytes = 12 * 1024;
constexpr int64_t kBlockBytes = 256 * 1024;

// Threads take weight rows in ranges of a multiple of this.
constexpr int64_t kSplitRows = 4;

template <typename V>
void rows(const KernelProblem& p, int64_t begin, int64_t end)
{
    constexpr int IR = V::inputRows, WR = V::weightRows;
    static_assert(kSplitRows % WR == 0);
    constexpr int64_t L = V::lanes;
    const int64_t half = p.half;
    const int64_t groups = p.rows / IR * IR;
    if (groups > 0 && half > 0) {
        int64_t panel = kGroupBytes / (IR * 2 * int64_t(sizeof(float))) / L * L;
        if (panel >= half)
            panel = half;
        int64_t block = kBlockBytes / (panel * int64_t(sizeof(uint32_t))) / WR * WR;
        if (block < WR)
            block = WR;
        for (int64_t b = begin; b < end; b += block) {
            const int64_t blockEnd = b + block < end ? b + block : end;
            for (int64_t j0 = 0; j0 < half; j0 += panel) {
                const int64_t j1 = j0 + panel < half ? j0 + panel : half;
                for (int64_t r = 0; r < groups; r += IR) {
                    int64_t o = b;
                    for (; o + WR <= blockEnd; o += WR)
                        tile<V, IR, WR>(p, r, o, j0, j1, j0 == 0);
                    for (; o < blockEnd; ++o)
                        tile<V, IR, 1>(p, r, o, j0, j1, j0 == 0);
                }
            }
        }
    }
    for (int64_t r = groups; r < p.rows; ++r) {
        const float* e = p.even + r * half;
        const float* d = p.odd + r * half;
        for (int64_t o = begin; o < end; ++o)
            p.out[r * p.outStride + o] = dotRow<V>(p.words + o * half, e, d, half);
    }
}

} // namespace KernelLoops
