#include "model/Kernels.h"

#include "model/KernelLoops.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <cblas.h>

#include <sys/mman.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 // Linux 5.14
#endif

namespace {

bool environmentIs(const char* name, const char* value)
{
    const char* set = std::getenv(name);
    return set != nullptr && std::strcmp(set, value) == 0;
}

// Plain C++ over four-lane compiler vectors: the fallback for CPUs without a
// kernel of their own. Multiply and add stay two roundings here.
struct Generic {
    typedef float F __attribute__((vector_size(16)));
    typedef uint32_t Wd __attribute__((vector_size(16)));
    static constexpr int64_t lanes = 4;
    static constexpr int inputRows = 2, weightRows = 4;
    static constexpr int packedVectors = 2, packedInputRows = 6;

    static Wd loadWords(const uint32_t* p)
    {
        Wd w;
        std::memcpy(&w, p, sizeof w);
        return w;
    }
    static F widenEven(Wd w)
    {
        const Wd bits = w << 16;
        F f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    static F widenOdd(Wd w)
    {
        const Wd bits = w & 0xFFFF0000u;
        F f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    static F load(const float* p)
    {
        F f;
        std::memcpy(&f, p, sizeof f);
        return f;
    }
    static F fma(F a, F b, F acc) { return a * b + acc; }
    static F keep(F v) { return v; }
    static F broadcast(const float* p) { return F{*p, *p, *p, *p}; }
    static void store(float* p, F v) { std::memcpy(p, &v, sizeof v); }
    static F zero() { return F{0, 0, 0, 0}; }
    static F add(F a, F b) { return a + b; }
    static float sum(F v) { return (v[0] + v[1]) + (v[2] + v[3]); }
};

struct Level {
    KernelLevel level;
    KernelFunction rows;
    // Set on levels that multiply BF16 pairs: rounds the input for them.
    void (*pairs)(const float* x, int64_t half, int64_t count, int64_t step, uint32_t* pairs, uint32_t* low) = nullptr;
};

struct Levels {
    std::vector<Level> supported; // best last
    std::vector<KernelLevel> names;
};

const Levels& levels()
{
    static const Levels found = [] {
        Levels l;
        l.supported.push_back({KernelLevel::scalar, KernelLevels::rowsScalar});
#if defined(__x86_64__)
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
            l.supported.push_back({KernelLevel::avx2, KernelLevels::rowsAvx2});
        if (__builtin_cpu_supports("avx512f"))
            l.supported.push_back({KernelLevel::avx512, KernelLevels::rowsAvx512});
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bf16"))
            l.supported.push_back({KernelLevel::avx512bf16, KernelLevels::rowsAvx512Bf16, KernelLevels::pairsAvx512Bf16});
#elif defined(__aarch64__)
        l.supported.push_back({KernelLevel::neon, KernelLevels::rowsNeon});
#endif
        for (const Level& level : l.supported)
            l.names.push_back(level.level);
        return l;
    }();
    return found;
}

const Level& levelFor(KernelLevel level)
{
    for (const Level& l : levels().supported)
        if (l.level == level)
            return l;
    return levels().supported.front();
}

// Splits the input rows into their even and odd columns.
void splitInput(const float* x, int64_t rows, int64_t cols, float* even, float* odd)
{
    const int64_t half = cols / 2;
    for (int64_t r = 0; r < rows; ++r) {
        const float* row = x + r * cols;
        float* e = even + r * half;
        float* o = odd + r * half;
        for (int64_t j = 0; j < half; ++j) {
            e[j] = row[2 * j];
            o[j] = row[2 * j + 1];
        }
    }
}

// Whole groups of the packed kernel's input rows, each group's rows interleaved
// word by word (a row's two columns of a word stay side by side) so that the
// kernel reads a group as one stream.
void groupInput(const float* x, int64_t rows, int64_t cols, float* grouped)
{
    constexpr int M = KernelLoops::kPackedGroupRows;
    const int64_t half = cols / 2;
    parallelRanges(rows / M, 1, [&](int64_t begin, int64_t end) {
        for (int64_t g = begin; g < end; ++g) {
            const float* in = x + g * M * cols;
            float* to = grouped + g * M * cols;
            for (int64_t j = 0; j < half; ++j)
                for (int i = 0; i < M; ++i)
                    std::memcpy(to + 2 * (j * M + i), in + i * cols + 2 * j, 2 * sizeof(float));
        }
    });
}

// Rounds the input rows to BF16 pairs for a level that multiplies them, laid
// out as KernelProblem says.
void pairInput(const Level& level, const float* x, int64_t rows, int64_t cols, KernelProblem& problem,
               LinearScratch& scratch)
{
    const int64_t half = cols / 2;
    if (rows < KernelLoops::kPackedMinRows) {
        auto* high = reinterpret_cast<uint32_t*>(scratch.even());
        auto* low = reinterpret_cast<uint32_t*>(scratch.odd());
        for (int64_t r = 0; r < rows; ++r)
            level.pairs(x + r * cols, half, 1, 1, high + r * half, low + r * half);
        problem.pairs = high;
        problem.lowPairs = low;
        return;
    }
    constexpr int M = KernelLoops::kPackedGroupRows;
    auto* pairs = reinterpret_cast<uint32_t*>(scratch.grouped());
    parallelRanges(rows / M, 1, [&](int64_t begin, int64_t end) {
        for (int64_t g = begin; g < end; ++g)
            level.pairs(x + g * M * cols, half, M, 2, pairs + g * M * cols, pairs + g * M * cols + 1);
    });
    for (int64_t r = rows / M * M; r < rows; ++r)
        level.pairs(x + r * cols, half, 1, 2, pairs + r * cols, pairs + r * cols + 1);
    problem.pairs = pairs;
}

// The most products linear() takes with one input.
constexpr size_t kMostSharingProducts = 8;

// Lays out the input rows for `level` as KernelProblem says, into the scratch.
void prepareInput(const Level& level, const float* x, int64_t rows, int64_t cols, KernelProblem& problem,
                  LinearScratch& scratch)
{
    if (level.pairs)
        pairInput(level, x, rows, cols, problem, scratch);
    else if (rows >= KernelLoops::kPackedMinRows)
        groupInput(x, rows, cols, scratch.grouped());
    else
        splitInput(x, rows, cols, scratch.even(), scratch.odd());
}

KernelProblem problemFor(const BF16Matrix& w, const float* x, int64_t rows, float* out, LinearScratch& scratch)
{
    return {reinterpret_cast<const uint32_t*>(w.base), w.cols / 2, scratch.even(), scratch.odd(),
            x, scratch.grouped(), rows, out, w.rows};
}

// Products of fewer rows than a packed product, one after another in a single
// parallel job: every matrix shares the input, laid out once. Each thread
// streams through a stretch of whole register tiles.
void runFewRows(std::span<const LinearOutput> products, const float* x, int64_t rows, LinearScratch& scratch,
                const Level& level)
{
    constexpr int64_t tile = KernelLoops::kSplitRows;
    KernelProblem problems[kMostSharingProducts];
    int64_t firstTile[kMostSharingProducts + 1] = {0};
    for (size_t i = 0; i < products.size(); ++i) {
        problems[i] = problemFor(products[i].w, x, rows, products[i].out, scratch);
        firstTile[i + 1] = firstTile[i] + (products[i].w.rows + tile - 1) / tile;
    }
    if (firstTile[products.size()] == 0)
        return;
    prepareInput(level, x, rows, products[0].w.cols, problems[0], scratch);
    for (size_t i = 1; i < products.size(); ++i) {
        problems[i].pairs = problems[0].pairs;
        problems[i].lowPairs = problems[0].lowPairs;
    }
    parallelStreams(firstTile[products.size()], 2, [&](int64_t begin, int64_t end) {
        for (size_t i = 0; i < products.size() && begin < end; ++i) {
            if (begin >= firstTile[i + 1])
                continue;
            const int64_t stop = std::min(end, firstTile[i + 1]);
            const int64_t outputs = products[i].w.rows;
            level.rows(problems[i], (begin - firstTile[i]) * tile, std::min((stop - firstTile[i]) * tile, outputs));
            begin = stop;
        }
    });
}

void runPortable(const BF16Matrix& w, const float* x, int64_t rows, float* out, LinearScratch& scratch,
                 const Level& level)
{
    if (rows <= 0 || w.rows <= 0)
        return;
    if (rows < KernelLoops::kPackedMinRows) {
        const LinearOutput product{w, out};
        runFewRows({&product, 1}, x, rows, scratch, level);
        return;
    }
    KernelProblem problem = problemFor(w, x, rows, out, scratch);
    prepareInput(level, x, rows, w.cols, problem, scratch);
    // A product of many rows goes in ranges of one strip each: a strip takes a
    // fraction of a millisecond, so the threads finish within that of each
    // other rather than idling at the end.
    const int64_t tile = KernelLoops::kPackedSplitRows;
    const int64_t tiles = (w.rows + tile - 1) / tile;
    parallelRanges(tiles, 1, [&](int64_t begin, int64_t end) {
        level.rows(problem, begin * tile, std::min(end * tile, w.rows));
    }, tiles);
}

void openBlasSgemm(int order, int transA, int transB, int m, int n, int k, float alpha, const float* a, int lda,
                   const float* b, int ldb, float beta, float* c, int ldc)
{
    cblas_sgemm(static_cast<CBLAS_ORDER>(order), static_cast<CBLAS_TRANSPOSE>(transA),
                static_cast<CBLAS_TRANSPOSE>(transB), m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

int64_t nanosecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
}

// Times both paths once on a problem of the language model's size and keeps
// the BLAS only where it wins on this machine.
bool measureBLAS()
{
    constexpr int64_t weightRows = 4096, cols = 1536, rows = 128;
    std::vector<uint16_t> weights(weightRows * cols);
    for (size_t i = 0; i < weights.size(); ++i)
        weights[i] = uint16_t(0x3C00u | ((uint32_t(i) * 0x1E3779B1u) >> 22 & 0x1FFu));
    std::vector<float> x(rows * cols);
    for (size_t k = 0; k < x.size(); ++k)
        x[k] = float(int(k % 97) - 48) / 64;
    std::vector<float> out(rows * weightRows, 0.0f);
    LinearScratch scratch(rows, cols, 6291456);
    const BF16Matrix w{weights.data(), weightRows, cols};

    auto best = [&](auto run) {
        int64_t shortest = std::numeric_limits<int64_t>::max();
        for (int pass = 0; pass < 3; ++pass) {
            const auto start = std::chrono::steady_clock::now();
            run();
            shortest = std::min(shortest, nanosecondsSince(start));
        }
        return shortest;
    };
    const int64_t own = best([&] { linearPortable(w, x.data(), rows, out.data(), scratch); });
    const int64_t blas = best([&] { linearBLAS(w, x.data(), rows, out.data(), scratch); });
    if (environmentIs("QUORIN_GPU_PROFILE", "1"))
        std::fprintf(stderr, "[cpu] sgemm %s %.1f ms, own kernel %.1f ms\n", "OpenBLAS", double(blas) / 1e6,
                     double(own) / 1e6);
    return blas < own;
}

// Gives large fresh memory its pages in one call: a page fault each, as the
// first writes would take otherwise, costs several times more in all (and
// far more in a virtual machine). Only a hint.
void populate(void* memory, size_t bytes)
{
    static const auto pageSize = uintptr_t(sysconf(_SC_PAGESIZE));
    const auto first = (reinterpret_cast<uintptr_t>(memory) + pageSize - 1) / pageSize * pageSize;
    const auto end = (reinterpret_cast<uintptr_t>(memory) + bytes) / pageSize * pageSize;
    if (bytes >= (size_t(1) << 20) && first < end)
        ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
}

float* allocateFloats(int64_t count)
{
    // 64-byte lines: vector loads never straddle a line at a row's start.
    const size_t bytes = (size_t(std::max<int64_t>(count, 1)) * sizeof(float) + 63) / 64 * 64;
    auto* floats = static_cast<float*>(::operator new(bytes, std::align_val_t(64)));
    populate(floats, bytes);
    return floats;
}

} // namespace

float* KernelLoops::packedWorkspace()
{
    struct Workspace {
        float* floats = allocateFloats(kPackedWorkspace);
        ~Workspace() { ::operator delete(floats, std::align_val_t(64)); }
    };
    static thread_local Workspace workspace;
    return workspace.floats;
}

void KernelLevels::rowsScalar(const KernelProblem& problem, int64_t begin, int64_t end)
{
    KernelLoops::rows<Generic>(problem, begin, end);
}

void LinearScratch::Free::operator()(float* p) const
{
    ::operator delete(p, std::align_val_t(64));
}

LinearScratch::LinearScratch(int64_t maxRows, int64_t maxCols, int64_t maxWeightElements)
    : capacity_(maxRows * maxCols / 2 + 16)
    , widenedCapacity_(maxWeightElements)
    , maxRows_(maxRows)
    , maxCols_(maxCols)
{
    halves_.reset(allocateFloats(2 * capacity_));
}

LinearScratch::~LinearScratch() = default;

std::pair<float*, float*> LinearScratch::blasBuffers()
{
    if (!widened_) {
        widened_.reset(allocateFloats(widenedCapacity_));
        permuted_.reset(allocateFloats(maxRows_ * maxCols_));
    }
    return {widened_.get(), permuted_.get()};
}

void linear(const BF16Matrix& w, const float* x, int64_t rows, float* out, LinearScratch& scratch)
{
    if (rows >= 8 && scratch.widenedCapacity() >= w.rows * w.cols && SystemBLAS::sgemm() != nullptr
        && SystemBLAS::isFaster())
        linearBLAS(w, x, rows, out, scratch);
    else
        linearPortable(w, x, rows, out, scratch);
}

void linear(std::span<const LinearOutput> products, const float* x, int64_t rows, LinearScratch& scratch)
{
    if (products.size() > kMostSharingProducts)
        throw std::invalid_argument("linear: at most 8 products share one input");
    if (products.empty() || rows <= 0)
        return;
    for (const LinearOutput& p : products)
        if (p.w.cols != products[0].w.cols)
            throw std::invalid_argument("linear: products that share an input have as many columns");
    if (rows < KernelLoops::kPackedMinRows) {
        runFewRows(products, x, rows, scratch, levelFor(kernelLevel(rows)));
        return;
    }
    for (const LinearOutput& p : products)
        linear(p.w, x, rows, p.out, scratch);
}

void linearPortable(const BF16Matrix& w, const float* x, int64_t rows, float* out, LinearScratch& scratch)
{
    runPortable(w, x, rows, out, scratch, levelFor(kernelLevel(rows)));
}

void linearPortable(const BF16Matrix& w, const float* x, int64_t rows, float* out, LinearScratch& scratch,
                    KernelLevel level)
{
    runPortable(w, x, rows, out, scratch, levelFor(level));
}

void linearBLAS(const BF16Matrix& w, const float* x, int64_t rows, float* out, LinearScratch& scratch)
{
    if (rows <= 0 || w.rows <= 0)
        return;
    // Plain names, not structured bindings: the lambda below captures them.
    const std::pair<float*, float*> buffers = scratch.blasBuffers();
    float* const widened = buffers.first;
    float* const permuted = buffers.second;
    const int64_t cols = w.cols, half = cols / 2;
    parallelRanges(w.rows, 64, [&](int64_t begin, int64_t end) {
        for (int64_t o = begin; o < end; ++o) {
            const uint32_t* words = reinterpret_cast<const uint32_t*>(w.row(o));
            float* row = widened + o * cols;
            for (int64_t j = 0; j < half; ++j) {
                const uint32_t even = words[j] << 16, odd = words[j] & 0xFFFF0000u;
                std::memcpy(row + j, &even, sizeof(float));
                std::memcpy(row + half + j, &odd, sizeof(float));
            }
        }
    });
    for (int64_t r = 0; r < rows; ++r) {
        const float* in = x + r * cols;
        float* row = permuted + r * cols;
        for (int64_t j = 0; j < half; ++j) {
            row[j] = in[2 * j];
            row[half + j] = in[2 * j + 1];
        }
    }
    // Row-major, A as it stands, B transposed: out = permuted * widened^T. The
    // same column order on both sides leaves every dot product unchanged.
    openBlasSgemm(101, 111, 112, int(rows), int(w.rows), int(cols), 1.0f, permuted, int(cols), widened, int(cols), 0.0f, out,
         int(w.rows));
}

void parallelRanges(int64_t count, int64_t minimum, RangeBody body, int64_t perWorker)
{
    if (count <= 0)
        return;
    const int64_t chunks = std::max<int64_t>(1, std::min<int64_t>(count / std::max<int64_t>(minimum, 1),
                                                                  perWorker * int64_t(workerCount())));
    const int64_t size = (count + chunks - 1) / chunks;
    if (chunks == 1) {
        body(0, std::min(size, count));
        return;
    }
    struct Split {
        RangeBody body;
        int64_t size;
        int64_t count;
    } split{body, size, count};
    WorkerPool::shared().run(
        chunks,
        [](void* context, int64_t i) {
            const Split& s = *static_cast<const Split*>(context);
            const int64_t begin = i * s.size, end = std::min((i + 1) * s.size, s.count);
            if (begin < end)
                s.body(begin, end);
        },
        &split);
}

namespace {

// One thread's stretch of parallelStreams(): the units front..<back not yet
// taken, in one word so that its owner taking from the front and another
// thread taking from the back never both get a unit.
struct alignas(64) Stretch {
    std::atomic<uint64_t> span {0};

    static uint64_t pack(uint64_t front, uint64_t back) { return front << 32 | back; }
    static int64_t front(uint64_t span) { return int64_t(span >> 32); }
    static int64_t back(uint64_t span) { return int64_t(span & 0xFFFFFFFFu); }
};

constexpr int kMostStretches = 64;

struct Streams {
    RangeBody body;
    int64_t minimum;
    int stretches;
    Stretch stretch[kMostStretches];

    // Works through stretch i from the front, `minimum` units at a time; then
    // takes the back half of the largest stretch left as its own, and so on
    // until none is left. Units between the two stretches in takeHalf() are
    // in neither: a thread that finds nothing left may go, as the taker will
    // run them.
    void work(int i)
    {
        Stretch& own = stretch[i];
        for (;;) {
            uint64_t span = own.span.load(std::memory_order_acquire);
            while (Stretch::front(span) < Stretch::back(span)) {
                const int64_t front = Stretch::front(span), back = Stretch::back(span);
                const int64_t end = std::min(back, front + minimum);
                if (own.span.compare_exchange_weak(span, Stretch::pack(end, back), std::memory_order_acq_rel)) {
                    body(front, end);
                    span = own.span.load(std::memory_order_acquire);
                }
            }
            if (!takeHalf(own))
                return;
        }
    }

    bool takeHalf(Stretch& own)
    {
        for (;;) {
            Stretch* largest = nullptr;
            uint64_t largestSpan = 0;
            int64_t most = 0;
            for (int j = 0; j < stretches; ++j) {
                const uint64_t span = stretch[j].span.load(std::memory_order_acquire);
                if (Stretch::back(span) - Stretch::front(span) > most) {
                    most = Stretch::back(span) - Stretch::front(span);
                    largest = &stretch[j];
                    largestSpan = span;
                }
            }
            if (largest == nullptr)
                return false;
            const int64_t front = Stretch::front(largestSpan), back = Stretch::back(largestSpan);
            const int64_t middle = back - std::max<int64_t>(most / 2, std::min(most, minimum));
            if (largest->span.compare_exchange_strong(largestSpan, Stretch::pack(front, middle),
                                                      std::memory_order_acq_rel)) {
                own.span.store(Stretch::pack(middle, back), std::memory_order_release);
                return true;
            }
        }
    }
};

} // namespace

void parallelStreams(int64_t count, int64_t minimum, RangeBody body)
{
    const int64_t workers = workerCount();
    if (count <= 0)
        return;
    minimum = std::max<int64_t>(minimum, 1);
    if (count > int64_t(UINT32_MAX)) { // beyond a stretch's word
        parallelRanges(count, minimum, body);
        return;
    }
    if (workers == 1 || count < 2 * minimum) {
        body(0, count);
        return;
    }
    Streams streams{body, minimum, int(std::min<int64_t>(workers, kMostStretches)), {}};
    for (int i = 0; i < streams.stretches; ++i)
        streams.stretch[i].span.store(
            Stretch::pack(uint64_t(count * i / streams.stretches), uint64_t(count * (i + 1) / streams.stretches)),
            std::memory_order_relaxed);
    WorkerPool::shared().run(
        streams.stretches, [](void* context, int64_t i) { static_cast<Streams*>(context)->work(int(i)); },
        &streams);
}

bool portableOnly()
{
    static const bool only = environmentIs("QUORIN_PORTABLE", "1");
    return only;
}

SystemBLAS::Sgemm SystemBLAS::sgemm()
{
    static const Sgemm found = portableOnly() || environmentIs("QUORIN_BLAS", "0") ? nullptr : openBlasSgemm;
    return found;
}

bool SystemBLAS::isFaster()
{
    static const bool faster = [] {
        if (sgemm() == nullptr)
            return false;
        if (environmentIs("QUORIN_BLAS", "1"))
            return true;
        return measureBLAS();
    }();
    return faster;
}

namespace {

// Joined when the process ends, before the pool it uses goes away.
struct BackgroundTest {
    std::thread thread;
    ~BackgroundTest()
    {
        if (thread.joinable())
            thread.join();
    }
};

// A level is used only when no level before it in the order of preference
// is within this much of the fastest.
constexpr double kLevelMargin = 0.05;
// Enough passes that each level's best stays put on a busy machine; a pass of
// all levels takes a few milliseconds.
constexpr int kTimingPasses = 20;

// The levels to time, in order of preference: every vector level (the plain
// one only where there is no other), the widest single-precision one first,
// then the rest from the best down.
std::vector<const Level*> candidates()
{
    std::vector<const Level*> out;
    for (const Level& level : levels().supported)
        if (level.level != KernelLevel::scalar || levels().supported.size() == 1)
            out.push_back(&level);
    std::reverse(out.begin(), out.end());
    // Only a level that multiplies BF16 pairs rounds its inputs.
    const auto widest = std::find_if(out.begin(), out.end(), [](const Level* l) { return l->pairs == nullptr; });
    if (widest != out.end())
        std::rotate(out.begin(), widest, std::next(widest));
    return out;
}

// Best of a few passes of each level, alternated pass by pass so that a busy
// moment on the machine hits all of them alike; the level to use.
template <typename Run>
KernelLevel chosenByTime(const std::vector<const Level*>& candidates, int passes, Run run)
{
    std::vector<int64_t> best(candidates.size(), std::numeric_limits<int64_t>::max());
    for (int pass = 0; pass < passes; ++pass)
        for (size_t i = 0; i < candidates.size(); ++i) {
            const auto start = std::chrono::steady_clock::now();
            run(*candidates[i]);
            best[i] = std::min(best[i], nanosecondsSince(start));
        }
    return candidates[preferredByTime(best, kLevelMargin)]->level;
}

struct KernelChoice {
    KernelLevel fewRows, manyRows;
};

// Times every level on the language model's shapes, on all workers: single
// rows over more weights than the caches hold, since generation streams them
// from memory (which level reads memory fastest differs from CPU to CPU and
// is not the one that computes fastest), and many rows on weights in cache.
KernelChoice measureLevels()
{
    const std::vector<const Level*> timed = candidates();
    if (timed.size() == 1)
        return {timed[0]->level, timed[0]->level};
    constexpr int64_t weightRows = 4096, cols = 1536, copies = 4, rows = 128, cachedRows = 1024;
    constexpr int64_t elements = weightRows * cols;
    std::unique_ptr<uint16_t[]> weights(new uint16_t[size_t(copies * elements)]);
    populate(weights.get(), size_t(copies * elements) * sizeof(uint16_t));
    parallelRanges(copies * elements, 1 << 20, [&](int64_t begin, int64_t end) {
        for (int64_t i = begin; i < end; ++i)
            weights[size_t(i)] = uint16_t(0x3C00u | ((uint32_t(i) * 0x1E3779B1u) >> 22 & 0x1FFu));
    });
    std::vector<float> x(rows * cols);
    for (size_t k = 0; k < x.size(); ++k)
        x[k] = float(int(k % 97) - 48) / 64;
    std::vector<float> out(rows * weightRows);
    LinearScratch scratch(rows, cols, 0);
    KernelChoice choice{};
    choice.fewRows = chosenByTime(timed, kTimingPasses, [&](const Level& level) {
        for (int64_t c = 0; c < copies; ++c)
            runPortable(BF16Matrix{weights.get() + c * elements, weightRows, cols}, x.data(), 1, out.data(), scratch,
                        level);
    });
    const BF16Matrix cached{weights.get(), cachedRows, cols};
    choice.manyRows = chosenByTime(timed, kTimingPasses, [&](const Level& level) {
        runPortable(cached, x.data(), rows, out.data(), scratch, level);
    });
    return choice;
}

// QUORIN_KERNEL names a level to use for every product: its key ("avx2",
// "avx512bf16"), or its name in lower case without punctuation ("avx2fma");
// one this CPU lacks is ignored.
std::optional<KernelLevel> forcedLevel()
{
    const char* set = std::getenv("QUORIN_KERNEL");
    if (set == nullptr || *set == 0)
        return std::nullopt;
    for (KernelLevel level : levels().names) {
        std::string name;
        for (char c : kernelLevelName(level))
            if (std::isalnum(static_cast<unsigned char>(c)))
                name += char(std::tolower(static_cast<unsigned char>(c)));
        if (kernelLevelKey(level) == set || name == set)
            return level;
    }
    std::fprintf(stderr, "QUORIN_KERNEL=%s: not a kernel this CPU runs; choosing by speed\n", set);
    return std::nullopt;
}

const KernelChoice& chosenLevels()
{
    static const KernelChoice choice = [] {
        if (const auto forced = forcedLevel())
            return KernelChoice{*forced, *forced};
        return measureLevels();
    }();
    return choice;
}

} // namespace

void measureKernelsInBackground()
{
    // Made first, so that they are destroyed after the test has been joined.
    WorkerPool::shared();
    levels();
    static BackgroundTest test{std::thread([] {
        chosenLevels();
        if (SystemBLAS::sgemm() != nullptr)
            SystemBLAS::isFaster();
    })};
}

void SystemBLAS::measureInBackground()
{
    measureKernelsInBackground();
}

std::optional<std::string_view> SystemBLAS::library()
{
    if (sgemm() == nullptr)
        return std::nullopt;
    return std::string_view("OpenBLAS");
}

std::string_view kernelLevelName(KernelLevel level)
{
    switch (level) {
    case KernelLevel::scalar:
        return "scalar";
    case KernelLevel::avx2:
        return "AVX2+FMA";
    case KernelLevel::avx512:
        return "AVX-512";
    case KernelLevel::neon:
        return "NEON";
    case KernelLevel::avx512bf16:
        return "AVX-512 BF16";
    }
    return "unknown";
}

std::string_view kernelLevelKey(KernelLevel level)
{
    switch (level) {
    case KernelLevel::scalar:
        return "scalar";
    case KernelLevel::avx2:
        return "avx2";
    case KernelLevel::avx512:
        return "avx512";
    case KernelLevel::neon:
        return "neon";
    case KernelLevel::avx512bf16:
        return "avx512bf16";
    }
    return "unknown";
}

size_t preferredByTime(std::span<const int64_t> nanoseconds, double margin)
{
    if (nanoseconds.empty())
        return 0;
    const double within = double(*std::min_element(nanoseconds.begin(), nanoseconds.end())) * (1 + margin);
    return size_t(std::find_if(nanoseconds.begin(), nanoseconds.end(), [&](int64_t t) { return double(t) <= within; })
        - nanoseconds.begin());
}

std::span<const KernelLevel> supportedKernelLevels()
{
    return levels().names;
}

KernelLevel kernelLevel()
{
    return chosenLevels().manyRows;
}

KernelLevel kernelLevel(int64_t rows)
{
    return rows >= KernelLoops::kPackedMinRows ? chosenLevels().manyRows : chosenLevels().fewRows;
}

KernelLevel loopLevel()
{
    const KernelLevel level = kernelLevel();
    return level == KernelLevel::avx512bf16 ? KernelLevel::avx512 : level;
}
