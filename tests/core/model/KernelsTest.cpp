#include "model/Kernels.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

namespace {

struct Problem {
    std::vector<uint16_t> weights;
    std::vector<float> x;
    BF16Matrix w;
};

// Weights of mixed sign and size, as BF16 bit patterns; inputs in [-1, 1].
Problem makeProblem(int64_t weightRows, int64_t cols, int64_t rows, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    Problem p;
    p.weights.resize(size_t(weightRows * cols));
    for (uint16_t& bits : p.weights) {
        const float f = value(random) * std::ldexp(1.0f, int(random() % 7) - 3);
        uint32_t word;
        std::memcpy(&word, &f, sizeof word);
        bits = uint16_t(word >> 16);
    }
    p.x.resize(size_t(rows * cols));
    for (float& f : p.x)
        f = value(random);
    p.w = BF16Matrix{p.weights.data(), weightRows, cols};
    return p;
}

double widen(uint16_t bits)
{
    const uint32_t word = uint32_t(bits) << 16;
    float f;
    std::memcpy(&f, &word, sizeof f);
    return f;
}

// Checks out against a double-precision dot product, within single-precision
// error of the sum of the terms' magnitudes, and that nothing past it was written.
void expectExact(const Problem& p, int64_t rows, const std::vector<float>& out)
{
    const int64_t n = p.w.rows, cols = p.w.cols;
    for (int64_t r = 0; r < rows; ++r) {
        for (int64_t o = 0; o < n; ++o) {
            double exact = 0, magnitude = 0;
            for (int64_t k = 0; k < cols; ++k) {
                const double term = double(p.x[size_t(r * cols + k)]) * widen(p.weights[size_t(o * cols + k)]);
                exact += term;
                magnitude += std::fabs(term);
            }
            const double got = out[size_t(r * n + o)];
            ASSERT_NEAR(got, exact, 1e-5 * magnitude + 1e-30) << "row " << r << ", output " << o;
        }
    }
    for (size_t i = size_t(rows * n); i < out.size(); ++i)
        ASSERT_TRUE(std::isnan(out[i])) << "written past the output at " << i;
}

std::vector<float> poisoned(size_t count)
{
    return std::vector<float>(count + 8, std::numeric_limits<float>::quiet_NaN());
}

} // namespace

TEST(Kernels, EveryPathMatchesExactDotProduct)
{
    struct Case {
        int64_t weightRows, cols, rows;
    } cases[] = {
        {1, 2, 1},       // the smallest product
        {5, 30, 5},      // fewer than 32 columns: only the scalar tail; one group of four and one row
        {7, 62, 7},      // odd weight rows below 16: one range on the calling thread
        {16, 64, 8},     // two groups of four
        {15, 34, 0},     // no rows: nothing written
        {33, 1538, 5},   // columns not a multiple of 32 after many full steps
        {131, 198, 8},   // odd weight rows split over threads
        {1000, 96, 1},   // one row over many ranges
        {517, 1536, 9},  // ranges of odd length; two groups and one row
        {300, 4098, 4},  // an input group wider than the first-level cache
        {1027, 64, 8},   // ranges of whole tiles, three weight rows left for the last
        {45, 530, 13},   // many rows: two groups and one row; a strip cut short; panels and a last word
        {70, 96, 520},   // more rows than one pass over the weights takes
        {40, 4098, 11},  // many panels, the rows left over read where they stand
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.weightRows << "x" << c.cols << ", " << c.rows << " rows");
        const Problem p = makeProblem(c.weightRows, c.cols, c.rows, unsigned(c.weightRows * 31 + c.cols));
        LinearScratch scratch(std::max<int64_t>(c.rows, 1), c.cols, c.weightRows * c.cols);
        const size_t size = size_t(c.rows * c.weightRows);
        for (KernelLevel level : supportedKernelLevels()) {
            SCOPED_TRACE(std::string(kernelLevelName(level)));
            std::vector<float> out = poisoned(size);
            linearPortable(p.w, p.x.data(), c.rows, out.data(), scratch, level);
            expectExact(p, c.rows, out);
        }
        {
            SCOPED_TRACE("BLAS");
            std::vector<float> out = poisoned(size);
            linearBLAS(p.w, p.x.data(), c.rows, out.data(), scratch);
            expectExact(p, c.rows, out);
        }
        {
            SCOPED_TRACE("chosen path");
            std::vector<float> out = poisoned(size);
            linear(p.w, p.x.data(), c.rows, out.data(), scratch);
            expectExact(p, c.rows, out);
        }
    }
}

