// The GPU path of the model on the OpenCL CPU device (PoCL): the whole pass
// against a plain double-precision pass, creation refusals, the switches and
// the quantised cache.
#include "GpuBackend.h"

#include "BFloat16.h"
#include "HrmTextModel.h"
#include "PlainBlocks.h"
#include "Q4Weights.h"
#include "QuorinError.h"
#include "TestEnv.h"
#include "TinyModel.h"
#include "WeightsFingerprint.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>

namespace {

// Meets the GPU's shape rules: head size 128, hidden size a multiple of 64.
TinyModelOptions gpuShaped()
{
    // The two heads give an attention width of 2 * 128 = 256, four times the hidden size of 64, so
    // mixing up the two widths shows. The vocabulary of 512 has to match the ids randomTokens
    // draws.
    TinyModelOptions o;
    o.hidden = 64;
    o.heads = 2;
    o.headDim = 128;
    o.intermediate = 96;
    o.layers = 2;
    o.highCycles = 2;
    o.lowCycles = 1;
    o.vocab = 512;
    o.maxPositions = 1024;
    return o;
}

// A plain double-precision ZIR-Udar pass over a whole sequence from position
// 0, with every matrix given as doubles, so that quantised weights can be
// checked through their decoded values. Keys and values are rounded to
// bfloat16 as the caches store them.
class PlainPass {
public:
    using Matrices = std::map<std::string, std::vector<double>>;

    PlainPass(const TinyModelOptions& o, Matrices matrices)
        : o_(o)
        , m_(std::move(matrices))
    {
    }

    // The logits of every row.
    std::vector<std::vector<double>> run(const std::vector<int32_t>& tokens, bool prefix) const
    {
        const size_t n = tokens.size();
        const int64_t d = o_.hidden;
        const std::vector<double>& embed = m_.at("model.embed_tokens.weight");
        // Every row of zL starts as a copy of the stored initial state, while the rows of zH start
        // empty and are filled from the embedding.
        Rows zH(n), zL(n, m_.at("model.z_L_init"));
        for (size_t r = 0; r < n; ++r)
            for (int64_t k = 0; k < d; ++k)
                zH[r].push_back(double(1.0f / 0.02f) * embed[size_t(tokens[r] * d + k)]);
        // With 2 high cycles and 1 low cycle the stacks run in the order L, H, L, H. At 2 layers
        // per stack that makes 8 layer runs for one pass.
        for (int64_t h = 0; h < o_.highCycles; ++h) {
            for (int64_t l = 0; l < o_.lowCycles; ++l) {
                // A stack works on the sum of both states, and its normalised output replaces its
                // own state rather than being added to it.
                Rows x = sum(zL, zH);
                for (int64_t i = 0; i < o_.layers; ++i)
                    layer("model.L_module.layers." + std::to_string(i), x, prefix);
                zL = normalized(x);
            }
            // This sum has to come after the low cycles, since it uses the zL they have just
            // updated.
            Rows x = sum(zH, zL);
            for (int64_t i = 0; i < o_.layers; ++i)
                layer("model.H_module.layers." + std::to_string(i), x, prefix);
            zH = normalized(x);
        }
        std::vector<std::vector<double>> logits;
        // The output head is applied to the final high state of each row, giving one vector of
        // vocabulary size per token.
        for (const auto& row : zH)
            logits.push_back(product(m_.at("lm_head.weight"), o_.vocab, row));
        return logits;
    }

private:
    using Rows = std::vector<std::vector<double>>;

    // The value is narrowed to float, then to bfloat16, and widened again, so the reference
    // carries the same storage loss as a cached value.
    static double bfloat16(double value) { return BFloat16::toFloat(BFloat16::fromFloat(float(value))); }
    static double sigmoid(double x) { return 1.0 / (1.0 + std::exp(-x)); }

    // The matrix is stored row by row and its column count is taken from the length of x. Entry
    // (2, 3) with 64 columns is therefore w[131].
    static std::vector<double> product(const std::vector<double>& w, int64_t rows, const std::vector<double>& x)
    {
        std::vector<double> out(static_cast<size_t>(rows), 0.0);
        for (size_t o = 0; o < out.size(); ++o)
            for (size_t k = 0; k < x.size(); ++k)
                out[o] += w[o * x.size() + k] * x[k];
        return out;
    }

