/*
 * Computes a speech model's scores with plain loops over doubles, as a yardstick for faster
 * engines. Mel frames pass through two convolutions and the encoder layers; promptRows() stacks
 * and projects the result and appends token embeddings; decoder() runs those rows and scores the
 * last one. Matrices are flat and row-major throughout, so the strides and offsets carry the
 * layout. logits() runs the decoder once on a new cache, while greedy() keeps one cache and feeds
 * back each picked token as a single row.
 */
#include "SpeechReference.h"

#include "base/BFloat16.h"

#include <cmath>
#include <string>

namespace {

using Rows = std::vector<double>;

// Normalises each row on its own with the variance divided by width, not width - 1. The 1e-5 sits
// inside the root, so a constant row gives just the bias instead of dividing by zero.
void layerNorm(Rows& x, int64_t width, const Rows& w, const Rows& b)
{
    for (int64_t r = 0; r < int64_t(x.size()) / width; ++r) {
        double* row = x.data() + r * width;
        double mean = 0, variance = 0;
        for (int64_t i = 0; i < width; ++i)
            mean += row[i] / double(width);
        for (int64_t i = 0; i < width; ++i)
            variance += (row[i] - mean) * (row[i] - mean) / double(width);
        for (int64_t i = 0; i < width; ++i)
            row[i] = b[size_t(i)] + w[size_t(i)] * (row[i] - mean) / std::sqrt(variance + 1e-5);
    }
}

// Scales by the root mean square without subtracting a mean or adding a bias. With eps above zero
// an all-zero row stays zero.
void rmsNorm(double* row, int64_t width, const double* w, double eps)
{
    double squares = 0;
    for (int64_t i = 0; i < width; ++i)
        squares += row[i] * row[i];
    const double s = 1 / std::sqrt(eps + squares / double(width));
    for (int64_t i = 0; i < width; ++i)
        row[i] *= s * w[i];
}

// Rotate-half on the first rd values of a head at position p.
void rotate(double* head, int64_t rd, double base, int64_t p)
{
    // Value j pairs with j + rd/2, not with its neighbour, and values from rd on stay as they are.
    // With rd = 4 and base 10000 the two pairs turn by p and p/100; position 0 changes nothing.
    for (int64_t j = 0; j < rd / 2; ++j) {
        const double angle = double(p) / std::pow(base, double(2 * j) / double(rd));
        const double c = std::cos(angle), s = std::sin(angle);
        const double a = head[j], b = head[j + rd / 2];
        head[j] = a * c - b * s;
        head[j + rd / 2] = a * s + b * c;
    }
}

// The exact form with erf; the tanh approximation would give slightly different numbers.
double gelu(double x)
{
    return 0.5 * x * (1 + std::erf(x / std::sqrt(2.0)));
}

// Attention of query row i over key rows 0..last (inclusive) of one head.
void attend(const Rows& q, const Rows& k, const Rows& v, Rows& out, int64_t i, int64_t last, int64_t qOffset,
            int64_t kvOffset, int64_t qStride, int64_t kvStride, int64_t hd)
{
    // Rows after `last` are never read, so the caller chooses between full and causal attention
    // through this one argument.
    std::vector<double> scores(size_t(last + 1));
    double best = -INFINITY;
    for (int64_t j = 0; j <= last; ++j) {
        double s = 0;
        for (int64_t c = 0; c < hd; ++c)
            s += q[size_t(i * qStride + qOffset + c)] * k[size_t(j * kvStride + kvOffset + c)];
        scores[size_t(j)] = s / std::sqrt(double(hd));
        best = std::max(best, scores[size_t(j)]);
    }
    // Subtracting the best score makes the largest exponent 0, so exp cannot overflow, and the
    // ratios stay the same: 1000 and 999 become 1 and about 0.37, then 0.73 and 0.27 after the
    // division.
    double sum = 0;
    for (double& s : scores)
        sum += (s = std::exp(s - best));
    for (int64_t c = 0; c < hd; ++c) {
        double a = 0;
        for (int64_t j = 0; j <= last; ++j)
            a += scores[size_t(j)] / sum * v[size_t(j * kvStride + kvOffset + c)];
        // The result takes the place of its query, so `out` needs the same layout as `q`.
        out[size_t(i * qStride + qOffset + c)] = a;
    }
}

} // namespace

SpeechReference::SpeechReference(const SafeTensorsFile& file, const SpeechConfig& config)
    : file_(file)
    , config_(config)
{
}