TEST(Kernels, ResultDoesNotDependOnHowWeightRowsAreSplit)
{
    // Threads take weight rows in ranges that may start at an odd row or end
    // with a row of its own; each output must come out the same either way,
    // for few input rows and for many.
    const int64_t weightRows = 37, cols = 530;
    for (const int64_t rows : {6, 13}) {
        const Problem p = makeProblem(weightRows, cols, rows, 7);
        LinearScratch scratch(rows, cols, 0);
        for (KernelLevel level : supportedKernelLevels()) {
            SCOPED_TRACE(testing::Message() << kernelLevelName(level) << ", " << rows << " input rows");
            std::vector<float> whole(size_t(rows * weightRows));
            linearPortable(p.w, p.x.data(), rows, whole.data(), scratch, level);
            for (int64_t first : {1, 2, 5}) {
                for (int64_t count : {1, 2, 3, 32}) {
                    const BF16Matrix part{p.w.row(first), count, cols};
                    std::vector<float> out(size_t(rows * count));
                    linearPortable(part, p.x.data(), rows, out.data(), scratch, level);
                    for (int64_t r = 0; r < rows; ++r)
                        for (int64_t o = 0; o < count; ++o)
                            ASSERT_EQ(out[size_t(r * count + o)], whole[size_t(r * weightRows + first + o)])
                                << "rows " << first << "..<" << first + count << ", input " << r << ", output " << o;
                }
            }
        }
    }
}

TEST(Kernels, ParallelRangesCoverTheCountOnce)
{
    struct Case {
        int64_t count, minimum, perWorker = 4;
    } cases[] = {{0, 16}, {10, 64}, {31, 16}, {32, 16}, {5, 1}, {1000, 16}, {100000, 64}, {7, 0},
                 {1000, 1, 16}, {37, 1, 37}, {100000, 64, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.count << ", minimum " << c.minimum << ", per worker "
                                        << c.perWorker);
        const int64_t maxChunks = c.perWorker * int64_t(workerCount());
        std::mutex mutex;
        std::vector<std::pair<int64_t, int64_t>> ranges;
        std::vector<std::thread::id> threads;
        parallelRanges(
            c.count, c.minimum,
            [&](int64_t begin, int64_t end) {
                std::lock_guard lock(mutex);
                ranges.emplace_back(begin, end);
                threads.push_back(std::this_thread::get_id());
            },
            c.perWorker);
        const int64_t chunks = std::max<int64_t>(1, std::min(c.count / std::max<int64_t>(c.minimum, 1), maxChunks));
        const int64_t size = (c.count + chunks - 1) / chunks;
        std::sort(ranges.begin(), ranges.end());
        int64_t next = 0;
        for (const auto& [begin, end] : ranges) {
            EXPECT_EQ(begin, next);
            EXPECT_LT(begin, end);
            EXPECT_TRUE(end - begin == size || end == c.count) << begin << "..<" << end;
            next = end;
        }
        EXPECT_EQ(next, c.count);
        EXPECT_LE(int64_t(ranges.size()), maxChunks);
        if (chunks == 1 && c.count > 0) {
            ASSERT_EQ(ranges.size(), 1u);
            EXPECT_EQ(threads[0], std::this_thread::get_id()); // small counts stay on the caller
        }
    }
}