    static Rows sum(const Rows& a, const Rows& b)
    {
        Rows out = a;
        for (size_t r = 0; r < a.size(); ++r)
            for (size_t k = 0; k < a[r].size(); ++k)
                out[r][k] += b[r][k];
        return out;
    }

    // Divides a row by its root mean square. For (3, 4) the mean square is 12.5, so the factor is
    // about 0.283 and the row becomes about (0.85, 1.13). The small constant keeps a row of zeros
    // from dividing by zero. The argument is a copy, which lets layer() keep the unnormalised rows
    // for its residual sums.
    static Rows normalized(Rows x)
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

    // Runs one layer on all rows in place: attention first, then the gated feed-forward part. Each
    // part reads a normalised copy and adds its output to x, so the order of the two matters.
    void layer(const std::string& name, Rows& x, bool prefix) const
    {
        const size_t n = x.size();
        const int64_t d = o_.hidden, D = o_.headDim, H = o_.heads, w = H * D, m = o_.intermediate;
        Rows normed = normalized(x);
        Rows fused(n);
        for (size_t r = 0; r < n; ++r) {
            // One product yields four parts of width w side by side: gate, query, key and value.
            // With w = 256 they start at 0, 256, 512 and 768.
            fused[r] = product(m_.at(name + ".attn.gqkv_proj.weight"), 4 * w, normed[r]);
            for (int64_t h = 0; h < H; ++h)
                for (int64_t j = 0; j < D / 2; ++j) {
                    // The angle grows with the position and shrinks with the index in the head. At
                    // j = 0 it equals the row number in radians; at j = 64 / 2 = 32 it is a
                    // hundredth of that.
                    const double angle = double(r) / std::pow(10000.0, double(2 * j) / double(D));
                    const double c = std::cos(angle), s = std::sin(angle);
                    // Just the query and key parts are rotated. Element j is paired with j + D /
                    // 2, so with a head size of 128 element 0 turns together with element 64.
                    for (int64_t part : {w, 2 * w}) {
                        double& a = fused[r][size_t(part + h * D + j)];
                        double& b = fused[r][size_t(part + h * D + j + D / 2)];
                        // Both old values are needed for both results, so they are copied before a
                        // is overwritten.
                        const double a0 = a, b0 = b;
                        a = a0 * c - b0 * s;
                        b = b0 * c + a0 * s;
                    }
                }
            // Covers the key and value parts after the rotation, in the form they are cached. The
            // gate and the query are used for their own row alone and keep full precision.
            for (int64_t k = 2 * w; k < 4 * w; ++k)
                fused[r][size_t(k)] = bfloat16(fused[r][size_t(k)]);
        }
        // The fused values of all rows are complete before this loop changes x, so the update of
        // one row cannot influence the attention of a later one.
        for (size_t r = 0; r < n; ++r) {
            std::vector<double> attn(static_cast<size_t>(w), 0.0);
            // In a causal pass row 2 sees rows 0, 1 and 2. In a prefix pass of 16 tokens it sees
            // all 16, including those after it.
            const size_t visible = prefix ? n : r + 1;
            for (int64_t h = 0; h < H; ++h) {
                std::vector<double> scores(visible, 0.0);
                for (size_t t = 0; t < visible; ++t) {
                    for (int64_t i = 0; i < D; ++i)
                        scores[t] += fused[r][size_t(w + h * D + i)] * fused[t][size_t(2 * w + h * D + i)];
                    scores[t] /= std::sqrt(double(D));
                }
                // Subtracting the largest score leaves the softmax ratios unchanged and keeps
                // exp() from overflowing. The top score becomes exp(0) = 1, so the total is at
                // least 1. A row sees at least itself, so there is a largest score to find.
                const double top = *std::max_element(scores.begin(), scores.end());
                double total = 0;
                for (double& s : scores)
                    total += (s = std::exp(s - top));
                for (size_t t = 0; t < visible; ++t)
                    for (int64_t i = 0; i < D; ++i)
                        attn[size_t(h * D + i)] += scores[t] / total * fused[t][size_t(3 * w + h * D + i)];
            }
            // The gate scales the attention output element by element, before the projection back
            // from width w to the hidden size.
            for (int64_t i = 0; i < w; ++i)
                attn[size_t(i)] *= sigmoid(fused[r][size_t(i)]);
            const auto projected = product(m_.at(name + ".attn.o_proj.weight"), d, attn);
            for (int64_t i = 0; i < d; ++i)
                x[r][size_t(i)] += projected[size_t(i)];
        }
        // Normalised again because x now includes the attention output, which the second half has
        // to see.
        normed = normalized(x);
        for (size_t r = 0; r < n; ++r) {
            const auto gu = product(m_.at(name + ".mlp.gate_up_proj.weight"), 2 * m, normed[r]);
            std::vector<double> act(static_cast<size_t>(m));
            // The first m outputs are the gate and the next m the values it scales. The gate
            // passes through g * sigmoid(g), so a gate of 0 closes its element completely.
            for (int64_t j = 0; j < m; ++j)
                act[size_t(j)] = gu[size_t(m + j)] * gu[size_t(j)] * sigmoid(gu[size_t(j)]);
            const auto projected = product(m_.at(name + ".mlp.down_proj.weight"), d, act);
            for (int64_t i = 0; i < d; ++i)
                x[r][size_t(i)] += projected[size_t(i)];
        }
    }

