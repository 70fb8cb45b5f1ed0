/*
 * Holds the OpenCL C text for a speech model's encoder and decoder and hands it out as one string
 * for the host to build. The kernels share no state beyond the buffers bound to them, so the host
 * sets the order in which convolution input, norms, rotations and attention run. Helpers in the
 * same text widen BF16 weights, approximate erf and add up values across a group. Both attention
 * kernels keep a running maximum and rescale earlier sums whenever it rises, so exp never sees a
 * positive argument and long inputs cannot overflow it.
 */
#include "gpu/SpeechGpuKernels.h"

namespace {

// OpenCL C 1.2 without subgroups: sums across work-items meet in local memory.
// Weights are BF16, widened exactly; all arithmetic is in single precision.
constexpr std::string_view kSource = R"CL(
#define ROW_THREADS 256
#define FB 32
#define FD 64
#define FULL_THREADS 128
#define GQA_SETS 8
#define GQA_LANES 32
#define GQA_D 128

#define AT_BYTES(type, pointer, offset) ((__global type*)((__global const uchar*)(pointer) + (offset)))

inline float bf16(ushort b) { return as_float(((uint)b) << 16); }

// erf from the Chebyshev fit of erfc (fractional error below 1.2e-7).
inline float erf_fit(float x)
{
    const float z = fabs(x);
    const float t = 1.0f / (1.0f + 0.5f * z);
    const float poly = -1.26551223f
        + t * (1.00002368f + t * (0.37409196f + t * (0.09678418f + t * (-0.18628806f
        + t * (0.27886807f + t * (-1.13520398f + t * (1.48851587f + t * (-0.82215223f + t * 0.17087277f))))))));
    const float r = t * exp(-z * z + poly);
    return x >= 0.0f ? 1.0f - r : r - 1.0f;
}

// The sum of v over the group (at most ROW_THREADS work-items), returned to
// every work-item; all of them must call it. part holds one value per item.
inline float group_sum(float v, __local float* part)
{
    const uint t = get_local_id(0);
    const uint n = get_local_size(0);
    part[t] = v;
    barrier(CLK_LOCAL_MEM_FENCE);
    for (uint s = ROW_THREADS / 2; s > 0; s >>= 1) {
        if (t < s && t + s < n)
            part[t] += part[t + s];
        barrier(CLK_LOCAL_MEM_FENCE);
    }
    const float total = part[0];
    barrier(CLK_LOCAL_MEM_FENCE);
    return total;
}

// im2col3: the unrolled input of a width-3, padding-1 convolution, one
// work-item per (column j = 3c + k, output frame t). cs and ts step channels
// and frames in x, so band- and frame-major inputs both work.
// x, out, C, Tin, Tout, stride, cs, ts.
__kernel void im2col3(__global const float* x, __global float* out, uint C, uint Tin, uint Tout, uint stride,
                      uint cs, uint ts)
{
    const uint j = get_global_id(0);
    const uint t = get_global_id(1);
    if (j >= 3 * C || t >= Tout)
        return;
    const uint c = j / 3;
    const int s = (int)(t * stride + j % 3) - 1;
    out[(ulong)t * 3 * C + j] = s >= 0 && s < (int)Tin ? x[(ulong)c * cs + (ulong)s * ts] : 0.0f;
}

// bias_act: x[i][j] += b[j], then the exact GELU when gelu is not 0.
// x, b (BF16), M, gelu, b byte offset.
__kernel void bias_act(__global float* x, __global const ushort* b, uint M, uint gelu, ulong bOffset)
{
    const uint j = get_global_id(0);
    const uint i = get_global_id(1);
    if (j >= M)
        return;
    const ulong at = (ulong)i * M + j;
    float v = x[at] + bf16(AT_BYTES(const ushort, b, bOffset)[j]);
    if (gelu)
        v = 0.5f * v * (1.0f + erf_fit(v * 0.70710678f));
    x[at] = v;
}

// layer_norm: one group per row of d values.
// x, out, w (BF16), b (BF16), d, eps, w byte offset, b byte offset.
__kernel void layer_norm(__global const float* x, __global float* out, __global const ushort* w,
                         __global const ushort* b, uint d, float eps, ulong wOffset, ulong bOffset)
{
    __local float part[ROW_THREADS];
    const uint t = get_local_id(0);
    const uint n = get_local_size(0);
    __global const float* row = x + (ulong)get_group_id(0) * d;
    __global float* target = out + (ulong)get_group_id(0) * d;
    __global const ushort* weight = AT_BYTES(const ushort, w, wOffset);
    __global const ushort* bias = AT_BYTES(const ushort, b, bOffset);
    float s = 0.0f;
    for (uint k = t; k < d; k += n)
        s += row[k];
    const float mean = group_sum(s, part) / (float)d;
    float q = 0.0f;
    for (uint k = t; k < d; k += n)
        q += (row[k] - mean) * (row[k] - mean);
    const float inv = 1.0f / sqrt(group_sum(q, part) / (float)d + eps);
    for (uint k = t; k < d; k += n)
        target[k] = bf16(bias[k]) + bf16(weight[k]) * ((row[k] - mean) * inv);
}

// rms_norm_w: one group per row of d values; x and out may be the same.
// x, out, w (BF16), d, eps, w byte offset, x and out element offsets.
__kernel void rms_norm_w(__global const float* x, __global float* out, __global const ushort* w, uint d, float eps,
                         ulong wOffset, ulong xOffset, ulong outOffset)
{
    __local float part[ROW_THREADS];
    const uint t = get_local_id(0);
    const uint n = get_local_size(0);
    __global const float* row = x + xOffset + (ulong)get_group_id(0) * d;
    __global float* target = out + outOffset + (ulong)get_group_id(0) * d;
    __global const ushort* weight = AT_BYTES(const ushort, w, wOffset);
    float s = 0.0f;
    for (uint k = t; k < d; k += n)
        s += row[k] * row[k];
    const float scale = 1.0f / sqrt(eps + group_sum(s, part) / (float)d);
    for (uint k = t; k < d; k += n)
        target[k] = row[k] * scale * bf16(weight[k]);
}

// rope: rotate-half positions on the first rd of each head's hd values, one
// work-item per (pair j, head h, row i); the angle is worked out per use.
// x (in place), hd, rd, p0, theta, row stride, x element offset.
__kernel void rope(__global float* x, uint hd, uint rd, uint p0, float theta, uint stride, ulong xOffset)
{
    const uint j = get_global_id(0);
    const uint h = get_global_id(1);
    const uint i = get_global_id(2);
    const uint pairs = rd / 2;
    if (j >= pairs)
        return;
    const float inv = 1.0f / pow(theta, (float)(2 * j) / (float)rd);
    const float angle = (float)(p0 + i) * inv;
    const float c = cos(angle);
    const float s = sin(angle);
    __global float* v = x + xOffset + (ulong)i * stride + h * hd;
    const float a = v[j];
    const float b = v[j + pairs];
    v[j] = a * c - b * s;
    v[j + pairs] = b * c + a * s;
}

// attention_full64: the encoder's attention without mask, head size 64. A
// group takes 32 queries (group x) of head h (group y) and walks the keys 32
// at a time through local tiles with an online softmax. Work-item t serves
// query row t / 4: the scores of keys 8(t % 4) .. +7 and the output values
// 16(t % 4) .. +15.
// q, k, v, out, T, width, scale.
__kernel void attention_full64(__global const float* q, __global const float* k, __global const float* v,
                               __global float* out, uint T, uint width, float scale)
{
    __local float qs[FB * FD];
    __local float ks[FB * FD];
    __local float vs[FB * FD];
    __local float scores[FB * FB];
    const uint t = get_local_id(0);
    const uint q0 = get_group_id(0) * FB;
    const uint h = get_group_id(1);
    const uint r = t / 4;
    const uint quarter = t % 4;
    for (uint e = t; e < FB * FD; e += FULL_THREADS) {
        const uint row = e / FD;
        qs[e] = q0 + row < T ? q[(ulong)(q0 + row) * width + h * FD + e % FD] * scale : 0.0f;
    }
    float m = -INFINITY;
    float l = 0.0f;
    float acc[16];
    for (uint c = 0; c < 16; ++c)
        acc[c] = 0.0f;
    for (uint k0 = 0; k0 < T; k0 += FB) {
        barrier(CLK_LOCAL_MEM_FENCE);
        for (uint e = t; e < FB * FD; e += FULL_THREADS) {
            const uint row = e / FD;
            const bool inside = k0 + row < T;
            const ulong at = (ulong)(k0 + row) * width + h * FD + e % FD;
            ks[e] = inside ? k[at] : 0.0f;
            vs[e] = inside ? v[at] : 0.0f;
        }
        barrier(CLK_LOCAL_MEM_FENCE);
        for (uint jj = 0; jj < 8; ++jj) {
            const uint j = quarter * 8 + jj;
            float s = 0.0f;
            for (uint c = 0; c < FD; ++c)
                s += qs[r * FD + c] * ks[j * FD + c];
            scores[r * FB + j] = k0 + j < T ? s : -INFINITY;
        }
        barrier(CLK_LOCAL_MEM_FENCE);
        // The four work-items of a row keep the same maximum and sum; the
        // block holds at least one key, so next is finite.
        float top = -INFINITY;
        for (uint j = 0; j < FB; ++j)
            top = max(top, scores[r * FB + j]);
        const float next = max(m, top);
        const float carry = m == -INFINITY ? 0.0f : exp(m - next);
        float p[FB];
        float sum = 0.0f;
        for (uint j = 0; j < FB; ++j) {
            const float s = scores[r * FB + j];
            p[j] = s == -INFINITY ? 0.0f : exp(s - next);
            sum += p[j];
        }
        l = l * carry + sum;
        m = next;
        for (uint c = 0; c < 16; ++c) {
            float a = acc[c] * carry;
            for (uint j = 0; j < FB; ++j)
                a += p[j] * vs[j * FD + quarter * 16 + c];
            acc[c] = a;
        }
    }
    if (q0 + r < T)
        for (uint c = 0; c < 16; ++c)
            out[(ulong)(q0 + r) * width + h * FD + quarter * 16 + c] = acc[c] / l;
}

// attention_gqa: the decoder's causal attention over the cache, head size 128;
// group (h, i) is query head h of row i, which sees positions 0 .. p0 + i. Each
// of 8 sets of 32 lanes takes every 8th position with its own online softmax,
// a lane holding 4 of the 128 values; the sets meet in local memory at the end.
// q, key cache, value cache, out, heads, kvHeads, p0, scale.
__kernel void attention_gqa(__global const float* q, __global const float* kc, __global const float* vc,
                            __global float* out, uint heads, uint kvHeads, uint p0, float scale)
{
    __local float part[GQA_SETS * GQA_LANES];
    __local float ms[GQA_SETS];
    __local float ls[GQA_SETS];
    __local float accs[GQA_SETS * GQA_D];
    const uint t = get_local_id(0);
    const uint set = t / GQA_LANES;
    const uint lane = t % GQA_LANES;
    const uint h = get_group_id(0);
    const uint i = get_group_id(1);
    const uint kh = h / (heads / kvHeads);
    const uint visible = p0 + i + 1;
    const ulong kvWidth = (ulong)kvHeads * GQA_D;
    const float4 query = vload4(lane, q + ((ulong)i * heads + h) * GQA_D) * scale;
    float m = -INFINITY;
    float l = 0.0f;
    float4 acc = (float4)(0.0f);
    for (uint base = 0; base < visible; base += GQA_SETS) {
        const uint pos = base + set;
        const bool valid = pos < visible;
        part[t] = valid ? dot(query, vload4(lane, kc + pos * kvWidth + kh * GQA_D)) : 0.0f;
        barrier(CLK_LOCAL_MEM_FENCE);
        if (valid) {
            float score = 0.0f;
            for (uint j = 0; j < GQA_LANES; ++j)
                score += part[set * GQA_LANES + j];
            const float next = max(m, score);
            const float carry = exp(m - next);
            const float p = exp(score - next);
            l = l * carry + p;
            acc = acc * carry + p * vload4(lane, vc + pos * kvWidth + kh * GQA_D);
            m = next;
        }
        barrier(CLK_LOCAL_MEM_FENCE);
    }
    if (lane == 0) {
        ms[set] = m;
        ls[set] = l;
    }
    vstore4(acc, lane, accs + set * GQA_D);
    barrier(CLK_LOCAL_MEM_FENCE);
    if (set == 0) {
        float best = -INFINITY;
        for (uint s = 0; s < GQA_SETS; ++s)
            best = max(best, ms[s]);
        float total = 0.0f;
        float4 o = (float4)(0.0f);
        for (uint s = 0; s < GQA_SETS; ++s) {
            // A set that saw no position counts for nothing.
            const float w = ms[s] == -INFINITY ? 0.0f : exp(ms[s] - best);
            total += ls[s] * w;
            o += vload4(lane, accs + s * GQA_D) * w;
        }
        vstore4(o / total, lane, out + ((ulong)i * heads + h) * GQA_D);
    }
}

// silu_mul: act[i] = SiLU(g[i]) * u[i]; act may be g.
// g, u, act, count.
__kernel void silu_mul(__global const float* g, __global const float* u, __global float* act, uint count)
{
    const uint i = get_global_id(0);
    if (i < count)
        act[i] = g[i] / (1.0f + exp(-g[i])) * u[i];
}

// embed_rows: out[i][k] = table[ids[i]][k], widened.
// table (BF16), ids, out, d, table byte offset, out element offset.
__kernel void embed_rows(__global const ushort* table, __global const int* ids, __global float* out, uint d,
                         ulong tableOffset, ulong outOffset)
{
    const uint k = get_global_id(0);
    const uint i = get_global_id(1);
    if (k >= d)
        return;
    __global const ushort* rows = AT_BYTES(const ushort, table, tableOffset);
    out[outOffset + (ulong)i * d + k] = bf16(rows[(ulong)ids[i] * d + k]);
}
)CL";

} // namespace

namespace SpeechGpuKernels {

// Dispatch shapes are part of the contract. attention_full64 needs groups of exactly 128
// work-items and attention_gqa exactly 256, because local ids pick the query row or set; the norms
// accept up to 256, the length of part. Guards let im2col3 and silu_mul be rounded up in every
// dimension they use, but bias_act, embed_rows and rope check only the first, so their other
// global sizes must be exact, as must the norms' group count. For T = 70, attention_full64 takes
// three groups per head: the last serves queries 64 .. 69, and its rows 6 .. 31 write nothing.
std::string_view source()
{
    // The view points at a literal with static storage, so it stays valid for the whole run and
    // needs no copy. Barriers in the text must be reached by the whole group, so edits must not
    // skip them for idle items. In attention_gqa with p0 + i = 10, 11 positions are visible: the
    // second step has work for sets 0 .. 2 only, yet sets 3 .. 7 still pass both barriers. With
    // one visible position, sets 1 .. 7 keep a maximum of -INFINITY and get weight 0 in the final
    // merge, which avoids subtracting infinities.
    return kSource;
}

} // namespace SpeechGpuKernels
