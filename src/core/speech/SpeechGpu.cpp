#include "speech/SpeechGpu.h"

#include "base/QuorinError.h"
#include "gpu/GpuDevice.h"
#include "gpu/SpeechGpuKernels.h"
#include "speech/SpeechGpuOps.h"

#include <unistd.h>

#include <QStringList>
#include <cstdio>

namespace {

// Raised while creating when the GPU cannot run the model; a notice, when
// there is one, names the cause on standard error.
struct Refused {
    QString notice;
};

void require(bool condition)
{
    if (!condition)
        throw Refused{};
}

int64_t pageSize()
{
    return int64_t(sysconf(_SC_PAGESIZE));
}

// The tiled product reads K in steps of 32, and the attention kernels fix the
// head sizes.
bool shapesFit(const SpeechConfig& c)
{
    const int64_t depths[] = {3 * c.melBins, 3 * c.encoderWidth, c.encoderWidth, c.encoderFFN,
        c.stack * c.encoderWidth, c.hidden, c.heads * c.headDim, c.intermediate};
    for (int64_t K : depths)
        if (K % 32 != 0)
            return false;
    return c.headDim == SpeechGpuKernels::gqaHeadDim && c.encoderWidth == c.encoderHeads * SpeechGpuKernels::fullHeadDim
        && c.heads % c.kvHeads == 0 && c.rotaryDim >= 0 && c.rotaryDim <= SpeechGpuKernels::fullHeadDim;
}

// The build log's first lines: enough to name the fault without flooding the terminal.
QString firstLines(const QString& log)
{
    return log.split(u'\n').mid(0, 5).join(u'\n');
}

} // namespace

SpeechGpu::SpeechGpu(std::shared_ptr<const SafeTensorsFile> file, const SpeechConfig& config)
    : config_(config)
    , file_(std::move(file))
{
}

SpeechGpu::~SpeechGpu() = default;

std::unique_ptr<SpeechGpu> SpeechGpu::create(std::shared_ptr<const SafeTensorsFile> file, const SpeechConfig& config)
{
    return create(std::move(file), config, Hooks{});
}

std::unique_ptr<SpeechGpu> SpeechGpu::create(std::shared_ptr<const SafeTensorsFile> file, const SpeechConfig& config,
                                             const Hooks& hooks)
{
    speechCheckRunnable(config);
    std::unique_ptr<SpeechGpu> engine(new SpeechGpu(std::move(file), config));
    try {
        require(shapesFit(config));
        engine->device_ = GpuDevice::shared();
        require(engine->device_ && engine->device_->unifiedMemory());
        const SafeTensorsFile& f = *engine->file_;
        const int64_t page = pageSize();
        const int64_t rounded = (f.length() + page - 1) / page * page;
        require(f.isMapped() && reinterpret_cast<uintptr_t>(f.base()) % uintptr_t(page) == 0
            && rounded <= engine->device_->maxAllocation());
        engine->loadTensors();

        GpuDevice& device = *engine->device_;
        const GpuDevice::Build& products = device.program();
        const GpuDevice::Build speech = hooks.speechSource.empty() ? device.speechProgram()
                                                                   : device.build(hooks.speechSource);
        for (const GpuDevice::Build* built : {&products, &speech})
            if (!built->program)
                throw Refused{QStringLiteral("the GPU kernels did not build: ") + firstLines(built->error)};
        try {
            engine->ops_ = std::make_unique<SpeechGpuOps>(engine->device_, *products.program, *speech.program);
        } catch (const QuorinError& e) {
            throw Refused{e.description()};
        }
        require(engine->ops_->fitsDevice());
        if (hooks.rejectDispatches)
            engine->ops_->rejectDispatches();
        try {
            engine->weights_ = device.wrap(f.base(), rounded);
            engine->makeBuffers();
        } catch (const QuorinError&) {
            throw Refused{QuorinError::speechUnavailable(QStringLiteral("out of GPU memory")).description()};
        }
    } catch (const Refused& refused) {
        if (!refused.notice.isEmpty())
            std::fprintf(stderr, "Quorin: speech runs on the CPU: %s\n", refused.notice.toUtf8().constData());
        return nullptr;
    }
    return engine;
}

