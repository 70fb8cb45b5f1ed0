#pragma once

// The language model's attention over its BF16 key/value cache, written once
// and compiled once per instruction set: AttentionLoops.cpp for the plain
// build, one file per instruction set beside it; the level the matrix kernels
// run picks the build (loopLevel()). Include nothing here that brings inline
// library code: this header is compiled with wider instruction sets than the
// rest of the program.

#include <cstdint>

// These vectors never cross a call boundary by value (the helpers taking them
// are always inlined), so the ABI note about wide vectors without AVX does not
// apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace AttentionLoops {

// Eight floats, and eight words of two bfloat16 values each (the even element
// in the low half), in the compiler's portable vector form: attention reads
// every cached key and value once per row and must not do it one value at a
// time. The same on every build, so that the buffers between the steps keep
// one layout; a plain x86-64 build does each in two halves.
using Floats = float __attribute__((vector_size(32)));
using Words = uint32_t __attribute__((vector_size(32)));
constexpr int kLanes = 8;

// One head of a few consecutive rows of a chunk against the cache.
struct GroupJob {
    const float* q; // the rotated queries, w per row
    const float* fused; // the attention gate is the first w of each row's 4w values
    float* attn;
    const uint16_t* keys;
    const uint16_t* values;
    int64_t w, D, start, all;
    float scale;
};

// Positions begin..<end of one row against the cache, every head.
struct RowJob {
    const uint16_t* keys;
    const uint16_t* values;
    const Floats* query; // per head the even, then the odd halves of the scaled query
    float* scores;
    int64_t w, D, H, visible;
};

struct Loops {
    // Rows first..first + rows of head h; `scores` holds rows times the
    // longest row's visible positions, `split` 4 * rows * D / 16 vectors.
    void (*group)(const GroupJob& job, int64_t h, int64_t first, int64_t rows, float* scores, Floats* split);
    // The scores (H rows of `visible` at `scores`), then per head the part's
    // maximum, sum and output halves at `partial`.
    void (*part)(const RowJob& job, int64_t begin, int64_t end, Floats* partial);
};

// The builds; only the plain one outside x86-64.
extern const Loops plain, avx2;
// The build for loopLevel(): the AVX-512 levels run the AVX2 one, as the
// vectors are 256 bits wide.
const Loops& inUse();

// Each build instantiates the code below with a type of its own, so that
// every build keeps its own copy; the plain one, which the model's own steps
// share, with this.
struct Plain {
};

template <typename Build>
[[gnu::always_inline]] inline float sigmoid(float x)
{
    return 1.0f / (1.0f + __builtin_expf(-x));
}

template <typename Build>
[[gnu::always_inline]] inline Words loadWords(const uint16_t* pairs)
{
    Words words;
    __builtin_memcpy(&words, pairs, sizeof words);
    return words;
}

// memcpy rather than std::bit_cast: GCC 12's undefined-behaviour checker
// reports a bit_cast of a vector temporary as a load through a null pointer.
template <typename Build>
[[gnu::always_inline]] inline Floats asFloats(const Words& bits)
{
    Floats floats;
    __builtin_memcpy(&floats, &bits, sizeof floats);
    return floats;
}

template <typename Build>
[[gnu::always_inline]] inline Floats evenHalves(const Words& words)
{
    return asFloats<Build>(words << 16);
}

template <typename Build>
[[gnu::always_inline]] inline Floats oddHalves(const Words& words)
{
    return asFloats<Build>(words & 0xFFFF0000u);
}

// The scaled query of one head, split into its even and odd elements.
template <typename Build>
[[gnu::always_inline]] inline void splitQuery(const float* q, float scale, Floats* even, Floats* odd, int64_t vectors)
{
    for (int64_t v = 0; v < vectors; ++v) {
        for (int lane = 0; lane < kLanes; ++lane) {
            even[v][lane] = q[2 * kLanes * v + 2 * lane] * scale;
            odd[v][lane] = q[2 * kLanes * v + 2 * lane + 1] * scale;
        }
    }
}

template <typename Build>
[[gnu::always_inline]] inline float sum(const Floats& v)
{
    return ((v[0] + v[1]) + (v[2] + v[3])) + ((v[4] + v[5]) + (v[6] + v[7]));
}

template <typename Build>
[[gnu::always_inline]] inline float score(const uint16_t* key, const Floats* even, const Floats* odd, int64_t vectors)
{
    Floats a = {}, c = {};
    int64_t v = 0;
    for (; v + 1 < vectors; v += 2) {
        const Words first = loadWords<Build>(key + 2 * kLanes * v);
        const Words second = loadWords<Build>(key + 2 * kLanes * (v + 1));
        a += even[v] * evenHalves<Build>(first) + odd[v] * oddHalves<Build>(first);
        c += even[v + 1] * evenHalves<Build>(second) + odd[v + 1] * oddHalves<Build>(second);
    }
    if (v < vectors) {
        const Words last = loadWords<Build>(key + 2 * kLanes * v);
        a += even[v] * evenHalves<Build>(last) + odd[v] * oddHalves<Build>(last);
    }
    return sum<Build>(a + c);
}

