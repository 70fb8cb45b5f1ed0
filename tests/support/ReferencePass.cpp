/*
 * Computes logits for a token sequence without any cache. run embeds the tokens into zH and then
 * alternates two stacks of layers: the L stack updates zL from zL + zH several times, then the H
 * stack updates zH from zH + zL. layer changes its rows in place, adding first attention and then
 * a gated MLP to them. Matrices are found by name in m_, where a missing one throws, except the
 * optional initial zL.
 */
#include "ReferencePass.h"

#include "model/SafeTensors.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using Rows = ReferencePass::Rows;

// A bfloat16 is the upper half of a float's bits, so widening is exact.
double widen(uint16_t bits)
{
    const uint32_t u = uint32_t(bits) << 16;
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// Round to nearest even in the bfloat16 grid, by way of single precision.
double bfloat16(double value)
{
    const float f = float(value);
    uint32_t u;
    std::memcpy(&u, &f, 4);
    const uint32_t low = u & 0xFFFF;
    uint32_t high = u >> 16;
    // The dropped half is compared with half a step, and a tie moves only an odd value: 0x3F808000
    // stays 0x3F80, while 0x3F818000 becomes 0x3F82. A carry into the exponent gives the right
    // next value.
    if (low > 0x8000 || (low == 0x8000 && (high & 1)))
        ++high;
    return widen(uint16_t(high));
}

double sigmoid(double x)
{
    return 1.0 / (1.0 + std::exp(-x));
}

// W (rows × x.size()) times x.
std::vector<double> product(const std::vector<double>& w, int64_t rows, const std::vector<double>& x)
{
    std::vector<double> out(size_t(rows), 0.0);
    for (size_t o = 0; o < out.size(); ++o)
        for (size_t k = 0; k < x.size(); ++k)
            out[o] += w[o * x.size() + k] * x[k];
    return out;
}

Rows sum(const Rows& a, const Rows& b)
{
    Rows out = a;
    for (size_t r = 0; r < a.size(); ++r)
        for (size_t k = 0; k < a[r].size(); ++k)
            out[r][k] += b[r][k];
    return out;
}

// Divides each row by its root mean square, with no learned scale; the small constant keeps a zero
// row from dividing by zero. The row {3, 4} has mean square 12.5 and is scaled by about 0.283.
// Taking x by value leaves the caller's rows as they were, which layer needs for its additions.
Rows normalized(Rows x)
{
    for (auto& row : x) {
        double squares = 0;
        for (double v : row)
            squares += v * v;
        const double f = 1.0 / std::sqrt(double(1e-5f) + squares / double(row.size()));
        for (double& v : row)
            v *= f;
    }
    return x;
}

} // namespace

ReferencePass::ReferencePass(const TinyModelOptions& options, Matrices matrices)
    : o_(options)
    , m_(std::move(matrices))
{
}

ReferencePass::Matrices ReferencePass::checkpoint(const QString& path)
{
    const SafeTensorsFile file(path);
    Matrices matrices;
    for (const auto& [name, tensor] : file.tensors()) {
        std::vector<double>& values = matrices[name];
        // Values are taken two bytes at a time without looking at the dtype, so every tensor has
        // to be BF16.
        values.resize(size_t(tensor.byteCount / 2));
        for (size_t i = 0; i < values.size(); ++i) {
            uint16_t bits;
            std::memcpy(&bits, tensor.pointer + 2 * i, 2);
            values[i] = widen(bits);
        }
    }
    return matrices;
}

ReferencePass::Result ReferencePass::run(const std::vector<int32_t>& tokens, bool prefix) const
{
    const size_t n = tokens.size();
    const int64_t d = o_.hidden;
    const auto initial = m_.find("model.z_L_init");
    // Every row of zL starts from this one vector of `hidden` values, or from zeros.
    const std::vector<double> init = initial != m_.end() ? initial->second : std::vector<double>(size_t(d), 0.0);
    const std::vector<double>& embed = m_.at("model.embed_tokens.weight");
    Rows zH(n), zL(n, init);
    for (size_t r = 0; r < n; ++r)
        for (int64_t k = 0; k < d; ++k)
            zH[r].push_back(double(1.0f / 0.02f) * embed[size_t(tokens[r] * d + k)]);
    // zL is set up only once, before the loop: each high cycle goes on from the zL the previous
    // one left.
    for (int64_t h = 0; h < o_.highCycles; ++h) {
        for (int64_t l = 0; l < o_.lowCycles; ++l) {
            Rows x = sum(zL, zH);
            for (int64_t i = 0; i < o_.layers; ++i)
                layer("model.L_module.layers." + std::to_string(i), x, prefix);
            zL = normalized(x);
        }
        Rows x = sum(zH, zL);
        for (int64_t i = 0; i < o_.layers; ++i)
            layer("model.H_module.layers." + std::to_string(i), x, prefix);
        zH = normalized(x);
    }
    Result result;
    for (const auto& row : zH)
        result.logits.push_back(product(m_.at("lm_head.weight"), o_.vocab, row));
    result.finalHigh = std::move(zH);
    return result;
}