void SpeechGpu::loadTensors()
{
    const SafeTensorsFile& f = *file_;
    const int64_t W = config_.encoderWidth, F = config_.encoderFFN, M = config_.melBins, S = config_.stack;
    const int64_t D = config_.hidden, I = config_.intermediate, d = config_.headDim, V = config_.vocab;
    const int64_t Hq = config_.heads, Hkv = config_.kvHeads;
    // The kernels read weights 8 bytes at a time from their offsets.
    const auto offsetOf = [&](std::span<const uint16_t> values) {
        const int64_t offset = reinterpret_cast<const uint8_t*>(values.data()) - f.base();
        if (offset % 8 != 0)
            throw Refused{QuorinError::badSafetensors(QStringLiteral("unaligned tensor")).description()};
        return offset;
    };
    const auto vector = [&](const std::string& name, int64_t n) { return offsetOf(f.bf16(name, {n})); };
    const auto matrix = [&](const std::string& name, int64_t rows, int64_t cols) {
        return Weight{offsetOf(f.bf16(name, {rows, cols})), rows, cols};
    };
    const auto conv = [&](const std::string& name, int64_t in) {
        return Weight{offsetOf(f.bf16(name, {W, in, 3})), W, 3 * in};
    };

    conv1_ = conv("encoder.conv1.weight", M);
    conv2_ = conv("encoder.conv2.weight", W);
    conv1b_ = vector("encoder.conv1.bias", W);
    conv2b_ = vector("encoder.conv2.bias", W);
    finalLNw_ = vector("encoder.layer_norm.weight", W);
    finalLNb_ = vector("encoder.layer_norm.bias", W);
    for (int64_t n = 0; n < config_.encoderLayers; ++n) {
        const std::string p = "encoder.layers." + std::to_string(n) + ".";
        EncoderLayer l;
        l.ln1w = vector(p + "self_attn_layer_norm.weight", W);
        l.ln1b = vector(p + "self_attn_layer_norm.bias", W);
        l.qb = vector(p + "self_attn.q_proj.bias", W);
        l.vb = vector(p + "self_attn.v_proj.bias", W);
        l.ob = vector(p + "self_attn.out_proj.bias", W);
        l.ln2w = vector(p + "final_layer_norm.weight", W);
        l.ln2b = vector(p + "final_layer_norm.bias", W);
        l.fc1b = vector(p + "fc1.bias", F);
        l.fc2b = vector(p + "fc2.bias", W);
        l.qW = matrix(p + "self_attn.q_proj.weight", W, W);
        l.kW = matrix(p + "self_attn.k_proj.weight", W, W);
        l.vW = matrix(p + "self_attn.v_proj.weight", W, W);
        l.oW = matrix(p + "self_attn.out_proj.weight", W, W);
        l.fc1W = matrix(p + "fc1.weight", F, W);
        l.fc2W = matrix(p + "fc2.weight", W, F);
        encoder_.push_back(l);
    }
    projNorm_ = vector("norm.weight", S * W);
    proj_ = matrix("proj.weight", D, S * W);
    embed_ = matrix("llm.model.embed_tokens.weight", V, D);
    lmHead_ = embed_;
    // Any head the kernels cannot use leaves the tied one.
    if (const auto head = f.bf16Values("llm.lm_head.weight", {V, D}))
        if ((reinterpret_cast<const uint8_t*>(head->data()) - f.base()) % 8 == 0)
            lmHead_ = Weight{reinterpret_cast<const uint8_t*>(head->data()) - f.base(), V, D};
    decoderNorm_ = vector("llm.model.norm.weight", D);
    for (int64_t n = 0; n < config_.layers; ++n) {
        const std::string p = "llm.model.layers." + std::to_string(n) + ".";
        DecoderLayer l;
        l.inNorm = vector(p + "input_layernorm.weight", D);
        l.postNorm = vector(p + "post_attention_layernorm.weight", D);
        l.qNorm = vector(p + "self_attn.q_norm.weight", d);
        l.kNorm = vector(p + "self_attn.k_norm.weight", d);
        l.q = matrix(p + "self_attn.q_proj.weight", Hq * d, D);
        l.k = matrix(p + "self_attn.k_proj.weight", Hkv * d, D);
        l.v = matrix(p + "self_attn.v_proj.weight", Hkv * d, D);
        l.o = matrix(p + "self_attn.o_proj.weight", D, Hq * d);
        l.gate = matrix(p + "mlp.gate_proj.weight", I, D);
        l.up = matrix(p + "mlp.up_proj.weight", I, D);
        l.down = matrix(p + "mlp.down_proj.weight", D, I);
        decoder_.push_back(l);
    }
}

