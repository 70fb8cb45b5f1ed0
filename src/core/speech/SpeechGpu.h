#pragma once

#include "gpu/GpuDevice.h"
#include "model/SafeTensors.h"
#include "speech/SpeechEngine.h"
#include "speech/SpeechWeights.h"

#include <memory>
#include <string>
#include <vector>

class SpeechGpuOps;

// The speech model on the OpenCL device: the same network as SpeechCPU, read
// in place from the mapped checkpoint through one buffer. The encoder, the
// projector and the prompt go to the device as one batch with one wait, each
// further token as one more. One generation at a time.
class SpeechGpu final : public SpeechEngine {
public:
    // A row-major BF16 matrix inside the checkpoint, used as W in X . W^T.
    struct Weight {
        int64_t offset = 0; // bytes from the checkpoint's first byte
        int64_t rows = 0;
        int64_t cols = 0;
    };
    // Vectors as their byte offsets in the checkpoint.
    using Weights = SpeechWeights<int64_t, Weight>;
    using EncoderLayer = Weights::EncoderLayer;
    using DecoderLayer = Weights::DecoderLayer;
    // For tests: a speech source built in place of the kept program, and
    // dispatches that OpenCL refuses.
    struct Hooks {
        std::string speechSource;
        bool rejectDispatches = false;
    };

    // Nothing when this computer cannot run the model on its GPU: no device,
    // no host-unified memory, a checkpoint that is not mapped, not page
    // aligned or larger than one allocation, shapes the kernels do not take,
    // work-group or local-memory limits. A tensor off an 8-byte boundary, a
    // program that does not build or lacks a kernel, or memory the device
    // cannot give also give nothing, after a notice on standard error. Throws
    // the tensor table's QuorinError (missingTensor, unsupportedDType,
    // wrongShape, badSafetensors) and badConfig as SpeechCPU does.
    static std::unique_ptr<SpeechGpu> create(std::shared_ptr<const SafeTensorsFile> file, const SpeechConfig& config);
    static std::unique_ptr<SpeechGpu> create(std::shared_ptr<const SafeTensorsFile> file, const SpeechConfig& config,
                                             const Hooks& hooks);
    ~SpeechGpu() override;

    const SpeechConfig& config() const override { return config_; }
    // Throw std::invalid_argument for input outside the buffers, as SpeechCPU's
    // do, and QuorinError (gpuFailed) when a dispatch or the wait fails.
    std::span<const float> prompt(std::span<const float> mel, int64_t frames, int64_t audioRows,
                                  std::span<const int32_t> ids) override;
    std::span<const float> step(int32_t token, int64_t position) override;
    const char* kind() const override { return "gpu"; }
    bool usesGPU() const override { return true; }
    QString deviceName() const override;
    bool profile() const override;

    // Whether the output head is the embedding (absent or unusable lm_head).
    bool tiedHead() const { return w_.lmHead.offset == w_.embed.offset; }

private:
    // Sized once for the longest piece; the key/value cache per decoder layer
    // is laid out [position][kvHeads x headDim].
    struct Buffers {
        GpuBuffer mel, col1, c1, col2, x, h, q, k, v, a, f;
        GpuBuffer dx, dh, dq, da, dg, du, ids, logits;
        std::vector<GpuBuffer> keys, values;
    };

    SpeechGpu(std::shared_ptr<const SafeTensorsFile> file, const SpeechConfig& config);
    void loadTensors();
    void makeBuffers();
    void encode(int64_t frames);
    void encoderLayer(const EncoderLayer& layer, int64_t rows);
    void decode(int64_t rows, int64_t start);
    void product(const Weight& w, const GpuBuffer& x, int64_t xOffset, const GpuBuffer& out, int64_t outOffset,
                 int64_t rows, bool accumulate);
    std::span<const float> finishAndRead();

    SpeechConfig config_;
    std::shared_ptr<const SafeTensorsFile> file_;
    std::shared_ptr<GpuDevice> device_;
    std::unique_ptr<SpeechGpuOps> ops_;
    GpuBuffer weights_;
    Weights w_;
    std::unique_ptr<Buffers> buffers_;
    std::vector<float> logits_;
};
