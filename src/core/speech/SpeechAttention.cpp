#include "speech/SpeechCPU.h"
#include "speech/SpeechVectors.h"

#include <algorithm>
#include <cmath>
#include <vector>

// The encoder's full attention, blocked as a matrix product: a few queries at
// a time against tiles of keys, the scores kept in registers, an online
// softmax per tile, and the values summed into registers. Keys are turned on
// their side once per call so that one vector holds the scores of 16 keys.

namespace {

using namespace SpeechVectors;

constexpr int64_t kHeadWidth = SpeechConfig::encoderHeadWidth;
constexpr int64_t kHeadVectors = kHeadWidth / kLanes;
constexpr int kQueries = 6; // queries per register tile
constexpr int64_t kTileVectors = 4;
constexpr int64_t kTile = kTileVectors * kLanes; // keys per tile

struct Job {
    const float* q;
    float* out;
    const float* keys; // per head kHeadWidth rows of `padded` floats, one key per column
    const float* values; // per head `padded` rows of kHeadWidth floats
    int64_t rows, padded, stride;
    float scale; // includes log2(e): the softmax runs on powers of two
};

// kQueries query rows from `first` (fewer at the end; the rest are zeros whose
// results are dropped) of head h against every key.
SPEECH_VECTOR_CLONES
void attendBlock(const Job& job, int64_t h, int64_t first)
{
    const int64_t count = std::min<int64_t>(kQueries, job.rows - first);
    float query[kQueries][kHeadWidth] = {};
    for (int64_t i = 0; i < count; ++i)
        for (int64_t c = 0; c < kHeadWidth; ++c)
            query[i][c] = job.q[(first + i) * job.stride + h * kHeadWidth + c] * job.scale;
    const float* keys = job.keys + h * kHeadWidth * job.padded;
    const float* values = job.values + h * job.padded * kHeadWidth;

    Floats sum[kQueries][kHeadVectors] = {};
    float top[kQueries], weight[kQueries];
    std::fill(top, top + kQueries, -INFINITY);
    std::fill(weight, weight + kQueries, 0.0f);
    alignas(64) float p[kQueries][kTile];
    for (int64_t t0 = 0; t0 < job.rows; t0 += kTile) {
        Floats s[kQueries][kTileVectors] = {};
        for (int64_t c = 0; c < kHeadWidth; ++c) {
            const float* column = keys + c * job.padded + t0;
            Floats k[kTileVectors];
#pragma GCC unroll 4
            for (int64_t v = 0; v < kTileVectors; ++v)
                k[v] = load(column + v * kLanes);
#pragma GCC unroll 6
            for (int i = 0; i < kQueries; ++i) {
                const Floats a = splat(query[i][c]);
#pragma GCC unroll 4
                for (int64_t v = 0; v < kTileVectors; ++v)
                    s[i][v] += a * k[v];
            }
        }
        // Keys past the last row score lowest of all.
        const int64_t valid = std::min(kTile, job.rows - t0);
        if (valid < kTile)
            for (int i = 0; i < kQueries; ++i)
                for (int64_t v = 0; v < kTileVectors; ++v)
                    for (int lane = 0; lane < kLanes; ++lane)
                        if (v * kLanes + lane >= valid)
                            s[i][v][lane] = -INFINITY;
        float correction[kQueries];
        for (int i = 0; i < kQueries; ++i) {
            Floats m = s[i][0];
            for (int64_t v = 1; v < kTileVectors; ++v)
                m = m > s[i][v] ? m : s[i][v];
            const float newTop = std::max(top[i], largest(m));
            correction[i] = exp2Vector(splat(top[i] - newTop))[0];
            top[i] = newTop;
            Floats row{};
            for (int64_t v = 0; v < kTileVectors; ++v) {
                const Floats e = exp2Vector(s[i][v] - newTop);
                row += e;
                store(p[i] + v * kLanes, e);
            }
            weight[i] = weight[i] * correction[i] + total(row);
        }
        Floats acc[kQueries][kHeadVectors];
#pragma GCC unroll 6
        for (int i = 0; i < kQueries; ++i)
#pragma GCC unroll 4
            for (int64_t v = 0; v < kHeadVectors; ++v)
                acc[i][v] = sum[i][v] * correction[i];
        for (int64_t t = 0; t < valid; ++t) {
            const float* value = values + (t0 + t) * kHeadWidth;
            Floats x[kHeadVectors];
#pragma GCC unroll 4
            for (int64_t v = 0; v < kHeadVectors; ++v)
                x[v] = load(value + v * kLanes);
#pragma GCC unroll 6
            for (int i = 0; i < kQueries; ++i) {
                const Floats a = splat(p[i][t]);
#pragma GCC unroll 4
                for (int64_t v = 0; v < kHeadVectors; ++v)
                    acc[i][v] += a * x[v];
            }
        }
#pragma GCC unroll 6
        for (int i = 0; i < kQueries; ++i)
#pragma GCC unroll 4
            for (int64_t v = 0; v < kHeadVectors; ++v)
                sum[i][v] = acc[i][v];
    }
    for (int64_t i = 0; i < count; ++i) {
        float* out = job.out + (first + i) * job.stride + h * kHeadWidth;
        const float inverse = 1.0f / weight[i];
        for (int64_t v = 0; v < kHeadVectors; ++v)
            store(out + v * kLanes, sum[i][v] * inverse);
    }
}

// The decoder's attention: one group of query heads sharing a key/value head,
// for a few consecutive rows, against the cache. Each row's scores, softmax
// and sums run in the same order whatever rows share its task.
struct CausalJob {
    const float* q; // rows x heads x d
    const float* keys; // positions x kvHeads x d
    const float* values;
    float* out; // like q
    int64_t start, heads, kvHeads, vectors; // vectors: d / kLanes
    float scale; // includes log2(e)
};

constexpr int64_t kMostHeadVectors = 8;
constexpr int64_t kCausalRows = 4;

SPEECH_VECTOR_CLONES
void attendCausal(const CausalJob& a, int64_t g, int64_t first, int64_t count, float* scores, Floats* sums)
{
    const int64_t V = a.vectors, d = V * kLanes, group = a.heads / a.kvHeads, queries = count * group;
    const int64_t longest = a.start + first + count; // positions the last row sees
    const int64_t stride = (longest + kLanes - 1) / kLanes * kLanes;
    const auto visible = [&](int64_t query) { return a.start + first + query / group + 1; };
    const auto head = [&](int64_t query) {
        return a.q + ((first + query / group) * a.heads + g * group + query % group) * d;
    };
    Floats* queryVectors = sums + queries * V;
    for (int64_t i = 0; i < queries; ++i)
        for (int64_t v = 0; v < V; ++v)
            queryVectors[i * V + v] = load(head(i) + v * kLanes) * a.scale;

    for (int64_t t = 0; t < longest; ++t) {
        const float* key = a.keys + (t * a.kvHeads + g) * d;
        Floats k[kMostHeadVectors];
        for (int64_t v = 0; v < V; ++v)
            k[v] = load(key + v * kLanes);
        const int64_t firstSeeing = std::max<int64_t>(0, t - a.start - first) * group;
        for (int64_t i = firstSeeing; i < queries; ++i) {
            Floats s = queryVectors[i * V] * k[0];
            for (int64_t v = 1; v < V; ++v)
                s += queryVectors[i * V + v] * k[v];
            scores[i * stride + t] = total(s);
        }
    }
    for (int64_t i = 0; i < queries; ++i) {
        float* row = scores + i * stride;
        const int64_t seen = visible(i);
        std::fill(row + seen, row + stride, -INFINITY);
        Floats m = splat(-INFINITY);
        for (int64_t t = 0; t < stride; t += kLanes)
            m = larger(m, load(row + t));
        const float top = largest(m);
        Floats sum{};
        for (int64_t t = 0; t < stride; t += kLanes) {
            const Floats e = exp2Vector(load(row + t) - top);
            sum += e;
            store(row + t, e);
        }
        const Floats inverse = splat(1.0f / total(sum));
        for (int64_t t = 0; t < stride; t += kLanes)
            store(row + t, load(row + t) * inverse);
        for (int64_t v = 0; v < V; ++v)
            sums[i * V + v] = Floats{};
    }
    for (int64_t t = 0; t < longest; ++t) {
        const float* value = a.values + (t * a.kvHeads + g) * d;
        Floats x[kMostHeadVectors];
        for (int64_t v = 0; v < V; ++v)
            x[v] = load(value + v * kLanes);
        const int64_t firstSeeing = std::max<int64_t>(0, t - a.start - first) * group;
        for (int64_t i = firstSeeing; i < queries; ++i) {
            const Floats w = splat(scores[i * stride + t]);
            for (int64_t v = 0; v < V; ++v)
                sums[i * V + v] += w * x[v];
        }
    }
    for (int64_t i = 0; i < queries; ++i) {
        float* out = a.out + (head(i) - a.q);
        for (int64_t v = 0; v < V; ++v)
            store(out + v * kLanes, sums[i * V + v]);
    }
}

} // namespace

