#pragma once

#include "model/FaultIn.h"
#include "model/HrmTextConfig.h"
#include "model/Kernels.h"
#include "model/LanguageModel.h"
#include "model/ModelBackend.h"
#include "model/ModelWeights.h"
#include "model/SafeTensors.h"
#include "model/WeightFormat.h"

#include <QString>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

// Keys and values of every layer run in a pass, one slot per run, as bfloat16.
// Each slot holds `capacity` rows of `width` values, position-major. Buffers are
// allocated on first use and grow by doubling so that short chats stay small.
class KVCache {
public:
    KVCache(int64_t slots, int64_t width, int64_t limit, int64_t initialCapacity = 512);
    KVCache(KVCache&&) noexcept = default;
    KVCache& operator=(KVCache&&) noexcept = default;

    int64_t slots() const { return slots_; }
    int64_t width() const { return width_; }
    int64_t limit() const { return limit_; }
    int64_t capacity() const { return capacity_; }
    int64_t initialCapacity() const { return initialCapacity_; }

    // Positions filled; the next token is written here.
    int64_t length() const { return length_; }
    // Keeps only the first `length` positions. Never raises the length: rows
    // beyond it were not kept when the buffers last grew.
    void truncate(int64_t length);

    // Room for at least `positions` rows (capped at the limit), keeping the filled rows.
    void reserve(int64_t positions);
    void release();

    uint16_t* keys(int64_t slot) { return keys_[size_t(slot)].get(); }
    uint16_t* values(int64_t slot) { return values_[size_t(slot)].get(); }
    const uint16_t* keys(int64_t slot) const { return keys_[size_t(slot)].get(); }
    const uint16_t* values(int64_t slot) const { return values_[size_t(slot)].get(); }

private:
    friend class HrmTextModel;
    struct Free {
        void operator()(uint16_t* p) const { std::free(p); }
    };
    using Buffer = std::unique_ptr<uint16_t[], Free>;

    int64_t slots_;
    int64_t width_;
    int64_t limit_;
    int64_t capacity_ = 0;
    int64_t length_ = 0;
    std::vector<Buffer> keys_;
    std::vector<Buffer> values_;
    int64_t initialCapacity_;
};

// The ZIR-Udar network loaded from a model folder: two stacks of transformer
// layers run over two recurrent states in nested cycles. One owner drives it;
// it is not safe for concurrent use.
class HrmTextModel : public LanguageModel {
public:
    // Tokens run at once when a sequence is split.
    static constexpr int64_t chunk = 256;

    using Layer = LayerWeights;

    // `weights` and `tensorUnits` steer the GPU path only.
    explicit HrmTextModel(const QString& directory, WeightFormat weights = WeightFormat::bf16, bool tensorUnits = true);
    ~HrmTextModel() override;
    HrmTextModel(const HrmTextModel&) = delete;
    HrmTextModel& operator=(const HrmTextModel&) = delete;

    // Logits of the last token, or nothing for an empty input. Causal runs
    // continue the cached sequence in chunks; a prefix run empties the cache
    // and lets the whole input attend over itself in both directions.
    // Throws QuorinError for a token outside the vocabulary or a run that would
    // pass maxPositions; the cache is then untouched.
    std::vector<float> forward(std::span<const int32_t> tokens, bool prefix) override;
    // One block at the cached length; logits of its last row when wanted.
    std::vector<float> forwardChunk(std::span<const int32_t> tokens, bool wantLogits, bool prefix) override;
    // Final high-level states of a fresh causal run from position 0; the chat's
    // cached sequence is left as it was.
    HiddenStates hiddenStates(std::span<const int32_t> tokens) override;
    // On the GPU: drops both caches' buffers, runs the tokens and returns true.
    // Runs nothing without a GPU backend.
    bool evaluate(std::span<const int32_t> tokens);
    // Drops the cache buffers first so that the run starts cold.
    std::vector<float> forwardForProbe(std::span<const int32_t> tokens);

    const HrmTextConfig& config() const override { return config_; }
    bool usesGPU() const override { return gpu_ != nullptr; }
    // The GPU backend's format; bf16 on the CPU.
    WeightFormat weightFormat() const override;
    QString backendName() const;
    int64_t cachedLength() const override { return cache_.length(); }
    int64_t cacheBytes() const;
    // Keeps only the first `length` cached positions; never raises it.
    void truncateCache(int64_t length) override { cache_.truncate(length); }
    // Frees the key/value buffers of both paths; the cached length becomes 0.
    void releaseCache() override;
    // GPU only (nothing without a backend): logits of the absolute rows
    // [begin, end) of the most recent run, which had `last` tokens in all, into
    // (end - begin) x vocabulary floats. The rows must lie in its last chunk of
    // 256, at most 32 at a time; others throw QuorinError.
    void logits(int64_t begin, int64_t end, int64_t last, float* into);
    // The chat engine lowers the length to keep the prefix a new prompt shares.
    KVCache& cache() { return cache_; }
    const KVCache& cache() const { return cache_; }

    // The mapped checkpoint every weight view points into.
    const SafeTensorsFile& file() const { return *file_; }
    const BF16Matrix& embed() const { return embed_; }
    const BF16Matrix& lmHead() const { return lmHead_; }
    const std::vector<Layer>& lowStack() const { return lowStack_; }
    const std::vector<Layer>& highStack() const { return highStack_; }
    // Waits until the weights the CPU path streams are faulted in after load,
    // or the first run has stopped that; returns at once on the GPU path.
    void waitForWeights();
    std::span<const float> zLInit() const { return zLInit_; }
    std::span<const float> ropeCos() const { return ropeCos_; }
    std::span<const float> ropeSin() const { return ropeSin_; }

private:
    struct Buffers;

    void checkRun(std::span<const int32_t> tokens, int64_t start) const;
    void useGpu(const QString& directory, WeightFormat weights, bool tensorUnits);
    std::vector<float> runBlock(std::span<const int32_t> tokens, bool wantLogits, bool prefix);
    std::vector<float> lastLogits(int64_t rows);
    void ensureRows(int64_t rows);
    void runChunk(std::span<const int32_t> tokens, bool prefix, KVCache& cache);
    void runLayer(const Layer& layer, float* x, int64_t rows, int64_t start, int64_t slot, int64_t all, KVCache& cache);
    void attention(int64_t rows, int64_t start, int64_t slot, int64_t all, KVCache& cache);
    void attendRow(int64_t row, int64_t visible, int64_t slot, KVCache& cache);

    HrmTextConfig config_;
    std::unique_ptr<SafeTensorsFile> file_;
    BF16Matrix embed_;
    BF16Matrix lmHead_;
    std::vector<Layer> lowStack_;
    std::vector<Layer> highStack_;
    std::vector<float> zLInit_;
    KVCache cache_;
    std::unique_ptr<LinearScratch> scratch_;
    std::unique_ptr<Buffers> buf_;
    int64_t bufferRows_ = chunk;
    std::vector<float> ropeCos_;
    std::vector<float> ropeSin_;
    // The GPU path's backend and its own cache; absent on the CPU path.
    std::unique_ptr<ModelBackend> gpu_;
    std::unique_ptr<ModelBackend::Cache> gpuCache_;
    // On the CPU path, the mapped weights that every token streams, faulted in
    // after load until the first run needs them. Last: goes before the file.
    std::unique_ptr<FaultIn> faultIn_;
};
