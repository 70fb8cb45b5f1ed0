#pragma once

#include "gpu/GpuDevice.h"
#include "model/HrmTextConfig.h"
#include "model/ModelWeights.h"
#include "model/Q4Weights.h"
#include "model/SafeTensors.h"
#include "model/WeightFormat.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

// Keys and values of every layer run of a pass on the GPU, one buffer pair per
// slot, position-major BF16 rows of `width` values. It holds no length: the
// model counts the positions. Grows by doubling up to the limit.
class GpuKVCache {
public:
    int64_t slots() const { return slots_; }
    int64_t width() const { return width_; }
    int64_t limit() const { return limit_; }
    int64_t initialCapacity() const { return initialCapacity_; }
    int64_t capacity() const { return capacity_; }

    // Room for `positions` (capped at the limit), keeping the first `keeping`.
    // Throws QuorinError when the device cannot allocate or copy.
    void reserve(int64_t positions, int64_t keeping);
    // Drops every buffer; the next run starts cold.
    void release();

    const GpuBuffer& keys(int64_t slot) const { return keys_[size_t(slot)]; }
    const GpuBuffer& values(int64_t slot) const { return values_[size_t(slot)]; }

private:
    friend class GpuBackend;
    GpuKVCache(std::shared_ptr<GpuDevice> device, std::shared_ptr<GpuQueue> queue, const HrmTextConfig& config,
               int64_t initialCapacity);

    int64_t slots_;
    int64_t width_;
    int64_t limit_;
    int64_t initialCapacity_;
    int64_t capacity_ = 0;
    std::vector<GpuBuffer> keys_;
    std::vector<GpuBuffer> values_;
    std::shared_ptr<GpuDevice> device_;
    std::shared_ptr<GpuQueue> queue_;
};

// Everything the ZIR-Udar forward pass needs on the GPU: the device and its
// queue, the checkpoint as one buffer over the mapped file, the quantised
// weights as a second one, the kernels, the working buffers and a record per
// weight matrix. One owner, one thread at a time; every run is waited for
// before it returns.
class GpuBackend {
public:
    // One matrix as the kernels see it.
    struct Weight {
        const GpuBuffer* buffer = nullptr;
        int64_t offset = 0; // bytes to the first element or the packed codes
        int64_t rows = 0;
        int64_t cols = 0;
        int bits = 16; // 16 (BF16), 8 or 4
        int64_t paramsOffset = 0; // bytes to the block parameters; 0 for BF16
    };

    struct Layer {
        Weight gqkv;
        Weight out;
        Weight gateUp;
        Weight down;
    };

    // Quantised weights mapped from their cache file, one entry per matrix of
    // the matrix list; `owner` keeps the mapping alive.
    struct QuantizedLayers {
        const uint8_t* base = nullptr;
        int64_t length = 0;
        std::vector<Q4Weights::Entry> entries;
        WeightFormat format = WeightFormat::bf16;
        std::shared_ptr<const void> owner;
    };

    using Model = ModelWeights;

    // The most rows rowLogits gives at once.
    static constexpr int64_t maxLogitRows = 32;

    // Nothing when the GPU cannot run this model: no device, shapes the kernels
    // do not support, a checkpoint that is not mapped or not aligned, limits of
    // the device. Prints the fallback notice when the kernels do not build.
    static std::unique_ptr<GpuBackend> create(const Model& model, int64_t chunk,
                                              std::optional<QuantizedLayers> quantized, bool tensorUnits);
    // The checks of creation that need no device memory, so that the model
    // decides on the GPU before it quantises anything for it.
    static bool canRun(const Model& model, bool quantized);
    ~GpuBackend();
    GpuBackend(const GpuBackend&) = delete;
    GpuBackend& operator=(const GpuBackend&) = delete;

    std::unique_ptr<GpuKVCache> makeCache(int64_t initialCapacity) const;

    // Runs one chunk at position `start` into `cache`: the logits of its last
    // row when wanted, else nothing. Afterwards the final zH of every row can
    // be read with readStates. Throws QuorinError when the GPU fails.
    std::vector<float> run(std::span<const int32_t> tokens, int64_t start, GpuKVCache& cache, bool wantLogits,
                           bool prefix);
    // Logits of `count` rows (1 ... 32) of the last run from row `first`, into
    // count x vocabulary floats. Throws QuorinError for rows outside the run.
    void rowLogits(int64_t first, int64_t count, float* into);
    // The final zH of the last run's first `rows` rows, rows x hidden floats.
    void readStates(int64_t rows, float* into);

    // Calibration: while enabled, every run of two or more rows adds the
    // column sums of squares of each matrix's input to its range of one
    // statistics buffer (`offsets` per matrix of the matrix list, `total`
    // values). False when the buffer cannot be allocated.
    bool enableStats(std::vector<int64_t> offsets, int64_t total);
    std::vector<float> stats();

    WeightFormat format() const { return format_; }
    QString deviceName() const { return device_->name(); }
    bool hasTensorUnits() const { return false; }
    bool hasPrefillAttention() const { return prefill_.has_value(); }
    const HrmTextConfig& config() const { return config_; }

    // QUORIN_GPU_PROFILE is "1": each run prints one "[gpu] " timing line. Read once.
    static bool profile();

private:
    struct Kernels;
    struct Buffers;
    struct Stats;

    GpuBackend() = default;
    static std::shared_ptr<GpuDevice> checked(const Model& model, bool quantized);
    static std::unique_ptr<Kernels> kernels(const GpuProgram& program);
    void build(const Model& model, int64_t chunk, std::optional<QuantizedLayers> quantized);
    void reserveRows(int64_t rows);
    void runLayer(const Layer& layer, int64_t rows, int64_t start, const GpuKVCache& cache, int64_t slot,
                  int64_t matrix, int64_t all);
    void product(const Weight& weight, const GpuBuffer& x, int64_t xOffset, const GpuBuffer& out, int64_t rows,
                 bool accumulate);
    void matvec(const Weight& weight, const GpuBuffer& x, int64_t xOffset, const GpuBuffer& out, bool accumulate,
                int mode);
    void columnSquares(const GpuBuffer& x, int64_t rows, int64_t cols, int64_t matrix);
    void normalize(const GpuBuffer& x, const GpuBuffer& out, int64_t rows);

    std::shared_ptr<GpuDevice> device_;
    std::shared_ptr<GpuQueue> queue_;
    HrmTextConfig config_;
    GpuBuffer weights_;
    GpuBuffer quantizedBuffer_;
    std::shared_ptr<const void> quantizedOwner_;
    Weight embed_;
    Weight lmHead_;
    std::vector<Layer> lowStack_;
    std::vector<Layer> highStack_;
    std::unique_ptr<Kernels> kernels_;
    std::optional<GpuKernel> prefill_;
    std::unique_ptr<Buffers> buffers_;
    int64_t rowCapacity_ = 0;
    int64_t lastRows_ = 0;
    GpuBuffer zLInit_;
    GpuBuffer ropeCos_;
    GpuBuffer ropeSin_;
    std::unique_ptr<Stats> stats_;
    GpuBuffer rowLogits_;
    WeightFormat format_ = WeightFormat::bf16;
};