    TinyModelOptions o_;
    Matrices m_;
};

// Decodes the tensors of the checkpoint by name, reading them as two-byte values.
PlainPass::Matrices checkpointMatrices(const QString& directory)
{
    const SafeTensorsFile file(directory + QStringLiteral("/model.safetensors"));
    PlainPass::Matrices matrices;
    for (const auto& [name, tensor] : file.tensors()) {
        std::vector<double>& values = matrices[name];
        // The low byte comes first: the bytes 80 3F in hexadecimal form 0x3F80, which is 1.0 in
        // bfloat16.
        for (int64_t i = 0; i < tensor.byteCount / 2; ++i)
            values.push_back(BFloat16::toFloat(uint16_t(tensor.pointer[2 * i] | (tensor.pointer[2 * i + 1] << 8))));
    }
    return matrices;
}

// The matrices the GPU computes with under a quantised format: those of the
// cache file the model built, decoded.
PlainPass::Matrices quantisedMatrices(const QString& directory, const HrmTextModel& model, WeightFormat format)
{
    // Starts from the full checkpoint because the embedding and the initial state are not replaced
    // below; just the layer matrices and the output head get decoded values.
    PlainPass::Matrices matrices = checkpointMatrices(directory);
    const SafeTensorsFile file(directory + QStringLiteral("/model.safetensors"));
    const std::vector<BF16Matrix> list = Q4Weights::modelMatrices(file, model.config());
    const std::vector<int> bits = *WeightFormats::bits(format, int64_t(list.size()));
    // The widths, fingerprint, folder and method have to be those the model used, so that this
    // opens the model's own cache file. A request for calibration data throws, because none is
    // available here.
    const Q4Weights cache(list, bits, weightsFingerprint(directory + QStringLiteral("/model.safetensors")),
        Q4Weights::defaultDirectory(), Q4Methods::configured(), []() -> std::vector<std::vector<float>> {
            throw std::runtime_error("the cache file should have been there");
        });
    // The names have to follow the order of the matrix list, as the loop below pairs them by
    // index. Two stacks of two layers with four matrices each, plus the output head, make 17.
    std::vector<std::string> names;
    for (const char* stack : {"model.L_module.layers.", "model.H_module.layers."})
        for (int64_t i = 0; i < model.config().layersPerStack; ++i)
            for (const char* suffix : {".attn.gqkv_proj.weight", ".attn.o_proj.weight", ".mlp.gate_up_proj.weight",
                     ".mlp.down_proj.weight"})
                names.push_back(stack + std::to_string(i) + suffix);
    names.push_back("lm_head.weight");
    for (size_t i = 0; i < list.size(); ++i) {
        // An entry holds offsets from the start of the cache, not pointers, and its own bit width,
        // which can differ between matrices in a mixed format.
        const Q4Weights::Entry& entry = cache.entries()[i];
        matrices[names[i]] = PlainBlocks::decode(cache.base() + entry.nibbles, cache.base() + entry.params,
            list[i].rows, list[i].cols, entry.bits);
    }
    return matrices;
}

// A fixed seed makes the tokens repeatable. Both bounds are inclusive, so the ids run from 0 to
// 511 and fit the vocabulary of 512.
std::vector<int32_t> randomTokens(size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int32_t> pick(0, 511);
    std::vector<int32_t> tokens(count);
    for (int32_t& t : tokens)
        t = pick(random);
    return tokens;
}

// Largest difference relative to the largest reference value (at least 1).
double relativeError(std::span<const float> got, const std::vector<double>& want)
{
    // For wanted values (2, -4) and results (2, -3.9) the largest difference is 0.1 and the scale
    // 4, giving 0.025. Starting the scale at 1 keeps tiny reference values from inflating the
    // error.
    double scale = 1, worst = 0;
    for (double v : want)
        scale = std::max(scale, std::abs(v));
    for (size_t i = 0; i < want.size(); ++i)
        worst = std::max(worst, std::abs(double(got[i]) - want[i]));
    return got.size() == want.size() ? worst / scale : INFINITY;
}

// Writes a small checkpoint into a fresh environment for each test. The tests build their models
// themselves, after setting the switches they need.
class GpuBackendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Has to be set before a test builds its first model, so that an OpenCL CPU device may
        // serve as the GPU.
        qputenv("QUORIN_OPENCL_CPU", "1");
        dir_ = env_.path() + QStringLiteral("/model");
        TinyModel::write(dir_, options_);
    }

    TestEnv env_;
    TinyModelOptions options_ = gpuShaped();
    QString dir_;
};

