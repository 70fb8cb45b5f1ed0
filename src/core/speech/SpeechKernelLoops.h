#pragma once

// The speech engine's own CPU loops (encoder attention, decoder attention,
// bias with GELU, the decoder's gate, the log-mel transform), written once
// over a vector width and a register tile and compiled once per instruction
// set: SpeechKernels.cpp for the plain build, one file per instruction set
// beside it. The level the matrix kernels run picks the build (loopLevel()).
// Include nothing here that brings inline library code: this header is
// compiled with wider instruction sets than the rest of the program.

#include <cstdint>

// The vectors stay inside the always-inlined helpers and the loops.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace SpeechKernelLoops {

constexpr int64_t kHeadWidth = 64; // the encoder's, SpeechConfig::encoderHeadWidth
constexpr int kQueries = 6; // encoder queries per block
constexpr int64_t kTile = 64; // keys per softmax step; the keys' rows are padded to it
constexpr int64_t kCausalRows = 4; // decoder rows per task
// Positions per task of a single decoder row: the cache is read by several
// threads at once, each a run of whole positions; a whole number of vectors.
constexpr int64_t kStepPositions = 32;

// The log-mel transform's table: panels of kMelLanes columns, each panel's
// kMelWindow rows one after the other; kMelBlock frames share each load of it.
constexpr int64_t kMelWindow = 400;
constexpr int64_t kMelColumns = 416;
constexpr int64_t kMelLanes = 16;
constexpr int64_t kMelBlock = 6;

// kQueries query rows from `first` (fewer at the end) of one head against every key.
struct FullJob {
    const float* q;
    float* out;
    const float* keys; // per head kHeadWidth rows of `padded` floats, one key per column
    const float* values; // per head `padded` rows of kHeadWidth floats
    int64_t rows, padded, stride;
    float scale; // includes log2(e): the softmax runs on powers of two
};

// The decoder's attention: one group of query heads sharing a key/value head,
// for a few consecutive rows, against the cache.
struct CausalJob {
    const float* q; // rows x heads x d
    const float* keys; // positions x kvHeads x d
    const float* values;
    float* out; // like q
    int64_t start, heads, kvHeads, d;
    float scale; // includes log2(e)
};

// Floats of a causal task's workspace beside its scores: per query its sums and its scaled query.
constexpr int64_t causalWorkspace(int64_t group, int64_t d)
{
    return 2 * kCausalRows * group * d;
}

// Floats of one run of positions' share of a single row's attention: per head
// its sums, then per head its largest score and its sum of powers.
constexpr int64_t stepShare(int64_t heads, int64_t d)
{
    return (heads * (d + 2) + 15) / 16 * 16;
}

struct Loops {
    void (*full)(const FullJob& job, int64_t head, int64_t first);
    // Rows first..first + count of key/value head g; `scores` holds
    // kCausalRows * group rows of the longest row's positions rounded up to
    // 16, `workspace` causalWorkspace() floats, both 64-byte aligned.
    void (*causal)(const CausalJob& job, int64_t g, int64_t first, int64_t count, float* scores, float* workspace);
    // A single row (job.start its position): run `run` of kStepPositions
    // positions for every head, into stepShare() floats at `share`, with
    // heads * (d + kStepPositions) floats of `workspace`, both 64-byte aligned.
    void (*stepRun)(const CausalJob& job, int64_t run, float* share, float* workspace);
    // The row's output from the shares of the first `runs` runs, stepShare() floats apart.
    void (*stepJoin)(const CausalJob& job, const float* shares, int64_t runs);
    // x[r][i] += b[i] (then GELU) for whole vectors of rows begin..<end; the columns done.
    int64_t (*biasRows)(float* x, const float* b, int64_t width, int64_t begin, int64_t end, bool withGelu);
    // gate[i] = silu(gate[i]) * up[i] on whole vectors; the values done.
    int64_t (*gated)(float* gate, const float* up, int64_t count);
    // out[f][c] = sum_j x[f][j] * panel[j][c] for kMelBlock frames of
    // kMelWindow samples and one panel; out rows kMelColumns apart.
    void (*melBlock)(const float* x, const float* panel, float* out);
};

