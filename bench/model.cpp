// Decode and prefill speed of a model of the real model's shape, next to the
// machine's memory read bandwidth. Decoding streams every layer's weights once
// per layer run, so it is bound by memory traffic.
//
// bench-model [DIR]: uses the model folder DIR, else generates the bench-shaped
// random model (about 3.5 GB) into a temporary folder first.
#include "BenchClock.h"
#include "KernelsInUse.h"
#include "ModelSpeed.h"
#include "ReadBandwidth.h"
#include "TinyModel.h"
#include "model/HrmTextModel.h"
#include "model/Kernels.h"

#include <cblas.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Bytes of weights one decoded token reads: every layer once per run of it,
// the output head, and one embedding row.
double weightBytesPerToken(const HrmTextModel& model)
{
    const auto bytes = [](const BF16Matrix& m) { return double(m.rows) * double(m.cols) * 2; };
    const auto stack = [&](const std::vector<HrmTextModel::Layer>& layers) {
        double total = 0;
        for (const auto& layer : layers)
            total += bytes(layer.gqkv) + bytes(layer.out) + bytes(layer.gateUp) + bytes(layer.down);
        return total;
    };
    const HrmTextConfig& c = model.config();
    const double runs = double(c.highCycles) * (double(c.lowCycles) * stack(model.lowStack())) + double(c.highCycles) * stack(model.highStack());
    return runs + bytes(model.lmHead()) + double(c.hiddenSize) * 2;
}

template <typename Run>
double timed(Run run)
{
    const double start = benchSeconds();
    run();
    return benchSeconds() - start;
}

// A warm prefill of 256 tokens, and sgemm (weights already widened) and the own
// kernel (on the model's weights) over the same products as its layers:
// alternated round by round, best of three each, so that a busy moment on the
// machine hits all three alike. What prefill takes beyond the own kernel is
// spent outside the matrix products.
struct PrefillTimes {
    double prefill = 1e30, sgemm = 0, own = 0;
};

PrefillTimes prefillTimes(HrmTextModel& model)
{
    constexpr int64_t rows = 256;
    const HrmTextConfig& c = model.config();
    std::vector<int32_t> tokens(static_cast<size_t>(rows));
    for (size_t i = 0; i < tokens.size(); ++i)
        tokens[i] = int32_t((int64_t(i) * 7919 + 11) % c.vocabSize);
    const SystemBLAS::Sgemm sgemm = SystemBLAS::sgemm();
    std::vector<const BF16Matrix*> shapes;
    if (!model.lowStack().empty()) {
        const HrmTextModel::Layer& layer = model.lowStack().front();
        shapes = {&layer.gqkv, &layer.out, &layer.gateUp, &layer.down};
    }
    LinearScratch scratch(rows, std::max({c.hiddenSize, c.intermediateSize, c.heads * c.headDim}), 0);
    std::vector<double> bestSgemm(shapes.size(), 1e30), bestOwn(shapes.size(), 1e30);
    PrefillTimes times;
    for (int round = 0; round < 3; ++round) {
        model.cache().truncate(0);
        times.prefill = std::min(times.prefill, timed([&] { model.forward(tokens, false); }));
        for (size_t i = 0; i < shapes.size(); ++i) {
            const BF16Matrix& m = *shapes[i];
            std::vector<float> a(size_t(rows * m.cols), 0.5f), b(size_t(m.rows * m.cols), 0.25f), out(size_t(rows * m.rows));
            if (sgemm)
                bestSgemm[i] = std::min(bestSgemm[i], timed([&] {
                    sgemm(101, 111, 112, int(rows), int(m.rows), int(m.cols), 1.0f, a.data(), int(m.cols), b.data(),
                        int(m.cols), 0.0f, out.data(), int(m.rows));
                }));
            bestOwn[i] = std::min(bestOwn[i], timed([&] { linearPortable(m, a.data(), rows, out.data(), scratch); }));
        }
    }
    const double layerRuns = double(c.highCycles * (c.lowCycles + 1) * c.layersPerStack);
    for (size_t i = 0; i < shapes.size(); ++i) {
        times.sgemm += sgemm ? bestSgemm[i] * layerRuns : 0;
        times.own += bestOwn[i] * layerRuns;
    }
    return times;
}