// One forward call to compare: how many tokens it gets, and whether they all see each other or
// just the earlier ones.
struct PassCase {
    size_t tokens;
    bool prefix;
};

// 1 token takes the single-token form, 2 the tiled products, 16 and 40 the
// block-wise attention when it is on.
constexpr PassCase kPasses[] = {{1, false}, {2, false}, {16, false}, {40, false}, {16, true}, {40, true}};

void expectPassesMatch(HrmTextModel& model, const PlainPass& plain, double tolerance)
{
    for (const PassCase& c : kPasses) {
        SCOPED_TRACE(::testing::Message() << c.tokens << (c.prefix ? " tokens, prefix" : " tokens, causal"));
        const std::vector<int32_t> tokens = randomTokens(c.tokens, unsigned(c.tokens));
        // The reference starts at position 0, so the tokens of the previous case have to leave the
        // cache first.
        model.releaseCache();
        const std::vector<float> logits = model.forward(tokens, c.prefix);
        // forward() returns the logits of the last token alone, hence the comparison with the last
        // row of the reference.
        EXPECT_LT(relativeError(logits, plain.run(tokens, c.prefix).back()), tolerance);
        EXPECT_EQ(model.cachedLength(), int64_t(c.tokens));
    }
}

TEST_F(GpuBackendTest, BF16PassMatchesThePlainPassWithAndWithoutBlockAttention)
{
    const PlainPass plain(options_, checkpointMatrices(dir_));
    for (const char* flash : {"1", "0"}) {
        SCOPED_TRACE(::testing::Message() << "QUORIN_FLASH=" << flash);
        // Set before the model is built, and a new model is built for each value, so that both
        // settings are compared with the same reference.
        qputenv("QUORIN_FLASH", flash);
        HrmTextModel model(dir_, WeightFormat::bf16);
        ASSERT_TRUE(model.usesGPU());
        expectPassesMatch(model, plain, 2e-4);
    }
}

TEST_F(GpuBackendTest, QuantisedPassesMatchThePlainPassOverTheDecodedWeights)
{
    // The plain fit spares the calibration run; the kernels read either alike.
    qputenv("QUORIN_Q4_METHOD", "plain");
    for (WeightFormat format : {WeightFormat::q4, WeightFormat::q4mix}) {
        SCOPED_TRACE(WeightFormats::rawValue(format).toStdString());
        HrmTextModel model(dir_, format);
        ASSERT_TRUE(model.usesGPU());
        EXPECT_EQ(model.weightFormat(), format);
        // The model has to exist first: building it writes the cache file that is decoded here.
        // Comparing with decoded weights separates errors of the kernels from the loss of
        // quantisation itself.
        const PlainPass plain(options_, quantisedMatrices(dir_, model, format));
        expectPassesMatch(model, plain, 2e-4);
    }
}