TEST(Kernels, StreamRangesCoverTheCountOnce)
{
    struct Case {
        int64_t count, minimum;
        bool heldUp; // the thread with unit 0 sleeps there, so the others must take its stretch
    } cases[] = {{0, 2, false}, {1, 2, false}, {3, 2, false}, {4, 2, false}, {101, 2, false},
                 {5003, 8, false}, {1'000'000, 64, false}, {1000, 1, true}, {1000, 7, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.count << ", minimum " << c.minimum);
        std::mutex mutex;
        std::vector<std::tuple<int64_t, int64_t, std::thread::id>> ranges;
        parallelStreams(c.count, c.minimum, [&](int64_t begin, int64_t end) {
            if (c.heldUp && begin == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::lock_guard lock(mutex);
            ranges.emplace_back(begin, end, std::this_thread::get_id());
        });
        std::sort(ranges.begin(), ranges.end());
        int64_t next = 0;
        for (const auto& [begin, end, thread] : ranges) {
            EXPECT_EQ(begin, next);
            EXPECT_LT(begin, end);
            if (c.count >= 2 * c.minimum && workerCount() > 1) { // one thread takes it all at once
                EXPECT_LE(end - begin, c.minimum);
            }
            next = end;
        }
        EXPECT_EQ(next, c.count);
        if (c.heldUp && workerCount() > 1) {
            // Of its own stretch the held-up thread ran about nothing but unit 0's range.
            const std::thread::id heldUp = std::get<2>(ranges.front());
            const int64_t own = c.count / std::min(workerCount(), 64);
            int64_t ran = 0;
            for (const auto& [begin, end, thread] : ranges)
                if (thread == heldUp && begin < own)
                    ran += end - begin;
            EXPECT_LE(ran, 2 * c.minimum) << "the others left its stretch to it";
        }
    }
}

TEST(Kernels, ProductsSharingAnInputMatchEachAlone)
{
    // Matrices that end inside a register tile, and rows of each path.
    const int64_t cols = 96;
    const Problem a = makeProblem(130, cols, 9, 21), b = makeProblem(7, cols, 9, 22), c = makeProblem(64, cols, 9, 23);
    LinearScratch scratch(9, cols, 130 * cols);
    for (const int64_t rows : {1, 3, 9}) {
        SCOPED_TRACE(testing::Message() << rows << " rows");
        std::vector<float> alone[3], together[3];
        const Problem* problems[] = {&a, &b, &c};
        for (int i = 0; i < 3; ++i) {
            alone[i] = poisoned(size_t(rows * problems[i]->w.rows));
            together[i] = alone[i];
            linear(problems[i]->w, a.x.data(), rows, alone[i].data(), scratch);
        }
        const LinearOutput set[] = {{a.w, together[0].data()}, {b.w, together[1].data()}, {c.w, together[2].data()}};
        linear(set, a.x.data(), rows, scratch);
        for (int i = 0; i < 3; ++i)
            for (size_t k = 0; k < alone[i].size(); ++k)
                ASSERT_TRUE(std::memcmp(&alone[i][k], &together[i][k], sizeof(float)) == 0)
                    << "product " << i << ", value " << k;
    }
    const Problem narrow = makeProblem(8, 64, 1, 24);
    std::vector<float> out(1024);
    const LinearOutput mixed[] = {{a.w, out.data()}, {narrow.w, out.data()}};
    EXPECT_THROW(linear(mixed, a.x.data(), 1, scratch), std::invalid_argument);
    const std::vector<LinearOutput> many(9, LinearOutput{c.w, out.data()});
    EXPECT_THROW(linear(many, a.x.data(), 1, scratch), std::invalid_argument);
    EXPECT_THROW(linear(many, a.x.data(), 9, scratch), std::invalid_argument);
}

TEST(Kernels, ParallelRangesServeSeveralCallersAndNestedCalls)
{
    constexpr int64_t outer = 4000, inner = 50;
    std::vector<std::atomic<int>> hits(size_t(4 * outer));
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&, t] {
            for (int repeat = 0; repeat < 20; ++repeat) {
                parallelRanges(outer, 1, [&](int64_t begin, int64_t end) {
                    for (int64_t i = begin; i < end; ++i) {
                        std::atomic<int64_t> sum{0};
                        parallelRanges(inner, 1, [&](int64_t b, int64_t e) { sum += e - b; });
                        if (sum == inner)
                            hits[size_t(t * outer + i)]++;
                    }
                });
            }
        });
    }
    for (std::thread& caller : callers)
        caller.join();
    for (size_t i = 0; i < hits.size(); ++i)
        ASSERT_EQ(hits[i].load(), 20) << "index " << i;
}

namespace {

// The switches are read once per process, so each case runs in a fresh copy
// of the test program.
struct SwitchCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> environment;
    bool sgemm;
    bool faster; // only checked when no speed test runs
    bool measures;
    bool background = false; // the speed test starts on its own thread first, as at model load
};

