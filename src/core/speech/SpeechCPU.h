#pragma once

#include "model/Kernels.h"
#include "model/SafeTensors.h"
#include "speech/SpeechEngine.h"
#include "speech/SpeechWeights.h"

#include <memory>
#include <vector>

// The speech model on the processor's cores: the Whisper-style encoder and
// projector, then the Qwen3-style decoder with a key/value cache. Buffers are
// made once; one generation at a time.
class SpeechCPU final : public SpeechEngine {
public:
    // Vectors widened to floats, matrices as views of the mapped checkpoint.
    using Weights = SpeechWeights<std::vector<float>, BF16Matrix>;
    using EncoderLayer = Weights::EncoderLayer;
    using DecoderLayer = Weights::DecoderLayer;

    // Checks the configuration and every tensor, then makes the buffers.
    // Throws QuorinError: badConfig (a shape the engine cannot run),
    // missingTensor, unsupportedDType, wrongShape, badSafetensors.
    SpeechCPU(std::shared_ptr<const SafeTensorsFile> file, const SpeechConfig& config);

    const SpeechConfig& config() const override { return config_; }
    // Both throw std::invalid_argument for input outside the buffers: frames
    // outside 1...3000, a mel of another size, more than three ids, an id
    // outside the vocabulary, a position outside the cache.
    std::span<const float> prompt(std::span<const float> mel, int64_t frames, int64_t audioRows,
                                  std::span<const int32_t> ids) override;
    std::span<const float> step(int32_t token, int64_t position) override;
    int64_t encoderNanoseconds() const override { return encoderNanoseconds_; }
    const char* kind() const override { return "cpu"; }
    QString deviceName() const override;
    bool profile() const override;

    // The encoder's output rows after the last prompt (frames / 2 of them), for tests.
    std::span<const float> encoderOutput(int64_t frames) const;

private:
    void loadTensors();
    void makeBuffers();
    void encode(const float* mel, int64_t frames);
    void encoderLayer(const EncoderLayer& layer, int64_t rows, const float* cos, const float* sin);
    void project(int64_t rows);
    void decode(int64_t rows, int64_t start);
    void embed(int32_t id, int64_t row);

    SpeechConfig config_;
    std::shared_ptr<const SafeTensorsFile> file_;
    Weights w_;
    std::unique_ptr<LinearScratch> scratch_;
    std::vector<float> col1_, c1_, col2_, x_, h_, q_, k_, v_, a_, f_, tmp_;
    std::vector<float> dx_, dh_, dq_, da_, dg_, du_, logits_;
    std::vector<std::vector<float>> keys_, values_;
    int64_t encoderNanoseconds_ = 0;
};

// The row kernels shared by the encoder and the decoder.
namespace SpeechKernels {
// Unrolls the input of a kernel-3 convolution with one zero frame beyond each end:
// out[t][c*3 + k] = in[c*cs + (t*stride + k - 1)*ts], or 0 outside the input.
void im2col(const float* in, float* out, int64_t features, int64_t framesIn, int64_t framesOut, int64_t stride,
            int64_t cs, int64_t ts);
float gelu(float x);
void bias(float* x, const float* bias, int64_t width, int64_t rows, bool gelu);
// gate[i] = silu(gate[i]) * up[i] for i < count.
void gatedSilu(float* gate, const float* up, int64_t count);
void layerNorm(const float* x, float* out, const float* weight, const float* bias, int64_t width, int64_t rows);
void rmsNorm(const float* x, float* out, const float* weight, int64_t width, int64_t rows, float eps);
// Rotate-half positions on the first rd values of each head; cos and sin hold rows x rd/2.
void rope(float* x, int64_t heads, int64_t hd, int64_t rd, int64_t stride, int64_t rows, const float* cos,
          const float* sin);
// cos and sin of p / base^(2j/rd) for positions first... first+rows-1, rows x rd/2 each.
void ropeTables(int64_t first, int64_t rows, int64_t rd, float base, std::vector<float>& cos, std::vector<float>& sin);
void addBias(const float* src, const float* bias, float* into, int64_t width, int64_t rows);
// Floats of workspace fullAttention() needs.
int64_t attentionWorkspace(int64_t rows, int64_t heads);
// Softmax attention of every row over every row, per head of
// SpeechConfig::encoderHeadWidth values; q, k, v and out hold `rows` rows of
// `stride` floats. The result does not depend on the number of threads.
void fullAttention(const float* q, const float* k, const float* v, float* out, int64_t rows, int64_t heads,
                   int64_t stride, float* workspace);
// Attention of rows start...start+rows-1 over the positions up to their own:
// q and out hold rows x heads x d floats, keys and values the positions
// 0...start+rows-1 of kvHeads x d floats; heads is a multiple of kvHeads and d
// of 16, at most 128.
void causalAttention(const float* q, const float* keys, const float* values, float* out, int64_t rows,
                     int64_t start, int64_t heads, int64_t kvHeads, int64_t d);
} // namespace SpeechKernels
