/*
 * Runs a speech model on the CPU, from mel features to logits for the next token. The constructor
 * loads the weights and allocates the working buffers; prompt() then encodes the audio and decodes
 * its projected rows and the token ids from position 0, which fills the key and value caches that
 * step() extends by one token. Both return a view of logits_ that the next call overwrites, and
 * the shared buffers rule out concurrent calls on one object.
 */
#include "speech/SpeechCPU.h"

#include "base/BFloat16.h"
#include "base/QuorinError.h"
#include "base/WorkerPool.h"

#include <QByteArray>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>

using namespace SpeechKernels;

namespace {

int64_t now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::vector<float> widen(std::span<const uint16_t> values)
{
    std::vector<float> out(values.size());
    for (size_t i = 0; i < values.size(); ++i)
        out[i] = BFloat16::toFloat(values[i]);
    return out;
}

} // namespace

SpeechCPU::SpeechCPU(std::shared_ptr<const SafeTensorsFile> file, const SpeechConfig& config)
    : config_(config)
    , file_(std::move(file))
{
    // Goes first, because the weight shapes and buffer sizes are computed from the configuration,
    // including a division by stack.
    speechCheckRunnable(config_);
    loadTensors();
    makeBuffers();
}

namespace {

// Vectors widened to floats, matrices in place; any fault of the head leaves the tied one.
struct CpuLoader {
    const SafeTensorsFile& f;
    int64_t width;

    std::vector<float> vector(const std::string& name, int64_t n) { return widen(f.bf16(name, {n})); }
    BF16Matrix matrix(const std::string& name, int64_t rows, int64_t cols) { return f.matrix(name, rows, cols); }
    // A convolution is W rows of (input features x 3) in its stored order.
    BF16Matrix conv(const std::string& name, int64_t in)
    {
        // Points into the file's data, so file_ has to outlive the weights.
        return BF16Matrix {f.bf16(name, {width, in, 3}).data(), width, in * 3};
    }
    std::optional<BF16Matrix> head(const std::string& name, int64_t rows, int64_t cols)
    {
        try {
            return f.matrix(name, rows, cols);
        } catch (const QuorinError&) {
            return std::nullopt; // tied head
        }
    }
};

} // namespace

void SpeechCPU::loadTensors()
{
    CpuLoader loader {*file_, config_.encoderWidth};
    w_ = Weights::load(config_, loader);
}

void SpeechCPU::makeBuffers()
{
    // R is the encoder's row count at maxFrames, two frames to a row. B is the most audio rows
    // those can give, plus 8 rows for token ids.
    const int64_t W = config_.encoderWidth, F = config_.encoderFFN, M = config_.melBins, S = config_.stack;
    const int64_t D = config_.hidden, I = config_.intermediate, d = config_.headDim;
    const int64_t R = maxFrames / 2, B = maxFrames / 2 / S + 8;
    const auto floats = [](int64_t n) { return std::vector<float>(size_t(n)); };
    // D is among the columns so that the single logits row fits the own kernel.
    const int64_t maxCols = std::max({3 * M, 3 * W, F, S * W, I, config_.heads * d, D});
    const int64_t maxWeights = std::max({F * W, 3 * W * W, D * S * W, D * I});
    scratch_ = std::make_unique<LinearScratch>(maxFrames, maxCols, maxWeights);
    col1_ = floats(maxFrames * 3 * M);
    c1_ = floats(maxFrames * W);
    col2_ = floats(R * 3 * W);
    for (auto* buffer : {&x_, &h_, &q_, &k_, &v_, &a_})
        *buffer = floats(R * W);
    f_ = floats(R * F);
    tmp_ = floats(std::max(R * std::max(W, F), attentionWorkspace(R, config_.encoderHeads)));
    dx_ = floats(B * D);
    // Also takes the normalised input of project(), whose rows are S * W wide.
    dh_ = floats(B * std::max(D, S * W));
    dq_ = floats(B * config_.heads * d);
    da_ = floats(B * config_.heads * d);
    dg_ = floats(B * I);
    du_ = floats(B * I);
    logits_ = floats(config_.vocab);
    for (int64_t n = 0; n < config_.layers; ++n) {
        keys_.push_back(floats(cachePositions * config_.kvHeads * d));
        values_.push_back(floats(cachePositions * config_.kvHeads * d));
    }
}

QString SpeechCPU::deviceName() const
{
    return QStringLiteral("CPU (%1 threads)").arg(workerCount());
}

bool SpeechCPU::profile() const
{
    return speechProfile();
}

std::span<const float> SpeechCPU::encoderOutput(int64_t frames) const
{
    return {h_.data(), size_t(frames / 2 * config_.encoderWidth)};
}

