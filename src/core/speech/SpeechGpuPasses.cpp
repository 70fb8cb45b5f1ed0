/*
 * Records the network as a chain of dispatches over the shared buffers. encode() turns the mel
 * input into frames in b.x, lets each encoder layer add to them in place, and leaves the
 * normalised result in b.h. decode() does the same for token rows already in b.dx, extends the
 * key/value caches and ends with one row of scores in b.logits. Since the caches carry state
 * between calls, positions must be decoded in order, without gaps.
 */
#include "speech/SpeechGpu.h"
#include "speech/SpeechGpuOps.h"

// The dispatches of the encoder and the decoder, recorded on the engine's
// queue in order, each seeing the ones before; nothing here waits.

void SpeechGpu::product(const Weight& w, const GpuBuffer& x, int64_t xOffset, const GpuBuffer& out,
                        int64_t outOffset, int64_t rows, bool accumulate)
{
    ops_->product(weights_, w.offset, w.rows, w.cols, x, xOffset, out, outOffset, rows, accumulate);
}

void SpeechGpu::encode(int64_t frames)
{
    const Buffers& b = *buffers_;
    // The second convolution moves two frames at a time, hence half the rows: 3000 mel frames give
    // T = 1500.
    const int64_t W = config_.encoderWidth, M = config_.melBins, T = frames / 2;
    // The mel input is band-major, the first convolution's output frame-major.
    ops_->im2col(b.mel, b.col1, M, frames, frames, 1, frames, 1);
    // A convolution done as a matrix product: im2col has laid the three frames under the filter
    // side by side, so each row times the weights is one output frame.
    product(w_.conv1, b.col1, 0, b.c1, 0, frames, false);
    ops_->biasAct(b.c1, weights_, w_.conv1b, W, frames, true);
    // Channel c of frame t now lies at c + t * W, where in the mel input it was at c * frames + t.
    ops_->im2col(b.c1, b.col2, W, frames, T, 2, 1, W);
    product(w_.conv2, b.col2, 0, b.x, 0, T, false);
    ops_->biasAct(b.x, weights_, w_.conv2b, W, T, true);
    for (const EncoderLayer& layer : w_.encoder)
        encoderLayer(layer, T);
    ops_->layerNorm(b.x, b.h, weights_, w_.finalLNw, w_.finalLNb, W, T, 1e-5f);
}

void SpeechGpu::encoderLayer(const EncoderLayer& l, int64_t T)
{
    const Buffers& b = *buffers_;
    const int64_t W = config_.encoderWidth, F = config_.encoderFFN, H = config_.encoderHeads;
    const int64_t hd = SpeechConfig::encoderHeadWidth, rd = config_.rotaryDim;
    ops_->layerNorm(b.x, b.h, weights_, l.ln1w, l.ln1b, W, T, 1e-5f);
    product(l.qW, b.h, 0, b.q, 0, T, false);
    ops_->biasAct(b.q, weights_, l.qb, W, T, false);
    // The keys have no bias tensor, so unlike q and v they get no biasAct step.
    product(l.kW, b.h, 0, b.k, 0, T, false);
    product(l.vW, b.h, 0, b.v, 0, T, false);
    ops_->biasAct(b.v, weights_, l.vb, W, T, false);
    // Rotation works in place, so it comes after the bias and before the attention; the values
    // stay unrotated.
    ops_->rope(b.q, 0, H, hd, rd, W, T, 0, config_.encoderTheta);
    ops_->rope(b.k, 0, H, hd, rd, W, T, 0, config_.encoderTheta);
    ops_->fullAttention(b.q, b.k, b.v, b.a, T, H, W);
    // Accumulating onto b.x is the residual connection; b.x still holds the layer's input because
    // the norm wrote to b.h.
    product(l.oW, b.a, 0, b.x, 0, T, true);
    // The bias lands on the finished sum, which equals adding it before. GELU must stay off, or it
    // would bend the residual too.
    ops_->biasAct(b.x, weights_, l.ob, W, T, false);
    ops_->layerNorm(b.x, b.h, weights_, l.ln2w, l.ln2b, W, T, 1e-5f);
    product(l.fc1W, b.h, 0, b.f, 0, T, false);
    ops_->biasAct(b.f, weights_, l.fc1b, F, T, true);
    product(l.fc2W, b.f, 0, b.x, 0, T, true);
    ops_->biasAct(b.x, weights_, l.fc2b, W, T, false);
}

void SpeechGpu::decode(int64_t r, int64_t s)
{
    const Buffers& b = *buffers_;
    const int64_t D = config_.hidden, d = config_.headDim, Hq = config_.heads, Hkv = config_.kvHeads;
    const int64_t I = config_.intermediate;
    // In floats: with s = 100, 8 key/value heads and d = 128, the new rows start at 100 * 8 * 128
    // = 102400.
    const float eps = config_.rmsEps;
    // New keys and values go straight into the cache at position s.
    const int64_t at = s * Hkv * d;
    for (size_t n = 0; n < w_.decoder.size(); ++n) {
        const DecoderLayer& l = w_.decoder[n];
        const GpuBuffer& keys = b.keys[n];
        const GpuBuffer& values = b.values[n];
        ops_->rmsNorm(b.dx, 0, b.dh, 0, weights_, l.inNorm, D, r, eps);
        product(l.q, b.dh, 0, b.dq, 0, r, false);
        product(l.k, b.dh, 0, keys, at, r, false);
        product(l.v, b.dh, 0, values, at, r, false);
        // The norm runs per head, so r rows count as Hq * r short rows of d.
        ops_->rmsNorm(b.dq, 0, b.dq, 0, weights_, l.qNorm, d, Hq * r, eps);
        // Only the new rows, from `at` on, are normalised and rotated; older keys already are, and
        // a second pass would spoil them.
        ops_->rmsNorm(keys, at, keys, at, weights_, l.kNorm, d, Hkv * r, eps);
        ops_->rope(b.dq, 0, Hq, d, d, Hq * d, r, s, config_.theta);
        ops_->rope(keys, at, Hkv, d, d, Hkv * d, r, s, config_.theta);
        // The cache must hold this call's keys and values by now, as row i also attends to its own
        // position s + i.
        ops_->gqaAttention(b.dq, keys, values, b.da, Hq, Hkv, r, s);
        product(l.o, b.da, 0, b.dx, 0, r, true);
        ops_->rmsNorm(b.dx, 0, b.dh, 0, weights_, l.postNorm, D, r, eps);
        product(l.gate, b.dh, 0, b.dg, 0, r, false);
        product(l.up, b.dh, 0, b.du, 0, r, false);
        ops_->siluMul(b.dg, b.du, b.dg, I * r);
        product(l.down, b.dg, 0, b.dx, 0, r, true);
    }
    // Only the last row's scores are wanted: the next token.
    ops_->rmsNorm(b.dx, (r - 1) * D, b.dh, 0, weights_, w_.decoderNorm, D, 1, eps);
    // The norm put the last row at the front of b.dh, so the product reads from 0 whatever r is.
    product(w_.lmHead, b.dh, 0, b.logits, 0, 1, false);
}