// The builds; only the plain one outside x86-64.
extern const Loops plain, avx2, avx512;
// The build for loopLevel().
const Loops& inUse();

// A build's vector type V gives F (floats) and I (32-bit integers) of `lanes`
// lanes, and the register tiles: keyVectors and sumVectors, the vectors of
// scores and of sums each of the kQueries rows keeps in registers at a time,
// pairVectors, the vectors of sums each of a pair of decoder queries keeps in
// registers at a time, and melFrames, the frames the transform keeps in
// registers at a time (a divisor of kMelBlock).

// x - 0 is x for every x (0 + x is not for x = -0), so this is a plain broadcast.
template <typename F>
[[gnu::always_inline]] inline F splat(float x)
{
    return x - F{};
}

template <typename F>
[[gnu::always_inline]] inline F load(const float* p)
{
    F v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

template <typename F>
[[gnu::always_inline]] inline void store(float* p, F v)
{
    __builtin_memcpy(p, &v, sizeof v);
}

template <typename F>
[[gnu::always_inline]] inline F larger(F a, F b)
{
    return a > b ? a : b;
}

// exp2 of anything lower gives 0 to float precision next to the row's top score.
constexpr float kLowest = -126.0f;

// 2^x for x <= 0 in float precision (relative error below 2e-7), 0 below
// kLowest: the whole powers go straight into the exponent, a polynomial
// covers the rest.
template <typename V>
[[gnu::always_inline]] inline typename V::F exp2Vector(typename V::F given)
{
    using F = typename V::F;
    const F x = given < kLowest ? splat<F>(kLowest) : given;
    const F shifter = splat<F>(12582912.0f); // 1.5 * 2^23: adding it rounds to a whole number
    const F whole = (x + shifter) - shifter;
    const F f = x - whole; // -0.5 ... 0.5
    F p = splat<F>(1.5403530e-4f);
    p = p * f + 1.3333558e-3f;
    p = p * f + 9.6181291e-3f;
    p = p * f + 5.5504109e-2f;
    p = p * f + 2.4022651e-1f;
    p = p * f + 6.9314718e-1f;
    p = p * f + 1.0f;
    const typename V::I exponent = (__builtin_convertvector(whole, typename V::I) + 127) << 23;
    F scale;
    __builtin_memcpy(&scale, &exponent, sizeof scale);
    return given < kLowest ? F{} : p * scale;
}

// Lane i against lane i + step within each run of 2 * step lanes, swapped.
template <typename F>
[[gnu::always_inline]] inline F halve(F v, int step)
{
    constexpr int lanes = sizeof(F) / sizeof(float);
    if constexpr (lanes == 16) {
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
    } else if constexpr (lanes == 8) {
        switch (step) {
        case 4:
            return __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3);
        case 2:
            return __builtin_shufflevector(v, v, 2, 3, 0, 1, 6, 7, 4, 5);
        default:
            return __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6);
        }
    } else {
        static_assert(lanes == 4);
        return step == 2 ? __builtin_shufflevector(v, v, 2, 3, 0, 1) : __builtin_shufflevector(v, v, 1, 0, 3, 2);
    }
}

// Across the lanes in halves.
template <typename F>
[[gnu::always_inline]] inline float largest(F v)
{
#pragma GCC unroll 4
    for (int step = int(sizeof(F) / sizeof(float)) / 2; step > 0; step /= 2)
        v = larger(v, halve(v, step));
    return v[0];
}

template <typename F>
[[gnu::always_inline]] inline float total(F v)
{
#pragma GCC unroll 4
    for (int step = int(sizeof(F) / sizeof(float)) / 2; step > 0; step /= 2)
        v += halve(v, step);
    return v[0];
}

