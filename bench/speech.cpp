// Speed of the speech model on the CPU at hviske-v6's shape: the encoder on a
// full 30 s piece next to OpenBLAS on the same product shapes, single-token
// decoding next to the memory read bandwidth, and the real-time factor of a
// 30 s piece with 120 tokens (about Danish speech, 4 tokens a second).
//
// bench-speech [DIR]: uses the speech model folder DIR, else generates the
// bench-shaped random model (about 2.5 GB) into a temporary folder first.
// Run it under `taskset -c 0,1` for the figures on 2 cores.
// When an OpenCL device exists (QUORIN_OPENCL_CPU=1 admits a CPU one such as
// PoCL), the GPU engine runs the same piece and prints its "[speech]" lines.
#include "KernelsInUse.h"
#include "ReadBandwidth.h"
#include "TinySpeechModel.h"
#include "model/Kernels.h"
#include "speech/SpeechCPU.h"
#include "speech/SpeechGpu.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Product {
    int64_t rows, outputs, inputs, count;
    double flops() const { return 2.0 * double(rows * outputs * inputs) * double(count); }
};

// The encoder's matrix products on a full piece (3000 frames).
std::vector<Product> encoderProducts(const SpeechConfig& c)
{
    const int64_t T = 3000, R = 1500, W = c.encoderWidth, F = c.encoderFFN, L = c.encoderLayers;
    return {{T, W, 3 * c.melBins, 1}, {R, W, 3 * W, 1}, {R, W, W, 4 * L}, {R, F, W, L}, {R, W, F, L}};
}

double encoderFlops(const SpeechConfig& c)
{
    double total = 0;
    for (const Product& p : encoderProducts(c))
        total += p.flops();
    // Scores and weighted values of full attention.
    return total + 4.0 * 1500.0 * 1500.0 * double(c.encoderWidth) * double(c.encoderLayers);
}

// cblas_sgemm over the same shapes, weights already in floats.
double sgemmSeconds(const SpeechConfig& c)
{
    const SystemBLAS::Sgemm sgemm = SystemBLAS::sgemm();
    if (!sgemm)
        return 0;
    double total = 0;
    for (const Product& p : encoderProducts(c)) {
        std::vector<float> a(size_t(p.rows * p.inputs), 0.5f), b(size_t(p.outputs * p.inputs), 0.25f);
        std::vector<float> out(size_t(p.rows * p.outputs));
        double best = 1e30;
        for (int pass = 0; pass < 2; ++pass) {
            const auto start = Clock::now();
            sgemm(101, 111, 112, int(p.rows), int(p.outputs), int(p.inputs), 1.0f, a.data(), int(p.inputs), b.data(),
                  int(p.inputs), 0.0f, out.data(), int(p.outputs));
            best = std::min(best, secondsSince(start));
        }
        total += best * double(p.count);
    }
    return total;
}

// Bytes one token reads: the decoder's weights, the head, and the cache rows up to `position`.
double bytesPerToken(const SpeechConfig& c, int64_t position)
{
    const double D = double(c.hidden), q = double(c.heads * c.headDim), kv = double(c.kvHeads * c.headDim);
    const double I = double(c.intermediate);
    const double layer = (q * D + 2 * kv * D + D * q + 3 * I * D) * 2;
    const double cache = double(position) * 2 * kv * 4;
    return double(c.layers) * (layer + cache) + double(c.vocab) * D * 2;
}

