// The own kernel for x86-64 with AVX-512; run only where the CPU has it.
#if defined(__x86_64__)

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC target("avx512f")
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

// Supplies the 512-bit operations from which the loop templates build their kernel, with
// rowsAvx512 as the entry point. Weights arrive as 32-bit words, each a pair of BF16 values, and
// are widened to FP32 by bit moves alone before the fused multiply-adds.
struct Avx512 {
    static constexpr int64_t lanes = 16;
    static constexpr int inputRows = 4, weightRows = 4;
    static constexpr int packedVectors = 2, packedInputRows = 12;
    using F = __m512;
    using Wd = __m512i;

    static Wd loadWords(const uint32_t* p) { return _mm512_loadu_si512(p); }
    // BF16 is the upper half of an FP32, so shifting the low half up widens it exactly: 0x3F804000
    // gives 0x40000000, which is 2.0.
    static F widenEven(Wd w) { return _mm512_castsi512_ps(_mm512_slli_epi32(w, 16)); }
    // The high half is already in place and only needs its neighbour cleared: 0x3F804000 gives
    // 0x3F800000, which is 1.0.
    static F widenOdd(Wd w) { return _mm512_castsi512_ps(_mm512_and_si512(w, _mm512_set1_epi32(int(0xFFFF0000u)))); }
    static F load(const float* p) { return _mm512_loadu_ps(p); }
    static F fma(F a, F b, F acc) { return _mm512_fmadd_ps(a, b, acc); }
    static F keep(F v)
    {
        // Emits no instruction, but the compiler must assume v changed here, so it cannot fold or
        // move the value's computation past this point.
        asm("" : "+x"(v));
        return v;
    }
    static F broadcast(const float* p) { return _mm512_set1_ps(*p); }
    static void store(float* p, F v) { _mm512_storeu_ps(p, v); }
    static void storeWords(uint32_t* p, Wd w) { _mm512_storeu_si512(p, w); }
    static void transpose(Wd (&w)[16]) { Avx512Words::transpose(w); }
    static F zero() { return _mm512_setzero_ps(); }
    static F add(F a, F b) { return _mm512_add_ps(a, b); }
    static float sum(F v) { return _mm512_reduce_add_ps(v); }
};

} // namespace

void KernelLevels::rowsAvx512(const KernelProblem& problem, int64_t begin, int64_t end)
{
    KernelLoops::rows<Avx512>(problem, begin, end);
}

#pragma GCC diagnostic pop

#if defined(__clang__)
#pragma clang attribute pop
#endif

#endif
