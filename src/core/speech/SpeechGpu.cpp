/*
 * Runs the speech model through OpenCL on a GPU that shares memory with the processor. Creation
 * checks the shape, the device and the mapped checkpoint, builds the kernels, wraps the file's
 * pages as the weight buffer and allocates the rest; a GPU that cannot do this yields a null
 * engine so that the CPU can serve instead. After that, prompt and step write their input, queue
 * the work in order and wait for the scores. Both share one set of buffers and one cache, so a
 * step relies on the prompt and steps before it.
 */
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

// Refuses without a notice, so create() returns null and prints nothing.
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
    // With 128 mel bins the first depth is 384 = 12 * 32 and passes; 80 bins would give 240, which
    // is not a multiple of 32, and the model would be refused.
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
    // Outside the try block on purpose of its result: a shape no engine can run throws to the
    // caller, while a shape only the GPU cannot run returns null.
    speechCheckRunnable(config);
    std::unique_ptr<SpeechGpu> engine(new SpeechGpu(std::move(file), config));
    try {
        require(shapesFit(config));
        engine->device_ = GpuDevice::shared();
        require(engine->device_ && engine->device_->unifiedMemory());
        const SafeTensorsFile& f = *engine->file_;
        const int64_t page = pageSize();
        // Rounded up to whole pages for the wrap below: with 4096-byte pages a file of 10000 bytes
        // becomes 12288. The rounded size, not the file's length, has to fit in one allocation.
        const int64_t rounded = (f.length() + page - 1) / page * page;
        require(f.isMapped() && reinterpret_cast<uintptr_t>(f.base()) % uintptr_t(page) == 0
            && rounded <= engine->device_->maxAllocation());
        // Only Refused is caught below, so a QuorinError for a missing or misshapen tensor reaches
        // the caller, whereas an unaligned tensor refuses the GPU.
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
            // The wrapped buffer starts at the file's base, which is why the loader's offsets from
            // that base can serve directly as offsets into weights_. The engine holds file_ so
            // that the mapping stays alive with it.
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

namespace {

// Byte offsets into the checkpoint, each a multiple of 8: the kernels read
// weights 8 bytes at a time. A head they cannot use leaves the tied one.
struct GpuLoader {
    const SafeTensorsFile& f;
    int64_t width;

    int64_t offsetOf(std::span<const uint16_t> values) const
    {
        // A distance in bytes, not in 16-bit values, because both pointers are taken as byte
        // pointers.
        return reinterpret_cast<const uint8_t*>(values.data()) - f.base();
    }
    int64_t aligned(std::span<const uint16_t> values) const
    {
        if (offsetOf(values) % 8 != 0)
            throw Refused{QuorinError::badSafetensors(QStringLiteral("unaligned tensor")).description()};
        return offsetOf(values);
    }
    int64_t vector(const std::string& name, int64_t n) { return aligned(f.bf16(name, {n})); }
    SpeechGpu::Weight matrix(const std::string& name, int64_t rows, int64_t cols)
    {
        return {aligned(f.bf16(name, {rows, cols})), rows, cols};
    }
    SpeechGpu::Weight conv(const std::string& name, int64_t in)
    {
        // The tensor's last axis is the kernel's three taps, so each output channel can be read as
        // one row of 3 * in weights, with the taps of an input channel side by side.
        return {aligned(f.bf16(name, {width, in, 3})), width, 3 * in};
    }
    std::optional<SpeechGpu::Weight> head(const std::string& name, int64_t rows, int64_t cols)
    {
        const auto values = f.bf16Values(name, {rows, cols});
        if (!values || offsetOf(*values) % 8 != 0)
            return std::nullopt;
        return SpeechGpu::Weight{offsetOf(*values), rows, cols};
    }
};

} // namespace

void SpeechGpu::loadTensors()
{
    GpuLoader loader{*file_, config_.encoderWidth};
    w_ = Weights::load(config_, loader);
}

void SpeechGpu::makeBuffers()
{
    const int64_t W = config_.encoderWidth, F = config_.encoderFFN, M = config_.melBins, S = config_.stack;
    const int64_t D = config_.hidden, I = config_.intermediate, d = config_.headDim;
    // With a stack of 4, R is 1500 / 4 + 8 = 383 decoder rows, enough for the longest prompt of
    // 375 audio rows and 3 ids.
    const int64_t frames = maxFrames, T = maxFrames / 2, R = T / S + 8;
    GpuDevice& device = *device_;
    auto b = std::make_unique<Buffers>();
    std::vector<GpuBuffer*> all;
    const auto make = [&](GpuBuffer& buffer, int64_t floats) {
        buffer = device.allocate(floats * 4);
        // The pointers stay valid because the Buffers object is on the heap and only its owner
        // moves at the end.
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
    // Both vectors get their full size before the loop, since growing them later would move the
    // elements that the collected pointers refer to.
    b->keys.resize(size_t(config_.layers));
    b->values.resize(size_t(config_.layers));
    for (int64_t n = 0; n < config_.layers; ++n) {
        // With the default shape each of these holds 1024 * 8 * 128 floats, or 4 MiB, so 28 layers
        // of keys and values take 224 MiB.
        make(b->keys[size_t(n)], cachePositions * config_.kvHeads * d);
        make(b->values[size_t(n)], cachePositions * config_.kvHeads * d);
    }
    // OpenCL may allocate on first use: touching every buffer here makes a
    // shortage show now, while the CPU can still take over.
    for (GpuBuffer* buffer : all)
        ops_->queue().zero(*buffer);
    // Waits for the fills before the buffers are handed over; if anything throws up to here,
    // buffers_ stays empty.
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
    ops_->rmsNorm(b.h, 0, b.x, 0, weights_, w_.projNorm, S * W, rows, config_.rmsEps);
    product(w_.proj, b.x, 0, b.dx, 0, rows, false);
    // The ids go directly after the n audio rows, over any projected rows the caller did not ask
    // for: with 375 rows projected and n = 300 they take rows 300 to 302. The decoder then reads
    // just n plus the number of ids.
    ops_->embedRows(weights_, w_.embed.offset, b.ids, b.dx, n * D, D, int64_t(ids.size()));
    decode(n + int64_t(ids.size()), 0);
    return finishAndRead();
}

std::span<const float> SpeechGpu::step(int32_t token, int64_t position)
{
    speechCheckStep(config_, token, position);
    const Buffers& b = *buffers_;
    ops_->queue().write(b.ids, 0, &token, 4);
    // The token takes row 0 of dx, since the earlier rows are already in the key/value cache; only
    // decode() is told the real position.
    ops_->embedRows(weights_, w_.embed.offset, b.ids, b.dx, 0, config_.hidden, 1);
    decode(1, position);
    return finishAndRead();
}

std::span<const float> SpeechGpu::finishAndRead()
{
    GpuQueue& queue = ops_->queue();
    // The queued work must end before the scores are read. The returned span views logits_, so the
    // next prompt or step overwrites what it shows.
    queue.finish();
    queue.read(buffers_->logits, 0, logits_.data(), int64_t(logits_.size()) * 4);
    return logits_;
}
