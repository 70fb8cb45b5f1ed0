/*
 * Runs the model's forward pass as compute dispatches over weights that stay in their mapped
 * files. Creation and canRun share one set of checks; creation then wraps the mappings, makes the
 * kernels and allocates the working buffers, and a failed condition ends in a null backend. A run
 * prepares zH and zL, lets the low and high stacks add to b.input in place, stores keys and values
 * in the caller's cache and waits for the queue. The working buffers and lastRows_ are shared
 * state, so rowLogits and readStates see what the latest run left in zH and must be called before
 * the next one.
 */
#include "gpu/GpuBackend.h"

#include "base/QuorinError.h"
#include "gpu/GpuKernels.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

// Raised when creation meets a condition the GPU path cannot run with; the
// model then stays on the CPU, so the reason is not reported.
struct Unsupported {};

// Stops at the first unmet condition. create turns the exception into a null backend, canRun into
// false.
void require(bool condition)
{
    if (!condition)
        throw Unsupported{};
}

// Rounds up, so a partial last group still gets dispatched: 100 items at 64 per group give (100 +
// 63) / 64 = 2. A count of zero gives no groups.
size_t groupsFor(int64_t count, int64_t perGroup)
{
    return size_t((count + perGroup - 1) / perGroup);
}

double milliseconds(Clock::duration span)
{
    return std::chrono::duration<double, std::milli>(span).count();
}

// Also fixes the width of a kernel argument, which has to match the kernel's parameter. Larger
// values would wrap silently; the size bound in checked keeps products such as n * d in range.
uint32_t u32(int64_t value)
{
    return uint32_t(value);
}

// For offsets, which can exceed 32 bits in a large weight file.
uint64_t u64(int64_t value)
{
    return uint64_t(value);
}

} // namespace

// kernels() fills this aggregate by position, so a new member must be inserted at the same place
// in both lists.
struct GpuBackend::Kernels {
    GpuKernel embed;
    GpuKernel add;
    GpuKernel norm;
    GpuKernel matvec;
    GpuKernel matmul;
    GpuKernel rope;
    GpuKernel attention;
    GpuKernel swiglu;
    GpuKernel matvecQ4;
    GpuKernel matmulQ4;
    GpuKernel colSquares;
    GpuKernel matvecQ8;
    GpuKernel matmulQ8;
};

// The row-sized working buffers; replaced whole when a longer chunk comes.
struct GpuBackend::Buffers {
    GpuBuffer ids;
    GpuBuffer zH;
    GpuBuffer zL;
    // The running sum the layers work on: each stack pass starts it with add, every layer adds its
    // two results to it, and the final normalisation moves it to zL or zH.
    GpuBuffer input;
    GpuBuffer normed;
    // Four attention widths per row, the output of the gqkv product. Both the rope and the
    // attention dispatch take it, so nothing may overwrite it between them.
    GpuBuffer fused;
    GpuBuffer q;
    GpuBuffer attn;
    GpuBuffer gateUp;
    GpuBuffer act;
    // Holds a single row of the vocabulary, so its size does not depend on the chunk length.
    GpuBuffer logits;
};

struct GpuBackend::Stats {
    GpuBuffer buffer;
    std::vector<int64_t> offsets;
    int64_t total = 0;
};

// ---- GpuKVCache ----

GpuKVCache::GpuKVCache(std::shared_ptr<GpuDevice> device, std::shared_ptr<GpuQueue> queue, const HrmTextConfig& config,
                       int64_t initialCapacity)
    : slots_(config.cacheSlots())
    , width_(config.heads * config.headDim)
    , limit_(config.maxPositions)
    , initialCapacity_(initialCapacity)
    , device_(std::move(device))
    , queue_(std::move(queue))
{
}

