#pragma once

// The loops of the own matrix kernel, written once over a small set of vector
// operations and compiled once per instruction set (Kernels.cpp for the plain
// build, one file per instruction set beside it). Include nothing here that
// brings inline library code: this header is compiled with wider instruction
// sets than the rest of the program.

#include <cstdint>

// What one kernel call computes: the outputs of weight rows begin..<end for
// every input row.
struct KernelProblem {
    const uint32_t* words; // weight rows of `half` words, two BF16 columns each (even low, odd high)
    int64_t half; // words per weight row: cols / 2
    const float* even; // input rows' even columns, `half` floats per row
    const float* odd; // input rows' odd columns, laid out the same way
    const float* x; // the input rows as they stand, half * 2 floats per row (products of many rows)
    // Whole groups of kPackedGroupRows input rows, each group's rows interleaved
    // word by word: a row's two columns of a word side by side.
    const float* grouped;
    int64_t rows; // input rows
    float* out; // out[r * outStride + o]
    int64_t outStride;
    // Levels that multiply BF16 pairs: the input rounded to BF16 pairs, and
    // what the rounding left over, rounded again (together about 16 bits of
    // each input). Fewer rows than a packed product: `half` words a row in
    // each. Products of many rows: the two side by side in `pairs`, two words
    // for each input word; whole groups interleaved word by word as in
    // `grouped`, the rows after them as they stand.
    const uint32_t* pairs = nullptr;
    const uint32_t* lowPairs = nullptr;
};

using KernelFunction = void (*)(const KernelProblem& problem, int64_t begin, int64_t end);

namespace KernelLevels {
void rowsScalar(const KernelProblem& problem, int64_t begin, int64_t end);
void rowsAvx2(const KernelProblem& problem, int64_t begin, int64_t end);
void rowsAvx512(const KernelProblem& problem, int64_t begin, int64_t end);
void rowsNeon(const KernelProblem& problem, int64_t begin, int64_t end);
void rowsAvx512Bf16(const KernelProblem& problem, int64_t begin, int64_t end);
// Rounds `count` input rows of 2 * half floats from x to BF16 pairs, word j of
// row i at pairs[(j * count + i) * step], and what the rounding left over,
// rounded too, at the same place in `low`.
void pairsAvx512Bf16(const float* x, int64_t half, int64_t count, int64_t step, uint32_t* pairs, uint32_t* low);
} // namespace KernelLevels