template <typename T>
[[gnu::always_inline]] inline T smaller(T a, T b)
{
    return b < a ? b : a;
}

// The register tile of both products of the encoder's attention:
// out[i][v] = carried[i] * out[i][v] (0 without `carried`) + the sum over
// n < count of a[i * aRow + n] * b[n * bRow + v], for kQueries rows i and
// `vectors` vectors v. A call of its own, so that the tile has every register
// (inlined, the softmax's constants took some and spilled the tile on AVX-512).
template <typename V, int64_t vectors>
[[gnu::noinline]] void productTile(const float* a, int64_t aRow, const float* b, int64_t bRow,
                                               int64_t count, float* out, int64_t outRow, const float* carried)
{
    using F = typename V::F;
    F acc[kQueries][vectors];
#pragma GCC unroll 6
    for (int i = 0; i < kQueries; ++i)
#pragma GCC unroll 4
        for (int64_t v = 0; v < vectors; ++v)
            acc[i][v] = carried ? load<F>(out + i * outRow + v * V::lanes) * carried[i] : F{};
    for (int64_t n = 0; n < count; ++n) {
        F x[vectors];
#pragma GCC unroll 4
        for (int64_t v = 0; v < vectors; ++v)
            x[v] = load<F>(b + n * bRow + v * V::lanes);
#pragma GCC unroll 6
        for (int i = 0; i < kQueries; ++i) {
            const F s = splat<F>(a[i * aRow + n]);
#pragma GCC unroll 4
            for (int64_t v = 0; v < vectors; ++v)
                acc[i][v] += s * x[v];
        }
    }
#pragma GCC unroll 6
    for (int i = 0; i < kQueries; ++i)
#pragma GCC unroll 4
        for (int64_t v = 0; v < vectors; ++v)
            store(out + i * outRow + v * V::lanes, acc[i][v]);
}

// The largest of `count` floats, a whole number of vectors.
template <typename V>
[[gnu::always_inline]] inline float largestOf(const float* row, int64_t count)
{
    using F = typename V::F;
    F m = load<F>(row);
    for (int64_t t = V::lanes; t < count; t += V::lanes)
        m = larger(m, load<F>(row + t));
    return largest(m);
}

// row[t] = 2^(row[t] - top) for `count` floats, a whole number of vectors; their sum.
template <typename V>
[[gnu::always_inline]] inline float exponentiate(float* row, int64_t count, float top)
{
    using F = typename V::F;
    F sum{};
    for (int64_t t = 0; t < count; t += V::lanes) {
        const F e = exp2Vector<V>(load<F>(row + t) - top);
        sum += e;
        store(row + t, e);
    }
    return total(sum);
}

