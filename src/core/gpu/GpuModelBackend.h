/*
 * Adapts a GpuBackend to the ModelBackend interface by forwarding to it, wrapping the key-value
 * cache on creation and unwrapping it for each run.
 */
#pragma once

#include "gpu/GpuBackend.h"
#include "model/ModelBackend.h"

#include <memory>

// The GPU backend as the model's faster path.
class GpuModelBackend final : public ModelBackend {
public:
    // Takes sole ownership; the pointer must not be null, since the methods dereference it without
    // a check.
    explicit GpuModelBackend(std::unique_ptr<GpuBackend> backend) : backend_(std::move(backend)) {}

    std::unique_ptr<Cache> makeCache(int64_t initialCapacity) const override;
    std::vector<float> run(std::span<const int32_t> tokens, int64_t start, Cache& cache, bool wantLogits,
                           bool prefix) override;
    void rowLogits(int64_t first, int64_t count, float* into) override { backend_->rowLogits(first, count, into); }
    void readStates(int64_t rows, float* into) override { backend_->readStates(rows, into); }
    WeightFormat format() const override { return backend_->format(); }
    QString name() const override;

private:
    std::unique_ptr<GpuBackend> backend_;
};
