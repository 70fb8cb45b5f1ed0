#include "speech/SpeechCPU.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace SpeechKernels;

void SpeechCPU::encode(const float* mel, int64_t frames)
{
    const int64_t W = config_.encoderWidth, M = config_.melBins;
    const int64_t R = frames / 2;
    im2col(mel, col1_.data(), M, frames, frames, 1, frames, 1);
    linear(w_.conv1, col1_.data(), frames, c1_.data(), *scratch_);
    bias(c1_.data(), w_.conv1b.data(), W, frames, true);
    im2col(c1_.data(), col2_.data(), W, frames, R, 2, 1, W);
    linear(w_.conv2, col2_.data(), R, x_.data(), *scratch_);
    bias(x_.data(), w_.conv2b.data(), W, R, true);

    std::vector<float> cos, sin;
    ropeTables(0, R, config_.rotaryDim, config_.encoderTheta, cos, sin);
    for (const EncoderLayer& layer : w_.encoder)
        encoderLayer(layer, R, cos.data(), sin.data());
    layerNorm(x_.data(), h_.data(), w_.finalLNw.data(), w_.finalLNb.data(), W, R);
}

void SpeechCPU::encoderLayer(const EncoderLayer& layer, int64_t rows, const float* cos, const float* sin)
{
    const int64_t W = config_.encoderWidth, F = config_.encoderFFN;
    const int64_t H = config_.encoderHeads, hd = SpeechConfig::encoderHeadWidth;
    layerNorm(x_.data(), h_.data(), layer.ln1w.data(), layer.ln1b.data(), W, rows);
    linear(layer.qW, h_.data(), rows, q_.data(), *scratch_);
    bias(q_.data(), layer.qb.data(), W, rows, false);
    linear(layer.kW, h_.data(), rows, k_.data(), *scratch_);
    linear(layer.vW, h_.data(), rows, v_.data(), *scratch_);
    bias(v_.data(), layer.vb.data(), W, rows, false);
    rope(q_.data(), H, hd, config_.rotaryDim, W, rows, cos, sin);
    rope(k_.data(), H, hd, config_.rotaryDim, W, rows, cos, sin);
    fullAttention(rows, H, hd);
    linear(layer.oW, a_.data(), rows, tmp_.data(), *scratch_);
    addBias(tmp_.data(), layer.ob.data(), x_.data(), W, rows);
    layerNorm(x_.data(), h_.data(), layer.ln2w.data(), layer.ln2b.data(), W, rows);
    linear(layer.fc1W, h_.data(), rows, f_.data(), *scratch_);
    bias(f_.data(), layer.fc1b.data(), F, rows, true);
    linear(layer.fc2W, f_.data(), rows, tmp_.data(), *scratch_);
    addBias(tmp_.data(), layer.fc2b.data(), x_.data(), W, rows);
}

// One task per (head, block of 8 queries): the block's queries share each key
// and value row while it is in cache.
void SpeechCPU::fullAttention(int64_t rows, int64_t heads, int64_t hd)
{
    constexpr int64_t block = 8;
    const int64_t W = config_.encoderWidth;
    const int64_t blocks = (rows + block - 1) / block;
    const float scale = 1.0f / std::sqrt(float(hd));
    parallelRanges(heads * blocks, 1, [&](int64_t begin, int64_t end) {
        std::vector<float> scores(size_t(rows * block));
        std::vector<float> query(size_t(block * hd));
        for (int64_t task = begin; task < end; ++task) {
            const int64_t h = task / blocks, first = (task % blocks) * block;
            const int64_t count = std::min(block, rows - first);
            for (int64_t b = 0; b < count; ++b)
                for (int64_t c = 0; c < hd; ++c)
                    query[size_t(b * hd + c)] = q_[size_t((first + b) * W + h * hd + c)] * scale;
            float best[block], sum[block];
            std::fill(best, best + block, -std::numeric_limits<float>::infinity());
            for (int64_t j = 0; j < rows; ++j) {
                const float* key = k_.data() + j * W + h * hd;
                for (int64_t b = 0; b < count; ++b) {
                    const float* qb = query.data() + b * hd;
                    float s = 0.0f;
                    for (int64_t c = 0; c < hd; ++c)
                        s += qb[c] * key[c];
                    scores[size_t(j * block + b)] = s;
                    best[b] = std::max(best[b], s);
                }
            }
            std::fill(sum, sum + block, 0.0f);
            for (int64_t j = 0; j < rows; ++j)
                for (int64_t b = 0; b < count; ++b) {
                    float& s = scores[size_t(j * block + b)];
                    s = std::exp(s - best[b]);
                    sum[b] += s;
                }
            for (int64_t b = 0; b < count; ++b) {
                float* out = a_.data() + (first + b) * W + h * hd;
                std::fill(out, out + hd, 0.0f);
            }
            for (int64_t j = 0; j < rows; ++j) {
                const float* value = v_.data() + j * W + h * hd;
                for (int64_t b = 0; b < count; ++b) {
                    const float w = scores[size_t(j * block + b)] / sum[b];
                    float* out = a_.data() + (first + b) * W + h * hd;
                    for (int64_t c = 0; c < hd; ++c)
                        out[c] += w * value[c];
                }
            }
        }
    });
}
