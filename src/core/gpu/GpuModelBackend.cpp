/*
 * Decides whether a model runs on the GPU, prepares quantised weights when the format calls for
 * them, and proves the device with one token before handing out a backend. Refusal by canRun, an
 * empty result from create and a QuorinError during the warm-up all end in a null pointer, which
 * the caller must check. After that, each run unwraps its cache and passes it to the GpuBackend
 * that was warmed up here.
 */
#include "gpu/GpuModelBackend.h"

#include "base/AppFolders.h"
#include "base/QuorinError.h"
#include "gpu/Calibration.h"
#include "model/Q4Weights.h"
#include "model/WeightsFingerprint.h"

#include <optional>

namespace {

// Carries a GpuKVCache through the Cache interface; makeCache creates it and run casts back to it.
class GpuModelCache final : public ModelBackend::Cache {
public:
    explicit GpuModelCache(std::unique_ptr<GpuKVCache> cache) : cache_(std::move(cache)) {}
    void release() override { cache_->release(); }
    // Four bytes per value: capacity 1024, width 512 and 2 slots give 1024 * 512 * 2 * 4 = 4194304
    // bytes.
    int64_t bytes() const override { return cache_->capacity() * cache_->width() * cache_->slots() * 4; }
    GpuKVCache& cache() { return *cache_; }

private:
    std::unique_ptr<GpuKVCache> cache_;
};

} // namespace

// Decided before anything is quantised, so that a model without a usable GPU
// runs BF16 on the CPU whatever the format, and nothing is calibrated for
// nothing.
std::unique_ptr<ModelBackend> ModelBackend::make(const QString& directory, const ModelWeights& model,
                                                 WeightFormat weights, bool tensorUnits, int64_t chunk)
{
    if (!GpuBackend::canRun(model, WeightFormats::isQuantized(weights)))
        return nullptr;

    // Stays empty when bits yields no value, and create then receives no quantised layers.
    std::optional<GpuBackend::QuantizedLayers> quantized;
    const std::vector<BF16Matrix> matrices = Q4Weights::modelMatrices(*model.file, model.config);
    if (const auto bits = WeightFormats::bits(weights, int64_t(matrices.size()))) {
        const QString checkpoint = directory + QStringLiteral("/model.safetensors");
        // The callback holds directory and model by reference, so it must not be called after make
        // returns.
        auto cacheFile = std::make_shared<Q4Weights>(matrices, *bits, weightsFingerprint(checkpoint),
            AppFolders::cacheDirectory(), Q4Methods::configured(),
            [&] { return Calibration::activationImportance(directory, model); });
        // The trailing cacheFile shares ownership, so the object that base() and entries() came
        // from outlives this block.
        quantized = GpuBackend::QuantizedLayers{cacheFile->base(), cacheFile->length(), cacheFile->entries(), weights,
            cacheFile};
    }
    std::unique_ptr<GpuBackend> backend = GpuBackend::create(model, chunk, std::move(quantized), tensorUnits);
    if (!backend)
        return nullptr;
    // The first run pays the device's first-use costs. A GPU that cannot run
    // even that is not used.
    try {
        // One position is enough, since the warm-up runs a single token at position 0.
        const std::unique_ptr<GpuKVCache> warmUp = backend->makeCache(1);
        const int32_t bos = int32_t(model.config.bosTokenId);
        // An id outside 0 .. vocabSize - 1, such as -1, skips the run; the backend is then
        // accepted once the cache has been made.
        if (bos >= 0 && bos < model.config.vocabSize)
            backend->run(std::span(&bos, 1), 0, *warmUp, true, false);
    } catch (const QuorinError&) {
        return nullptr;
    }
    return std::make_unique<GpuModelBackend>(std::move(backend));
}

std::unique_ptr<ModelBackend::Cache> GpuModelBackend::makeCache(int64_t initialCapacity) const
{
    return std::make_unique<GpuModelCache>(backend_->makeCache(initialCapacity));
}

std::vector<float> GpuModelBackend::run(std::span<const int32_t> tokens, int64_t start, Cache& cache, bool wantLogits,
                                        bool prefix)
{
    // The cast is unchecked: the cache must come from this class's makeCache, as another Cache
    // type would be undefined behaviour.
    return backend_->run(tokens, start, static_cast<GpuModelCache&>(cache).cache(), wantLogits, prefix);
}

QString GpuModelBackend::name() const
{
    // A device called X with tensor units reads "GPU (X, tensor units), " followed by the format's
    // label and " weights".
    return QStringLiteral("GPU (") + backend_->deviceName()
        + (backend_->hasTensorUnits() ? QStringLiteral(", tensor units") : QString()) + QStringLiteral("), ")
        + WeightFormats::label(backend_->format()) + QStringLiteral(" weights");
}
