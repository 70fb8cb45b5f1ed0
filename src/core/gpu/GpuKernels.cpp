/*
 * Holds, as one string, the OpenCL C program for running a language model with BF16, 4-bit and
 * 8-bit weights. Token rows pass through embedding, normalisation, matrix products, rotary
 * positions, gated attention and the gated feed-forward step. One fused row holds gate, query, key
 * and value; rope_kv must run before attention, because it writes the rotated queries and the
 * cache entries that attention reads. The kernels derive their share of the work from their local
 * id, so a dispatch must use the fixed group sizes: 128 for matvec, matmul and attention_prefill,
 * 256 for attention.
 */
#include "gpu/GpuKernels.h"

namespace {

// OpenCL C 1.2. Halves are only stored (vload_half), never computed with, and
// nothing relies on subgroups: sums across work-items go through local memory.
constexpr std::string_view kSource = R"CL(
#define MV_LANES 32
#define MV_SETS 4
#define MV_ROWS 4
#define MV_THREADS (MV_LANES * MV_SETS)
#define MM_BM 32
#define MM_BN 64
#define MM_BK 32
#define MM_THREADS 128
#define ATT_THREADS 256
#define HEAD_DIM 128
#define PF_Q 32
#define PF_K 16
#define PF_THREADS 128

#define AT_BYTES(type, pointer, offset) ((__global type*)((__global const uchar*)(pointer) + (offset)))

inline float bf16_to_float(ushort h) { return as_float(((uint)h) << 16); }
inline float4 bf16x4_to_float(ushort4 h) { return as_float4(convert_uint4(h) << 16); }

// Nearest value, ties to even; a NaN keeps its upper half with the quiet bit set.
inline ushort to_bf16(float f)
{
    uint u = as_uint(f);
    if ((u & 0x7FFFFFFFu) > 0x7F800000u)
        return (ushort)((u >> 16) | 0x40u);
    return (ushort)((u + 0x7FFFu + ((u >> 16) & 1u)) >> 16);
}

inline float silu(float g) { return g / (1.0f + exp(-g)); }
inline float sigmoid(float g) { return 1.0f / (1.0f + exp(-g)); }

// embed: zH[i][k] = table[ids[i]][k] * scale, zL[i] = initial zL.
// table (BF16), ids, zH, zL, zLInit, d, scale, table byte offset.
__kernel void embed(__global const ushort* table, __global const int* ids, __global float* zH, __global float* zL,
                    __global const float* zLInit, uint d, float scale, ulong tableOffset)
{
    const uint k = get_global_id(0);
    const uint i = get_global_id(1);
    if (k >= d)
        return;
    __global const ushort* rows = AT_BYTES(const ushort, table, tableOffset);
    zH[(ulong)i * d + k] = bf16_to_float(rows[(ulong)ids[i] * d + k]) * scale;
    zL[(ulong)i * d + k] = zLInit[k];
}

// add: out = a + b over count elements.
__kernel void add(__global const float* a, __global const float* b, __global float* out, uint count)
{
    const uint i = get_global_id(0);
    if (i < count)
        out[i] = a[i] + b[i];
}

// rms_norm: one group per row; x and out may be the same buffer.
// x, out, d, eps. The group size is a power of two of at most 256.
__kernel void rms_norm(__global const float* x, __global float* out, uint d, float eps)
{
    __local float part[256];
    const uint t = get_local_id(0);
    const uint threads = get_local_size(0);
    __global const float* row = x + (ulong)get_group_id(0) * d;
    __global float* target = out + (ulong)get_group_id(0) * d;
    float s = 0.0f;
    for (uint k = t; k < d; k += threads)
        s += row[k] * row[k];
    part[t] = s;
    barrier(CLK_LOCAL_MEM_FENCE);
    for (uint stride = threads / 2; stride > 0; stride >>= 1) {
        if (t < stride)
            part[t] += part[t + stride];
        barrier(CLK_LOCAL_MEM_FENCE);
    }
    const float f = 1.0f / sqrt(eps + part[0] / (float)d);
    for (uint k = t; k < d; k += threads)
        target[k] = row[k] * f;
}

// ---- Matrix-vector products: one activation row, bound by memory bandwidth.
// Each set of 32 lanes owns 4 consecutive output rows and sweeps them along K;
// the lanes' partial sums meet in local memory. Mode 0 reads x as it is, mode 1
// RMS-normalises it (the scale applies to the finished dot products), mode 2
// reads 2K values, gate then up, as SiLU(gate) * up.

inline float4 mv_input(__global const float* x, uint word, uint K, uint mode)
{
    float4 v = vload4(word, x);
    if (mode == 2) {
        const float4 up = vload4(word, x + K);
        v = v / (1.0f + exp(-v)) * up;
    }
    return v;
}

inline void mv_finish(__local float* partial, __local float* squares, float4 acc, float sq, uint row0, uint M,
                      uint K, uint accumulate, uint mode, float eps, __global float* out)
{
    const uint lane = get_local_id(0) % MV_LANES;
    const uint set = get_local_id(0) / MV_LANES;
    __local float* mine = partial + set * MV_ROWS * MV_LANES;
    mine[lane] = acc.s0;
    mine[MV_LANES + lane] = acc.s1;
    mine[2 * MV_LANES + lane] = acc.s2;
    mine[3 * MV_LANES + lane] = acc.s3;
    squares[set * MV_LANES + lane] = sq;
    barrier(CLK_LOCAL_MEM_FENCE);
    if (lane < MV_ROWS && row0 + lane < M) {
        float dot = 0.0f;
        for (uint j = 0; j < MV_LANES; ++j)
            dot += mine[lane * MV_LANES + j];
        if (mode == 1) {
            float s = 0.0f;
            for (uint j = 0; j < MV_LANES; ++j)
                s += squares[set * MV_LANES + j];
            dot *= 1.0f / sqrt(eps + s / (float)K);
        }
        const uint row = row0 + lane;
        out[row] = accumulate ? out[row] + dot : dot;
    }
}

// matvec: out[r] (+)= W[r] . f(x).
// W (BF16, M x K), x, out, M, K (a multiple of 4), accumulate, mode, eps,
// W byte offset, x element offset, out element offset.
__kernel void matvec(__global const ushort* W, __global const float* x, __global float* out, uint M, uint K,
                     uint accumulate, uint mode, float eps, ulong wOffset, ulong xOffset, ulong outOffset)
{
    __local float partial[MV_SETS * MV_ROWS * MV_LANES];
    __local float squares[MV_SETS * MV_LANES];
    const uint lane = get_local_id(0) % MV_LANES;
    const uint row0 = (get_group_id(0) * MV_SETS + get_local_id(0) / MV_LANES) * MV_ROWS;
    __global const ushort* w = AT_BYTES(const ushort, W, wOffset);
    x += xOffset;
    out += outOffset;
    float4 acc = (float4)(0.0f);
    float sq = 0.0f;
    if (row0 < M) {
        // Rows past M read the last row again and are never written.
        __global const ushort* r0 = w + (ulong)row0 * K;
        __global const ushort* r1 = w + (ulong)min(row0 + 1, M - 1) * K;
        __global const ushort* r2 = w + (ulong)min(row0 + 2, M - 1) * K;
        __global const ushort* r3 = w + (ulong)min(row0 + 3, M - 1) * K;
        for (uint word = lane; word < K / 4; word += MV_LANES) {
            const float4 v = mv_input(x, word, K, mode);
            sq += dot(v, v);
            acc.s0 += dot(bf16x4_to_float(vload4(word, r0)), v);
            acc.s1 += dot(bf16x4_to_float(vload4(word, r1)), v);
            acc.s2 += dot(bf16x4_to_float(vload4(word, r2)), v);
            acc.s3 += dot(bf16x4_to_float(vload4(word, r3)), v);
        }
    }
    mv_finish(partial, squares, acc, sq, row0, M, K, accumulate, mode, eps, out);
}

inline float4 q4_codes(uint word, uint shift)
{
    return convert_float4((uint4)((word >> shift) & 15u, (word >> (shift + 4)) & 15u, (word >> (shift + 8)) & 15u,
                                  (word >> (shift + 12)) & 15u));
}

// Σ q·x over a unit of 16 codes (two words, code i in bits 4i).
inline float q4_dot(uint2 codes, float4 x0, float4 x1, float4 x2, float4 x3)
{
    return dot(q4_codes(codes.x, 0), x0) + dot(q4_codes(codes.x, 16), x1) + dot(q4_codes(codes.y, 0), x2)
        + dot(q4_codes(codes.y, 16), x3);
}

inline float q4_row(__global const uchar* w, __global const half* params, uint row, uint unit, uint K, float4 x0,
                    float4 x1, float4 x2, float4 x3, float sum)
{
    const uint2 codes = vload2(unit, (__global const uint*)(w + (ulong)row * (K / 2)));
    const ulong block = (ulong)row * (K / 32) + unit / 2;
    return vload_half(2 * block, params) * q4_dot(codes, x0, x1, x2, x3) + vload_half(2 * block + 1, params) * sum;
}

// matvec_q4: matvec over 4-bit blocks, weight = scale * code + min.
// codes, x, out, M, K (a multiple of 32), accumulate, mode, eps, params
// ((scale, min) half pairs), codes byte offset, params byte offset, x offset.
__kernel void matvec_q4(__global const uchar* W, __global const float* x, __global float* out, uint M, uint K,
                        uint accumulate, uint mode, float eps, __global const half* P, ulong wOffset, ulong pOffset,
                        ulong xOffset)
{
    __local float partial[MV_SETS * MV_ROWS * MV_LANES];
    __local float squares[MV_SETS * MV_LANES];
    const uint lane = get_local_id(0) % MV_LANES;
    const uint row0 = (get_group_id(0) * MV_SETS + get_local_id(0) / MV_LANES) * MV_ROWS;
    __global const uchar* w = AT_BYTES(const uchar, W, wOffset);
    __global const half* params = AT_BYTES(const half, P, pOffset);
    x += xOffset;
    float4 acc = (float4)(0.0f);
    float sq = 0.0f;
    if (row0 < M) {
        const uint r1 = min(row0 + 1, M - 1);
        const uint r2 = min(row0 + 2, M - 1);
        const uint r3 = min(row0 + 3, M - 1);
        for (uint unit = lane; unit < K / 16; unit += MV_LANES) {
            const float4 x0 = mv_input(x, 4 * unit, K, mode);
            const float4 x1 = mv_input(x, 4 * unit + 1, K, mode);
            const float4 x2 = mv_input(x, 4 * unit + 2, K, mode);
            const float4 x3 = mv_input(x, 4 * unit + 3, K, mode);
            sq += dot(x0, x0) + dot(x1, x1) + dot(x2, x2) + dot(x3, x3);
            // Σx of the unit serves the block minimum of all four rows.
            const float sum = dot(x0 + x1 + x2 + x3, (float4)(1.0f));
            acc.s0 += q4_row(w, params, row0, unit, K, x0, x1, x2, x3, sum);
            acc.s1 += q4_row(w, params, r1, unit, K, x0, x1, x2, x3, sum);
            acc.s2 += q4_row(w, params, r2, unit, K, x0, x1, x2, x3, sum);
            acc.s3 += q4_row(w, params, r3, unit, K, x0, x1, x2, x3, sum);
        }
    }
    mv_finish(partial, squares, acc, sq, row0, M, K, accumulate, mode, eps, out);
}

inline float q8_row(__global const char* w, __global const half* scales, uint row, uint unit, uint K, float4 x0,
                    float4 x1, float4 x2, float4 x3)
{
    const float16 q = convert_float16(vload16(unit, w + (ulong)row * K));
    const float s = dot(q.s0123, x0) + dot(q.s4567, x1) + dot(q.s89ab, x2) + dot(q.scdef, x3);
    return vload_half((ulong)row * (K / 32) + unit / 2, scales) * s;
}

// matvec_q8: matvec over 8-bit blocks, weight = scale * code.
// codes, x, out, M, K (a multiple of 32), accumulate, mode, eps, scales,
// codes byte offset, scales byte offset, x offset.
__kernel void matvec_q8(__global const char* W, __global const float* x, __global float* out, uint M, uint K,
                        uint accumulate, uint mode, float eps, __global const half* P, ulong wOffset, ulong pOffset,
                        ulong xOffset)
{
    __local float partial[MV_SETS * MV_ROWS * MV_LANES];
    __local float squares[MV_SETS * MV_LANES];
    const uint lane = get_local_id(0) % MV_LANES;
    const uint row0 = (get_group_id(0) * MV_SETS + get_local_id(0) / MV_LANES) * MV_ROWS;
    __global const char* w = AT_BYTES(const char, W, wOffset);
    __global const half* scales = AT_BYTES(const half, P, pOffset);
    x += xOffset;
    float4 acc = (float4)(0.0f);
    float sq = 0.0f;
    if (row0 < M) {
        const uint r1 = min(row0 + 1, M - 1);
        const uint r2 = min(row0 + 2, M - 1);
        const uint r3 = min(row0 + 3, M - 1);
        for (uint unit = lane; unit < K / 16; unit += MV_LANES) {
            const float4 x0 = mv_input(x, 4 * unit, K, mode);
            const float4 x1 = mv_input(x, 4 * unit + 1, K, mode);
            const float4 x2 = mv_input(x, 4 * unit + 2, K, mode);
            const float4 x3 = mv_input(x, 4 * unit + 3, K, mode);
            sq += dot(x0, x0) + dot(x1, x1) + dot(x2, x2) + dot(x3, x3);
            acc.s0 += q8_row(w, scales, row0, unit, K, x0, x1, x2, x3);
            acc.s1 += q8_row(w, scales, r1, unit, K, x0, x1, x2, x3);
            acc.s2 += q8_row(w, scales, r2, unit, K, x0, x1, x2, x3);
            acc.s3 += q8_row(w, scales, r3, unit, K, x0, x1, x2, x3);
        }
    }
    mv_finish(partial, squares, acc, sq, row0, M, K, accumulate, mode, eps, out);
}

// ---- Matrix products for chunks: out[n x M] (+)= X[n x K] . W^T. A group of
// 128 work-items makes a tile of 32 rows x 64 outputs, walking K in steps of
// 32 through local tiles (both stored k-major); each work-item keeps 4 x 4
// sums, rows tr + 8i and outputs tc + 16j. Rows past n read as zeros and are
// never written, outputs past M likewise. The three weight forms differ only
// in how they fill the weight tile.

inline void mm_load_x(__local float* xs, __global const float* X, uint n, uint K, uint row0, uint k0)
{
    for (uint e = get_local_id(0); e < MM_BM * MM_BK; e += MM_THREADS) {
        const uint r = e / MM_BK;
        const uint kk = e % MM_BK;
        xs[kk * MM_BM + r] = row0 + r < n ? X[(ulong)(row0 + r) * K + k0 + kk] : 0.0f;
    }
}

inline void mm_multiply(__local const float* xs, __local const float* ws, float* acc)
{
    const uint tr = get_local_id(0) / 16;
    const uint tc = get_local_id(0) % 16;
    for (uint kk = 0; kk < MM_BK; ++kk) {
        const float b0 = ws[kk * MM_BN + tc];
        const float b1 = ws[kk * MM_BN + tc + 16];
        const float b2 = ws[kk * MM_BN + tc + 32];
        const float b3 = ws[kk * MM_BN + tc + 48];
        for (uint i = 0; i < 4; ++i) {
            const float a = xs[kk * MM_BM + tr + 8 * i];
            acc[4 * i] += a * b0;
            acc[4 * i + 1] += a * b1;
            acc[4 * i + 2] += a * b2;
            acc[4 * i + 3] += a * b3;
        }
    }
}

inline void mm_store(__global float* out, const float* acc, uint n, uint M, uint row0, uint col0, uint accumulate)
{
    const uint tr = get_local_id(0) / 16;
    const uint tc = get_local_id(0) % 16;
    for (uint i = 0; i < 4; ++i) {
        const uint row = row0 + tr + 8 * i;
        if (row >= n)
            continue;
        for (uint j = 0; j < 4; ++j) {
            const uint col = col0 + tc + 16 * j;
            if (col < M) {
                const ulong at = (ulong)row * M + col;
                out[at] = accumulate ? out[at] + acc[4 * i + j] : acc[4 * i + j];
            }
        }
    }
}

// matmul: W (BF16, M x K), X, out, n, M, K (a multiple of 32), accumulate,
// W byte offset, X element offset, out element offset.
__kernel void matmul(__global const ushort* W, __global const float* X, __global float* out, uint n, uint M, uint K,
                     uint accumulate, ulong wOffset, ulong xOffset, ulong outOffset)
{
    __local float xs[MM_BK * MM_BM];
    __local float ws[MM_BK * MM_BN];
    const uint col0 = get_group_id(0) * MM_BN;
    const uint row0 = get_group_id(1) * MM_BM;
    __global const ushort* w = AT_BYTES(const ushort, W, wOffset);
    X += xOffset;
    out += outOffset;
    float acc[16];
    for (uint i = 0; i < 16; ++i)
        acc[i] = 0.0f;
    for (uint k0 = 0; k0 < K; k0 += MM_BK) {
        mm_load_x(xs, X, n, K, row0, k0);
        // 64 rows x 4 pieces of 8 values.
        for (uint e = get_local_id(0); e < MM_BN * 4; e += MM_THREADS) {
            const uint c = e / 4;
            const uint part = e % 4;
            ushort4 lo = (ushort4)(0);
            ushort4 hi = (ushort4)(0);
            if (col0 + c < M) {
                __global const ushort* p = w + (ulong)(col0 + c) * K + k0 + part * 8;
                lo = vload4(0, p);
                hi = vload4(1, p);
            }
            const float4 a = bf16x4_to_float(lo);
            const float4 b = bf16x4_to_float(hi);
            __local float* column = ws + part * 8 * MM_BN + c;
            column[0] = a.s0;
            column[MM_BN] = a.s1;
            column[2 * MM_BN] = a.s2;
            column[3 * MM_BN] = a.s3;
            column[4 * MM_BN] = b.s0;
            column[5 * MM_BN] = b.s1;
            column[6 * MM_BN] = b.s2;
            column[7 * MM_BN] = b.s3;
        }
        barrier(CLK_LOCAL_MEM_FENCE);
        mm_multiply(xs, ws, acc);
        barrier(CLK_LOCAL_MEM_FENCE);
    }
    mm_store(out, acc, n, M, row0, col0, accumulate);
}

// matmul_q4: as matmul over 4-bit blocks; a 64 x 32 tile is one block per row,
// each work-item widens two words of 8 codes.
// codes, X, out, n, M, K, accumulate, params, codes byte offset, params byte
// offset, X element offset.
__kernel void matmul_q4(__global const uchar* W, __global const float* X, __global float* out, uint n, uint M,
                        uint K, uint accumulate, __global const half* P, ulong wOffset, ulong pOffset, ulong xOffset)
{
    __local float xs[MM_BK * MM_BM];
    __local float ws[MM_BK * MM_BN];
    const uint col0 = get_group_id(0) * MM_BN;
    const uint row0 = get_group_id(1) * MM_BM;
    __global const uchar* w = AT_BYTES(const uchar, W, wOffset);
    __global const half* params = AT_BYTES(const half, P, pOffset);
    X += xOffset;
    float acc[16];
    for (uint i = 0; i < 16; ++i)
        acc[i] = 0.0f;
    for (uint k0 = 0; k0 < K; k0 += MM_BK) {
        mm_load_x(xs, X, n, K, row0, k0);
        for (uint e = get_local_id(0); e < MM_BN * 4; e += MM_THREADS) {
            const uint c = e / 4;
            const uint part = e % 4;
            float scale = 0.0f;
            float low = 0.0f;
            uint word = 0;
            if (col0 + c < M) {
                const ulong row = col0 + c;
                word = ((__global const uint*)(w + row * (K / 2) + k0 / 2))[part];
                const ulong block = row * (K / 32) + k0 / 32;
                scale = vload_half(2 * block, params);
                low = vload_half(2 * block + 1, params);
            }
            __local float* column = ws + part * 8 * MM_BN + c;
            for (uint i = 0; i < 8; ++i)
                column[i * MM_BN] = col0 + c < M ? scale * (float)((word >> (4 * i)) & 15u) + low : 0.0f;
        }
        barrier(CLK_LOCAL_MEM_FENCE);
        mm_multiply(xs, ws, acc);
        barrier(CLK_LOCAL_MEM_FENCE);
    }
    mm_store(out, acc, n, M, row0, col0, accumulate);
}

// matmul_q8: as matmul over 8-bit blocks; each work-item loads 16 codes, one
// half of a row's block.
// codes, X, out, n, M, K, accumulate, scales, codes byte offset, scales byte
// offset, X element offset.
__kernel void matmul_q8(__global const char* W, __global const float* X, __global float* out, uint n, uint M,
                        uint K, uint accumulate, __global const half* P, ulong wOffset, ulong pOffset, ulong xOffset)
{
    __local float xs[MM_BK * MM_BM];
    __local float ws[MM_BK * MM_BN];
    const uint col0 = get_group_id(0) * MM_BN;
    const uint row0 = get_group_id(1) * MM_BM;
    __global const char* w = AT_BYTES(const char, W, wOffset);
    __global const half* scales = AT_BYTES(const half, P, pOffset);
    X += xOffset;
    float acc[16];
    for (uint i = 0; i < 16; ++i)
        acc[i] = 0.0f;
    for (uint k0 = 0; k0 < K; k0 += MM_BK) {
        mm_load_x(xs, X, n, K, row0, k0);
        for (uint e = get_local_id(0); e < MM_BN * 2; e += MM_THREADS) {
            const uint c = e / 2;
            const uint part = e % 2;
            float16 q = (float16)(0.0f);
            float scale = 0.0f;
            if (col0 + c < M) {
                const ulong row = col0 + c;
                q = convert_float16(vload16(0, w + row * K + k0 + part * 16));
                scale = vload_half(row * (K / 32) + k0 / 32, scales);
            }
            const float16 v = q * scale;
            __local float* column = ws + part * 16 * MM_BN + c;
            column[0] = v.s0;
            column[MM_BN] = v.s1;
            column[2 * MM_BN] = v.s2;
            column[3 * MM_BN] = v.s3;
            column[4 * MM_BN] = v.s4;
            column[5 * MM_BN] = v.s5;
            column[6 * MM_BN] = v.s6;
            column[7 * MM_BN] = v.s7;
            column[8 * MM_BN] = v.s8;
            column[9 * MM_BN] = v.s9;
            column[10 * MM_BN] = v.sa;
            column[11 * MM_BN] = v.sb;
            column[12 * MM_BN] = v.sc;
            column[13 * MM_BN] = v.sd;
            column[14 * MM_BN] = v.se;
            column[15 * MM_BN] = v.sf;
        }
        barrier(CLK_LOCAL_MEM_FENCE);
        mm_multiply(xs, ws, acc);
        barrier(CLK_LOCAL_MEM_FENCE);
    }
    mm_store(out, acc, n, M, row0, col0, accumulate);
}

// rope_kv: rotates the queries and keys of row i, head h (rotate-half pairs j
// and j + headDim/2) and writes keys and values as BF16 into the cache at
// position p0 + i. One work-item per (j, h, i).
// fused rows (gate, q, k, v), q out, key cache, value cache, cos, sin, heads,
// headDim, p0.
__kernel void rope_kv(__global const float* fused, __global float* q, __global ushort* keys, __global ushort* values,
                      __global const float* cosines, __global const float* sines, uint heads, uint headDim, uint p0)
{
    const uint j = get_global_id(0);
    const uint h = get_global_id(1);
    const uint i = get_global_id(2);
    const uint pair = headDim / 2;
    if (j >= pair)
        return;
    const uint width = heads * headDim;
    const ulong p = p0 + i;
    const float c = cosines[p * pair + j];
    const float s = sines[p * pair + j];
    __global const float* row = fused + (ulong)i * 4 * width + h * headDim;
    const float qa = row[width + j];
    const float qb = row[width + j + pair];
    __global float* rotated = q + (ulong)i * width + h * headDim;
    rotated[j] = qa * c - qb * s;
    rotated[j + pair] = qb * c + qa * s;
    const float ka = row[2 * width + j];
    const float kb = row[2 * width + j + pair];
    const ulong at = p * width + h * headDim;
    keys[at + j] = to_bf16(ka * c - kb * s);
    keys[at + j + pair] = to_bf16(kb * c + ka * s);
    values[at + j] = to_bf16(row[3 * width + j]);
    values[at + j + pair] = to_bf16(row[3 * width + j + pair]);
}

// attention: gated attention of one row and one head (group (h, i)) over the
// visible positions: all when all > 0, else p0 + i + 1. Keys go 256 at a time
// with an online softmax whose maximum and sum every work-item keeps alike.
// Eight work-items share a key's dot product, reading it as consecutive words
// so that the loads of neighbouring work-items coalesce; the output dimensions
// are shared by two halves of the group, each summing every other key.
// q, key cache, value cache, fused rows, out, heads, p0, scale, all.
__kernel void attention(__global const float* q, __global const ushort* keys, __global const ushort* values,
                        __global const float* fused, __global float* out, uint heads, uint p0, float scale, uint all)
{
    __local float query[HEAD_DIM];
    __local float weights[ATT_THREADS];
    __local float reduce[ATT_THREADS];
    __local float partials[8 * ATT_THREADS];
    const uint t = get_local_id(0);
    const uint h = get_group_id(0);
    const uint i = get_group_id(1);
    const uint width = heads * HEAD_DIM;
    const uint visible = all > 0 ? all : p0 + i + 1;
    if (t < HEAD_DIM)
        query[t] = q[(ulong)i * width + h * HEAD_DIM + t] * scale;
    barrier(CLK_LOCAL_MEM_FENCE);

    const uint dim = t % HEAD_DIM;
    const uint side = t / HEAD_DIM;
    float m = -INFINITY;
    float l = 0.0f;
    float acc = 0.0f;
    for (uint base = 0; base < visible; base += ATT_THREADS) {
        const uint count = min((uint)ATT_THREADS, visible - base);
        const uint part = t % 8;
        for (uint pass = 0; pass < ATT_THREADS / 32; ++pass) {
            const uint j = pass * 32 + t / 8;
            float4 sum = (float4)(0.0f);
            if (j < count) {
                __global const ushort* key = keys + (ulong)(base + j) * width + h * HEAD_DIM;
                for (uint word = part; word < HEAD_DIM / 4; word += 8)
                    sum += vload4(word, query) * bf16x4_to_float(vload4(word, key));
            }
            partials[part * ATT_THREADS + j] = sum.s0 + sum.s1 + sum.s2 + sum.s3;
        }
        barrier(CLK_LOCAL_MEM_FENCE);
        float s = -INFINITY;
        if (t < count) {
            s = 0.0f;
            for (uint p = 0; p < 8; ++p)
                s += partials[p * ATT_THREADS + t];
        }
        reduce[t] = s;
        barrier(CLK_LOCAL_MEM_FENCE);
        for (uint stride = ATT_THREADS / 2; stride > 0; stride >>= 1) {
            if (t < stride)
                reduce[t] = max(reduce[t], reduce[t + stride]);
            barrier(CLK_LOCAL_MEM_FENCE);
        }
        // The block holds at least one key, so next is finite.
        const float next = max(m, reduce[0]);
        const float carry = exp(m - next);
        barrier(CLK_LOCAL_MEM_FENCE);
        const float p = t < count ? exp(s - next) : 0.0f;
        weights[t] = p;
        reduce[t] = p;
        barrier(CLK_LOCAL_MEM_FENCE);
        for (uint stride = ATT_THREADS / 2; stride > 0; stride >>= 1) {
            if (t < stride)
                reduce[t] += reduce[t + stride];
            barrier(CLK_LOCAL_MEM_FENCE);
        }
        l = l * carry + reduce[0];
        acc *= carry;
        for (uint j = side; j < count; j += 2)
            acc += weights[j] * bf16_to_float(values[(ulong)(base + j) * width + h * HEAD_DIM + dim]);
        m = next;
        barrier(CLK_LOCAL_MEM_FENCE);
    }
    reduce[t] = acc;
    barrier(CLK_LOCAL_MEM_FENCE);
    if (t < HEAD_DIM) {
        const float o = reduce[t] + reduce[t + HEAD_DIM];
        const float gate = fused[(ulong)i * 4 * width + h * HEAD_DIM + t];
        out[(ulong)i * width + h * HEAD_DIM + t] = o / l * sigmoid(gate);
    }
}

// attention_prefill: the same gated attention for prompt chunks, in the manner
// of flash attention. A group takes 32 rows (group x) of one head (group y) and
// walks the keys 16 at a time up to the last position any of its rows sees,
// never holding a whole score matrix. Work-item t serves row t / 4: scores of
// keys 4(t % 4) .. +3, and output dimensions 32(t % 4) .. +31.
// q, key cache, value cache, fused rows, out, heads, p0, scale, all, n.
__kernel void attention_prefill(__global const float* q, __global const ushort* keys, __global const ushort* values,
                                __global const float* fused, __global float* out, uint heads, uint p0, float scale,
                                uint all, uint n)
{
    __local float qs[PF_Q * (HEAD_DIM + 1)];
    __local ushort ks[PF_K * (HEAD_DIM + 2)];
    __local ushort vs[PF_K * HEAD_DIM];
    __local float scores[PF_Q * PF_K];
    const uint t = get_local_id(0);
    const uint row0 = get_group_id(0) * PF_Q;
    const uint h = get_group_id(1);
    const uint width = heads * HEAD_DIM;
    const uint r = t / 4;
    const uint quarter = t % 4;
    const uint row = row0 + r;
    const bool real = row < n;
    const uint visible = all > 0 ? all : p0 + row + 1;
    const uint end = all > 0 ? all : p0 + min(n, row0 + PF_Q);

    for (uint e = t; e < PF_Q * HEAD_DIM; e += PF_THREADS) {
        const uint qr = e / HEAD_DIM;
        const uint k = e % HEAD_DIM;
        qs[qr * (HEAD_DIM + 1) + k] = row0 + qr < n ? q[(ulong)(row0 + qr) * width + h * HEAD_DIM + k] : 0.0f;
    }

    float m = -INFINITY;
    float l = 0.0f;
    float acc[32];
    for (uint d = 0; d < 32; ++d)
        acc[d] = 0.0f;
    for (uint base = 0; base < end; base += PF_K) {
        for (uint e = t; e < PF_K * HEAD_DIM; e += PF_THREADS) {
            const uint j = e / HEAD_DIM;
            const uint k = e % HEAD_DIM;
            const ulong at = (ulong)(base + j) * width + h * HEAD_DIM + k;
            const bool inside = base + j < end;
            ks[j * (HEAD_DIM + 2) + k] = inside ? keys[at] : (ushort)0;
            vs[j * HEAD_DIM + k] = inside ? values[at] : (ushort)0;
        }
        barrier(CLK_LOCAL_MEM_FENCE);
        for (uint c = 0; c < 4; ++c) {
            const uint j = quarter * 4 + c;
            float s = 0.0f;
            for (uint k = 0; k < HEAD_DIM; ++k)
                s += qs[r * (HEAD_DIM + 1) + k] * bf16_to_float(ks[j * (HEAD_DIM + 2) + k]);
            const bool valid = real && base + j < visible;
            scores[r * PF_K + j] = valid ? s * scale : -INFINITY;
        }
        barrier(CLK_LOCAL_MEM_FENCE);
        // The four work-items of a row keep the same running maximum and sum.
        float top = -INFINITY;
        for (uint j = 0; j < PF_K; ++j)
            top = max(top, scores[r * PF_K + j]);
        const float next = max(m, top);
        const float carry = m == -INFINITY ? (next == -INFINITY ? 1.0f : 0.0f) : exp(m - next);
        float p[PF_K];
        float sum = 0.0f;
        for (uint j = 0; j < PF_K; ++j) {
            const float s = scores[r * PF_K + j];
            p[j] = s == -INFINITY ? 0.0f : exp(s - next);
            sum += p[j];
        }
        l = l * carry + sum;
        m = next;
        for (uint d = 0; d < 32; ++d) {
            float v = acc[d] * carry;
            for (uint j = 0; j < PF_K; ++j)
                v += p[j] * bf16_to_float(vs[j * HEAD_DIM + quarter * 32 + d]);
            acc[d] = v;
        }
        barrier(CLK_LOCAL_MEM_FENCE);
    }
    if (real) {
        for (uint d = 0; d < 32; ++d) {
            const uint dim = quarter * 32 + d;
            const float gate = fused[(ulong)row * 4 * width + h * HEAD_DIM + dim];
            out[(ulong)row * width + h * HEAD_DIM + dim] = acc[d] / l * sigmoid(gate);
        }
    }
}

// col_squares: stats[k] += Σ over n rows of x[i][k]^2, one work-item per column.
// x (n x K), stats, n, K, stats element offset.
__kernel void col_squares(__global const float* x, __global float* stats, uint n, uint K, ulong statsOffset)
{
    const uint k = get_global_id(0);
    if (k >= K)
        return;
    float s = 0.0f;
    for (uint i = 0; i < n; ++i) {
        const float v = x[(ulong)i * K + k];
        s += v * v;
    }
    stats[statsOffset + k] += s;
}

// swiglu: act[i][j] = SiLU(gate) * up for rows laid out gate, then up.
// gate-up rows, act, intermediate size.
__kernel void swiglu(__global const float* gateUp, __global float* act, uint m)
{
    const uint j = get_global_id(0);
    const uint i = get_global_id(1);
    if (j >= m)
        return;
    const float g = gateUp[(ulong)i * 2 * m + j];
    const float u = gateUp[(ulong)i * 2 * m + m + j];
    act[(ulong)i * m + j] = silu(g) * u;
}
)CL";

} // namespace

namespace GpuKernels {

// Supplies the text that GpuDevice::program() compiles. Kernel names, parameter order and group
// shapes in it are a contract with whoever dispatches them. A matvec group covers 4 sets of 4
// rows, so M = 100 needs 7 groups; the last spans rows 96 to 111 and writes only up to 99. A
// matmul group covers 64 outputs along x and 32 input rows along y, so n = 40 and M = 100 need 2
// by 2 groups. Changing a #define that sets a tile or group size changes these counts too.
std::string_view source()
{
    return kSource;
}

} // namespace GpuKernels