int checkSwitches(const SwitchCase& c)
{
    TestEnv env;
    for (const auto& [name, value] : c.environment)
        setenv(name, value, 1);
    if (c.background)
        SystemBLAS::measureInBackground();
    const Problem p = makeProblem(64, 96, 8, 3);
    std::vector<float> out(8 * 64);
    LinearScratch small(8, 96, 64 * 96 - 1);
    LinearScratch big(8, 96, 64 * 96);
    linear(p.w, p.x.data(), 8, out.data(), small);
    linear(p.w, p.x.data(), 7, out.data(), big);
    if (small.hasBlasBuffers() || big.hasBlasBuffers())
        return 2; // too few rows, or a scratch too small for the widened matrix
    linear(p.w, p.x.data(), 8, out.data(), big);
    const std::vector<float> first = out;
    linear(p.w, p.x.data(), 8, out.data(), big);
    if (out != first)
        return 6; // a call made while the test ran took another path than a later one
    if ((SystemBLAS::sgemm() != nullptr) != c.sgemm || SystemBLAS::library().has_value() != c.sgemm)
        return 3;
    if (!c.measures && SystemBLAS::isFaster() != c.faster)
        return 4;
    if (big.hasBlasBuffers() != (c.sgemm && SystemBLAS::isFaster()))
        return 5;
    return 0;
}

} // namespace

TEST(Kernels, SwitchesChooseThePath)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* profileLine = "^\\[cpu\\] sgemm OpenBLAS [0-9]+\\.[0-9] ms, own kernel [0-9]+\\.[0-9] ms\n$";
    const SwitchCase cases[] = {
        {"blas off", {{"QUORIN_BLAS", "0"}, {"QUORIN_GPU_PROFILE", "1"}}, false, false, false},
        {"portable", {{"QUORIN_PORTABLE", "1"}, {"QUORIN_GPU_PROFILE", "1"}}, false, false, false},
        {"portable wins over blas on", {{"QUORIN_PORTABLE", "1"}, {"QUORIN_BLAS", "1"}}, false, false, false},
        {"blas on", {{"QUORIN_BLAS", "1"}, {"QUORIN_GPU_PROFILE", "1"}}, true, true, false},
        {"measured", {{"QUORIN_GPU_PROFILE", "1"}}, true, false, true},
        {"measured quietly", {}, true, false, true},
        {"measured in the background", {{"QUORIN_GPU_PROFILE", "1"}}, true, false, true, true},
        {"background off", {{"QUORIN_BLAS", "0"}, {"QUORIN_GPU_PROFILE", "1"}}, false, false, false, true},
    };
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.name);
        const bool printsLine = c.measures && !c.environment.empty();
        if (printsLine)
            EXPECT_EXIT(std::_Exit(checkSwitches(c)), testing::ExitedWithCode(0), profileLine);
        else
            EXPECT_EXIT(std::_Exit(checkSwitches(c)), testing::ExitedWithCode(0), "^$");
    }
}

namespace {

bool cpuHas(const std::string& flag)
{
    std::ifstream info("/proc/cpuinfo");
    std::string line;
    while (std::getline(info, line))
        if (line.rfind("flags", 0) == 0)
            return (line + ' ').find(' ' + flag + ' ') != std::string::npos;
    return false;
}

// 0 when both products use `want`, and the other loops its build, whatever was asked for.
int checkForcedLevel(const char* asked, KernelLevel want)
{
    TestEnv env;
    setenv("QUORIN_KERNEL", asked, 1);
    const Problem p = makeProblem(64, 96, 8, 3);
    std::vector<float> out(8 * 64);
    LinearScratch scratch(8, 96, 0);
    linearPortable(p.w, p.x.data(), 8, out.data(), scratch);
    if (kernelLevel(1) != want || kernelLevel(8) != want || kernelLevel() != want)
        return 1;
    // The other loops follow, on the build they have for the level.
    return loopLevel() == (want == KernelLevel::avx512bf16 ? KernelLevel::avx512 : want) ? 0 : 1;
}

} // namespace