// The GPU engine on the same piece: the prompt and single-token steps timed
// apart, then two generations with their "[speech]" timing lines.
void gpuFigures(std::shared_ptr<const SafeTensorsFile> file, const SpeechConfig& config, const std::vector<float>& mel)
{
    qputenv("QUORIN_GPU_PROFILE", "1");
    const std::unique_ptr<SpeechGpu> engine = SpeechGpu::create(std::move(file), config);
    if (!engine) {
        std::printf("GPU: no engine on this machine (QUORIN_OPENCL_CPU=1 admits a CPU OpenCL device)\n");
        return;
    }
    std::printf("GPU: %s\n", engine->deviceName().toUtf8().constData());
    const std::vector<int32_t> prompt {config.bosToken, config.casedToken, config.punctuatedToken};
    const int64_t audioRows = 3000 / 2 / config.stack;
    engine->prompt(mel, 3000, audioRows, prompt);
    const auto promptStart = Clock::now();
    engine->prompt(mel, 3000, audioRows, prompt);
    std::printf("GPU encoder and prompt, 3000 frames: %.2f s\n", secondsSince(promptStart));
    const int64_t steps = 40;
    int64_t position = audioRows + 3;
    const auto stepStart = Clock::now();
    for (int64_t i = 0; i < steps; ++i)
        engine->step(1000, position++);
    const double perToken = secondsSince(stepStart) / double(steps);
    std::printf("GPU decode: %.1f ms a token (%.1f tokens/s)\n", perToken * 1e3, 1.0 / perToken);
    std::fflush(stdout);
    // The warm-up's size: the first 2 s of each band.
    std::vector<float> opening(size_t(config.melBins * 200));
    for (size_t band = 0; band < size_t(config.melBins); ++band)
        std::copy_n(mel.begin() + ptrdiff_t(band * 3000), 200, opening.begin() + ptrdiff_t(band * 200));
    speechGenerate(*engine, opening, 200, 50 / config.stack, {}, 20, {}, {});
    speechGenerate(*engine, mel, 3000, audioRows, {}, 120, {}, {});
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir temporary;
    const auto generated = Clock::now();
    const QString dir = TinySpeechModel::benchFolder(argc > 1 ? argv[1] : nullptr, temporary.path());
    if (argc <= 1)
        std::printf("generated the bench-shaped speech model in %.1f s\n", secondsSince(generated));
    std::printf("%s\n", kernelsInUse().c_str());

    const SpeechConfig config = SpeechConfig::load(dir);
    auto file = std::make_shared<const SafeTensorsFile>(dir + QStringLiteral("/model.safetensors"));
    SpeechCPU engine(file, config);
    std::vector<float> mel(size_t(config.melBins * 3000));
    for (size_t i = 0; i < mel.size(); ++i)
        mel[i] = float(int(i % 97) - 48) / 48.0f;
    const std::vector<int32_t> prompt {config.bosToken, config.casedToken, config.punctuatedToken};
    const int64_t audioRows = 3000 / 2 / config.stack;

    engine.prompt(mel, 3000, audioRows, prompt); // warm: mapping, BLAS buffers
    const auto promptStart = Clock::now();
    engine.prompt(mel, 3000, audioRows, prompt);
    const double promptTotal = secondsSince(promptStart);
    const double encoder = double(engine.encoderNanoseconds()) / 1e9;
    const double flops = encoderFlops(config);
    std::printf("encoder, 3000 frames: %.2f s, %.2f TFLOP, %.0f GFLOP/s\n", encoder, flops / 1e12, flops / encoder / 1e9);
    if (const double sgemm = sgemmSeconds(config); sgemm > 0) {
        const double sgemmRate = (flops - 4.0 * 1500 * 1500 * double(config.encoderWidth * config.encoderLayers)) / sgemm;
        std::printf("  OpenBLAS sgemm on its product shapes: %.2f s, %.0f GFLOP/s; encoder at %.2f of that\n", sgemm,
                    sgemmRate / 1e9, flops / encoder / sgemmRate);
    }
    std::printf("prompt (projector and %lld rows): %.2f s\n", (long long)(audioRows + 3), promptTotal - encoder);

    // Single-token steps with a fixed id, so nothing ends early.
    const int64_t steps = 120;
    int64_t position = audioRows + 3;
    const int64_t middle = position + steps / 2;
    const auto stepStart = Clock::now();
    for (int64_t i = 0; i < steps; ++i)
        engine.step(1000, position++);
    const double perToken = secondsSince(stepStart) / double(steps);
    const double bandwidth = readBandwidth();
    const double bytes = bytesPerToken(config, middle);
    const double bound = bytes / (bandwidth * 1e9);
    std::printf("decode: %.1f ms a token (%.1f tokens/s), %.2f GB read a token; read bandwidth %.1f GB/s gives "
                "%.1f ms: %.2f of the bandwidth limit\n",
                perToken * 1e3, 1.0 / perToken, bytes / 1e9, bandwidth, bound * 1e3, bound / perToken);

    const double piece = promptTotal + double(steps) * perToken;
    std::printf("30 s piece with %lld tokens: %.2f s, real-time factor %.2f\n", (long long)steps, piece, 30.0 / piece);

    gpuFigures(file, config, mel);

    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("memory: peak resident %.2f GB (the mapped weights count where touched)\n",
                double(usage.ru_maxrss) / 1024 / 1024);
    return 0;
}