// A short prompt right after load, then on a model loaded afresh once its
// weights are faulted in (the time a user takes to type), each against the
// same prompt again once warm.
void firstPrompt(const QString& dir)
{
    std::vector<int32_t> tokens(32);
    for (size_t i = 0; i < tokens.size(); ++i)
        tokens[i] = int32_t(i * 131 + 7);
    for (const bool wait : {false, true}) {
        const auto start = Clock::now();
        HrmTextModel model(dir);
        const double load = secondsSince(start);
        if (wait)
            model.waitForWeights();
        const double ready = secondsSince(start);
        const double first = timed([&] { model.forward(tokens, false); });
        double warm = 1e30;
        for (int round = 0; round < 3; ++round) {
            model.cache().truncate(0);
            warm = std::min(warm, timed([&] { model.forward(tokens, false); }));
        }
        std::printf("first prompt of %zu tokens %s: %.3f s, warm %.3f s (%.2f x); load %.2f s", tokens.size(),
            wait ? "once the weights are in" : "right after load", first, warm, first / warm, load);
        if (wait)
            std::printf(", weights in %.2f s after it", ready - load);
        std::printf("\n");
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir temporary;
    const auto start = Clock::now();
    const QString dir = TinyModel::benchFolder(argc > 1 ? argv[1] : nullptr, temporary.path());
    if (argc <= 1)
        std::printf("generated the bench-shaped model in %.1f s\n", secondsSince(start));

    const auto timing = Clock::now();
    kernelLevel();
    std::printf("kernel levels timed in %.0f ms\n", secondsSince(timing) * 1e3);
    std::printf("%s\n", kernelsInUse().c_str());
    openblas_set_num_threads(workerCount());
    const double bandwidth = readBandwidth();
    std::printf("memory read bandwidth (all cores): %.1f GB/s\n", bandwidth);

    firstPrompt(dir);

    HrmTextModel model(dir);
    const double perToken = weightBytesPerToken(model);
    // A first pass brings the mapped weights into memory.
    measureSpeed(model, 8, 2);

    // Best of three rounds: other work on the machine only ever slows a round down.
    // Decode right after one token (depth 0) and after 256, alternated round by round.
    ModelSpeed speed = measureSpeed(model, 256, 16);
    double shallowSeconds = measureSpeed(model, 1, 16).decodeSeconds;
    for (int round = 1; round < 3; ++round) {
        const ModelSpeed next = measureSpeed(model, 256, 16);
        speed.prefillSeconds = std::min(speed.prefillSeconds, next.prefillSeconds);
        speed.warmPrefillSeconds = std::min(speed.warmPrefillSeconds, next.warmPrefillSeconds);
        speed.decodeSeconds = std::min(speed.decodeSeconds, next.decodeSeconds);
        shallowSeconds = std::min(shallowSeconds, measureSpeed(model, 1, 16).decodeSeconds);
    }
    const double effective = perToken * speed.decodePerSecond();
    std::printf("decode: %.2f tokens/s, %.2f GB of weights per token, effective %.1f GB/s (%.0f %% of read bandwidth)\n",
        speed.decodePerSecond(), perToken / 1e9, effective / 1e9, 100 * effective / 1e9 / bandwidth);
    std::printf("decode at depth 0: %.2f tokens/s; at depth 256 %.1f %% slower\n", 16 / shallowSeconds,
        100 * (speed.decodeSeconds / shallowSeconds - 1));
    std::printf("prefill of 256 tokens: %.2f s, %.1f tokens/s\n", speed.warmPrefillSeconds, speed.warmPrefillPerSecond());
    // Compared on the benchmarks' clock, so that on one core all three are CPU time.
    const PrefillTimes times = prefillTimes(model);
    std::printf("%s: prefill %.2f s", workerCount() > 1 ? "wall clock" : "one core, thread CPU time", times.prefill);
    if (times.sgemm > 0)
        std::printf("; sgemm alone on the layer shapes %.2f s (prefill at %.0f %% of sgemm throughput)", times.sgemm,
            100 * times.sgemm / times.prefill);
    if (times.own > 0)
        std::printf("; own kernel alone %.2f s (%.0f %% of prefill outside the matrix kernel, kernel at %.0f %% of sgemm)",
            times.own, 100 * (1 - times.own / times.prefill), 100 * times.sgemm / times.own);
    std::printf("\n");
    double load[1] = {0};
    if (getloadavg(load, 1) == 1)
        std::printf("load average after the run: %.1f\n", load[0]);
    return 0;
}
