// The own kernel for x86-64 with AVX-512 and its BF16 products (vdpbf16ps: a
// pair of BF16 products summed into each FP32 lane); run only where the CPU has
// both. The weights go in as they are stored, never widened. Each input is
// split into its BF16 rounding and the rounded remainder, and both are
// multiplied: the inputs alone rounded to BF16 would move the model's output
// by some 1e-3 of its size, ten times what single-precision sums do.
#if defined(__x86_64__)

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bf16"))), apply_to = function)
#else
#pragma GCC target("avx512f,avx512bf16")
#endif

// GCC 12's AVX-512 header makes its undefined vectors by self-assignment,
// which its own flow analysis then reports.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "model/KernelLoops.h"
#include "model/KernelsAvx512.h"

namespace {

__m512 dot(__m512 acc, __m512i words, __m512i inputs)
{
    return _mm512_dpbf16_ps(acc, (__m512bh)words, (__m512bh)inputs);
}

// The packed kernel's operations over words: a "float" here is a pair of BF16.
struct Avx512Bf16 {
    static constexpr int64_t lanes = 16;
    static constexpr int packedVectors = 2, packedInputRows = 12;
    static constexpr bool multipliesPairs = true;
    using F = __m512;
    using Wd = __m512i;

    static Wd loadWords(const uint32_t* p) { return _mm512_loadu_si512(p); }
    static void storeWords(uint32_t* p, Wd w) { _mm512_storeu_si512(p, w); }
    static void transpose(Wd (&w)[16]) { Avx512Words::transpose(w); }
    static F load(const float* p) { return _mm512_loadu_ps(p); }
    static F broadcast(const float* p)
    {
        int pair;
        __builtin_memcpy(&pair, p, sizeof pair);
        return _mm512_castsi512_ps(_mm512_set1_epi32(pair));
    }
    static F dot(Wd words, F inputs, F acc) { return ::dot(acc, words, _mm512_castps_si512(inputs)); }
    static void store(float* p, F v) { _mm512_storeu_ps(p, v); }
    static F zero() { return _mm512_setzero_ps(); }
    static F add(F a, F b) { return _mm512_add_ps(a, b); }
};

__m512i loadWords(const uint32_t* p, int64_t left)
{
    if (left >= 16)
        return _mm512_loadu_si512(p);
    return _mm512_maskz_loadu_epi32(__mmask16((1u << left) - 1), p);
}

// One weight row against one input row given as high and low pairs. The
// weights stream from memory: their loads keep to whole 64-byte lines (a load
// across two lines that both miss the caches costs about twice), the first
// and last masked to the row. Each accumulator takes every fourth vector, so
// the sum's order is fixed for a given row.
float dotRow(const uint32_t* w, const uint32_t* high, const uint32_t* low, int64_t half)
{
    __m512 a0 = _mm512_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    const auto address = reinterpret_cast<uintptr_t>(w);
    int64_t j = 0;
    if (address % 4 == 0 && address % 64 != 0 && half > 16) {
        // Lanes before the row stay masked: no fault, nothing added.
        const int64_t skew = int64_t(address % 64 / 4);
        const __mmask16 inRow = __mmask16(0xFFFFu << skew);
        const __m512i w0 = _mm512_maskz_load_epi32(inRow, w - skew);
        a0 = dot(a0, w0, _mm512_maskz_loadu_epi32(inRow, high - skew));
        a1 = dot(a1, w0, _mm512_maskz_loadu_epi32(inRow, low - skew));
        j = 16 - skew;
    }
    for (; j + 32 <= half; j += 32) {
        __builtin_prefetch(w + j + KernelLoops::kPrefetchWords);
        __builtin_prefetch(w + j + KernelLoops::kPrefetchWords + 16);
        const __m512i w0 = _mm512_loadu_si512(w + j);
        const __m512i w1 = _mm512_loadu_si512(w + j + 16);
        a0 = dot(a0, w0, _mm512_loadu_si512(high + j));
        a1 = dot(a1, w0, _mm512_loadu_si512(low + j));
        a2 = dot(a2, w1, _mm512_loadu_si512(high + j + 16));
        a3 = dot(a3, w1, _mm512_loadu_si512(low + j + 16));
    }
    for (; j < half; j += 16) {
        const __m512i w0 = loadWords(w + j, half - j);
        a0 = dot(a0, w0, loadWords(high + j, half - j));
        a1 = dot(a1, w0, loadWords(low + j, half - j));
    }
    return _mm512_reduce_add_ps(_mm512_add_ps(_mm512_add_ps(a0, a2), _mm512_add_ps(a1, a3)));
}

// BF16 of sixteen floats in order, rounded to nearest even, and back.
__m256i roundHalf(__m512 f)
{
    return (__m256i)_mm512_cvtneps_pbh(f);
}

__m512 widen(__m256i bf16)
{
    return _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_cvtepu16_epi32(bf16), 16));
}

__m512i join(__m256i first, __m256i second)
{
    return _mm512_inserti64x4(_mm512_castsi256_si512(first), second, 1);
}

} // namespace

void KernelLevels::pairsAvx512Bf16(const float* x, int64_t half, int64_t count, int64_t step, uint32_t* pairs,
                                   uint32_t* low)
{
    const int64_t cols = 2 * half;
    alignas(64) uint32_t high[16], rest[16];
    for (int64_t i = 0; i < count; ++i) {
        const float* row = x + i * cols;
        for (int64_t j = 0; j < half; j += 16) {
            const int64_t left = half - j < 16 ? half - j : 16;
            // Two masked loads of up to sixteen floats cover the 2 * left floats.
            const int64_t inFirst = 2 * left < 16 ? 2 * left : 16;
            const __m512 a = _mm512_maskz_loadu_ps(__mmask16((1u << inFirst) - 1), row + 2 * j);
            const __m512 b = _mm512_maskz_loadu_ps(__mmask16((1u << (2 * left - inFirst)) - 1), row + 2 * j + 16);
            const __m256i ha = roundHalf(a), hb = roundHalf(b);
            _mm512_store_si512(high, join(ha, hb));
            // Exact in FP32: what the rounding dropped.
            const __m512 ra = _mm512_sub_ps(a, widen(ha)), rb = _mm512_sub_ps(b, widen(hb));
            _mm512_store_si512(rest, join(roundHalf(ra), roundHalf(rb)));
            for (int64_t t = 0; t < left; ++t) {
                pairs[((j + t) * count + i) * step] = high[t];
                low[((j + t) * count + i) * step] = rest[t];
            }
        }
    }
}

void KernelLevels::rowsAvx512Bf16(const KernelProblem& problem, int64_t begin, int64_t end)
{
    const KernelProblem& p = problem;
    if (p.rows >= KernelLoops::kPackedMinRows) {
        KernelLoops::packedRows<Avx512Bf16>(p, begin, end);
        return;
    }
    // Each weight row stays in the first-level cache while the input rows pass over it.
    for (int64_t o = begin; o < end; ++o)
        for (int64_t r = 0; r < p.rows; ++r)
            p.out[r * p.outStride + o] =
                dotRow(p.words + o * p.half, p.pairs + r * p.half, p.lowPairs + r * p.half, p.half);
}

#pragma GCC diagnostic pop

#if defined(__clang__)
#pragma clang attribute pop
#endif

#endif