void GpuKVCache::reserve(int64_t positions, int64_t keeping)
{
    if (capacity_ >= positions)
        return;
    // Doubling keeps the number of regrowths small. With an initial capacity of 512 and a limit of
    // 4096, a request for 600 positions goes from 512 to 1024, while one for 3000 goes straight to
    // 3000. A request beyond the limit gets only the limit, so callers must check the position
    // range themselves, as run does.
    const int64_t grown = std::min(std::max(positions, capacity_ == 0 ? initialCapacity_ : 2 * capacity_), limit_);
    if (grown <= capacity_)
        return;
    const int64_t rowBytes = width_ * 2;
    // The new buffers are collected in locals, so an allocation that throws leaves the cache as it
    // was.
    std::vector<GpuBuffer> keys;
    std::vector<GpuBuffer> values;
    for (int64_t slot = 0; slot < slots_; ++slot) {
        keys.push_back(device_->allocate(grown * rowBytes));
        values.push_back(device_->allocate(grown * rowBytes));
    }
    // No more rows can be kept than the old buffers hold, and a negative count means none. On the
    // first call the old capacity is 0 and the copy is skipped.
    const int64_t kept = std::min(capacity_, std::max<int64_t>(keeping, 0)) * rowBytes;
    if (kept > 0) {
        for (int64_t slot = 0; slot < slots_; ++slot) {
            queue_->copy(keys_[size_t(slot)], keys[size_t(slot)], kept);
            queue_->copy(values_[size_t(slot)], values[size_t(slot)], kept);
        }
        // The old buffers are let go only after their rows have been copied.
        queue_->finish();
    }
    keys_ = std::move(keys);
    values_ = std::move(values);
    capacity_ = grown;
}

void GpuKVCache::release()
{
    keys_.clear();
    values_.clear();
    // With the capacity back at 0, the next reserve starts from the initial capacity and copies
    // nothing. Until then keys() and values() have no slot to return.
    capacity_ = 0;
}

// ---- Creation ----

bool GpuBackend::profile()
{
    // One answer for the whole process, so that the queue made in build and the timing in run
    // agree on whether profiling is on.
    static const bool enabled = qgetenv("QUORIN_GPU_PROFILE") == "1";
    return enabled;
}

// Defined here because the unique_ptr members need the complete Kernels, Buffers and Stats types
// to delete them.
GpuBackend::~GpuBackend() = default;