// Queries against keys blocked as a matrix product: the scores of a tile of
// keys in register tiles of kQueries x keyVectors, an online softmax per tile,
// then the values summed in register tiles of kQueries x sumVectors.
template <typename V>
void full(const FullJob& job, int64_t h, int64_t first)
{
    using F = typename V::F;
    constexpr int64_t lanes = V::lanes, headVectors = kHeadWidth / lanes, tileVectors = kTile / lanes;
    constexpr int64_t KV = V::keyVectors, SV = V::sumVectors;
    static_assert(tileVectors % KV == 0 && headVectors % SV == 0);
    const int64_t count = smaller<int64_t>(kQueries, job.rows - first);
    float query[kQueries][kHeadWidth] = {};
    for (int64_t i = 0; i < count; ++i)
        for (int64_t c = 0; c < kHeadWidth; ++c)
            query[i][c] = job.q[(first + i) * job.stride + h * kHeadWidth + c] * job.scale;
    const float* keys = job.keys + h * kHeadWidth * job.padded;
    const float* values = job.values + h * job.padded * kHeadWidth;

    alignas(64) float sum[kQueries][kHeadWidth] = {};
    float top[kQueries], weight[kQueries], correction[kQueries];
    for (int i = 0; i < kQueries; ++i) {
        top[i] = -__builtin_inff();
        weight[i] = 0.0f;
    }
    alignas(64) float p[kQueries][kTile];
    for (int64_t t0 = 0; t0 < job.rows; t0 += kTile) {
        for (int64_t k0 = 0; k0 < tileVectors; k0 += KV)
            productTile<V, KV>(query[0], kHeadWidth, keys + t0 + k0 * lanes, job.padded, kHeadWidth, p[0] + k0 * lanes,
                               kTile, nullptr);
        // Keys past the last row score lowest of all.
        const int64_t valid = smaller(kTile, job.rows - t0);
        for (int i = 0; i < kQueries; ++i)
            for (int64_t t = valid; t < kTile; ++t)
                p[i][t] = -__builtin_inff();
        for (int i = 0; i < kQueries; ++i) {
            const float best = largestOf<V>(p[i], kTile);
            const float newTop = top[i] > best ? top[i] : best;
            correction[i] = exp2Vector<V>(splat<F>(top[i] - newTop))[0];
            top[i] = newTop;
            weight[i] = weight[i] * correction[i] + exponentiate<V>(p[i], kTile, newTop);
        }
        for (int64_t h0 = 0; h0 < headVectors; h0 += SV)
            productTile<V, SV>(p[0], kTile, values + t0 * kHeadWidth + h0 * lanes, kHeadWidth, valid,
                               sum[0] + h0 * lanes, kHeadWidth, correction);
    }
    for (int64_t i = 0; i < count; ++i) {
        float* out = job.out + (first + i) * job.stride + h * kHeadWidth;
        const float inverse = 1.0f / weight[i];
        for (int64_t v = 0; v < headVectors; ++v)
            store(out + v * lanes, load<F>(sum[i] + v * lanes) * inverse);
    }
}

// The scores of Q queries d floats apart against one key: out[j * stride].
template <typename V, int Q>
[[gnu::always_inline]] inline void scoreKey(const float* query, const float* key, int64_t d, float* out, int64_t stride)
{
    using F = typename V::F;
    F k = load<F>(key);
    F s[Q];
#pragma GCC unroll 2
    for (int j = 0; j < Q; ++j)
        s[j] = load<F>(query + j * d) * k;
    for (int64_t v = 1; v < d / V::lanes; ++v) {
        k = load<F>(key + v * V::lanes);
#pragma GCC unroll 2
        for (int j = 0; j < Q; ++j)
            s[j] += load<F>(query + j * d + v * V::lanes) * k;
    }
#pragma GCC unroll 2
    for (int j = 0; j < Q; ++j)
        out[j * stride] = total(s[j]);
}

// out[j] = the sum over t < count of weights[j * stride + t] times `vectors`
// vectors at values + t * step, in order of t, for Q queries j (out d apart):
// each value loaded once for them all.
template <typename V, int Q, int64_t vectors>
[[gnu::always_inline]] inline void weightedSum(const float* values, int64_t step, const float* weights, int64_t stride,
                                               int64_t count, float* out, int64_t d)
{
    using F = typename V::F;
    F acc[Q][vectors] = {};
    for (int64_t t = 0; t < count; ++t) {
        F w[Q];
#pragma GCC unroll 2
        for (int j = 0; j < Q; ++j)
            w[j] = splat<F>(weights[j * stride + t]);
#pragma GCC unroll 8
        for (int64_t v = 0; v < vectors; ++v) {
            const F x = load<F>(values + t * step + v * V::lanes);
#pragma GCC unroll 2
            for (int j = 0; j < Q; ++j)
                acc[j][v] += w[j] * x;
        }
    }
#pragma GCC unroll 2
    for (int j = 0; j < Q; ++j)
#pragma GCC unroll 8
        for (int64_t v = 0; v < vectors; ++v)
            store(out + j * d + v * V::lanes, acc[j][v]);
}