void SpeechGpu::makeBuffers()
{
    const int64_t W = config_.encoderWidth, F = config_.encoderFFN, M = config_.melBins, S = config_.stack;
    const int64_t D = config_.hidden, I = config_.intermediate, d = config_.headDim;
    const int64_t frames = maxFrames, T = maxFrames / 2, R = T / S + 8;
    GpuDevice& device = *device_;
    auto b = std::make_unique<Buffers>();
    std::vector<GpuBuffer*> all;
    const auto make = [&](GpuBuffer& buffer, int64_t floats) {
        buffer = device.allocate(floats * 4);
        all.push_back(&buffer);
    };
    make(b->mel, M * frames);
    make(b->col1, 3 * M * frames);
    make(b->c1, W * frames);
    make(b->col2, 3 * W * T);
    for (GpuBuffer* buffer : {&b->x, &b->h, &b->q, &b->k, &b->v, &b->a})
        make(*buffer, W * T);
    make(b->f, F * T);
    make(b->dx, R * D);
    make(b->dh, R * D);
    make(b->dq, R * config_.heads * d);
    make(b->da, R * config_.heads * d);
    make(b->dg, R * I);
    make(b->du, R * I);
    make(b->ids, 64);
    make(b->logits, config_.vocab);
    b->keys.resize(size_t(config_.layers));
    b->values.resize(size_t(config_.layers));
    for (int64_t n = 0; n < config_.layers; ++n) {
        make(b->keys[size_t(n)], cachePositions * config_.kvHeads * d);
        make(b->values[size_t(n)], cachePositions * config_.kvHeads * d);
    }
    // OpenCL may allocate on first use: touching every buffer here makes a
    // shortage show now, while the CPU can still take over.
    for (GpuBuffer* buffer : all)
        ops_->queue().zero(*buffer);
    ops_->queue().finish();
    buffers_ = std::move(b);
    logits_.resize(size_t(config_.vocab));
}

QString SpeechGpu::deviceName() const
{
    return device_->name();
}

bool SpeechGpu::profile() const
{
    return speechProfile();
}

std::span<const float> SpeechGpu::prompt(std::span<const float> mel, int64_t frames, int64_t audioRows,
                                         std::span<const int32_t> ids)
{
    speechCheckPrompt(config_, mel, frames, ids);
    const Buffers& b = *buffers_;
    GpuQueue& queue = ops_->queue();
    const int64_t S = config_.stack, W = config_.encoderWidth, D = config_.hidden;
    const int64_t rows = frames / 2 / S;
    const int64_t n = std::clamp<int64_t>(audioRows, 0, rows);
    queue.write(b.mel, 0, mel.data(), int64_t(mel.size_bytes()));
    queue.write(b.ids, 0, ids.data(), int64_t(ids.size_bytes()));
    encode(frames);
    // Projector: groups of `stack` encoder frames side by side, normalised, then projected.
    ops_->rmsNorm(b.h, 0, b.x, 0, weights_, projNorm_, S * W, rows, config_.rmsEps);
    product(proj_, b.x, 0, b.dx, 0, rows, false);
    ops_->embedRows(weights_, embed_.offset, b.ids, b.dx, n * D, D, int64_t(ids.size()));
    decode(n + int64_t(ids.size()), 0);
    return finishAndRead();
}

std::span<const float> SpeechGpu::step(int32_t token, int64_t position)
{
    speechCheckStep(config_, token, position);
    const Buffers& b = *buffers_;
    ops_->queue().write(b.ids, 0, &token, 4);
    ops_->embedRows(weights_, embed_.offset, b.ids, b.dx, 0, config_.hidden, 1);
    decode(1, position);
    return finishAndRead();
}

std::span<const float> SpeechGpu::finishAndRead()
{
    GpuQueue& queue = ops_->queue();
    queue.finish();
    queue.read(buffers_->logits, 0, logits_.data(), int64_t(logits_.size()) * 4);
    return logits_;
}
