// Builds the mixed 4/8-bit weight cache of a model of the bench shape (hidden
// 1536, 8 heads of 128, intermediate 4096, 18 layers per stack, vocabulary
// 262,144) with the weighted fit and random importance, on all cores, and
// prints the time and the file size. The BF16 matrices are random values made
// in memory; the cache goes to a temporary folder that is removed afterwards.
#include "base/BFloat16.h"
#include "model/Kernels.h"
#include "model/Q4Weights.h"
#include "model/WeightFormat.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

namespace {

constexpr int64_t hidden = 1536;
constexpr int64_t attention = 8 * 128;
constexpr int64_t intermediate = 4096;
constexpr int64_t layersPerStack = 18;
constexpr int64_t vocab = 262144;

// Normal-looking weights, made fast: a fixed table of values at random offsets.
void fill(std::vector<uint16_t>& data, uint64_t seed)
{
    std::mt19937_64 random(seed);
    std::normal_distribution<float> normal(0.0f, 0.02f);
    std::vector<uint16_t> table(1 << 16);
    for (uint16_t& x : table)
        x = BFloat16::fromFloat(normal(random));
    parallelRanges(int64_t(data.size()) / 4096, 16, [&](int64_t begin, int64_t end) {
        for (int64_t chunk = begin; chunk < end; ++chunk) {
            uint64_t state = seed ^ (uint64_t(chunk) * 0x9E3779B97F4A7C15ull);
            for (int64_t i = chunk * 4096; i < (chunk + 1) * 4096; ++i) {
                state = state * 6364136223846793005ull + 1442695040888963407ull;
                data[size_t(i)] = table[(state >> 40) & 0xFFFF];
            }
        }
    });
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::vector<std::pair<int64_t, int64_t>> shapes;
    for (int64_t i = 0; i < 2 * layersPerStack; ++i) {
        shapes.push_back({4 * attention, hidden});
        shapes.push_back({hidden, attention});
        shapes.push_back({2 * intermediate, hidden});
        shapes.push_back({hidden, intermediate});
    }
    shapes.push_back({vocab, hidden});

    std::vector<std::vector<uint16_t>> storage;
    std::vector<BF16Matrix> matrices;
    int64_t weights = 0;
    for (size_t i = 0; i < shapes.size(); ++i) {
        const auto [rows, cols] = shapes[i];
        auto& data = storage.emplace_back(size_t(rows * cols));
        fill(data, i + 1);
        matrices.push_back({data.data(), rows, cols});
        weights += rows * cols;
    }
    std::mt19937 random(5);
    std::uniform_real_distribution<float> uniform(0.2f, 3.0f);
    std::vector<std::vector<float>> importance;
    for (const BF16Matrix& m : matrices) {
        auto& list = importance.emplace_back(size_t(m.cols));
        for (float& x : list)
            x = uniform(random);
    }

    const std::vector<int> bits = *WeightFormats::bits(WeightFormat::q4mix, int64_t(matrices.size()));
    QTemporaryDir folder;
    std::printf("bench shape: %zu matrices, %.2f G weights (%.2f GB BF16), %d workers\n", matrices.size(),
                double(weights) / 1e9, double(weights) * 2 / 1e9, workerCount());

    QElapsedTimer timer;
    timer.start();
    const std::clock_t cpuStart = std::clock();
    const Q4Weights built(matrices, bits, QStringLiteral("bench"), folder.path(), Q4Method::weighted,
                          [&] { return importance; });
    const double buildSeconds = double(timer.nsecsElapsed()) / 1e9;
    // Processor time over all threads: a figure that the machine's other load disturbs less.
    const double cpuSeconds = double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    timer.restart();
    const Q4Weights found(matrices, bits, QStringLiteral("bench"), folder.path(), Q4Method::weighted,
                          [&] { return importance; });
    const double mapSeconds = double(timer.nsecsElapsed()) / 1e9;

    std::printf("q4mix weighted build: %.2f s (%.1f s of processor time), file %lld bytes (%.1f MiB)\n",
                buildSeconds, cpuSeconds, static_cast<long long>(built.length()),
                double(built.length()) / (1024.0 * 1024.0));
    std::printf("cache hit: %.4f s (%s)\n", mapSeconds, found.built() ? "rebuilt!" : "mapped");
    return 0;
}