// The sums of Q queries that see the same `seen` positions, a few vectors at a time.
template <typename V, int Q>
[[gnu::always_inline]] inline void weightedSums(const float* values, int64_t step, const float* weights,
                                                int64_t stride, int64_t seen, float* out, int64_t d)
{
    constexpr int64_t lanes = V::lanes, most = V::pairVectors;
    int64_t v0 = 0;
    for (; v0 + most <= d / lanes; v0 += most)
        weightedSum<V, Q, most>(values + v0 * lanes, step, weights, stride, seen, out + v0 * lanes, d);
    for (; v0 < d / lanes; ++v0)
        weightedSum<V, Q, 1>(values + v0 * lanes, step, weights, stride, seen, out + v0 * lanes, d);
}

// Each row's scores, softmax and sums run in the same order whatever rows
// share its task. Queries go in pairs where they can, so that each key and
// value loaded serves both.
template <typename V>
void causal(const CausalJob& a, int64_t g, int64_t first, int64_t count, float* scores, float* workspace)
{
    using F = typename V::F;
    constexpr int64_t lanes = V::lanes;
    const int64_t d = a.d, vectors = d / lanes, group = a.heads / a.kvHeads, queries = count * group;
    const int64_t longest = a.start + first + count; // positions the last row sees
    const int64_t stride = (longest + 15) / 16 * 16;
    const auto visible = [&](int64_t query) { return a.start + first + query / group + 1; };
    const auto head = [&](int64_t query) {
        return a.q + ((first + query / group) * a.heads + g * group + query % group) * d;
    };
    float* sums = workspace;
    float* queryValues = workspace + queries * d;
    for (int64_t i = 0; i < queries; ++i)
        for (int64_t v = 0; v < vectors; ++v)
            store(queryValues + i * d + v * lanes, load<F>(head(i) + v * lanes) * a.scale);

    const auto firstSeeing = [&](int64_t t) {
        const int64_t seen = t - a.start - first;
        return (seen > 0 ? seen : 0) * group;
    };
    // No stores among the loads of the cache but the scores: its rows lie
    // 4 KB apart, and a store at the same offset in a page holds up the
    // loads after it.
    for (int64_t t = 0; t < longest; ++t) {
        const float* key = a.keys + (t * a.kvHeads + g) * d;
        int64_t i = firstSeeing(t);
        for (; i + 2 <= queries; i += 2)
            scoreKey<V, 2>(queryValues + i * d, key, d, scores + i * stride + t, stride);
        if (i < queries)
            scoreKey<V, 1>(queryValues + i * d, key, d, scores + i * stride + t, stride);
    }
    for (int64_t i = 0; i < queries; ++i) {
        float* row = scores + i * stride;
        for (int64_t t = visible(i); t < stride; ++t)
            row[t] = -__builtin_inff();
        const float sum = exponentiate<V>(row, stride, largestOf<V>(row, stride));
        const F inverse = splat<F>(1.0f / sum);
        for (int64_t t = 0; t < stride; t += lanes)
            store(row + t, load<F>(row + t) * inverse);
    }
    const float* values = a.values + g * d;
    const int64_t step = a.kvHeads * d;
    for (int64_t i = 0; i < queries;) {
        if (i + 1 < queries && visible(i + 1) == visible(i)) {
            weightedSums<V, 2>(values, step, scores + i * stride, stride, visible(i), sums + i * d, d);
            i += 2;
        } else {
            weightedSums<V, 1>(values, step, scores + i * stride, stride, visible(i), sums + i * d, d);
            i += 1;
        }
    }
    for (int64_t i = 0; i < queries; ++i) {
        float* out = a.out + (head(i) - a.q);
        for (int64_t v = 0; v < vectors; ++v)
            store(out + v * lanes, load<F>(sums + i * d + v * lanes));
    }
}

