// The own kernel for AArch64, where NEON is always there.
#if defined(__aarch64__)

#include <arm_neon.h>

#include "model/KernelLoops.h"

namespace {

// Supplies the same loop templates with 128-bit NEON operations, four floats at a time, entered
// through rowsNeon. BF16 pairs are widened to FP32 by a shift or a mask, as each is the upper half
// of a float.
struct Neon {
    static constexpr int64_t lanes = 4;
    static constexpr int inputRows = 4, weightRows = 4;
    static constexpr int packedVectors = 4, packedInputRows = 6;
    using F = float32x4_t;
    using Wd = uint32x4_t;

    static Wd loadWords(const uint32_t* p) { return vld1q_u32(p); }
    static F widenEven(Wd w) { return vreinterpretq_f32_u32(vshlq_n_u32(w, 16)); }
    static F widenOdd(Wd w) { return vreinterpretq_f32_u32(vandq_u32(w, vdupq_n_u32(0xFFFF0000u))); }
    static F load(const float* p) { return vld1q_f32(p); }
    // The intrinsic takes the accumulator first; the result is a * b + acc, rounded once.
    static F fma(F a, F b, F acc) { return vfmaq_f32(acc, a, b); }
    // Passes the value through, leaving the compiler free to fold or reorder it.
    static F keep(F v) { return v; }
    static F broadcast(const float* p) { return vld1q_dup_f32(p); }
    static void store(float* p, F v) { vst1q_f32(p, v); }
    static F zero() { return vdupq_n_f32(0); }
    static F add(F a, F b) { return vaddq_f32(a, b); }
    static float sum(F v) { return vaddvq_f32(v); }
};

} // namespace

void KernelLevels::rowsNeon(const KernelProblem& problem, int64_t begin, int64_t end)
{
    KernelLoops::rows<Neon>(problem, begin, end);
}

#endif
