// The speech engine's CPU row steps against plain double computations.
#include "EveryKernelLevel.h"
#include "speech/SpeechCPU.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

namespace {

// Width of one head in floats. Head h fills columns h * hd to h * hd + hd - 1 of a row, and a row
// may be wider than its heads, so rows are stepped by the stride.
constexpr int64_t hd = SpeechConfig::encoderHeadWidth;

// Softmax attention of every row over every row, one head at a time, in doubles.
std::vector<double> plainAttention(const std::vector<float>& q, const std::vector<float>& k,
                                   const std::vector<float>& v, int64_t rows, int64_t heads, int64_t stride)
{
    // Starts at zero because the weighted values are added up in place; columns past the last head
    // stay zero.
    std::vector<double> out(size_t(rows * stride), 0.0);
    std::vector<double> scores(static_cast<size_t>(rows));
    for (int64_t h = 0; h < heads; ++h)
        for (int64_t i = 0; i < rows; ++i) {
            // The largest score is subtracted before the exponent, so no exponential exceeds 1 and
            // the sum is at least 1. Without it a score above about 709 would overflow even a
            // double, and very negative scores could sum to zero.
            double top = -INFINITY;
            for (int64_t t = 0; t < rows; ++t) {
                double s = 0;
                for (int64_t c = 0; c < hd; ++c)
                    s += double(q[size_t(i * stride + h * hd + c)]) * double(k[size_t(t * stride + h * hd + c)]);
                scores[size_t(t)] = s / std::sqrt(double(hd));
                top = std::max(top, scores[size_t(t)]);
            }
            double sum = 0;
            // Overwrites each score with its exponential while summing, so `scores` holds
            // undivided weights from here until the next query row fills it afresh.
            for (double& s : scores)
                sum += s = std::exp(s - top);
            for (int64_t t = 0; t < rows; ++t)
                for (int64_t c = 0; c < hd; ++c)
                    out[size_t(i * stride + h * hd + c)]
                        += scores[size_t(t)] / sum * double(v[size_t(t * stride + h * hd + c)]);
        }
    return out;
}

// What the first case off by more than its tolerance got wrong, or nothing.
std::string fullAttentionFault()
{
    struct Case {
        const char* name;
        int64_t rows, heads, stride;
        float queryScale; // large: a sharp softmax
        float keyGrowth; // keys grow along the rows: every tile raises the running maximum
        double tolerance; // scores in the hundreds carry float rounding into the weights
    };
    // By their names the cases sit on both sides of the kernel's edges: 5 and 7 rows around a
    // block of queries, 64 and 65 rows around a tile of keys. If those sizes change in the kernel,
    // the row counts here must follow.
    const Case cases[] = {
        {"one row", 1, 1, hd, 1, 0, 2e-5},
        {"fewer rows than a block of queries", 5, 2, 2 * hd, 1, 0, 2e-5},
        {"a block and one", 7, 1, hd, 1, 0, 2e-5},
        {"one tile of keys", 64, 2, 2 * hd, 1, 0, 2e-5},
        {"a tile and one key", 65, 1, hd, 1, 0, 2e-5},
        {"several tiles, wider rows", 200, 3, 3 * hd + 16, 1, 0, 2e-5},
        {"sharp, rising maximum", 150, 2, 2 * hd, 20, 3, 2e-4},
        {"sharp, far below the first score", 130, 1, hd, 60, -2, 2e-4},
    };
    // One seeded generator runs through all the cases, so a run repeats itself, but a case added
    // or resized early in the list changes the data of those after it.
    std::mt19937 random(7);
    std::normal_distribution<float> normal;
    for (const Case& c : cases) {
        const size_t n = size_t(c.rows * c.stride);
        std::vector<float> q(n), k(n), v(n);
        for (size_t i = 0; i < n; ++i) {
            // The integer division gives the row, so `along` climbs from 0 to just under 1. With
            // 150 rows and growth 3 the key scale goes from 1 to 3.98 and the shift from 0 to 0.6.
            // With growth -2 the scale falls through zero halfway and ends near -1.
            const float along = float(int64_t(i) / c.stride) / float(c.rows);
            q[i] = normal(random) * c.queryScale;
            k[i] = normal(random) * (1 + c.keyGrowth * along) + c.keyGrowth * along * 0.2f;
            v[i] = normal(random);
        }
        // Zeros here are what the check for writes past the heads relies on: the normal results
        // never touch those columns, so they must still be zero afterwards.
        std::vector<float> out(n, 0.0f);
        std::vector<float> workspace(size_t(SpeechKernels::attentionWorkspace(c.rows, c.heads)), NAN);
        SpeechKernels::fullAttention(q.data(), k.data(), v.data(), out.data(), c.rows, c.heads, c.stride,
                                     workspace.data());
        const std::vector<double> want = plainAttention(q, k, v, c.rows, c.heads, c.stride);
        double worst = 0;
        for (int64_t r = 0; r < c.rows; ++r)
            for (int64_t i = 0; i < c.heads * hd; ++i)
                worst = std::max(worst, std::fabs(double(out[size_t(r * c.stride + i)]) - want[size_t(r * c.stride + i)]));
        if (!(worst < c.tolerance)) {
            std::ostringstream fault;
            fault << c.name << ": differs by " << worst;
            return fault.str();
        }
        // Values past the heads in a wider row are left alone.
        for (int64_t r = 0; r < c.rows; ++r)
            for (int64_t i = c.heads * hd; i < c.stride; ++i)
                if (out[size_t(r * c.stride + i)] != 0.0f)
                    return std::string(c.name) + ": wrote past the heads";
    }
    return {};
}

// Compares causal attention with a double softmax worked out in place for each row and head.
// Unlike the full attention above, the keys and values come from a cache that holds earlier
// positions too, and several query heads may share one key head.
std::string causalAttentionFault()
{
    // `start` counts the cached positions before the first query row. `heads` must be a multiple
    // of `kvHeads`, and `d` is the width of one head.
    struct Case {
        const char* name;
        int64_t rows, start, heads, kvHeads, d;
    };
    const Case cases[] = {
        {"first position", 1, 0, 2, 1, 128},
        {"one step deep in the cache", 1, 300, 4, 2, 128},
        {"one step at the end of a run of positions, four heads a group", 1, 63, 8, 2, 64},
        {"one step, as many key heads as query heads", 1, 40, 3, 3, 16},
        {"a prompt that fills no whole block", 9, 0, 2, 2, 128},
        {"rows after earlier positions, four heads a group", 6, 37, 8, 2, 64},
        {"as many key heads as query heads", 5, 3, 3, 3, 16},
    };
    std::mt19937 random(11);
    std::normal_distribution<float> normal;
    for (const Case& c : cases) {
        // With 8 heads and 2 key heads the group is 4, so query heads 0 to 3 read key head 0 and
        // heads 4 to 7 read key head 1.
        const int64_t positions = c.start + c.rows, group = c.heads / c.kvHeads;
        std::vector<float> q(size_t(c.rows * c.heads * c.d)), keys(size_t(positions * c.kvHeads * c.d));
        std::vector<float> values(keys.size());
        for (auto* buffer : {&q, &keys, &values})
            for (float& x : *buffer)
                x = normal(random) * 2;
        // Past the positions a row may see the cache holds rubbish, never read.
        std::vector<float> cacheKeys = keys, cacheValues = values;
        // Room for seven more positions goes on the copies only; `keys` and `values` keep their
        // exact length for the reference below.
        cacheKeys.resize(keys.size() + size_t(7 * c.kvHeads * c.d), 1e30f);
        cacheValues.resize(values.size() + size_t(7 * c.kvHeads * c.d), NAN);
        std::vector<float> out(q.size(), NAN);
        SpeechKernels::causalAttention(q.data(), cacheKeys.data(), cacheValues.data(), out.data(), c.rows, c.start,
                                       c.heads, c.kvHeads, c.d);
        double worst = 0;
        for (int64_t r = 0; r < c.rows; ++r)
            for (int64_t h = 0; h < c.heads; ++h) {
                // A row sees itself and everything before it. With start 37, row 0 sees 38
                // positions and row 5 sees 43, which is all of them.
                const int64_t seen = c.start + r + 1, g = h / group;
                const float* query = q.data() + (r * c.heads + h) * c.d;
                std::vector<double> scores(static_cast<size_t>(seen));
                double top = -INFINITY, sum = 0;
                for (int64_t t = 0; t < seen; ++t) {
                    double s = 0;
                    for (int64_t i = 0; i < c.d; ++i)
                        s += double(query[i]) * double(keys[size_t((t * c.kvHeads + g) * c.d + i)]);
                    scores[size_t(t)] = s / std::sqrt(double(c.d));
                    top = std::max(top, scores[size_t(t)]);
                }
                for (double& s : scores)
                    sum += s = std::exp(s - top);
                for (int64_t i = 0; i < c.d; ++i) {
                    double want = 0;
                    for (int64_t t = 0; t < seen; ++t)
                        want += scores[size_t(t)] / sum * double(values[size_t((t * c.kvHeads + g) * c.d + i)]);
                    worst = std::max(worst, std::fabs(double(out[size_t((r * c.heads + h) * c.d + i)]) - want));
                }
            }
        if (!(worst < 1e-4)) {
            std::ostringstream fault;
            fault << c.name << ": differs by " << worst;
            return fault.str();
        }
    }
    return {};
}

std::string biasFault()
{
    // 37 values a row: whole vectors and a tail at every vector width.
    constexpr int64_t width = 37, rows = 3;
    std::vector<float> x(static_cast<size_t>(width * rows)), b(static_cast<size_t>(width));
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = float(int(i) - 55) * 0.31f; // -17 ... 17
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = float(i % 5) * 0.1f - 0.2f;
    for (const bool withGelu : {false, true}) {
        // The kernel works in place, so each pass starts from a fresh copy and `x` stays as the
        // input for the expected values.
        std::vector<float> out = x;
        SpeechKernels::bias(out.data(), b.data(), width, rows, withGelu);
        for (size_t i = 0; i < x.size(); ++i) {
            // The sum is rounded to float before it is widened, so the rounding of the addition
            // itself is not counted as an error. The remainder picks the bias column, as all three
            // rows share one bias.
            const double v = double(float(x[i] + b[i % size_t(width)]));
            // GELU by its exact definition with erf, not the tanh approximation: for v = 0.1 it
            // gives about 0.054.
            const double want = withGelu ? 0.5 * v * (1 + std::erf(v / std::sqrt(2.0))) : v;
            // The tolerance is absolute up to 1 and relative above it. Written as a negated
            // comparison, it also reports a NaN, which compares false with everything.
            if (!(std::fabs(out[i] - want) <= 1e-6 * std::max(1.0, std::fabs(want))))
                return std::string(withGelu ? "with GELU" : "bias only") + ": value " + std::to_string(i) + " is "
                    + std::to_string(out[i]) + ", not " + std::to_string(want);
        }
    }
    return {};
}

std::string gateFault()
{
    // 37 values: whole vectors and a tail at every vector width, from far below
    // zero (where e^-g would overflow) to far above.
    std::vector<float> gate(37), up(37);
    for (size_t i = 0; i < gate.size(); ++i) {
        // Every third value is scaled by 6, so the ends reach -108 and 108, while the others stay
        // within about 6.3 of zero, where the curve bends.
        gate[i] = float(int(i) - 18) * (i % 3 == 0 ? 6.0f : 0.37f);
        up[i] = 0.5f + float(i % 4) * 0.25f;
    }
    std::vector<float> out = gate;
    SpeechKernels::gatedSilu(out.data(), up.data(), int64_t(out.size()));
    for (size_t i = 0; i < gate.size(); ++i) {
        // In doubles e^108, about 8e46, still fits, though it is past the range of a float; the
        // expected value needs no special case.
        const double g = gate[i], want = g / (1 + std::exp(-g)) * up[i];
        if (!(std::fabs(out[i] - want) <= 1e-6 * std::max(1.0, std::fabs(want))))
            return "value " + std::to_string(i) + " is " + std::to_string(out[i]) + ", not " + std::to_string(want);
    }
    return {};
}

} // namespace

// Each at every kernel level, as each level has loops of its own.
TEST(SpeechKernels, FullAttentionMatchesAPlainSoftmax)
{
    // The function is passed rather than its result, since it has to run anew under each level. An
    // empty string means no fault.
    expectAtEveryKernelLevel(fullAttentionFault);
}

TEST(SpeechKernels, CausalAttentionSeesEachRowsOwnPositionsOnly)
{
    expectAtEveryKernelLevel(causalAttentionFault);
}

TEST(SpeechKernels, BiasAndGeluMatchTheirDefinitionOnEveryLane)
{
    expectAtEveryKernelLevel(biasFault);
}

TEST(SpeechKernels, TheGateMatchesItsDefinitionOnEveryLane)
{
    expectAtEveryKernelLevel(gateFault);
}