// Each run's scores, softmax and sums in a fixed order, so the row's result
// does not depend on which thread takes which run. Each cached position is
// read whole, every head's key at once.
template <typename V>
void stepRun(const CausalJob& a, int64_t run, float* share, float* workspace)
{
    using F = typename V::F;
    constexpr int64_t lanes = V::lanes, C = kStepPositions;
    static_assert(C % lanes == 0);
    const int64_t d = a.d, group = a.heads / a.kvHeads;
    const int64_t t0 = run * C, count = smaller<int64_t>(C, a.start + 1 - t0);
    float* queries = workspace;
    float* scores = workspace + a.heads * d;
    for (int64_t i = 0; i < a.heads * d; i += lanes)
        store(queries + i, load<F>(a.q + i) * a.scale);
    for (int64_t t = 0; t < count; ++t) {
        const float* key = a.keys + (t0 + t) * a.kvHeads * d;
        // The values are read head by head below, 4 KB apart: ask for each
        // position's row whole now, while it is read in order.
        const float* valueRow = a.values + (t0 + t) * a.kvHeads * d;
        for (int64_t f = 0; f < a.kvHeads * d; f += 16)
            __builtin_prefetch(valueRow + f);
        for (int64_t g = 0; g < a.kvHeads; ++g) {
            int64_t h = g * group;
            for (; h + 2 <= (g + 1) * group; h += 2)
                scoreKey<V, 2>(queries + h * d, key + g * d, d, scores + h * C + t, C);
            if (h < (g + 1) * group)
                scoreKey<V, 1>(queries + h * d, key + g * d, d, scores + h * C + t, C);
        }
    }
    float* tops = share + a.heads * d;
    float* weights = tops + a.heads;
    for (int64_t h = 0; h < a.heads; ++h) {
        float* row = scores + h * C;
        for (int64_t t = count; t < C; ++t)
            row[t] = -__builtin_inff();
        tops[h] = largestOf<V>(row, C);
        weights[h] = exponentiate<V>(row, C, tops[h]);
    }
    const int64_t step = a.kvHeads * d;
    for (int64_t g = 0; g < a.kvHeads; ++g) {
        const float* values = a.values + t0 * step + g * d;
        int64_t h = g * group;
        for (; h + 2 <= (g + 1) * group; h += 2)
            weightedSums<V, 2>(values, step, scores + h * C, C, count, share + h * d, d);
        if (h < (g + 1) * group)
            weightedSums<V, 1>(values, step, scores + h * C, C, count, share + h * d, d);
    }
}

template <typename V>
void stepJoin(const CausalJob& a, const float* shares, int64_t runs)
{
    using F = typename V::F;
    constexpr int64_t lanes = V::lanes;
    const int64_t d = a.d, size = stepShare(a.heads, d);
    const auto top = [&](int64_t r, int64_t h) { return shares[r * size + a.heads * d + h]; };
    for (int64_t h = 0; h < a.heads; ++h) {
        float* out = a.out + h * d;
        float highest = top(0, h);
        for (int64_t r = 1; r < runs; ++r)
            highest = highest > top(r, h) ? highest : top(r, h);
        float weight = 0;
        for (int64_t r = 0; r < runs; ++r) {
            const float* share = shares + r * size;
            const F factor = exp2Vector<V>(splat<F>(top(r, h) - highest));
            weight += share[a.heads * d + a.heads + h] * factor[0];
            for (int64_t v = 0; v < d; v += lanes)
                store(out + v, (r == 0 ? F{} : load<F>(out + v)) + load<F>(share + h * d + v) * factor);
        }
        const F inverse = splat<F>(1.0f / weight);
        for (int64_t v = 0; v < d; v += lanes)
            store(out + v, load<F>(out + v) * inverse);
    }
}