TEST_F(GpuBackendTest, ChunkedRunAcrossACacheGrowthKeepsTheEarlierPositions)
{
    HrmTextModel model(dir_, WeightFormat::bf16);
    ASSERT_TRUE(model.usesGPU());
    const std::vector<int32_t> tokens = randomTokens(540, 7);
    // 500 tokens fill chunks of 256 and 244 in a cache of 512; the next 40
    // grow it to 1024, which must keep all 500.
    model.forward(std::span(tokens).first(500), false);
    // The size is positions * attention width * 32 bytes. The 32 comes from 8 layer runs, with a
    // key and a value each, at 2 bytes. That gives 4,194,304 bytes for 512 positions and twice as
    // much for 1024.
    EXPECT_EQ(model.cacheBytes(), 512 * 256 * options_.layers * 2 * 2 * 4);
    // Just the last 40 tokens are passed in; the first 500 have to come from the cache.
    const std::vector<float> logits = model.forward(std::span(tokens).subspan(500), false);
    EXPECT_EQ(model.cacheBytes(), 1024 * 256 * options_.layers * 2 * 2 * 4);
    EXPECT_EQ(model.cachedLength(), 540);
    // The reference runs all 540 tokens at once. The last row attends to every earlier position,
    // so keys or values lost or misplaced by the growth would shift its logits.
    const PlainPass plain(options_, checkpointMatrices(dir_));
    EXPECT_LT(relativeError(logits, plain.run(tokens, false).back()), 2e-4);
}

TEST_F(GpuBackendTest, RowLogitsComeFromTheLastChunk)
{
    HrmTextModel model(dir_, WeightFormat::bf16);
    ASSERT_TRUE(model.usesGPU());
    // 300 tokens are split into chunks of 256 and 44.
    const std::vector<int32_t> tokens = randomTokens(300, 3);
    model.forward(tokens, false);
    const auto want = PlainPass(options_, checkpointMatrices(dir_)).run(tokens, false);
    // Rows 280 to 299 lie in the last chunk, which began at 256.
    std::vector<float> rows(20 * 512);
    // The end of the range is exclusive: rows 280 to 299 fill 20 * 512 floats, with row 280 first.
    model.logits(280, 300, 300, rows.data());
    for (int64_t r = 0; r < 20; ++r) {
        SCOPED_TRACE(280 + r);
        EXPECT_LT(relativeError(std::span(rows).subspan(size_t(r * 512), 512), want[size_t(280 + r)]), 2e-4);
    }
    // A range of one row, the last position, has to land at the start of the buffer.
    model.logits(299, 300, 300, rows.data());
    EXPECT_LT(relativeError(std::span(rows).first(512), want[299]), 2e-4);
    std::vector<float> many(33 * 512);
    // Rows 257 to 289 lie in the last chunk and below the length of 300, so it is their number,
    // 33, that is refused.
    EXPECT_THROW(model.logits(257, 290, 300, many.data()), QuorinError);
    // Here the number of rows is small, but the end of 301 lies past the 300 positions of the run.
    EXPECT_THROW(model.logits(290, 301, 300, many.data()), QuorinError);
}

TEST_F(GpuBackendTest, HiddenStatesMatchTheCpuAndLeaveTheChatCacheAlone)
{
    // More than one chunk of 256, so the mean has to be gathered across a chunk border.
    const std::vector<int32_t> tokens = randomTokens(300, 5);
    HrmTextModel gpu(dir_, WeightFormat::bf16);
    ASSERT_TRUE(gpu.usesGPU());
    // Puts 10 tokens in the chat cache first, so that the checks below can tell whether computing
    // hidden states touched its length or size.
    gpu.forward(randomTokens(10, 1), false);
    const int64_t bytes = gpu.cacheBytes();
    const HiddenStates states = gpu.hiddenStates(tokens);
    EXPECT_EQ(gpu.cachedLength(), 10);
    EXPECT_EQ(gpu.cacheBytes(), bytes);

    // Set after the first model was built, so it applies to the second one, and the two can be
    // compared side by side.
    qputenv("QUORIN_CPU", "1");
    HrmTextModel cpu(dir_, WeightFormat::bf16);
    ASSERT_FALSE(cpu.usesGPU());
    const HiddenStates want = cpu.hiddenStates(tokens);
    const auto near = [](const std::vector<float>& got, const std::vector<float>& expected) {
        return relativeError(got, std::vector<double>(expected.begin(), expected.end()));
    };
    EXPECT_LT(near(states.last, want.last), 2e-4);
    EXPECT_LT(near(states.mean, want.mean), 2e-4);
}