template <typename Build>
[[gnu::always_inline]] inline void accumulate(const uint16_t* value, float weight, Floats* even, Floats* odd,
                                              int64_t vectors)
{
    for (int64_t v = 0; v < vectors; ++v) {
        const Words words = loadWords<Build>(value + 2 * kLanes * v);
        even[v] += weight * evenHalves<Build>(words);
        odd[v] += weight * oddHalves<Build>(words);
    }
}

// out = the even and odd halves interleaved again, times the attention gate.
template <typename Build>
[[gnu::always_inline]] inline void writeGated(const Floats* even, const Floats* odd, const float* gate, float* out,
                                              int64_t vectors)
{
    for (int64_t v = 0; v < vectors; ++v) {
        for (int lane = 0; lane < kLanes; ++lane) {
            const int64_t k = 2 * kLanes * v + 2 * lane;
            out[k] = even[v][lane] * sigmoid<Build>(gate[k]);
            out[k + 1] = odd[v][lane] * sigmoid<Build>(gate[k + 1]);
        }
    }
}

// The softmax of scores[begin..<end] in place; their sum.
template <typename Build>
[[gnu::always_inline]] inline float softmaxTerms(float* scores, int64_t begin, int64_t end, float& top)
{
    top = scores[begin];
    for (int64_t t = begin + 1; t < end; ++t)
        top = scores[t] > top ? scores[t] : top;
    float total = 0;
    for (int64_t t = begin; t < end; ++t) {
        scores[t] = __builtin_expf(scores[t] - top);
        total += scores[t];
    }
    return total;
}

template <typename Build>
void group(const GroupJob& a, int64_t h, int64_t first, int64_t rows, float* scores, Floats* split)
{
    const int64_t w = a.w, D = a.D, start = a.start, all = a.all;
    const int64_t vectors = D / (2 * kLanes);
    // Causal rows see one position more each; in a prefix block all see the same.
    const auto visibleTo = [&](int64_t row) { return all > 0 ? all : start + first + row + 1; };
    const auto firstRowSeeing = [&](int64_t t) {
        const int64_t seen = t - start - first;
        return all > 0 || seen < 0 ? 0 : seen;
    };
    const int64_t longest = visibleTo(rows - 1);
    const auto queryEven = [&](int64_t row) { return split + row * 4 * vectors; };
    const auto queryOdd = [&](int64_t row) { return queryEven(row) + vectors; };
    const auto outEven = [&](int64_t row) { return queryEven(row) + 2 * vectors; };
    const auto outOdd = [&](int64_t row) { return queryEven(row) + 3 * vectors; };
    for (int64_t row = 0; row < rows; ++row)
        splitQuery<Build>(a.q + (first + row) * w + h * D, a.scale, queryEven(row), queryOdd(row), vectors);

    for (int64_t t = 0; t < longest; ++t) {
        const uint16_t* key = a.keys + t * w + h * D;
        for (int64_t row = firstRowSeeing(t); row < rows; ++row)
            scores[row * longest + t] = score<Build>(key, queryEven(row), queryOdd(row), vectors);
    }
    for (int64_t row = 0; row < rows; ++row) {
        float* rowScores = scores + row * longest;
        const int64_t visible = visibleTo(row);
        float top;
        const float inverse = 1.0f / softmaxTerms<Build>(rowScores, 0, visible, top);
        for (int64_t t = 0; t < visible; ++t)
            rowScores[t] *= inverse;
        for (int64_t v = 0; v < 2 * vectors; ++v)
            outEven(row)[v] = Floats{};
    }
    for (int64_t t = 0; t < longest; ++t) {
        const uint16_t* value = a.values + t * w + h * D;
        for (int64_t row = firstRowSeeing(t); row < rows; ++row)
            accumulate<Build>(value, scores[row * longest + t], outEven(row), outOdd(row), vectors);
    }
    for (int64_t row = 0; row < rows; ++row)
        writeGated<Build>(outEven(row), outOdd(row), a.fused + (first + row) * 4 * w + h * D,
                          a.attn + (first + row) * w + h * D, vectors);
}

template <typename Build>
void part(const RowJob& a, int64_t begin, int64_t end, Floats* partial)
{
    const int64_t w = a.w, D = a.D, H = a.H, visible = a.visible;
    const int64_t vectors = D / (2 * kLanes);
    for (int64_t t = begin; t < end; ++t)
        for (int64_t h = 0; h < H; ++h)
            a.scores[h * visible + t] = score<Build>(a.keys + t * w + h * D, a.query + 2 * vectors * h,
                                                     a.query + 2 * vectors * h + vectors, vectors);
    for (int64_t h = 0; h < H; ++h) {
        Floats* head = partial + h * (2 + 2 * vectors);
        float top;
        head[1][0] = softmaxTerms<Build>(a.scores + h * visible, begin, end, top);
        head[0][0] = top;
        for (int64_t v = 0; v < 2 * vectors; ++v)
            head[2 + v] = Floats{};
    }
    for (int64_t t = begin; t < end; ++t) {
        for (int64_t h = 0; h < H; ++h) {
            Floats* head = partial + h * (2 + 2 * vectors);
            accumulate<Build>(a.values + t * w + h * D, a.scores[h * visible + t], head + 2, head + 2 + vectors,
                              vectors);
        }
    }
}

// The entries of one build.
template <typename Build>
constexpr Loops loopsOf()
{
    return {group<Build>, part<Build>};
}

} // namespace AttentionLoops