std::unique_ptr<GpuBackend> GpuBackend::create(const Model& model, int64_t chunk,
                                               std::optional<QuantizedLayers> quantized, bool tensorUnits)
{
    // There are no tensor-unit kernels on OpenCL; the flag has nothing to allow.
    (void)tensorUnits;
    // The constructor is private, which rules out make_unique. If build throws, this pointer
    // destroys the half-built backend.
    std::unique_ptr<GpuBackend> backend(new GpuBackend);
    try {
        backend->build(model, chunk, std::move(quantized));
    } catch (const Unsupported&) {
        return nullptr;
    } catch (const QuorinError&) {
        // An allocation or a device query failed: the CPU path still works.
        return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return backend;
}

// A true result does not promise that create succeeds: build still allocates device memory and
// checks the quantised entries.
bool GpuBackend::canRun(const Model& model, bool quantized)
{
    try {
        checked(model, quantized);
        return true;
    } catch (const Unsupported&) {
        return false;
    } catch (const QuorinError&) {
        return false;
    }
}

namespace {

// Turns a pointer into the mapping into the byte offset the kernels need within the wrapped
// buffer. A matrix lying before the base gives a negative value, which alignedBF16 rejects.
int64_t fileOffset(const SafeTensorsFile& file, const BF16Matrix& matrix)
{
    return reinterpret_cast<const uint8_t*>(matrix.base) - file.base();
}

// Inside the file, and whole rows read 8 bytes at a time.
bool alignedBF16(const SafeTensorsFile& file, const BF16Matrix& matrix)
{
    const int64_t offset = fileOffset(file, matrix);
    // Four BF16 values fill 8 bytes, so a multiple of 4 columns keeps every row aligned once the
    // first one is. With 6 columns, row 1 would start at byte 12.
    return matrix.cols % 4 == 0 && offset % 8 == 0 && offset >= 0
        && offset + matrix.rows * matrix.cols * 2 <= file.length();
}

int64_t pageSize()
{
    return int64_t(sysconf(_SC_PAGESIZE));
}

// The order is a contract: quantised entries are matched to it by index, build regroups it in
// fours, and the statistics offsets follow it. With two low and two high layers the output head is
// entry 16.
std::vector<BF16Matrix> matrixList(const GpuBackend::Model& model)
{
    std::vector<BF16Matrix> matrices;
    for (auto stack : {model.lowStack, model.highStack})
        for (const LayerWeights& layer : stack)
            matrices.insert(matrices.end(), {layer.gqkv, layer.out, layer.gateUp, layer.down});
    matrices.push_back(model.lmHead);
    return matrices;
}

} // namespace

// Goes from plain shape arithmetic to the device, the file and finally the kernels, so that the
// costly program build is reached only when everything else fits.
std::shared_ptr<GpuDevice> GpuBackend::checked(const Model& model, bool quantized)
{
    const HrmTextConfig& c = model.config;
    // The attention kernels give each of 32 lanes four dimensions, and the
    // tiled products cover outputs 64 and inputs 32 at a time.
    require(c.headDim == GpuKernels::headDim);
    require(c.hiddenSize % 64 == 0 && c.intermediateSize % 32 == 0);
    // These are the output counts of the gqkv and gateUp products, which must fill whole tiles of
    // 64 just like the hidden size.
    require((4 * c.heads * c.headDim) % 64 == 0 && (2 * c.intermediateSize) % 64 == 0);
    // The kernels count rows and positions in 32 bits.
    const int64_t widest = std::max({4 * c.heads * c.headDim, 2 * c.intermediateSize, c.hiddenSize});
    // Bounds the largest position-times-width product. With 32768 positions, the widest row must
    // stay below 65536 values.
    require(c.maxPositions * widest < (int64_t(1) << 31));

    std::shared_ptr<GpuDevice> device = GpuDevice::shared();
    require(device != nullptr);

    const SafeTensorsFile& file = *model.file;
    require(file.isMapped());
    require(reinterpret_cast<uintptr_t>(file.base()) % uintptr_t(pageSize()) == 0);
    // The file is wrapped in whole pages, so the rounded length has to fit: 10000 bytes with
    // 4096-byte pages count as 12288.
    require((file.length() + pageSize() - 1) / pageSize() * pageSize() <= device->maxAllocation());
    // The embedding is read as BF16 even when the layers are quantised, so it is checked in both
    // cases; the other matrices matter only without quantised copies.
    require(alignedBF16(file, model.embed));
    if (!quantized)
        for (const BF16Matrix& matrix : matrixList(model))
            require(alignedBF16(file, matrix));

    const GpuDevice::Build& built = device->program();
    if (!built.program) {
        std::fprintf(stderr, "Quorin: the GPU kernels did not compile, using the CPU: %s\n",
            built.error.toUtf8().constData());
        throw Unsupported{};
    }
    // Called just for its checks on the group sizes. The result is dropped, and build makes its
    // own set.
    kernels(*built.program);
    return device;
}

std::unique_ptr<GpuBackend::Kernels> GpuBackend::kernels(const GpuProgram& program)
{
    auto made = std::make_unique<Kernels>(Kernels{program.kernel("embed"), program.kernel("add"),
        program.kernel("rms_norm"), program.kernel("matvec"), program.kernel("matmul"), program.kernel("rope_kv"),
        program.kernel("attention"), program.kernel("swiglu"), program.kernel("matvec_q4"),
        program.kernel("matmul_q4"), program.kernel("col_squares"), program.kernel("matvec_q8"),
        program.kernel("matmul_q8")});
    const Kernels& k = *made;
    // The dispatches use fixed group sizes, and a kernel's own limit can be lower than the
    // device's, so each kernel is asked separately.
    for (const GpuKernel* kernel : {&k.embed, &k.add, &k.norm, &k.swiglu, &k.colSquares})
        require(kernel->maxGroupSize() >= GpuKernels::rowThreads);
    for (const GpuKernel* kernel : {&k.matvec, &k.matvecQ4, &k.matvecQ8})
        require(kernel->maxGroupSize() >= GpuKernels::matvecThreads);
    for (const GpuKernel* kernel : {&k.matmul, &k.matmulQ4, &k.matmulQ8})
        require(kernel->maxGroupSize() >= GpuKernels::matmulThreads);
    require(k.rope.maxGroupSize() >= GpuKernels::headDim / 2);
    require(k.attention.maxGroupSize() >= GpuKernels::attentionThreads);
    return made;
}

void GpuBackend::build(const Model& model, int64_t chunk, std::optional<QuantizedLayers> quantized)
{
    require(chunk > 0);
    device_ = checked(model, quantized.has_value());
    config_ = model.config;
    queue_ = device_->makeQueue(profile());

    const SafeTensorsFile& file = *model.file;
    const int64_t page = pageSize();
    // The buffer lies over the model's mapping and no owner of it is kept here, so the file must
    // stay mapped as long as the backend lives.
    weights_ = device_->wrap(file.base(), (file.length() + page - 1) / page * page);
    const auto bf16Weight = [&](const BF16Matrix& matrix) {
        // Points at a member of this object. That stays valid because the backend cannot be copied
        // and lives behind a unique_ptr.
        return Weight{&weights_, fileOffset(file, matrix), matrix.rows, matrix.cols, 16, 0};
    };
    const std::vector<BF16Matrix> matrices = matrixList(model);
    std::vector<Weight> list;
    if (!quantized) {
        for (const BF16Matrix& matrix : matrices)
            list.push_back(bf16Weight(matrix));
    } else {
        require(reinterpret_cast<uintptr_t>(quantized->base) % uintptr_t(page) == 0);
        // Entry i describes matrix i, so a differing count means the entries belong to another
        // layout.
        require(quantized->entries.size() == matrices.size());
        require(quantized->length <= device_->maxAllocation());
        quantizedBuffer_ = device_->wrap(quantized->base, quantized->length);
        for (size_t i = 0; i < matrices.size(); ++i) {
            const BF16Matrix& matrix = matrices[i];
            const Q4Weights::Entry& entry = quantized->entries[i];
            // The width is kept per matrix, so 4-bit and 8-bit entries can be mixed; matvec and
            // product pick the kernel for each one.
            require(entry.bits == 4 || entry.bits == 8);
            require(matrix.cols % 32 == 0 && entry.nibbles % 16 == 0 && entry.params % 16 == 0);
            const bool four = entry.bits == 4;
            const int64_t valuesBytes = four ? Q4::valuesBytes(matrix) : Q8::valuesBytes(matrix);
            const int64_t paramsBytes = four ? Q4::paramsBytes(matrix) : Q8::paramsBytes(matrix);
            // Both the packed codes and the block parameters must end inside the mapping, as the
            // kernels get nothing but offsets.
            require(entry.nibbles >= 0 && entry.params >= 0 && entry.nibbles + valuesBytes <= quantized->length
                    && entry.params + paramsBytes <= quantized->length);
            list.push_back(Weight{&quantizedBuffer_, entry.nibbles, matrix.rows, matrix.cols, entry.bits, entry.params});
        }
        quantizedOwner_ = quantized->owner;
        format_ = quantized->format;
    }
    embed_ = bf16Weight(model.embed);
    lmHead_ = list.back();
    // Stops before the last entry, the output head. With two low and two high layers the list has
    // 17 entries and i takes 0, 4, 8 and 12; the first two groups fill the low stack, the rest the
    // high one.
    for (size_t i = 0; i + 1 < list.size(); i += 4) {
        auto& stack = lowStack_.size() < model.lowStack.size() ? lowStack_ : highStack_;
        stack.push_back(Layer{list[i], list[i + 1], list[i + 2], list[i + 3]});
    }

    const GpuProgram& program = *device_->program().program;
    kernels_ = kernels(program);
    // Must come before the logits allocation, since it creates the Buffers object that holds them.
    reserveRows(chunk);
    buffers_->logits = device_->allocate(config_.vocabSize * 4);
    zLInit_ = device_->upload(model.zLInit.data(), int64_t(model.zLInit.size_bytes()));
    ropeCos_ = device_->upload(model.ropeCos.data(), int64_t(model.ropeCos.size_bytes()));
    ropeSin_ = device_->upload(model.ropeSin.data(), int64_t(model.ropeSin.size_bytes()));

    // This kernel is optional: when it is switched off or its group limit is too small, prefill_
    // stays empty and the row-wise attention kernel serves every run.
    if (qgetenv("QUORIN_FLASH") != "0") {
        GpuKernel prefill = program.kernel("attention_prefill");
        if (prefill.maxGroupSize() >= GpuKernels::prefillThreads)
            prefill_ = std::move(prefill);
    }
}

// The cache shares the backend's queue, so its copies and the run's dispatches go through the same
// one. It holds no buffers until the first reserve.
std::unique_ptr<GpuKVCache> GpuBackend::makeCache(int64_t initialCapacity) const
{
    return std::unique_ptr<GpuKVCache>(new GpuKVCache(device_, queue_, config_, initialCapacity));
}

void GpuBackend::reserveRows(int64_t rows)
{
    if (rowCapacity_ >= rows)
        return;
    const int64_t d = config_.hiddenSize;
    const int64_t w = config_.heads * config_.headDim;
    const int64_t m = config_.intermediateSize;
    // Everything is allocated before the old set is replaced, so a failed growth leaves the
    // existing buffers usable. Most sizes are rows times values times 4 bytes.
    auto grown = std::make_unique<Buffers>();
    grown->ids = device_->allocate(rows * 4);
    grown->zH = device_->allocate(rows * d * 4);
    grown->zL = device_->allocate(rows * d * 4);
    grown->input = device_->allocate(rows * d * 4);
    grown->normed = device_->allocate(rows * d * 4);
    grown->fused = device_->allocate(rows * 4 * w * 4);
    // Spare rows so that a block of prompt rows may read past the last one.
    grown->q = device_->allocate((rows + GpuKernels::prefillRows) * w * 4);
    grown->attn = device_->allocate(rows * w * 4);
    grown->gateUp = device_->allocate(rows * 2 * m * 4);
    grown->act = device_->allocate(rows * m * 4);
    // On the first call, from build, there is nothing to carry over yet.
    if (buffers_)
        grown->logits = std::move(buffers_->logits);
    buffers_ = std::move(grown);
    rowCapacity_ = rows;
    // The new zH does not contain the last run's states, so no row may be read until another run
    // completes.
    lastRows_ = 0;
}

// ---- Running ----

std::vector<float> GpuBackend::run(std::span<const int32_t> tokens, int64_t start, GpuKVCache& cache, bool wantLogits,
                                   bool prefix)
{
    const int64_t n = int64_t(tokens.size());
    if (n == 0)
        return {};
    if (start < 0 || start + n > config_.maxPositions)
        throw QuorinError::promptTooLong(start + n, config_.maxPositions, QuorinError::TooLong::run);
    const Clock::time_point t0 = Clock::now();
    if (profile())
        queue_->takeGpuMilliseconds(); // forget the commands of other calls
    // Cleared up front, so that a run that throws part way leaves no rows to read.
    lastRows_ = 0;
    reserveRows(n);
    // Zero stands for a run without a prefix. Otherwise the attention kernels get the total number
    // of positions, such as 40 + 60 = 100 for 60 tokens at position 40.
    const int64_t all = prefix ? start + n : 0;
    // Only the positions before start are carried over when the cache grows; this run writes its
    // own from there on.
    cache.reserve(start + n, start);
    // Taken after reserveRows, which may replace the Buffers object and would leave an earlier
    // reference dangling.
    const Buffers& b = *buffers_;
    const Kernels& k = *kernels_;
    const int64_t d = config_.hiddenSize;
    const int64_t P = config_.layersPerStack;
    const int64_t Lc = config_.lowCycles;
    queue_->write(b.ids, 0, tokens.data(), n * 4);

    queue_->dispatch(k.embed,
        {&weights_, &b.ids, &b.zH, &b.zL, &zLInit_, u32(d), config_.embeddingScale, u64(embed_.offset)},
        {groupsFor(d, GpuKernels::rowThreads), size_t(n)}, {GpuKernels::rowThreads});
    // Writes the sum to b.input and leaves both states as they are. The rows are treated as one
    // flat array of n * d values.
    const auto add = [&](const GpuBuffer& x, const GpuBuffer& y) {
        queue_->dispatch(k.add, {&x, &y, &b.input, u32(n * d)}, {groupsFor(n * d, GpuKernels::rowThreads)},
            {GpuKernels::rowThreads});
    };
    // Index of the first high matrix in the matrix list, after four per low layer.
    const int64_t highFirst = 4 * int64_t(lowStack_.size());
    for (int64_t h = 0; h < config_.highCycles; ++h) {
        // The weights repeat across cycles, but every layer run has its own cache slot. With P = 2
        // and Lc = 3 a high cycle takes 8 slots: for h = 1, l = 2, i = 1 the slot is 8 + 4 + 1 =
        // 13, and the high stack then uses 14 and 15.
        const int64_t firstSlot = h * P * (Lc + 1);
        for (int64_t l = 0; l < Lc; ++l) {
            add(b.zL, b.zH);
            for (int64_t i = 0; i < P; ++i)
                runLayer(lowStack_[size_t(i)], n, start, cache, firstSlot + l * P + i, 4 * i, all);
            normalize(b.input, b.zL, n);
        }
        add(b.zH, b.zL);
        for (int64_t i = 0; i < P; ++i)
            runLayer(highStack_[size_t(i)], n, start, cache, firstSlot + Lc * P + i, highFirst + 4 * i, all);
        normalize(b.input, b.zH, n);
    }
    // The input of the output head is the last entry of the list. Single rows are left out, as in
    // runLayer.
    if (stats_ && n >= 2)
        columnSquares(b.zH, n, d, highFirst + 4 * int64_t(highStack_.size()));
    // The offset counts values, not bytes, and selects the last row: with 5 rows of 1024 it is
    // 4096.
    if (wantLogits)
        matvec(lmHead_, b.zH, (n - 1) * d, b.logits, false, 0);
    const Clock::time_point t1 = Clock::now();
    queue_->finish();
    if (profile()) {
        const Clock::time_point t2 = Clock::now();
        std::fprintf(stderr, "[gpu] n=%d encode %.2f ms, gpu %.2f ms, wall after commit %.2f ms\n", int(n),
            milliseconds(t1 - t0), queue_->takeGpuMilliseconds(), milliseconds(t2 - t1));
    }
    // Set only once the queue has finished, which is what allows rowLogits and readStates to rely
    // on zH.
    lastRows_ = n;
    if (!wantLogits)
        return {};
    std::vector<float> logits(size_t(config_.vocabSize));
    queue_->read(b.logits, 0, logits.data(), config_.vocabSize * 4);
    return logits;
}

// Applies attention and then the feed-forward part, each adding its result to b.input. The matrix
// argument is the list index of the layer's gqkv; the other three follow at +1, +2 and +3.
void GpuBackend::runLayer(const Layer& layer, int64_t n, int64_t start, const GpuKVCache& cache, int64_t slot,
                          int64_t matrix, int64_t all)
{
    const Buffers& b = *buffers_;
    const Kernels& k = *kernels_;
    const int64_t d = config_.hiddenSize;
    const int64_t w = config_.heads * config_.headDim;
    const int64_t m = config_.intermediateSize;
    const bool collect = stats_ != nullptr;
    const GpuBuffer& keys = cache.keys(slot);
    const GpuBuffer& values = cache.values(slot);
    // Has to be dispatched before attention, which takes the q buffer and the cache slot that this
    // step fills.
    const auto rope = [&] {
        queue_->dispatch(k.rope,
            {&b.fused, &b.q, &keys, &values, &ropeCos_, &ropeSin_, u32(config_.heads), u32(config_.headDim),
                u32(start)},
            {1, size_t(config_.heads), size_t(n)}, {size_t(config_.headDim / 2)});
    };
    const auto attention = [&] {
        const float scale = 1.0f / std::sqrt(float(config_.headDim));
        // From 16 rows on, the optional kernel handles prefillRows rows per group; 15 rows or
        // fewer get one group per head and row.
        if (prefill_ && n >= 16)
            queue_->dispatch(*prefill_,
                {&b.q, &keys, &values, &b.fused, &b.attn, u32(config_.heads), u32(start), scale, u32(all), u32(n)},
                {groupsFor(n, GpuKernels::prefillRows), size_t(config_.heads)}, {GpuKernels::prefillThreads});
        else
            queue_->dispatch(k.attention,
                {&b.q, &keys, &values, &b.fused, &b.attn, u32(config_.heads), u32(start), scale, u32(all)},
                {size_t(config_.heads), size_t(n)}, {GpuKernels::attentionThreads});
    };

    // Mode 1 replaces the separate normalisation and mode 2 the swiglu dispatch, so b.normed and
    // b.act stay unused. No statistics are collected on this path.
    if (n == 1) {
        // One token: the normalisation and the activation ride in the products.
        matvec(layer.gqkv, b.input, 0, b.fused, false, 1);
        rope();
        attention();
        matvec(layer.out, b.attn, 0, b.input, true, 0);
        matvec(layer.gateUp, b.input, 0, b.gateUp, false, 1);
        matvec(layer.down, b.gateUp, 0, b.input, true, 2);
        return;
    }
    // Goes to a separate buffer because b.input must survive as the sum that the out product adds
    // to.
    normalize(b.input, b.normed, n);
    if (collect)
        columnSquares(b.normed, n, d, matrix);
    product(layer.gqkv, b.normed, 0, b.fused, n, false);
    rope();
    attention();
    if (collect)
        columnSquares(b.attn, n, w, matrix + 1);
    product(layer.out, b.attn, 0, b.input, n, true);
    // Repeated because b.input now includes the attention result, and b.normed still holds the
    // values from before it.
    normalize(b.input, b.normed, n);
    if (collect)
        columnSquares(b.normed, n, d, matrix + 2);
    product(layer.gateUp, b.normed, 0, b.gateUp, n, false);
    queue_->dispatch(k.swiglu, {&b.gateUp, &b.act, u32(m)}, {groupsFor(m, GpuKernels::rowThreads), size_t(n)},
        {GpuKernels::rowThreads});
    if (collect)
        columnSquares(b.act, n, m, matrix + 3);
    product(layer.down, b.act, 0, b.input, n, true);
}

void GpuBackend::normalize(const GpuBuffer& x, const GpuBuffer& out, int64_t rows)
{
    queue_->dispatch(kernels_->norm, {&x, &out, u32(config_.hiddenSize), config_.rmsNormEps}, {size_t(rows)},
        {GpuKernels::rowThreads});
}

// Multiplies one row, which starts xOffset values into x. With accumulate the result is added to
// out instead of replacing it. Mode 0 takes x as it is; see runLayer for modes 1 and 2.
void GpuBackend::matvec(const Weight& weight, const GpuBuffer& x, int64_t xOffset, const GpuBuffer& out,
                        bool accumulate, int mode)
{
    const Kernels& k = *kernels_;
    const GpuRange groups{groupsFor(weight.rows, GpuKernels::matvecRows)};
    const GpuRange size{GpuKernels::matvecThreads};
    const uint32_t M = u32(weight.rows);
    const uint32_t K = u32(weight.cols);
    const float eps = config_.rmsNormEps;
    // The quantised kernels get the same buffer twice, for the codes and for the block parameters,
    // each with its own offset.
    if (weight.bits == 16)
        queue_->dispatch(k.matvec,
            {weight.buffer, &x, &out, M, K, uint32_t(accumulate), uint32_t(mode), eps, u64(weight.offset),
                u64(xOffset), u64(0)},
            groups, size);
    else
        queue_->dispatch(weight.bits == 4 ? k.matvecQ4 : k.matvecQ8,
            {weight.buffer, &x, &out, M, K, uint32_t(accumulate), uint32_t(mode), eps, weight.buffer,
                u64(weight.offset), u64(weight.paramsOffset), u64(xOffset)},
            groups, size);
}

// The counterpart of matvec for several rows. It has no mode, so callers must normalise or
// activate x beforehand.
void GpuBackend::product(const Weight& weight, const GpuBuffer& x, int64_t xOffset, const GpuBuffer& out,
                         int64_t rows, bool accumulate)
{
    const Kernels& k = *kernels_;
    // Tiles outputs in one dimension and rows in the other. A partial last tile of rows still gets
    // a group, and the true row count is passed along.
    const GpuRange groups{groupsFor(weight.rows, GpuKernels::matmulOutputs), groupsFor(rows, GpuKernels::matmulRows)};
    const GpuRange size{GpuKernels::matmulThreads};
    const uint32_t M = u32(weight.rows);
    const uint32_t K = u32(weight.cols);
    if (weight.bits == 16)
        queue_->dispatch(k.matmul,
            {weight.buffer, &x, &out, u32(rows), M, K, uint32_t(accumulate), u64(weight.offset), u64(xOffset),
                u64(0)},
            groups, size);
    else
        queue_->dispatch(weight.bits == 4 ? k.matmulQ4 : k.matmulQ8,
            {weight.buffer, &x, &out, u32(rows), M, K, uint32_t(accumulate), weight.buffer, u64(weight.offset),
                u64(weight.paramsOffset), u64(xOffset)},
            groups, size);
}

// Needs stats_ to be set, which the callers check. It must be queued before a later step
// overwrites x; b.normed, for one, is reused within the same layer.
void GpuBackend::columnSquares(const GpuBuffer& x, int64_t rows, int64_t cols, int64_t matrix)
{
    queue_->dispatch(kernels_->colSquares,
        {&x, &stats_->buffer, u32(rows), u32(cols), u64(stats_->offsets[size_t(matrix)])},
        {groupsFor(cols, GpuKernels::rowThreads)}, {GpuKernels::rowThreads});
}

void GpuBackend::rowLogits(int64_t first, int64_t count, float* into)
{
    // The range must lie within the last run: first = 3 with count = 2 needs at least 5 rows.
    // Before any completed run lastRows_ is 0 and every request throws.
    if (count < 1 || count > maxLogitRows || first < 0 || first + count > lastRows_)
        throw QuorinError::gpuFailed(QStringLiteral("logits of rows %1 to %2 were asked for; the last run has %3")
                                         .arg(first)
                                         .arg(first + count - 1)
                                         .arg(lastRows_));
    const int64_t vocabulary = config_.vocabSize;
    // Allocated on first use and at the full maxLogitRows, so it does not have to grow for later
    // calls.
    if (!rowLogits_)
        rowLogits_ = device_->allocate(maxLogitRows * vocabulary * 4);
    const int64_t offset = first * config_.hiddenSize;
    if (count == 1)
        matvec(lmHead_, buffers_->zH, offset, rowLogits_, false, 0);
    else
        product(lmHead_, buffers_->zH, offset, rowLogits_, count, false);
    queue_->finish();
    queue_->read(rowLogits_, 0, into, count * vocabulary * 4);
}

// Needs no wait of its own, because lastRows_ is set only after run has waited for the queue. Zero
// rows pass the check.
void GpuBackend::readStates(int64_t rows, float* into)
{
    if (rows < 0 || rows > lastRows_)
        throw QuorinError::gpuFailed(QStringLiteral("states of %1 rows were asked for; the last run has %2")
                                         .arg(rows)
                                         .arg(lastRows_));
    queue_->read(buffers_->zH, 0, into, rows * config_.hiddenSize * 4);
}

bool GpuBackend::enableStats(std::vector<int64_t> offsets, int64_t total)
{
    auto stats = std::make_unique<Stats>();
    try {
        stats->buffer = device_->allocate(total * 4);
        // The kernel adds to what is there, so the sums have to start at zero.
        queue_->zero(stats->buffer);
        queue_->finish();
    } catch (const QuorinError&) {
        // The device could not hold the sums; the caller reports it as such.
        return false;
    }
    stats->offsets = std::move(offsets);
    stats->total = total;
    // Replaced only after everything succeeded, so a false result leaves earlier statistics in
    // place.
    stats_ = std::move(stats);
    return true;
}

// Returns the sums so far without resetting them, so later runs keep adding. Empty when statistics
// were not enabled.
std::vector<float> GpuBackend::stats()
{
    if (!stats_)
        return {};
    std::vector<float> sums(size_t(stats_->total));
    queue_->read(stats_->buffer, 0, sums.data(), int64_t(sums.size()) * 4);
    return sums;
}
