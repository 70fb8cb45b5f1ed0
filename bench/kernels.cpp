// Speed of the CPU matrix kernels: the machine's read bandwidth, single-row
// products (generation) against it, and 256-row products (prompt reading)
// against OpenBLAS sgemm on the language model's shapes.
//
// Run under `taskset -c N` for the figures of one core: the products are then
// timed by the thread's CPU time, which other programs on a shared machine do
// not inflate.

#include "BenchClock.h"
#include "KernelsInUse.h"
#include "ReadBandwidth.h"
#include "model/Kernels.h"

#include <cblas.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

template <typename Run>
double timed(Run run)
{
    const double start = benchSeconds();
    run();
    return benchSeconds() - start;
}

template <typename Run>
double bestSeconds(int passes, Run run)
{
    double best = 1e30;
    for (int i = 0; i < passes; ++i) {
        const auto start = Clock::now();
        run();
        best = std::min(best, secondsSince(start));
    }
    return best;
}

std::string cpuModel()
{
    std::ifstream info("/proc/cpuinfo");
    std::string line;
    while (std::getline(info, line))
        if (line.rfind("model name", 0) == 0)
            return line.substr(line.find(':') + 2);
    return "unknown";
}

// Normal BF16 values of either sign between 2^-7 and 2^-3, filled on all cores.
std::unique_ptr<uint16_t[]> randomWeights(int64_t count, unsigned seed)
{
    std::unique_ptr<uint16_t[]> w(new uint16_t[size_t(count)]);
    parallelRanges(count, 1 << 20, [&](int64_t begin, int64_t end) {
        uint32_t state = seed ^ uint32_t(begin);
        for (int64_t i = begin; i < end; ++i) {
            state = state * 1664525u + 1013904223u;
            w[size_t(i)] = uint16_t(0x3C00u | (state >> 23) | ((state >> 8) & 0x8000u));
        }
    });
    return w;
}

std::vector<float> randomInput(int64_t count)
{
    std::mt19937 random(1);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> x(static_cast<size_t>(count));
    for (float& f : x)
        f = value(random);
    return x;
}


// One-row products over enough copies of the matrix that none is still in
// the caches when it comes round again, as when a token streams every layer.
void decode(int64_t rows, int64_t cols, double bandwidth)
{
    const int64_t elements = rows * cols;
    const int64_t copies = std::max<int64_t>(1, (int64_t(1) << 30) / (elements * 2));
    std::vector<std::unique_ptr<uint16_t[]>> weights;
    for (int64_t i = 0; i < copies; ++i)
        weights.push_back(randomWeights(elements, unsigned(i + 1)));
    const std::vector<float> x = randomInput(cols);
    std::vector<float> out(static_cast<size_t>(rows));
    LinearScratch scratch(1, cols, 0);
    for (KernelLevel level : supportedKernelLevels()) {
        auto pass = [&] {
            for (const auto& w : weights)
                linearPortable(BF16Matrix{w.get(), rows, cols}, x.data(), 1, out.data(), scratch, level);
        };
        pass();
        const double cold = bestSeconds(copies > 1 ? 5 : 8, pass) / double(copies);
        const BF16Matrix hot{weights[0].get(), rows, cols};
        const double warm = copies > 1 ? bestSeconds(200, [&] {
            linearPortable(hot, x.data(), 1, out.data(), scratch, level);
        }) : cold;
        const double gbs = double(elements * 2) / cold / 1e9;
        std::printf("  %6lld x %-5lld %-9s %8.3f ms  %6.1f GB/s  (%3.0f %% of read)   cached: %7.3f ms %6.1f GB/s\n",
                    (long long)rows, (long long)cols, std::string(kernelLevelName(level)).c_str(), cold * 1e3, gbs,
                    100 * gbs / bandwidth, warm * 1e3, double(elements * 2) / warm / 1e9);
    }
}

struct Shape {
    const char* name;
    int64_t rows, cols;
};

// The vector levels (every level where there is none): the plain one is far behind.
std::vector<KernelLevel> vectorLevels()
{
    std::vector<KernelLevel> out;
    for (KernelLevel level : supportedKernelLevels())
        if (level != KernelLevel::scalar || supportedKernelLevels().size() == 1)
            out.push_back(level);
    return out;
}

