/*
 * Turns mel features into the encoder's hidden rows: two convolutions done as unrolled columns
 * times a matrix, then the attention and feed-forward layers, then a last norm that leaves the
 * result in h_. The running rows stay in x_, which each layer reads and updates in place, while
 * the other buffers are workspace that the next layer overwrites.
 */
#include "speech/SpeechCPU.h"

using namespace SpeechKernels;

void SpeechCPU::encode(const float* mel, int64_t frames)
{
    const int64_t W = config_.encoderWidth, M = config_.melBins;
    const int64_t R = frames / 2;
    im2col(mel, col1_.data(), M, frames, frames, 1, frames, 1);
    linear(w_.conv1, col1_.data(), frames, c1_.data(), *scratch_);
    bias(c1_.data(), w_.conv1b.data(), W, frames, true);
    // The mel is stored bin by bin (cs = frames, ts = 1) but c1_ frame by frame, so the two
    // strides swap roles here. Stride 2 halves the rows: 3000 frames give R = 1500.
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
    // Queries and keys turn by the same tables, so their products depend on the distance between
    // rows; the values carry no position.
    rope(q_.data(), H, hd, config_.rotaryDim, W, rows, cos, sin);
    rope(k_.data(), H, hd, config_.rotaryDim, W, rows, cos, sin);
    // tmp_ is free until the output projection.
    fullAttention(q_.data(), k_.data(), v_.data(), a_.data(), rows, H, W, tmp_.data());
    linear(layer.oW, a_.data(), rows, tmp_.data(), *scratch_);
    addBias(tmp_.data(), layer.ob.data(), x_.data(), W, rows);
    layerNorm(x_.data(), h_.data(), layer.ln2w.data(), layer.ln2b.data(), W, rows);
    linear(layer.fc1W, h_.data(), rows, f_.data(), *scratch_);
    bias(f_.data(), layer.fc1b.data(), F, rows, true);
    linear(layer.fc2W, f_.data(), rows, tmp_.data(), *scratch_);
    addBias(tmp_.data(), layer.fc2b.data(), x_.data(), W, rows);
}
