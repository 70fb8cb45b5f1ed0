#pragma once

// Full-width float vectors for the speech engine's own CPU loops, in the
// compiler's portable vector form. The helpers are always inlined, so each
// function marked SPEECH_VECTOR_CLONES gets them in every instruction set it
// is built for; on x86-64 the best build this CPU runs is chosen at load time.

#include <cstdint>
#include <cstring>
#include <new>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define SPEECH_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define SPEECH_VECTOR_CLONES
#endif

// The vectors stay inside the always-inlined helpers and the cloned functions.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace SpeechVectors {

using Floats = float __attribute__((vector_size(64)));
using Ints = int32_t __attribute__((vector_size(64)));
constexpr int64_t kLanes = 16;
// exp2 of anything lower gives 0 to float precision next to the row's top score.
constexpr float kLowest = -126.0f;

// Vectors in a std::vector, aligned as the widest build reads them.
template <typename T>
struct Aligned {
    using value_type = T;
    Aligned() = default;
    template <typename U>
    Aligned(const Aligned<U>&) // NOLINT: converting, as allocators must be
    {
    }
    T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(64))); }
    void deallocate(T* p, size_t) { ::operator delete(p, std::align_val_t(64)); }
    bool operator==(const Aligned&) const = default;
};

[[gnu::always_inline]] inline Floats splat(float x)
{
    return Floats{} + x;
}

[[gnu::always_inline]] inline Floats load(const float* p)
{
    Floats v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

[[gnu::always_inline]] inline void store(float* p, Floats v)
{
    std::memcpy(p, &v, sizeof v);
}

// 2^x for x <= 0 in float precision (relative error below 2e-7), 0 below
// kLowest: the whole powers go straight into the exponent, a polynomial
// covers the rest.
[[gnu::always_inline]] inline Floats exp2Vector(Floats given)
{
    const Floats x = given < kLowest ? splat(kLowest) : given;
    const Floats shifter = splat(12582912.0f); // 1.5 * 2^23: adding it rounds to a whole number
    const Floats whole = (x + shifter) - shifter;
    const Floats f = x - whole; // -0.5 ... 0.5
    Floats p = splat(1.5403530e-4f);
    p = p * f + 1.3333558e-3f;
    p = p * f + 9.6181291e-3f;
    p = p * f + 5.5504109e-2f;
    p = p * f + 2.4022651e-1f;
    p = p * f + 6.9314718e-1f;
    p = p * f + 1.0f;
    const Ints exponent = (__builtin_convertvector(whole, Ints) + 127) << 23;
    Floats scale;
    std::memcpy(&scale, &exponent, sizeof scale);
    return given < kLowest ? Floats{} : p * scale;
}

// Across the lanes in halves: the same order on every instruction set.
[[gnu::always_inline]] inline Floats halve(Floats v, int step)
{
    switch (step) {
    case 8:
        return __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
    case 4:
        return __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3, 12, 13, 14, 15, 8, 9, 10, 11);
    case 2:
        return __builtin_shufflevector(v, v, 2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
    default:
        return __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    }
}

[[gnu::always_inline]] inline Floats larger(Floats a, Floats b)
{
    return a > b ? a : b;
}

[[gnu::always_inline]] inline float largest(Floats v)
{
    v = larger(v, halve(v, 8));
    v = larger(v, halve(v, 4));
    v = larger(v, halve(v, 2));
    return larger(v, halve(v, 1))[0];
}

[[gnu::always_inline]] inline float total(Floats v)
{
    v += halve(v, 8);
    v += halve(v, 4);
    v += halve(v, 2);
    return (v + halve(v, 1))[0];
}

} // namespace SpeechVectors
