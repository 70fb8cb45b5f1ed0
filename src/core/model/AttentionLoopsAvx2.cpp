// The language model's attention for x86-64 with AVX2 and FMA; run only where the CPU has both.
#if defined(__x86_64__)

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC target("avx2,fma")
#endif

#include "model/AttentionLoops.h"

namespace {

struct Avx2 {
};

} // namespace

const AttentionLoops::Loops AttentionLoops::avx2 = loopsOf<Avx2>();

#if defined(__clang__)
#pragma clang attribute pop
#endif

#endif
