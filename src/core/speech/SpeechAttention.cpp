#include "speech/SpeechCPU.h"
#include "speech/SpeechKernelLoops.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// The encoder's full attention, blocked as a matrix product: a few queries at
// a time against tiles of keys, the scores kept in registers, an online
// softmax per tile, and the values summed into registers (the loops are in
// SpeechKernelLoops.h). Keys are turned on their side once per call so that
// one vector holds the scores of consecutive keys.

namespace {

using namespace SpeechKernelLoops;

static_assert(kHeadWidth == SpeechConfig::encoderHeadWidth);

// The first float of a buffer (with 15 to spare) that starts a cache line.
float* lineStart(std::vector<float>& buffer)
{
    return reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(buffer.data()) + 63) & ~uintptr_t(63));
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
    const Loops& loops = SpeechKernelLoops::inUse();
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
    const FullJob job{q, out, keys, values, rows, padded, stride, float(M_LOG2E / std::sqrt(double(kHeadWidth)))};
    const int64_t blocks = (rows + kQueries - 1) / kQueries;
    // One task per (head, block of queries); a block's result does not depend on
    // which thread runs it.
    parallelRanges(heads * blocks, 1, [&](int64_t begin, int64_t end) {
        for (int64_t task = begin; task < end; ++task)
            loops.full(job, task / blocks, task % blocks * kQueries);
    });
}

void causalAttention(const float* q, const float* keys, const float* values, float* out, int64_t rows,
                     int64_t start, int64_t heads, int64_t kvHeads, int64_t d)
{
    if (rows <= 0)
        return;
    const Loops& loops = SpeechKernelLoops::inUse();
    const CausalJob job{q, keys, values, out, start, heads, kvHeads, d, float(M_LOG2E / std::sqrt(double(d)))};
    if (rows == 1) {
        // A decoding step: runs of positions on every thread, then one join.
        const int64_t runs = (start + kStepPositions) / kStepPositions, size = stepShare(heads, d);
        thread_local std::vector<float> shares;
        shares.resize(size_t(runs * size + 16));
        float* first = lineStart(shares);
        parallelRanges(runs, 1, [&](int64_t begin, int64_t end) {
            // Each thread keeps its own, as every token asks for it in every layer.
            thread_local std::vector<float> workspace;
            workspace.resize(size_t(heads * (d + kStepPositions) + 16));
            for (int64_t run = begin; run < end; ++run)
                loops.stepRun(job, run, first + run * size, lineStart(workspace));
        });
        loops.stepJoin(job, first, runs);
        return;
    }
    const int64_t group = heads / kvHeads, blocks = (rows + kCausalRows - 1) / kCausalRows;
    const int64_t longest = (start + rows + 15) / 16 * 16;
    parallelRanges(kvHeads * blocks, 1, [&](int64_t begin, int64_t end) {
        // Per query: its scores, then its sums and its scaled query, on whole
        // cache lines: a sum stored across two lines is slow to load again.
        std::vector<float> scores(size_t(kCausalRows * group * longest + 16));
        std::vector<float> workspace(size_t(causalWorkspace(group, d) + 16));
        for (int64_t task = begin; task < end; ++task) {
            const int64_t g = task % kvHeads, first = task / kvHeads * kCausalRows;
            loops.causal(job, g, first, std::min(kCausalRows, rows - first), lineStart(scores), lineStart(workspace));
        }
    });
}

} // namespace SpeechKernels