namespace SpeechKernels {

int64_t attentionWorkspace(int64_t rows, int64_t heads)
{
    const int64_t padded = (rows + kTile - 1) / kTile * kTile;
    return 2 * heads * padded * kHeadWidth;
}

void fullAttention(const float* q, const float* k, const float* v, float* out, int64_t rows, int64_t heads,
                   int64_t stride, float* workspace)
{
    if (rows <= 0)
        return;
    const int64_t padded = (rows + kTile - 1) / kTile * kTile;
    float* keys = workspace;
    float* values = workspace + heads * padded * kHeadWidth;
    // Per head and tile: the keys on their side (zeros past the last row) and
    // the values packed.
    const int64_t tiles = padded / kTile;
    parallelRanges(heads * tiles, 4, [&](int64_t begin, int64_t end) {
        for (int64_t task = begin; task < end; ++task) {
            const int64_t h = task / tiles, t0 = task % tiles * kTile;
            const int64_t t1 = std::min(t0 + kTile, rows);
            float* headKeys = keys + h * kHeadWidth * padded;
            for (int64_t t = t0; t < t1; ++t)
                for (int64_t c = 0; c < kHeadWidth; ++c)
                    headKeys[c * padded + t] = k[t * stride + h * kHeadWidth + c];
            for (int64_t c = 0; c < kHeadWidth; ++c)
                std::fill(headKeys + c * padded + t1, headKeys + c * padded + t0 + kTile, 0.0f);
            for (int64_t t = t0; t < t1; ++t)
                std::copy_n(v + t * stride + h * kHeadWidth, kHeadWidth, values + (h * padded + t) * kHeadWidth);
        }
    });
    const Job job{q, out, keys, values, rows, padded, stride, float(M_LOG2E / std::sqrt(double(kHeadWidth)))};
    const int64_t blocks = (rows + kQueries - 1) / kQueries;
    // One task per (head, block of queries); a block's result does not depend on
    // which thread runs it.
    parallelRanges(heads * blocks, 1, [&](int64_t begin, int64_t end) {
        for (int64_t task = begin; task < end; ++task)
            attendBlock(job, task / blocks, task % blocks * kQueries);
    });
}

void causalAttention(const float* q, const float* keys, const float* values, float* out, int64_t rows,
                     int64_t start, int64_t heads, int64_t kvHeads, int64_t d)
{
    if (rows <= 0)
        return;
    const CausalJob job{q, keys, values, out, start, heads, kvHeads, d / kLanes,
                        float(M_LOG2E / std::sqrt(double(d)))};
    const int64_t group = heads / kvHeads, blocks = (rows + kCausalRows - 1) / kCausalRows;
    const int64_t longest = (start + rows + kLanes - 1) / kLanes * kLanes;
    parallelRanges(kvHeads * blocks, 1, [&](int64_t begin, int64_t end) {
        // Per query: its scores, then its sums and its scaled query.
        std::vector<float> scores(size_t(kCausalRows * group * longest));
        std::vector<Floats, Aligned<Floats>> sums(size_t(2 * kCausalRows * group * job.vectors));
        for (int64_t task = begin; task < end; ++task) {
            const int64_t g = task % kvHeads, first = task / kvHeads * kCausalRows;
            attendCausal(job, g, first, std::min(kCausalRows, rows - first), scores.data(), sums.data());
        }
    });
}

} // namespace SpeechKernels
