#pragma once

// Shared by the AVX-512 levels; include only under an AVX-512 target.

#include <immintrin.h>

namespace Avx512Words {

// w[t] becomes word t of each of the sixteen vectors.
static inline void transpose(__m512i (&w)[16])
{
    __m512i t[16];
    for (int i = 0; i < 16; i += 2) {
        t[i] = _mm512_unpacklo_epi32(w[i], w[i + 1]);
        t[i + 1] = _mm512_unpackhi_epi32(w[i], w[i + 1]);
    }
    // Each 128-bit lane L of w[4k + m] now holds word 4L + m of rows 4k..4k+3.
    for (int i = 0; i < 16; i += 4) {
        w[i] = _mm512_unpacklo_epi64(t[i], t[i + 2]);
        w[i + 1] = _mm512_unpackhi_epi64(t[i], t[i + 2]);
        w[i + 2] = _mm512_unpacklo_epi64(t[i + 1], t[i + 3]);
        w[i + 3] = _mm512_unpackhi_epi64(t[i + 1], t[i + 3]);
    }
    for (int m = 0; m < 4; ++m) {
        const __m512i u0 = _mm512_shuffle_i32x4(w[m], w[4 + m], 0x44);
        const __m512i u1 = _mm512_shuffle_i32x4(w[m], w[4 + m], 0xEE);
        const __m512i u2 = _mm512_shuffle_i32x4(w[8 + m], w[12 + m], 0x44);
        const __m512i u3 = _mm512_shuffle_i32x4(w[8 + m], w[12 + m], 0xEE);
        t[m] = _mm512_shuffle_i32x4(u0, u2, 0x88);
        t[4 + m] = _mm512_shuffle_i32x4(u0, u2, 0xDD);
        t[8 + m] = _mm512_shuffle_i32x4(u1, u3, 0x88);
        t[12 + m] = _mm512_shuffle_i32x4(u1, u3, 0xDD);
    }
    for (int i = 0; i < 16; ++i)
        w[i] = t[i];
}

} // namespace Avx512Words