TEST_F(GpuBackendTest, EvaluateAndProbeStartFromColdCaches)
{
    HrmTextModel model(dir_, WeightFormat::bf16);
    ASSERT_TRUE(model.usesGPU());
    EXPECT_EQ(model.cacheBytes(), 0) << "the warm-up uses a cache of its own";
    model.forward(randomTokens(20, 2), false);
    // The cached length has to be 10 afterwards; continuing from the 20 tokens before would give
    // 30.
    EXPECT_TRUE(model.evaluate(randomTokens(10, 4)));
    EXPECT_EQ(model.cachedLength(), 10);
    const std::vector<int32_t> tokens = randomTokens(12, 8);
    // The cache still holds the 10 evaluated tokens here. The probe has to ignore them to equal
    // the later run from a released cache.
    const std::vector<float> probe = model.forwardForProbe(tokens);
    model.releaseCache();
    EXPECT_EQ(model.cacheBytes(), 0);
    const std::vector<float> again = model.forward(tokens, false);
    // Compared exactly, without a tolerance, since both runs take the same tokens through the same
    // model from an empty cache.
    EXPECT_EQ(probe, again);
}

TEST_F(GpuBackendTest, BackendNameAndFormatFollowTheSwitches)
{
    struct Case {
        const char* cpu;
        const char* weights;
        WeightFormat format; // what QUORIN_WEIGHTS gives
        bool gpu;
        QString label;
    };
    // The values "0" and "true" leave the GPU on, and "1" turns it off. An upper-case "Q4" is not
    // recognised and gives the same mixed format as an unset variable. A CPU case still has a
    // configured format, although the model then runs on bfloat16.
    const Case cases[] = {
        {nullptr, nullptr, WeightFormat::q4mix, true, QStringLiteral("4/8-bit")},
        {"0", "q4", WeightFormat::q4, true, QStringLiteral("4-bit")},
        {"true", "bf16", WeightFormat::bf16, true, QStringLiteral("BF16")},
        {nullptr, "Q4", WeightFormat::q4mix, true, QStringLiteral("4/8-bit")},
        {"1", "q4", WeightFormat::q4, false, QString()},
        {"1", nullptr, WeightFormat::q4mix, false, QString()},
    };
    qputenv("QUORIN_Q4_METHOD", "plain");
    // A null value removes the variable, which is a different case from setting it to an empty
    // string.
    const auto set = [](const char* name, const char* value) {
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "QUORIN_CPU=" << (c.cpu ? c.cpu : "(unset)")
                                          << ", QUORIN_WEIGHTS=" << (c.weights ? c.weights : "(unset)"));
        set("QUORIN_CPU", c.cpu);
        set("QUORIN_WEIGHTS", c.weights);
        ASSERT_EQ(WeightFormats::configured(), c.format);
        // Clears what earlier cases quantised. Otherwise their files would make the check for an
        // untouched cache folder fail in the CPU cases.
        QDir(env_.cacheHome() + QStringLiteral("/Quorin")).removeRecursively();
        HrmTextModel model(dir_, WeightFormats::configured());
        EXPECT_EQ(model.usesGPU(), c.gpu);
        if (c.gpu) {
            EXPECT_EQ(model.weightFormat(), c.format);
            EXPECT_TRUE(model.backendName().startsWith(QStringLiteral("GPU (")));
            EXPECT_TRUE(model.backendName().endsWith(QStringLiteral("), ") + c.label + QStringLiteral(" weights")))
                << model.backendName().toStdString();
        } else {
            EXPECT_EQ(model.weightFormat(), WeightFormat::bf16);
            EXPECT_EQ(model.backendName(), QStringLiteral("CPU, BF16 weights"));
            EXPECT_FALSE(QDir(env_.cacheHome() + QStringLiteral("/Quorin")).exists()) << "nothing was quantised";
        }
        // Whatever was chosen, the model has to run and return one logit for each of the 512
        // vocabulary entries.
        EXPECT_EQ(model.forward(randomTokens(3, 9), false).size(), 512u);
    }
}