void ReferencePass::layer(const std::string& name, Rows& x, bool prefix) const
{
    const size_t n = x.size();
    const int64_t d = o_.hidden, D = o_.headDim, H = o_.heads, w = H * D, m = o_.intermediate;
    Rows normed = normalized(x);
    Rows fused(n);
    for (size_t r = 0; r < n; ++r) {
        // One product gives four parts of width w: gate at 0, query at w, key at 2w and value at
        // 3w.
        fused[r] = product(m_.at(name + ".attn.gqkv_proj.weight"), 4 * w, normed[r]);
        for (int64_t h = 0; h < H; ++h)
            for (int64_t j = 0; j < D / 2; ++j) {
                // Rotary positions: entry j is paired with j + D/2 and turned by an angle that
                // grows with the row. With D = 4, j = 1 and row 5 it is 5 / 100 = 0.05 radians;
                // row 0 is not turned.
                const double angle = double(r) / std::pow(10000.0, double(2 * j) / double(D));
                const double c = std::cos(angle), s = std::sin(angle);
                for (int64_t part : {w, 2 * w}) {
                    double& a = fused[r][size_t(part + h * D + j)];
                    double& b = fused[r][size_t(part + h * D + j + D / 2)];
                    const double a0 = a, b0 = b;
                    a = a0 * c - b0 * s;
                    b = b0 * c + a0 * s;
                }
            }
        // Rounding follows the rotation, because the keys are stored already rotated. Gate and
        // query keep full precision.
        for (int64_t k = 2 * w; k < 4 * w; ++k)
            fused[r][size_t(k)] = bfloat16(fused[r][size_t(k)]);
    }
    // A separate loop, since with `prefix` a row also attends to later rows, whose keys and values
    // must be ready. Otherwise it sees only itself and earlier rows.
    for (size_t r = 0; r < n; ++r) {
        std::vector<double> attn(static_cast<size_t>(w), 0.0);
        const size_t visible = prefix ? n : r + 1;
        for (int64_t h = 0; h < H; ++h) {
            std::vector<double> scores(visible, 0.0);
            for (size_t t = 0; t < visible; ++t) {
                for (int64_t i = 0; i < D; ++i)
                    scores[t] += fused[r][size_t(w + h * D + i)] * fused[t][size_t(2 * w + h * D + i)];
                scores[t] /= std::sqrt(double(D));
            }
            // Subtracting the highest score keeps exp from overflowing and leaves the shares
            // unchanged: scores {1000, 999} become 1 and 0.368, so shares of 0.731 and 0.269.
            const double top = *std::max_element(scores.begin(), scores.end());
            double total = 0;
            for (double& s : scores)
                total += (s = std::exp(s - top));
            for (size_t t = 0; t < visible; ++t)
                for (int64_t i = 0; i < D; ++i)
                    attn[size_t(h * D + i)] += scores[t] / total * fused[t][size_t(3 * w + h * D + i)];
        }
        for (int64_t i = 0; i < w; ++i)
            attn[size_t(i)] *= sigmoid(fused[r][size_t(i)]);
        const auto projected = product(m_.at(name + ".attn.o_proj.weight"), d, attn);
        for (int64_t i = 0; i < d; ++i)
            x[r][size_t(i)] += projected[size_t(i)];
    }
    // Normalised again because x now includes the attention output.
    normed = normalized(x);
    for (size_t r = 0; r < n; ++r) {
        const auto gu = product(m_.at(name + ".mlp.gate_up_proj.weight"), 2 * m, normed[r]);
        std::vector<double> act(static_cast<size_t>(m));
        // The first half of gu, passed through v * sigmoid(v), scales the second half.
        for (int64_t j = 0; j < m; ++j)
            act[size_t(j)] = gu[size_t(m + j)] * gu[size_t(j)] * sigmoid(gu[size_t(j)]);
        const auto projected = product(m_.at(name + ".mlp.down_proj.weight"), d, act);
        for (int64_t i = 0; i < d; ++i)
            x[r][size_t(i)] += projected[size_t(i)];
    }
}