TEST(Kernels, SwitchForcesTheLevel)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The names the README gives, and the AVX2 level's name as printed. A level
    // this CPU lacks, or no level at all, is named and left to the timing, which
    // picks among the levels there are.
    const struct {
        const char* name;
        std::optional<KernelLevel> level;
    } cases[] = {{"scalar", KernelLevel::scalar}, {"avx2", KernelLevel::avx2}, {"avx512", KernelLevel::avx512},
        {"avx512bf16", KernelLevel::avx512bf16}, {"neon", KernelLevel::neon}, {"avx2fma", KernelLevel::avx2},
        {"avx2048", std::nullopt}, {"AVX-512", std::nullopt}};
    const auto levels = supportedKernelLevels();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.level && std::find(levels.begin(), levels.end(), *c.level) != levels.end()) {
            EXPECT_EXIT(std::_Exit(checkForcedLevel(c.name, *c.level)), testing::ExitedWithCode(0), "^$");
            continue;
        }
        EXPECT_EXIT(
            {
                TestEnv env;
                setenv("QUORIN_KERNEL", c.name, 1);
                const bool known = std::find(levels.begin(), levels.end(), kernelLevel(1)) != levels.end()
                    && std::find(levels.begin(), levels.end(), kernelLevel(300)) != levels.end();
                std::_Exit(known ? 0 : 1);
            },
            testing::ExitedWithCode(0), "QUORIN_KERNEL=.*: not a kernel this CPU runs");
    }
}

// Timings of levels in order of preference, as the timing sees them.
TEST(Kernels, TimingKeepsThePreferredLevelUnlessAnotherIsClearlyFaster)
{
    const struct {
        const char* what;
        std::vector<int64_t> nanoseconds;
        size_t chosen;
    } cases[] = {
        {"one level", {100}, 0},
        {"the preferred is fastest", {100, 130, 101}, 0},
        {"another a hair faster", {100, 97, 99}, 0},
        {"another just within the margin", {105, 100}, 0},
        {"another clearly faster", {106, 100}, 1},
        {"the fastest of several faster ones", {200, 150, 120, 180}, 2},
        {"the earlier of two within the margin of each other", {200, 123, 120}, 1},
        {"nothing timed", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(preferredByTime(c.nanoseconds, 0.05), c.chosen);
    }
}

TEST(Kernels, Bf16LevelAgreesWithSinglePrecision)
{
    const auto levels = supportedKernelLevels();
    if (std::find(levels.begin(), levels.end(), KernelLevel::avx512bf16) == levels.end())
        GTEST_SKIP() << "this CPU has no avx512_bf16 (flag " << (cpuHas("avx512_bf16") ? "present" : "absent")
                     << " in /proc/cpuinfo)";
    ASSERT_TRUE(cpuHas("avx512_bf16"));
    // The language model's shapes, one row (generation) and a prompt's worth
    // with a group cut short; inputs spanning many binades, where rounding them
    // to BF16 alone would be off by far more than the tolerance.
    struct Case {
        int64_t weightRows, cols, rows;
    } cases[] = {{1536, 4096, 1}, {4096, 1536, 3}, {512, 1536, 67}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.weightRows << "x" << c.cols << ", " << c.rows << " rows");
        Problem p = makeProblem(c.weightRows, c.cols, c.rows, 11);
        for (size_t k = 0; k < p.x.size(); ++k)
            p.x[k] *= std::ldexp(1.0f, int(k % 29) - 14);
        LinearScratch scratch(c.rows, c.cols, 0);
        std::vector<float> single(size_t(c.rows * c.weightRows)), pairs(single.size());
        linearPortable(p.w, p.x.data(), c.rows, single.data(), scratch, KernelLevel::scalar);
        linearPortable(p.w, p.x.data(), c.rows, pairs.data(), scratch, KernelLevel::avx512bf16);
        for (int64_t r = 0; r < c.rows; ++r)
            for (int64_t o = 0; o < c.weightRows; ++o) {
                double magnitude = 0;
                for (int64_t k = 0; k < c.cols; ++k)
                    magnitude += std::fabs(double(p.x[size_t(r * c.cols + k)]) * widen(p.weights[size_t(o * c.cols + k)]));
                const size_t i = size_t(r * c.weightRows + o);
                ASSERT_NEAR(pairs[i], single[i], 1e-5 * magnitude) << "row " << r << ", output " << o;
            }
    }
}