// Seconds of the own kernel on each of vectorLevels(), then sgemm, then the BLAS path.
std::vector<double> prefill(const Shape& shape, int64_t tokens)
{
    const int64_t n = shape.rows, k = shape.cols;
    const auto w = randomWeights(n * k, 7);
    const BF16Matrix matrix{w.get(), n, k};
    const std::vector<float> x = randomInput(tokens * k);
    std::vector<float> out(size_t(tokens * n));
    LinearScratch scratch(tokens, k, n * k);
    const double flops = 2.0 * double(tokens) * double(n) * double(k);
    const std::vector<KernelLevel> levels = vectorLevels();

    for (KernelLevel level : levels)
        linearPortable(matrix, x.data(), tokens, out.data(), scratch, level);
    linearBLAS(matrix, x.data(), tokens, out.data(), scratch);
    // sgemm alone, on the operands the BLAS path has just prepared.
    const auto [widened, permuted] = scratch.blasBuffers();
    // Alternated pass by pass, so that a busy moment on the machine hits all alike.
    std::vector<double> best(levels.size() + 2, 1e30);
    for (int pass = 0; pass < 10; ++pass) {
        for (size_t i = 0; i < levels.size(); ++i)
            best[i] = std::min(best[i], timed([&] {
                linearPortable(matrix, x.data(), tokens, out.data(), scratch, levels[i]);
            }));
        best[levels.size()] = std::min(best[levels.size()], timed([&] {
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(tokens), int(n), int(k), 1.0f, permuted, int(k),
                        widened, int(k), 0.0f, out.data(), int(n));
        }));
        best[levels.size() + 1] = std::min(best[levels.size() + 1], timed([&] {
            linearBLAS(matrix, x.data(), tokens, out.data(), scratch);
        }));
    }
    std::printf("  %-8s %5lld x %-5lld ", shape.name, (long long)n, (long long)k);
    for (size_t i = 0; i < levels.size(); ++i)
        std::printf(" %s %6.1f", std::string(kernelLevelName(levels[i])).c_str(), flops / best[i] / 1e9);
    std::printf("  sgemm %6.1f  BLAS path %6.1f GFLOP/s\n", flops / best[levels.size()] / 1e9,
                flops / best[levels.size() + 1] / 1e9);
    return best;
}

} // namespace

int main()
{
    std::printf("CPU: %s, %d worker threads (hardware threads %u)\n", cpuModel().c_str(), workerCount(),
                std::thread::hardware_concurrency());

    // Other programs on the machine lower every figure; say how busy it was.
    double load[1] = {0};
    if (getloadavg(load, 1) == 1)
        std::printf("Load average before the run: %.1f\n", load[0]);

    openblas_set_num_threads(workerCount());
    const double bandwidth = readBandwidth();
    std::printf("\nRead bandwidth, all cores: %.1f GB/s\n", bandwidth);

    std::printf("\nOne row (generation), weights not in cache:\n");
    decode(4096, 1536, bandwidth);
    decode(1536, 4096, bandwidth);
    decode(262144, 1536, bandwidth);

    const int64_t tokens = 256;
    std::printf("\n%lld rows (prompt), model shapes, %s:\n", (long long)tokens,
                workerCount() > 1 ? "all cores, wall time" : "one core, thread CPU time");
    const Shape shapes[] = {
        {"gqkv", 4096, 1536}, {"o_proj", 1536, 1024}, {"gate_up", 8192, 1536}, {"down", 1536, 4096}};
    const std::vector<KernelLevel> levels = vectorLevels();
    std::vector<double> totals(levels.size() + 2, 0.0);
    double flops = 0;
    for (const Shape& shape : shapes) {
        const std::vector<double> seconds = prefill(shape, tokens);
        for (size_t i = 0; i < totals.size(); ++i)
            totals[i] += seconds[i];
        flops += 2.0 * double(tokens) * double(shape.rows) * double(shape.cols);
    }
    std::printf("  one layer:");
    for (size_t i = 0; i < levels.size(); ++i)
        std::printf(" %s %.1f,", std::string(kernelLevelName(levels[i])).c_str(), flops / totals[i] / 1e9);
    std::printf(" sgemm %.1f, BLAS path %.1f GFLOP/s\n", flops / totals[levels.size()] / 1e9,
                flops / totals[levels.size() + 1] / 1e9);
    std::printf("  %s\n", kernelsInUse().c_str());
    std::printf("\nRead bandwidth again, after the products: %.1f GB/s\n", readBandwidth());
    return 0;
}