std::span<const float> SpeechCPU::prompt(std::span<const float> mel, int64_t frames, int64_t audioRows,
                                         std::span<const int32_t> ids)
{
    speechCheckPrompt(config_, mel, frames, ids);
    const int64_t t0 = now();
    encode(mel.data(), frames);
    encoderNanoseconds_ = now() - t0;
    // Caps the rows at what the encoder gave: 200 frames at a stack of 4 make 100 encoder rows and
    // at most 25 audio rows.
    const int64_t rows = std::clamp<int64_t>(audioRows, 0, frames / 2 / config_.stack);
    project(rows);
    for (size_t i = 0; i < ids.size(); ++i)
        embed(ids[i], rows + int64_t(i));
    decode(rows + int64_t(ids.size()), 0);
    return logits_;
}

// The token goes to row 0 because dx_ holds only the new rows; position selects its cache row and
// rotation. After a prompt of 25 audio rows and 5 ids, which fills positions 0 to 29, the next
// position is 30.
std::span<const float> SpeechCPU::step(int32_t token, int64_t position)
{
    speechCheckStep(config_, token, position);
    embed(token, 0);
    decode(1, position);
    return logits_;
}

void SpeechCPU::embed(int32_t id, int64_t row)
{
    const uint16_t* from = w_.embed.row(id);
    float* to = dx_.data() + row * config_.hidden;
    for (int64_t i = 0; i < config_.hidden; ++i)
        to[i] = BFloat16::toFloat(from[i]);
}

// Reads `stack` neighbouring encoder rows as one wide row, which needs no copy as they lie end to
// end in h_. The result starts at row 0 of dx_.
void SpeechCPU::project(int64_t rows)
{
    const int64_t width = config_.stack * config_.encoderWidth;
    rmsNorm(h_.data(), dh_.data(), w_.projNorm.data(), width, rows, config_.rmsEps);
    linear(w_.proj, dh_.data(), rows, dx_.data(), *scratch_);
}

// Takes the rows in dx_ as positions start to start + rows - 1, and each layer adds its attention
// and feed-forward results back to dx_. rows must be at least 1, since the logits come from row
// rows - 1.
void SpeechCPU::decode(int64_t rows, int64_t start)
{
    const int64_t D = config_.hidden, d = config_.headDim, Hq = config_.heads, Hkv = config_.kvHeads;
    const int64_t I = config_.intermediate;
    const float eps = config_.rmsEps;
    std::vector<float> cos, sin;
    ropeTables(start, rows, d, config_.theta, cos, sin);
    for (size_t n = 0; n < w_.decoder.size(); ++n) {
        const DecoderLayer& layer = w_.decoder[n];
        // New keys and values are written straight into the cache at their positions, replacing
        // whatever stood there.
        float* keys = keys_[n].data() + start * Hkv * d;
        float* values = values_[n].data() + start * Hkv * d;
        rmsNorm(dx_.data(), dh_.data(), layer.inNorm.data(), D, rows, eps);
        const LinearOutput queryKeyValue[] = {{layer.q, dq_.data()}, {layer.k, keys}, {layer.v, values}};
        linear(queryKeyValue, dh_.data(), rows, *scratch_);
        rmsNorm(dq_.data(), dq_.data(), layer.qNorm.data(), d, rows * Hq, eps);
        rmsNorm(keys, keys, layer.kNorm.data(), d, rows * Hkv, eps);
        rope(dq_.data(), Hq, d, d, Hq * d, rows, cos.data(), sin.data());
        // Cached keys keep this rotation, so later steps need not rotate them again.
        rope(keys, Hkv, d, d, Hkv * d, rows, cos.data(), sin.data());
        // Gets the caches from position 0, not the offset pointers, so that new rows can attend to
        // earlier ones.
        causalAttention(dq_.data(), keys_[n].data(), values_[n].data(), da_.data(), rows, start, Hq, Hkv, d);
        linear(layer.o, da_.data(), rows, dh_.data(), *scratch_);
        for (int64_t i = 0; i < rows * D; ++i)
            dx_[size_t(i)] += dh_[size_t(i)];
        rmsNorm(dx_.data(), dh_.data(), layer.postNorm.data(), D, rows, eps);
        const LinearOutput gateUp[] = {{layer.gate, dg_.data()}, {layer.up, du_.data()}};
        linear(gateUp, dh_.data(), rows, *scratch_);
        gatedSilu(dg_.data(), du_.data(), rows * I);
        linear(layer.down, dg_.data(), rows, dh_.data(), *scratch_);
        for (int64_t i = 0; i < rows * D; ++i)
            dx_[size_t(i)] += dh_[size_t(i)];
    }
    // Only the last row predicts the next token, so the others skip the product with the
    // vocabulary.
    rmsNorm(dx_.data() + (rows - 1) * D, dh_.data(), w_.decoderNorm.data(), D, 1, eps);
    linearPortable(w_.lmHead, dh_.data(), 1, logits_.data(), *scratch_);
}