namespace KernelLoops {

// A vector type V gives: lanes (words per vector); inputRows and weightRows,
// the register blocking of products of several rows; F (floats) and Wd
// (words); loadWords, widenEven (word << 16), widenOdd (word & 0xFFFF0000),
// load, fma(a, b, acc), zero, add, sum (horizontal) and keep (holds a value in
// a register rather than loading it again); for products of many rows also
// broadcast (one float to every lane), store, packedVectors and
// packedInputRows (vectors of outputs and input rows per register tile of the
// packed kernel; the rows a divisor of kPackedGroupRows) and optionally transpose (a
// square of words) with storeWords. A level that multiplies BF16 pairs sets
// multipliesPairs and gives dot(weight words, input words, acc) in place of
// the widening and fma.

static inline float evenWeight(uint32_t word)
{
    const uint32_t bits = word << 16;
    float f;
    __builtin_memcpy(&f, &bits, sizeof f);
    return f;
}

static inline float oddWeight(uint32_t word)
{
    const uint32_t bits = word & 0xFFFF0000u;
    float f;
    __builtin_memcpy(&f, &bits, sizeof f);
    return f;
}

// Single-row products read each weight line once, straight from memory; the
// CPU's own prefetcher keeps too few lines in flight for that when each line
// is read by one wide load, so every line is asked for this far ahead: a page
// (4 KB), as the CPU's prefetcher stops at page ends and each new page would
// start cold.
constexpr int64_t kPrefetchWords = 1024;

// One input row against one weight row, for single-row products: four
// independent accumulators over two vectors of words per step hide the
// latency of the fused multiply-add.
template <typename V>
float dotRow(const uint32_t* w, const float* even, const float* odd, int64_t half)
{
    constexpr int64_t L = V::lanes;
    typename V::F a0 = V::zero(), a1 = V::zero(), a2 = V::zero(), a3 = V::zero();
    int64_t j = 0;
    for (; j + 2 * L <= half; j += 2 * L) {
#pragma GCC unroll 2
        for (int64_t line = 0; line < 2 * L; line += 16)
            __builtin_prefetch(w + j + kPrefetchWords + line);
        const typename V::Wd w0 = V::loadWords(w + j);
        const typename V::Wd w1 = V::loadWords(w + j + L);
        a0 = V::fma(V::widenEven(w0), V::load(even + j), a0);
        a1 = V::fma(V::widenOdd(w0), V::load(odd + j), a1);
        a2 = V::fma(V::widenEven(w1), V::load(even + j + L), a2);
        a3 = V::fma(V::widenOdd(w1), V::load(odd + j + L), a3);
    }
    if (j + L <= half) {
        const typename V::Wd w0 = V::loadWords(w + j);
        a0 = V::fma(V::widenEven(w0), V::load(even + j), a0);
        a1 = V::fma(V::widenOdd(w0), V::load(odd + j), a1);
        j += L;
    }
    float tail = 0;
    for (; j < half; ++j)
        tail += evenWeight(w[j]) * even[j] + oddWeight(w[j]) * odd[j];
    return V::sum(V::add(V::add(a0, a1), V::add(a2, a3))) + tail;
}

// Partial sums of IR input rows against WR weight rows over the words
// j0..<j1 (j0 a multiple of the vector length; j1 too unless it ends the row),
// written to the outputs when `first`, added to them otherwise. Every (input,
// weight) pair is summed in exactly the same order whatever IR and WR are, so
// the result never depends on how the rows were split between threads.
template <typename V, int IR, int WR>
void tile(const KernelProblem& p, int64_t r, int64_t o, int64_t j0, int64_t j1, bool first)
{
    constexpr int64_t L = V::lanes;
    const int64_t half = p.half;
    const uint32_t* w[WR];
#pragma GCC unroll 8
    for (int k = 0; k < WR; ++k)
        w[k] = p.words + (o + k) * half;
    const float* e[IR];
    const float* d[IR];
#pragma GCC unroll 8
    for (int i = 0; i < IR; ++i) {
        e[i] = p.even + (r + i) * half;
        d[i] = p.odd + (r + i) * half;
    }
    typename V::F acc[IR][WR];
#pragma GCC unroll 8
    for (int i = 0; i < IR; ++i)
#pragma GCC unroll 8
        for (int k = 0; k < WR; ++k)
            acc[i][k] = V::zero();
    int64_t j = j0;
    for (; j + L <= j1; j += L) {
        typename V::F xe[IR], xo[IR];
#pragma GCC unroll 8
        for (int i = 0; i < IR; ++i) {
            xe[i] = V::keep(V::load(e[i] + j));
            xo[i] = V::keep(V::load(d[i] + j));
        }
#pragma GCC unroll 8
        for (int k = 0; k < WR; ++k) {
            const typename V::Wd words = V::loadWords(w[k] + j);
            const typename V::F we = V::widenEven(words);
            const typename V::F wo = V::widenOdd(words);
#pragma GCC unroll 8
            for (int i = 0; i < IR; ++i) {
                acc[i][k] = V::fma(we, xe[i], acc[i][k]);
                acc[i][k] = V::fma(wo, xo[i], acc[i][k]);
            }
        }
    }
#pragma GCC unroll 8
    for (int i = 0; i < IR; ++i) {
#pragma GCC unroll 8
        for (int k = 0; k < WR; ++k) {
            float tail = 0;
            for (int64_t t = j; t < j1; ++t)
                tail += evenWeight(w[k][t]) * e[i][t] + oddWeight(w[k][t]) * d[i][t];
            float& out = p.out[(r + i) * p.outStride + o + k];
            const float sum = V::sum(acc[i][k]) + tail;
            out = first ? sum : out + sum;
        }
    }
}

// The input rows of one group stay in the core's first-level cache while the
// weight rows of a block, in the second-level cache, pass over them; long rows
// are cut into panels for that.
constexpr int64_t kGroupBytes = 12 * 1024;
constexpr int64_t kBlockBytes = 256 * 1024;

// Threads take weight rows in ranges of a multiple of this.
constexpr int64_t kSplitRows = 4;

// Products of many rows: a strip of weight rows is copied once per panel of
// words into a small buffer, each word's weight rows side by side, so that the
// vector lanes run across output rows. The words stay BF16 pairs there and are
// widened in registers as the tile loads them: the copy moves half the bytes
// and does nothing but transpose. Each input value is then broadcast to every
// lane and every accumulator is a finished sum: no horizontal sums, and many
// independent accumulators to hide the latency of the fused multiply-add.
constexpr int64_t kPackedMinRows = 8;
// Input rows per group, the same on every level: the rows are grouped before
// the kernel runs, and each level's register tile takes a part of a group.
constexpr int kPackedGroupRows = 12;
constexpr int64_t kPackedPanel = 128; // words per panel: a strip's panel stays in the first-level cache
constexpr int64_t kPackedStrip = 32; // the widest strip of any level
// Threads take weight rows in ranges of a multiple of this on the packed path.
constexpr int64_t kPackedSplitRows = kPackedStrip;

// Whether V multiplies BF16 pairs of weights by BF16 pairs of inputs (one
// word of each per product lane), rather than widened weights by floats.
template <typename V>
constexpr bool kMultipliesPairs = requires { requires V::multipliesPairs; };

// packed[(j - j0) * S + lane] = word j of weight row o + lane for the words
// j0..<j1, zero in the lanes past `count`. Levels that can transpose a square
// of words in registers do whole squares that way.
template <typename V, int64_t S>
void packWords(const KernelProblem& p, int64_t o, int64_t count, int64_t j0, int64_t j1, uint32_t* packed)
{
    constexpr int64_t L = V::lanes;
    int64_t done = j0;
    if constexpr (requires(typename V::Wd (&w)[L]) { V::transpose(w); }) {
        if (count == S) {
            for (; done + L <= j1; done += L) {
#pragma GCC unroll 4
                for (int64_t first = 0; first < S; first += L) {
                    typename V::Wd w[L];
#pragma GCC unroll 16
                    for (int64_t i = 0; i < L; ++i)
                        w[i] = V::loadWords(p.words + (o + first + i) * p.half + done);
                    V::transpose(w); // w[t]: word done + t of the L rows
#pragma GCC unroll 16
                    for (int64_t t = 0; t < L; ++t)
                        V::storeWords(packed + (done - j0 + t) * S + first, w[t]);
                }
            }
        }
    }
    for (int64_t lane = 0; lane < S; ++lane) {
        uint32_t* column = packed + lane;
        const uint32_t* w = p.words + (o + lane) * p.half;
        for (int64_t j = done; j < j1; ++j)
            column[(j - j0) * S] = lane < count ? w[j] : 0;
    }
}

// The weights of the strip packed next, asked for a few lines at a time while
// the current strip is multiplied: packed straight from memory, row after row
// at a wide stride, each row's first lines would wait for memory in turn.
class StripPrefetch {
public:
    StripPrefetch() = default;
    StripPrefetch(const KernelProblem& p, int64_t o, int64_t count, int64_t j0, int64_t j1)
        : words_(p.words), half_(p.half), row_(o), end_(o + count), j0_(j0), j1_(j1)
    {
        start();
    }
    // Lines in all, for spreading them over the tiles.
    int64_t lines() const { return (end_ - row_) * ((j1_ - j0_) * 4 / 64 + 1); }
    void ask(int64_t lines)
    {
        for (; lines > 0 && row_ < end_; --lines) {
            __builtin_prefetch(reinterpret_cast<const void*>(at_), 0, 2);
            at_ += 64;
            if (at_ >= last_) {
                ++row_;
                start();
            }
        }
    }

private:
    void start()
    {
        at_ = reinterpret_cast<uintptr_t>(words_ + row_ * half_ + j0_) / 64 * 64;
        last_ = reinterpret_cast<uintptr_t>(words_ + row_ * half_ + j1_);
    }

