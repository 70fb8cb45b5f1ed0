// The speech engine's loops for x86-64 with AVX-512; run only where the CPU has it.
#if defined(__x86_64__)

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC target("avx512f")
#endif

#include "speech/SpeechKernelLoops.h"

namespace {

// Thirty-two registers: a tile of six rows by four vectors, the four vectors
// loaded and the one broadcast beside it.
struct Avx512 {
    using F = float __attribute__((vector_size(64)));
    using I = int32_t __attribute__((vector_size(64)));
    static constexpr int64_t lanes = 16;
    static constexpr int64_t keyVectors = 4, sumVectors = 4, pairVectors = 8, melFrames = 6;
};

} // namespace

const SpeechKernelLoops::Loops SpeechKernelLoops::avx512 = loopsOf<Avx512>();

#if defined(__clang__)
#pragma clang attribute pop
#endif

#endif
