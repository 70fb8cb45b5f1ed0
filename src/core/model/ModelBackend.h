#pragma once

#include "model/ModelWeights.h"
#include "model/WeightFormat.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// A faster path that runs the whole network for HrmTextModel, with a key/value
// cache of its own. The GPU layer makes it; the model knows it only through
// this interface. One owner, one thread at a time.
class ModelBackend {
public:
    class Cache {
    public:
        virtual ~Cache() = default;
        // Drops every buffer; the next run starts cold.
        virtual void release() = 0;
        // What the cache holds now, as the model reports it.
        virtual int64_t bytes() const = 0;
    };

    // Nothing when no such path can run this model here; the model then runs
    // on the CPU. Quantises (and calibrates) into the cache folder when
    // `weights` asks for it.
    static std::unique_ptr<ModelBackend> make(const QString& directory, const ModelWeights& model,
                                              WeightFormat weights, bool tensorUnits, int64_t chunk);

    virtual ~ModelBackend() = default;

    virtual std::unique_ptr<Cache> makeCache(int64_t initialCapacity) const = 0;
    // One chunk at position `start` into `cache`: the logits of its last row
    // when wanted. Throws QuorinError when the device fails.
    virtual std::vector<float> run(std::span<const int32_t> tokens, int64_t start, Cache& cache, bool wantLogits,
                                   bool prefix) = 0;
    // Logits of `count` rows of the last run from row `first`.
    virtual void rowLogits(int64_t first, int64_t count, float* into) = 0;
    // The final zH of the last run's first `rows` rows.
    virtual void readStates(int64_t rows, float* into) = 0;
    virtual WeightFormat format() const = 0;
    // "GPU (device), Q4 weights", as the status line shows it.
    virtual QString name() const = 0;
};