TEST_F(GpuBackendTest, WithoutADeviceNothingIsQuantised)
{
    // Takes back what SetUp() allowed. A real GPU may still be found, and then the test has
    // nothing to show and is skipped.
    qunsetenv("QUORIN_OPENCL_CPU");
    if (GpuDevice::shared())
        GTEST_SKIP() << "this machine has a GPU";
    HrmTextModel model(dir_, WeightFormat::q4mix);
    EXPECT_FALSE(model.usesGPU());
    EXPECT_EQ(model.weightFormat(), WeightFormat::bf16);
    EXPECT_FALSE(QDir(env_.cacheHome() + QStringLiteral("/Quorin")).exists());
}

TEST_F(GpuBackendTest, AWeightedCacheIsBuiltOnceAndMappedTheNextTime)
{
    {
        // The inner scope destroys the first model before the second is built, so the second has
        // just the file on disk to start from.
        HrmTextModel first(dir_, WeightFormat::q4);
        ASSERT_TRUE(first.usesGPU());
    }
    const QStringList files = QDir(env_.cacheHome() + QStringLiteral("/Quorin")).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files[0].contains(QLatin1String("q4b32aw2"))) << files[0].toStdString();
    // Calibration needs the tokenizer; a mapped cache file does not.
    QFile::remove(dir_ + QStringLiteral("/tokenizer.json"));
    HrmTextModel second(dir_, WeightFormat::q4);
    // With the tokenizer gone a new calibration is not possible, so a working GPU model in this
    // format means the existing file was used.
    EXPECT_TRUE(second.usesGPU());
    EXPECT_EQ(second.weightFormat(), WeightFormat::q4);
}