// Reads the tensor as two-byte bfloat16 values and flattens all dimensions after the first into
// columns: shape [8, 4, 3] gives 8 rows of 12, and a bias of shape [8] gives 8 rows of 1.
SpeechReference::Matrix SpeechReference::load(const std::string& name) const
{
    const SafeTensorsFile::Tensor& t = file_.tensors().at(name);
    const auto* words = reinterpret_cast<const uint16_t*>(t.pointer);
    Matrix m;
    m.rows = t.shape[0];
    m.cols = t.byteCount / 2 / m.rows;
    m.values.resize(size_t(t.byteCount / 2));
    for (size_t i = 0; i < m.values.size(); ++i)
        m.values[i] = BFloat16::toFloat(words[i]);
    return m;
}

// Applies the weight to each row of x. Weight rows are outputs and weight columns are inputs, so x
// must hold w.cols values per row and the result holds w.rows. The tensor is converted anew on
// every call.
std::vector<double> SpeechReference::product(const std::string& name, const Rows& x, int64_t rows) const
{
    const Matrix w = load(name);
    Rows out(size_t(rows * w.rows));
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t o = 0; o < w.rows; ++o) {
            double s = 0;
            for (int64_t i = 0; i < w.cols; ++i)
                s += x[size_t(r * w.cols + i)] * w.values[size_t(o * w.cols + i)];
            out[size_t(r * w.rows + o)] = s;
        }
    return out;
}

std::vector<double> SpeechReference::encode(std::span<const float> mel, int64_t frames) const
{
    // Heads are 64 wide, so the encoder has W / 64 of them. R rounds down for an odd frame count.
    const int64_t W = config_.encoderWidth, M = config_.melBins, R = frames / 2, hd = 64;
    const std::string e = "encoder.";
    // Convolutions straight from their [out, in, tap] weights.
    const auto convolve = [&](const std::string& name, const auto& input, int64_t in, int64_t framesIn,
                              int64_t framesOut, int64_t stride) {
        const Matrix w = load(name + ".weight");
        const Rows b = vector(name + ".bias");
        Rows out(size_t(framesOut * W));
        for (int64_t t = 0; t < framesOut; ++t)
            for (int64_t o = 0; o < W; ++o) {
                double s = b[size_t(o)];
                for (int64_t c = 0; c < in; ++c)
                    for (int64_t k = 0; k < 3; ++k) {
                        // Three taps centred on t * stride: with stride 2, t = 3 reads frames 5, 6
                        // and 7. Frames outside the input count as zero, which pads one on either
                        // side.
                        const int64_t f = t * stride + k - 1;
                        if (f >= 0 && f < framesIn)
                            s += w.values[size_t((o * in + c) * 3 + k)] * input(c, f);
                    }
                out[size_t(t * W + o)] = gelu(s);
            }
        return out;
    };
    // The mel input is stored bin by bin but convolution output frame by frame, so each call
    // passes its own accessor.
    const Rows c1 = convolve(e + "conv1", [&](int64_t c, int64_t f) { return double(mel[size_t(c * frames + f)]); },
                             M, frames, frames, 1);
    Rows x = convolve(e + "conv2", [&](int64_t c, int64_t f) { return c1[size_t(f * W + c)]; }, W, frames, R, 2);

    for (int64_t n = 0; n < config_.encoderLayers; ++n) {
        const std::string p = e + "layers." + std::to_string(n) + ".";
        // Normalisation works on a copy; x keeps the unnormalised values that the attention and
        // feed-forward results are added to.
        Rows h = x;
        layerNorm(h, W, vector(p + "self_attn_layer_norm.weight"), vector(p + "self_attn_layer_norm.bias"));
        Rows q = product(p + "self_attn.q_proj.weight", h, R);
        Rows k = product(p + "self_attn.k_proj.weight", h, R);
        Rows v = product(p + "self_attn.v_proj.weight", h, R);
        // Queries, values and the output projection have a bias; keys have none.
        const Rows qb = vector(p + "self_attn.q_proj.bias"), vb = vector(p + "self_attn.v_proj.bias");
        for (int64_t r = 0; r < R; ++r)
            for (int64_t i = 0; i < W; ++i) {
                q[size_t(r * W + i)] += qb[size_t(i)];
                v[size_t(r * W + i)] += vb[size_t(i)];
            }
        for (int64_t r = 0; r < R; ++r)
            for (int64_t head = 0; head < W / hd; ++head) {
                // Turns the first rotaryDim values of the head by the row number. Queries and keys
                // must turn alike, so that their product depends on the distance between rows.
                rotate(q.data() + r * W + head * hd, config_.rotaryDim, config_.encoderTheta, r);
                rotate(k.data() + r * W + head * hd, config_.rotaryDim, config_.encoderTheta, r);
            }
        Rows a(size_t(R * W));
        // Each row attends to all R rows, later ones included; the encoder is not causal.
        for (int64_t r = 0; r < R; ++r)
            for (int64_t head = 0; head < W / hd; ++head)
                attend(q, k, v, a, r, R - 1, head * hd, head * hd, W, W, hd);
        const Rows o = product(p + "self_attn.out_proj.weight", a, R);
        const Rows ob = vector(p + "self_attn.out_proj.bias");
        for (int64_t i = 0; i < R * W; ++i)
            x[size_t(i)] += o[size_t(i)] + ob[size_t(i % W)];
        h = x;
        layerNorm(h, W, vector(p + "final_layer_norm.weight"), vector(p + "final_layer_norm.bias"));
        Rows f = product(p + "fc1.weight", h, R);
        const Rows fb = vector(p + "fc1.bias");
        // The inner width is taken from the bias length rather than from the configuration.
        const int64_t F = int64_t(fb.size());
        // i % F is the column within a row, so the same bias is added to each row.
        for (int64_t i = 0; i < R * F; ++i)
            f[size_t(i)] = gelu(f[size_t(i)] + fb[size_t(i % F)]);
        const Rows down = product(p + "fc2.weight", f, R);
        const Rows db = vector(p + "fc2.bias");
        for (int64_t i = 0; i < R * W; ++i)
            x[size_t(i)] += down[size_t(i)] + db[size_t(i % W)];
    }
    layerNorm(x, W, vector(e + "layer_norm.weight"), vector(e + "layer_norm.bias"));
    return x;
}