// erf from the Chebyshev fit of erfc, error below 1.2e-7, on whole vectors;
// the exponential is the vector one. SpeechKernels::gelu() is the same fit.
template <typename V>
[[gnu::always_inline]] inline typename V::F geluVector(typename V::F x)
{
    using F = typename V::F;
    const F u = x * 0.70710678f;
    const F z = u < 0 ? -u : u;
    const F t = 1.0f / (1.0f + 0.5f * z);
    constexpr float coefficients[] = {-0.82215223f, 1.48851587f, -1.13520398f, 0.27886807f,
                                      -0.18628806f, 0.09678418f, 0.37409196f, 1.00002368f};
    F poly = splat<F>(0.17087277f);
    for (const float c : coefficients)
        poly = poly * t + c;
    poly = poly * t - 1.26551223f;
    const F r = t * exp2Vector<V>((poly - z * z) * 1.44269504f);
    const F erf = u >= 0 ? 1.0f - r : r - 1.0f;
    return 0.5f * x * (1.0f + erf);
}

// Whole vectors of each row; returns the columns done, the rest of each row
// left to the caller.
template <typename V>
int64_t biasVectors(float* x, const float* b, int64_t width, int64_t begin, int64_t end, bool withGelu)
{
    using F = typename V::F;
    const int64_t done = width / V::lanes * V::lanes;
    for (int64_t r = begin; r < end; ++r) {
        float* row = x + r * width;
        for (int64_t i = 0; i < done; i += V::lanes) {
            const F v = load<F>(row + i) + load<F>(b + i);
            store(row + i, withGelu ? geluVector<V>(v) : v);
        }
    }
    return done;
}

// gate[i] = silu(gate[i]) * up[i] on the whole vectors of `count` values; returns how many were done.
template <typename V>
int64_t gatedVectors(float* gate, const float* up, int64_t count)
{
    using F = typename V::F;
    const int64_t done = count / V::lanes * V::lanes;
    for (int64_t i = 0; i < done; i += V::lanes) {
        const F g = load<F>(gate + i);
        // The sigmoid from e^-|g|, which never overflows.
        const F e = exp2Vector<V>((g < 0 ? g : -g) * 1.44269504f);
        const F sigmoid = (g < 0 ? e : splat<F>(1.0f)) / (1.0f + e);
        store(gate + i, g * sigmoid * load<F>(up + i));
    }
    return done;
}

template <typename V>
void melBlock(const float* x, const float* panel, float* out)
{
    using F = typename V::F;
    constexpr int64_t vectors = kMelLanes / V::lanes, frames = V::melFrames;
    static_assert(kMelBlock % frames == 0);
    for (int64_t f0 = 0; f0 < kMelBlock; f0 += frames) {
        F acc[frames][vectors] = {};
        for (int64_t j = 0; j < kMelWindow; ++j) {
            F column[vectors];
#pragma GCC unroll 4
            for (int64_t v = 0; v < vectors; ++v)
                column[v] = load<F>(panel + j * kMelLanes + v * V::lanes);
            // Unrolled, so that the accumulators live in registers.
#pragma GCC unroll 8
            for (int64_t f = 0; f < frames; ++f) {
                const F sample = splat<F>(x[(f0 + f) * kMelWindow + j]);
#pragma GCC unroll 4
                for (int64_t v = 0; v < vectors; ++v)
                    acc[f][v] += sample * column[v];
            }
        }
        for (int64_t f = 0; f < frames; ++f)
            for (int64_t v = 0; v < vectors; ++v)
                store(out + (f0 + f) * kMelColumns + v * V::lanes, acc[f][v]);
    }
}

// The entries of one build.
template <typename V>
constexpr Loops loopsOf()
{
    return {full<V>, causal<V>, stepRun<V>, stepJoin<V>, biasVectors<V>, gatedVectors<V>, melBlock<V>};
}

} // namespace SpeechKernelLoops