    const uint32_t* words_ = nullptr;
    int64_t half_ = 0, row_ = 0, end_ = 0, j0_ = 0, j1_ = 0;
    uintptr_t at_ = 0, last_ = 0;
};

// M input rows against a packed strip over `words` words; the sums go to M
// rows of S floats at `sums`, written when `first`, added otherwise. Input row
// i's two floats for word j are at x[i * rowStep + j * wordStep] and the one
// after it: the even and odd column, or on levels that multiply pairs the
// rounded pair and what it left over. Every output is summed column after
// column whatever M is, so the result never depends on how rows were grouped
// or split between threads.
// Inlined, so that the steps between rows of a group are constants.
template <typename V, int M>
[[gnu::always_inline]] inline void packedTile(const uint32_t* packed, int64_t words, const float* x, int64_t rowStep,
                                              int64_t wordStep, float* sums, bool first)
{
    constexpr int N = V::packedVectors;
    constexpr int64_t L = V::lanes, S = N * L;
    typename V::F acc[M][N];
#pragma GCC unroll 16
    for (int i = 0; i < M; ++i)
#pragma GCC unroll 16
        for (int n = 0; n < N; ++n)
            acc[i][n] = V::zero();
    for (int64_t j = 0; j < words; ++j) {
        const float* in = x + j * wordStep;
        typename V::Wd b[N];
#pragma GCC unroll 16
        for (int n = 0; n < N; ++n)
            b[n] = V::loadWords(packed + j * S + n * L);
        if constexpr (kMultipliesPairs<V>) {
#pragma GCC unroll 16
            for (int i = 0; i < M; ++i) {
                const typename V::F high = V::broadcast(in + i * rowStep);
                const typename V::F low = V::broadcast(in + i * rowStep + 1);
#pragma GCC unroll 16
                for (int n = 0; n < N; ++n)
                    acc[i][n] = V::dot(b[n], high, acc[i][n]);
#pragma GCC unroll 16
                for (int n = 0; n < N; ++n)
                    acc[i][n] = V::dot(b[n], low, acc[i][n]);
            }
        } else {
            // The even column for every row, then the odd: half the widened
            // weights live at a time.
            typename V::F w[N];
#pragma GCC unroll 16
            for (int n = 0; n < N; ++n)
                w[n] = V::widenEven(b[n]);
#pragma GCC unroll 16
            for (int i = 0; i < M; ++i) {
                const typename V::F a = V::broadcast(in + i * rowStep);
#pragma GCC unroll 16
                for (int n = 0; n < N; ++n)
                    acc[i][n] = V::fma(w[n], a, acc[i][n]);
            }
#pragma GCC unroll 16
            for (int n = 0; n < N; ++n)
                w[n] = V::widenOdd(b[n]);
#pragma GCC unroll 16
            for (int i = 0; i < M; ++i) {
                const typename V::F a = V::broadcast(in + i * rowStep + 1);
#pragma GCC unroll 16
                for (int n = 0; n < N; ++n)
                    acc[i][n] = V::fma(w[n], a, acc[i][n]);
            }
        }
    }
#pragma GCC unroll 16
    for (int i = 0; i < M; ++i)
#pragma GCC unroll 16
        for (int n = 0; n < N; ++n) {
            float* at = sums + i * S + n * L;
            V::store(at, first ? acc[i][n] : V::add(V::load(at), acc[i][n]));
        }
}

// The last input rows that make no whole group, read where they stand, in
// tiles of at most M rows.
template <typename V, int M>
void packedRemainder(int64_t left, const uint32_t* packed, int64_t words, const float* x, int64_t rowStep,
                     float* sums, bool first)
{
    constexpr int64_t S = V::packedVectors * V::lanes;
    if constexpr (M > 0) {
        for (; left >= M; left -= M, x += M * rowStep, sums += M * S)
            packedTile<V, M>(packed, words, x, rowStep, 2, sums, first);
        if (left > 0)
            packedRemainder<V, M - 1>(left, packed, words, x, rowStep, sums, first);
    }
}

// Weight rows whose sums stay in the thread's own buffer over all panels, so
// that the outputs, whose rows lie far apart in memory, are each written once.
constexpr int64_t kPackedBlockRows = 128;
// Input rows per pass over the weights: a multiple of the group.
constexpr int64_t kPackedPassRows = 504;

// The calling thread's own buffer of kPackedWorkspace floats, 64-byte aligned,
// made at its first use: a packed strip, then the sums of a block.
constexpr int64_t kPackedWorkspace = kPackedStrip * kPackedPanel + kPackedBlockRows * kPackedPassRows;
float* packedWorkspace();

template <typename V>
void packedRows(const KernelProblem& p, int64_t begin, int64_t end)
{
    constexpr int M = kPackedGroupRows, T = V::packedInputRows;
    constexpr int64_t S = V::packedVectors * V::lanes;
    static_assert(kPackedStrip % S == 0 && kPackedBlockRows % S == 0 && kPackedPassRows % M == 0 && M % T == 0);
    const int64_t half = p.half;
    // Both kinds of input hold two floats per word and row: grouped, and the
    // rows after the groups as they stand.
    const float* const grouped = kMultipliesPairs<V> ? reinterpret_cast<const float*>(p.pairs) : p.grouped;
    const float* const x = kMultipliesPairs<V> ? reinterpret_cast<const float*>(p.pairs) : p.x;
    float* const workspace = packedWorkspace();
    auto* const packed = reinterpret_cast<uint32_t*>(workspace);
    float* const sums = workspace + kPackedStrip * kPackedPanel;
    const auto blockEndOf = [&](int64_t b) { return b + kPackedBlockRows < end ? b + kPackedBlockRows : end; };
    // The strip after (o, j0) in the order below, for its prefetch.
    const auto after = [&](int64_t o, int64_t j0) {
        const int64_t blockEnd = blockEndOf(o - (o - begin) % kPackedBlockRows);
        int64_t next = o + S, nextEnd = blockEnd, nextJ0 = j0;
        if (next >= blockEnd) {
            next = o - (o - begin) % kPackedBlockRows;
            nextJ0 = j0 + kPackedPanel;
            if (nextJ0 >= half) {
                next = blockEnd;
                nextEnd = blockEndOf(next);
                nextJ0 = 0;
            }
        }
        if (next >= end)
            return StripPrefetch();
        const int64_t nextJ1 = nextJ0 + kPackedPanel < half ? nextJ0 + kPackedPanel : half;
        return StripPrefetch(p, next, nextEnd - next < S ? nextEnd - next : S, nextJ0, nextJ1);
    };
    for (int64_t r0 = 0; r0 < p.rows; r0 += kPackedPassRows) {
        const int64_t r1 = r0 + kPackedPassRows < p.rows ? r0 + kPackedPassRows : p.rows;
        const int64_t groupsEnd = r0 + (r1 - r0) / M * M;
        const int64_t groups = (groupsEnd - r0) / M;
        for (int64_t b = begin; b < end; b += kPackedBlockRows) {
            const int64_t blockEnd = blockEndOf(b);
            for (int64_t j0 = 0; j0 < half; j0 += kPackedPanel) {
                const int64_t j1 = j0 + kPackedPanel < half ? j0 + kPackedPanel : half;
                for (int64_t o = b; o < blockEnd; o += S) {
                    const int64_t count = blockEnd - o < S ? blockEnd - o : S;
                    packWords<V, S>(p, o, count, j0, j1, packed);
                    StripPrefetch next = after(o, j0);
                    const int64_t perGroup = groups > 0 ? (next.lines() + groups - 1) / groups : 0;
                    float* strip = sums + (o - b) * kPackedPassRows;
                    for (int64_t r = r0; r < groupsEnd; r += M) {
                        next.ask(perGroup);
#pragma GCC unroll 2
                        for (int i = 0; i < M; i += T)
                            packedTile<V, T>(packed, j1 - j0, grouped + 2 * (r * half + j0 * M + i), 2, 2 * M,
                                             strip + (r - r0 + i) * S, j0 == 0);
                    }
                    if (groupsEnd < r1)
                        packedRemainder<V, T>(r1 - groupsEnd, packed, j1 - j0, x + 2 * (groupsEnd * half + j0),
                                              2 * half, strip + (groupsEnd - r0) * S, j0 == 0);
                }
            }
            for (int64_t o = b; o < blockEnd; o += S) {
                const float* strip = sums + (o - b) * kPackedPassRows;
                const int64_t count = blockEnd - o < S ? blockEnd - o : S;
                // Whole strips by vectors: a call to memcpy per row of 32 floats costs more than the copy.
                for (int64_t r = r0; r < r1; ++r) {
                    float* to = p.out + r * p.outStride + o;
                    const float* from = strip + (r - r0) * S;
                    if (count == S) {
#pragma GCC unroll 16
                        for (int n = 0; n < V::packedVectors; ++n)
                            V::store(to + n * V::lanes, V::load(from + n * V::lanes));
                    } else {
                        __builtin_memcpy(to, from, size_t(count) * sizeof(float));
                    }
                }
            }
        }
    }
}

template <typename V>
void rows(const KernelProblem& p, int64_t begin, int64_t end)
{
    if (p.rows >= kPackedMinRows) {
        packedRows<V>(p, begin, end);
        return;
    }
    constexpr int IR = V::inputRows, WR = V::weightRows;
    static_assert(kSplitRows % WR == 0);
    constexpr int64_t L = V::lanes;
    const int64_t half = p.half;
    const int64_t groups = p.rows / IR * IR;
    if (groups > 0 && half > 0) {
        int64_t panel = kGroupBytes / (IR * 2 * int64_t(sizeof(float))) / L * L;
        if (panel >= half)
            panel = half;
        int64_t block = kBlockBytes / (panel * int64_t(sizeof(uint32_t))) / WR * WR;
        if (block < WR)
            block = WR;
        for (int64_t b = begin; b < end; b += block) {
            const int64_t blockEnd = b + block < end ? b + block : end;
            for (int64_t j0 = 0; j0 < half; j0 += panel) {
                const int64_t j1 = j0 + panel < half ? j0 + panel : half;
                for (int64_t r = 0; r < groups; r += IR) {
                    int64_t o = b;
                    for (; o + WR <= blockEnd; o += WR)
                        tile<V, IR, WR>(p, r, o, j0, j1, j0 == 0);
                    for (; o < blockEnd; ++o)
                        tile<V, IR, 1>(p, r, o, j0, j1, j0 == 0);
                }
            }
        }
    }
    for (int64_t r = groups; r < p.rows; ++r) {
        const float* e = p.even + r * half;
        const float* d = p.odd + r * half;
        for (int64_t o = begin; o < end; ++o)
            p.out[r * p.outStride + o] = dotRow<V>(p.words + o * half, e, d, half);
    }
}

} // namespace KernelLoops