TEST_F(GpuBackendTest, CreationRefusalsLeaveAWorkingCpuModel)
{
    struct Case {
        const char* name;
        std::function<void(TinyModelOptions&)> shape;
        bool misalign;
    };
    // Each case breaks one rule and keeps the others: a head size of 64 instead of 128, a hidden
    // size of 96, which is not a multiple of 64, and shifted tensors with the shape left as it
    // was.
    const Case cases[] = {
        {"head size 64", [](TinyModelOptions& o) { o.headDim = 64; }, false},
        {"hidden size 96", [](TinyModelOptions& o) { o.hidden = 96; }, false},
        {"tensors off their 8-byte boundaries", [](TinyModelOptions&) {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TinyModelOptions o = gpuShaped();
        c.shape(o);
        const QString dir = env_.path() + QStringLiteral("/") + QString::fromLatin1(c.name);
        TinyModel::write(dir, o);
        if (c.misalign) {
            std::vector<TinyTensor> tensors = TinyModel::tensors(o);
            // One bfloat16 value takes 2 bytes, so the tensors placed after it start 2 bytes later
            // than before.
            tensors.insert(tensors.begin(), TinyTensor{"a.pad", "BF16", {1}});
            // Overwrites the checkpoint written above and leaves the other files of the model
            // folder in place.
            TinyModel::writeSafetensors(dir + QStringLiteral("/model.safetensors"), o.seed, tensors);
        }
        HrmTextModel model(dir, WeightFormat::q4mix);
        EXPECT_FALSE(model.usesGPU());
        EXPECT_EQ(model.backendName(), QStringLiteral("CPU, BF16 weights"));
        EXPECT_EQ(model.forward(randomTokens(3, 1), false).size(), 512u);
    }
}

TEST_F(GpuBackendTest, ACheckpointReadIntoMemoryGetsNoBackend)
{
    const HrmTextModel model(dir_, WeightFormat::bf16);
    const SafeTensorsFile read(dir_ + QStringLiteral("/model.safetensors"), SafeTensorsFile::Loading::readWhole);
    // Finds the same matrix in the other copy of the file: the distance from the start of the
    // mapped file is added to the start of the copy in memory. The result points into that copy,
    // which has to stay alive while it is used.
    const auto view = [&](const BF16Matrix& matrix) {
        return BF16Matrix{reinterpret_cast<const uint16_t*>(read.base() + (reinterpret_cast<const uint8_t*>(matrix.base)
                                                                              - model.file().base())),
            matrix.rows, matrix.cols};
    };
    std::vector<HrmTextModel::Layer> stacks[2];
    for (int s = 0; s < 2; ++s)
        for (const HrmTextModel::Layer& layer : s == 0 ? model.lowStack() : model.highStack())
            stacks[s].push_back({view(layer.gqkv), view(layer.out), view(layer.gateUp), view(layer.down)});
    const GpuBackend::Model parts{&read, model.config(), view(model.embed()), view(model.lmHead()), stacks[0],
        stacks[1], model.zLInit(), model.ropeCos(), model.ropeSin()};
    ASSERT_FALSE(read.isMapped());
    // The tensors and the shape are the same as in the mapped parts below, which are accepted. The
    // refusal therefore comes from the way the file was loaded.
    EXPECT_FALSE(GpuBackend::create(parts, 256, std::nullopt, true));
    const GpuBackend::Model mapped{&model.file(), model.config(), model.embed(), model.lmHead(), model.lowStack(),
        model.highStack(), model.zLInit(), model.ropeCos(), model.ropeSin()};
    EXPECT_TRUE(GpuBackend::create(mapped, 256, std::nullopt, true));
}

TEST_F(GpuBackendTest, QuantisedWeightsThatDoNotFitTheModelAreRefused)
{
    const HrmTextModel model(dir_, WeightFormat::bf16);
    const std::vector<BF16Matrix> matrices = Q4Weights::modelMatrices(model.file(), model.config());
    const std::vector<int> bits = *WeightFormats::bits(WeightFormat::q4mix, int64_t(matrices.size()));
    const Q4Weights::Layout layout = Q4Weights::layout(matrices, bits, QStringLiteral("t"), QStringLiteral("f"));
    // The start is aligned to 65536 bytes to meet the page rule that one case breaks on purpose.
    // Memory from aligned_alloc has to be released with free, hence the deleter. The extra 65536
    // bytes leave room for the shifted base.
    const std::shared_ptr<uint8_t> area(static_cast<uint8_t*>(std::aligned_alloc(65536, size_t(layout.length + 65536))),
        std::free);
    // Zeros will do as weights, because the test creates backends without running a pass.
    std::fill_n(area.get(), layout.length + 65536, uint8_t(0));
    const GpuBackend::Model parts{&model.file(), model.config(), model.embed(), model.lmHead(), model.lowStack(),
        model.highStack(), model.zLInit(), model.ropeCos(), model.ropeSin()};
    struct Case {
        const char* name;
        std::function<void(GpuBackend::QuantizedLayers&)> change;
        bool works;
    };
    // The first case shows that the unchanged layout is accepted, so each later refusal comes from
    // its one change. Moving the base by 16 bytes breaks the page alignment, and an area that
    // starts 16 bytes before the end is too long to fit.
    const Case cases[] = {
        {"as laid out", [](GpuBackend::QuantizedLayers&) {}, true},
        {"one entry short", [](GpuBackend::QuantizedLayers& q) { q.entries.pop_back(); }, false},
        {"base off a page", [](GpuBackend::QuantizedLayers& q) { q.base += 16; }, false},
        {"an area past the end", [](GpuBackend::QuantizedLayers& q) { q.entries[3].params = q.length - 16; }, false},
        {"a width of 16", [](GpuBackend::QuantizedLayers& q) { q.entries[0].bits = 16; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, with its own copy of the entries, so one change does not carry
        // over to the next. The shared pointer goes along to keep the memory alive.
        GpuBackend::QuantizedLayers quantized{area.get(), layout.length, layout.entries, WeightFormat::q4mix, area};
        c.change(quantized);
        const std::unique_ptr<GpuBackend> backend = GpuBackend::create(parts, 256, quantized, true);
        EXPECT_EQ(backend != nullptr, c.works);
        if (backend) {
            EXPECT_EQ(backend->format(), WeightFormat::q4mix);
        }
    }
}

} // namespace