std::vector<double> SpeechReference::logits(std::span<const float> mel, int64_t frames, int64_t audioRows,
                                            std::span<const int32_t> ids) const
{
    // An empty cache makes the prompt start at position 0.
    Cache cache;
    const Rows x = promptRows(mel, frames, audioRows, ids);
    return decoder(x, int64_t(x.size()) / config_.hidden, cache);
}

// Scores 3, 7, 5 give id 1 with margin 2. The comparison is strict, so a tie goes to the lower id
// with margin 0, and a single candidate has an infinite margin.
std::pair<int32_t, double> SpeechReference::best(const std::vector<double>& logits, const SpeechConfig& c)
{
    int32_t top = 0;
    double first = -INFINITY, second = -INFINITY;
    for (int32_t id = 0; id < int32_t(logits.size()); ++id) {
        if (id == c.casedToken || id == c.noCaseToken || id == c.punctuatedToken || id == c.noPunctuationToken)
            continue;
        if (logits[size_t(id)] > first) {
            // The old leader becomes the runner-up; without this step, scores in rising order
            // would lose their true second.
            second = first;
            first = logits[size_t(id)];
            top = id;
        } else {
            second = std::max(second, logits[size_t(id)]);
        }
    }
    return {top, first - second};
}

SpeechReference::Greedy SpeechReference::greedy(std::span<const float> mel, int64_t frames, int64_t audioRows,
                                                std::span<const int32_t> ids, int64_t limit) const
{
    Cache cache;
    const Rows x = promptRows(mel, frames, audioRows, ids);
    Rows logits = decoder(x, int64_t(x.size()) / config_.hidden, cache);
    const Matrix embed = load("llm.model.embed_tokens.weight");
    Greedy result;
    while (int64_t(result.ids.size()) < limit) {
        const auto [top, margin] = best(logits, config_);
        // The stopping token is not added, so ids and margins stay the same length and hold only
        // real picks.
        if (top == config_.eosToken || top == config_.padToken)
            break;
        result.ids.push_back(top);
        result.margins.push_back(margin);
        const int64_t D = config_.hidden;
        // Feeds the picked id's embedding as one new row. The cache holds the earlier positions,
        // so only this row is computed.
        logits = decoder(Rows(embed.values.begin() + top * D, embed.values.begin() + (top + 1) * D), 1, cache);
    }
    return result;
}

std::vector<double> SpeechReference::promptRows(std::span<const float> mel, int64_t frames, int64_t audioRows,
                                                std::span<const int32_t> ids) const
{
    const int64_t SW = config_.stack * config_.encoderWidth, D = config_.hidden;
    // With 100 frames and a stack of 4 the encoder gives 50 rows, which make 12 full stacks;
    // audioRows = 10 lowers that to 10.
    const int64_t n = std::min(audioRows, frames / 2 / config_.stack);
    Rows stacked = encode(mel, frames);
    // Consecutive encoder rows already lie side by side, so reading them SW values at a time is
    // the stacking. The resize only drops an incomplete stack and rows beyond the limit.
    stacked.resize(size_t(n * SW));
    const Rows norm = vector("norm.weight");
    for (int64_t r = 0; r < n; ++r)
        rmsNorm(stacked.data() + r * SW, SW, norm.data(), config_.rmsEps);
    Rows x = product("proj.weight", stacked, n);
    const Matrix embed = load("llm.model.embed_tokens.weight");
    // Token embeddings follow the audio rows, so the decoder numbers their positions from n on.
    // Each id must lie within the embedding table.
    for (int32_t id : ids)
        x.insert(x.end(), embed.values.begin() + id * D, embed.values.begin() + (id + 1) * D);
    return x;
}

