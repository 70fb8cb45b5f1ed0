// The own kernel for x86-64 with AVX2 and FMA; run only where the CPU has both.
#if defined(__x86_64__)

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC target("avx2,fma")
#endif

#include <immintrin.h>

#include "model/KernelLoops.h"

namespace {

// Supplies the eight-lane vector operations from which the shared kernel loops build their AVX2
// version. Weights are read as 32-bit words, each holding two BF16 values, and split into an even
// and an odd float vector; fused multiply-adds then accumulate products, and a horizontal sum
// reduces a vector to one float. The operations hold no state, and loads and stores accept
// unaligned pointers.
struct Avx2 {
    static constexpr int64_t lanes = 8;
    static constexpr int inputRows = 2, weightRows = 4;
    static constexpr int packedVectors = 2, packedInputRows = 6;
    using F = __m256;
    using Wd = __m256i;

    static Wd loadWords(const uint32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    // A BF16 value is the upper half of a float, so the shift widens exactly: word 0x40003F80
    // gives 0x3F800000 (1.0) here and 0x40000000 (2.0) in widenOdd().
    static F widenEven(Wd w) { return _mm256_castsi256_ps(_mm256_slli_epi32(w, 16)); }
    // Two shifts rather than a mask: the packed kernel's tile needs all
    // sixteen registers but the ones it loads into.
    static F widenOdd(Wd w) { return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_srli_epi32(w, 16), 16)); }
    static F load(const float* p) { return _mm256_loadu_ps(p); }
    static F fma(F a, F b, F acc) { return _mm256_fmadd_ps(a, b, acc); }
    static F keep(F v)
    {
        // Emits no instruction, but the compiler must hold v in a register here and assume it may
        // have changed, so it cannot fold v's load into a later instruction.
        asm("" : "+x"(v));
        return v;
    }
    static F broadcast(const float* p) { return _mm256_broadcast_ss(p); }
    static void store(float* p, F v) { _mm256_storeu_ps(p, v); }
    static void storeWords(uint32_t* p, Wd w) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), w); }
    // w[t] becomes word t of each of the eight vectors.
    static void transpose(Wd (&w)[8])
    {
        __m256 r[8], t[8];
        for (int i = 0; i < 8; ++i)
            r[i] = _mm256_castsi256_ps(w[i]);
        for (int i = 0; i < 8; i += 2) {
            t[i] = _mm256_unpacklo_ps(r[i], r[i + 1]);
            t[i + 1] = _mm256_unpackhi_ps(r[i], r[i + 1]);
        }
        // Each 128-bit half now gathers one word from four inputs: r[0] has word 0 of w[0] to w[3]
        // low and word 4 high.
        for (int i = 0; i < 8; i += 4) {
            r[i] = _mm256_shuffle_ps(t[i], t[i + 2], 0x44);
            r[i + 1] = _mm256_shuffle_ps(t[i], t[i + 2], 0xEE);
            r[i + 2] = _mm256_shuffle_ps(t[i + 1], t[i + 3], 0x44);
            r[i + 3] = _mm256_shuffle_ps(t[i + 1], t[i + 3], 0xEE);
        }
        // Joining low halves yields words 0 to 3, high halves words 4 to 7.
        for (int i = 0; i < 4; ++i) {
            w[i] = _mm256_castps_si256(_mm256_permute2f128_ps(r[i], r[i + 4], 0x20));
            w[i + 4] = _mm256_castps_si256(_mm256_permute2f128_ps(r[i], r[i + 4], 0x31));
        }
    }
    static F zero() { return _mm256_setzero_ps(); }
    static F add(F a, F b) { return _mm256_add_ps(a, b); }
    static float sum(F v)
    {
        // Lanes add as ((0+4)+(2+6))+((1+5)+(3+7)); another order could round differently.
        __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
        s = _mm_add_ps(s, _mm_movehl_ps(s, s));
        s = _mm_add_ss(s, _mm_movehdup_ps(s));
        return _mm_cvtss_f32(s);
    }
};

} // namespace

void KernelLevels::rowsAvx2(const KernelProblem& problem, int64_t begin, int64_t end)
{
    KernelLoops::rows<Avx2>(problem, begin, end);
}

#if defined(__clang__)
#pragma clang attribute pop
#endif

#endif
