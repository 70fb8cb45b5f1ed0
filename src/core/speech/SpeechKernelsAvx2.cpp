// The speech engine's loops for x86-64 with AVX2 and FMA; run only where the CPU has both.
#if defined(__x86_64__)

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC target("avx2,fma")
#endif

#include "speech/SpeechKernelLoops.h"

namespace {

// Sixteen registers: a tile of six rows by two vectors, the two vectors
// loaded and the one broadcast beside it.
struct Avx2 {
    using F = float __attribute__((vector_size(32)));
    using I = int32_t __attribute__((vector_size(32)));
    static constexpr int64_t lanes = 8;
    static constexpr int64_t keyVectors = 2, sumVectors = 2, pairVectors = 4, melFrames = 6;
};

} // namespace

const SpeechKernelLoops::Loops SpeechKernelLoops::avx2 = loopsOf<Avx2>();

#if defined(__clang__)
#pragma clang attribute pop
#endif

#endif