std::vector<double> SpeechReference::decoder(Rows x, int64_t rows, Cache& cache) const
{
    const int64_t D = config_.hidden, d = 128, Hq = config_.heads, Hkv = config_.kvHeads;
    const double eps = config_.rmsEps;
    cache.keys.resize(size_t(config_.layers));
    cache.values.resize(size_t(config_.layers));
    // The cached length is derived from layer 0 and must be read before the loop appends to it:
    // with 2 key heads, 512 stored values mean 2 positions.
    const int64_t start = config_.layers ? int64_t(cache.keys[0].size()) / (Hkv * d) : 0;
    for (int64_t n = 0; n < config_.layers; ++n) {
        const std::string p = "llm.model.layers." + std::to_string(n) + ".";
        Rows h = x;
        const Rows in = vector(p + "input_layernorm.weight");
        for (int64_t r = 0; r < rows; ++r)
            rmsNorm(h.data() + r * D, D, in.data(), eps);
        Rows q = product(p + "self_attn.q_proj.weight", h, rows);
        Rows k = product(p + "self_attn.k_proj.weight", h, rows);
        Rows v = product(p + "self_attn.v_proj.weight", h, rows);
        const Rows qn = vector(p + "self_attn.q_norm.weight"), kn = vector(p + "self_attn.k_norm.weight");
        for (int64_t r = 0; r < rows; ++r) {
            for (int64_t head = 0; head < Hq; ++head) {
                // Normalise first, then rotate: the norm has a weight per value, so the opposite
                // order would give other results.
                rmsNorm(q.data() + (r * Hq + head) * d, d, qn.data(), eps);
                rotate(q.data() + (r * Hq + head) * d, d, config_.theta, start + r);
            }
            for (int64_t head = 0; head < Hkv; ++head) {
                rmsNorm(k.data() + (r * Hkv + head) * d, d, kn.data(), eps);
                rotate(k.data() + (r * Hkv + head) * d, d, config_.theta, start + r);
            }
        }
        Rows& keys = cache.keys[size_t(n)];
        Rows& values = cache.values[size_t(n)];
        // Keys are stored already rotated for their own position and need no further work in later
        // calls. Appending before attending lets a row see itself.
        keys.insert(keys.end(), k.begin(), k.end());
        values.insert(values.end(), v.begin(), v.end());
        // Rows of q count from 0, keys from the first cached position.
        Rows a(size_t(rows * Hq * d));
        // attend() uses one index for query and output, so `start` blank rows in front move query
        // r to its absolute position start + r.
        Rows shifted(size_t(start * Hq * d));
        shifted.insert(shifted.end(), q.begin(), q.end());
        Rows out(shifted.size());
        // The last visible key is the row itself, which makes this causal. Query heads share key
        // heads in groups: with 8 and 2, heads 0 to 3 use key head 0 and heads 4 to 7 use head 1.
        for (int64_t r = 0; r < rows; ++r)
            for (int64_t head = 0; head < Hq; ++head)
                attend(shifted, keys, values, out, start + r, start + r, head * d, head / (Hq / Hkv) * d, Hq * d,
                       Hkv * d, d);
        // Drops the blank rows again, leaving one output row per new input row.
        std::copy(out.begin() + start * Hq * d, out.end(), a.begin());
        const Rows o = product(p + "self_attn.o_proj.weight", a, rows);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] += o[i];
        h = x;
        const Rows post = vector(p + "post_attention_layernorm.weight");
        for (int64_t r = 0; r < rows; ++r)
            rmsNorm(h.data() + r * D, D, post.data(), eps);
        Rows g = product(p + "mlp.gate_proj.weight", h, rows);
        const Rows u = product(p + "mlp.up_proj.weight", h, rows);
        // g / (1 + exp(-g)) is the SiLU of the gate, which then scales the other projection value
        // by value.
        for (size_t i = 0; i < g.size(); ++i)
            g[i] = g[i] / (1 + std::exp(-g[i])) * u[i];
        const Rows down = product(p + "mlp.down_proj.weight", g, rows);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] += down[i];
    }
    // Only the last position is scored, so at least one row must come in.
    Rows last(x.end() - D, x.end());
    rmsNorm(last.data(), D, vector("llm.model.norm.weight").data(), eps);
    // Without a separate output matrix the embedding table serves as one: it has a row per id, so
    // the product yields one score per id.
    const std::string head = file_.tensors().contains("llm.lm_head.weight") ? "llm.lm_head.weight"
                                                                             : "llm.model.embed_tokens.weight";
    return product(head, last, 1);
}
