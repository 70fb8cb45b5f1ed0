// The GPU path of the model on the OpenCL CPU device (PoCL): the whole pass
// against a plain double-precision pass, creation refusals, the switches and
// the quantised cache.
#include "base/AppFolders.h"
#include "gpu/GpuBackend.h"

#include "PlainBlocks.h"
#include "ReferencePass.h"
#include "TestEnv.h"
#include "TinyModel.h"
#include "base/BFloat16.h"
#include "base/QuorinError.h"
#include "model/HrmTextModel.h"
#include "model/Q4Weights.h"
#include "model/WeightsFingerprint.h"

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
    // The vocabulary of 512 has to agree with the token range in randomTokens and with the
    // 512-value rows the tests index, and 1024 positions leave room for the run of 540 tokens. Two
    // heads of 128 make rows of 256 values, unlike the hidden size of 64, so the two widths cannot
    // be swapped unnoticed.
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

ReferencePass::Matrices checkpointMatrices(const QString& directory)
{
    return ReferencePass::checkpoint(directory + QStringLiteral("/model.safetensors"));
}

// The matrices the GPU computes with under a quantised format: those of the
// cache file the model built, decoded.
ReferencePass::Matrices quantisedMatrices(const QString& directory, const HrmTextModel& model, WeightFormat format)
{
    // Starting from the whole checkpoint keeps the BF16 values of matrices outside the quantised
    // list; the loop at the end replaces the others by name.
    ReferencePass::Matrices matrices = checkpointMatrices(directory);
    const SafeTensorsFile file(directory + QStringLiteral("/model.safetensors"));
    const std::vector<BF16Matrix> list = Q4Weights::modelMatrices(file, model.config());
    const std::vector<int> bits = *WeightFormats::bits(format, int64_t(list.size()));
    // Opens the cache under the same matrices, widths, fingerprint and folder, so the model has to
    // be constructed before this function runs and the method setting must not change in between.
    // The callback throws, so a request for calibration data fails the test.
    const Q4Weights cache(list, bits, weightsFingerprint(directory + QStringLiteral("/model.safetensors")),
        AppFolders::cacheDirectory(), Q4Methods::configured(), []() -> std::vector<std::vector<float>> {
            throw std::runtime_error("the cache file should have been there");
        });
    // Entry i is stored under names[i], so this order must follow that of modelMatrices: the L
    // stack, the H stack, four matrices per layer, then the output head. Two layers per stack give
    // 2 * 2 * 4 + 1 = 17 names.
    std::vector<std::string> names;
    for (const char* stack : {"model.L_module.layers.", "model.H_module.layers."})
        for (int64_t i = 0; i < model.config().layersPerStack; ++i)
            for (const char* suffix : {".attn.gqkv_proj.weight", ".attn.o_proj.weight", ".mlp.gate_up_proj.weight",
                     ".mlp.down_proj.weight"})
                names.push_back(stack + std::to_string(i) + suffix);
    names.push_back("lm_head.weight");
    for (size_t i = 0; i < list.size(); ++i) {
        const Q4Weights::Entry& entry = cache.entries()[i];
        // The width is taken from the entry, not from the format, because the mixed format holds
        // matrices of both widths. The nibbles and params fields are offsets from the start of the
        // cache.
        matrices[names[i]] = PlainBlocks::decode(cache.base() + entry.nibbles, cache.base() + entry.params,
            list[i].rows, list[i].cols, entry.bits);
    }
    return matrices;
}

std::vector<int32_t> randomTokens(size_t count, unsigned seed)
{
    // A fixed seed gives the same tokens whenever it is used again, which lets a test rebuild a
    // prompt instead of storing it.
    std::mt19937 random(seed);
    // Both bounds are included, so the ids cover the 512-entry vocabulary and never leave it.
    std::uniform_int_distribution<int32_t> pick(0, 511);
    std::vector<int32_t> tokens(count);
    for (int32_t& t : tokens)
        t = pick(random);
    return tokens;
}

// Largest difference relative to the largest reference value (at least 1).
double relativeError(std::span<const float> got, const std::vector<double>& want)
{
    // The floor of 1 turns the measure into an absolute error for small references and avoids
    // dividing by zero. For references 0.5 and -4 and a worst difference of 0.0008 the scale is 4
    // and the result 0.0002.
    double scale = 1, worst = 0;
    for (double v : want)
        scale = std::max(scale, std::abs(v));
    for (size_t i = 0; i < want.size(); ++i)
        worst = std::max(worst, std::abs(double(got[i]) - want[i]));
    return got.size() == want.size() ? worst / scale : INFINITY;
}

// Writes a small checkpoint into the test's own folder before the body runs. Models are left to
// the tests, because the environment variables they set have to be in place before construction.
class GpuBackendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Lets the OpenCL CPU device stand in for a GPU; it must be set before a model looks for
        // its device.
        qputenv("QUORIN_OPENCL_CPU", "1");
        dir_ = env_.path() + QStringLiteral("/model");
        TinyModel::write(dir_, options_);
    }

    TestEnv env_;
    TinyModelOptions options_ = gpuShaped();
    QString dir_;
};

// One prompt for expectPassesMatch: its length, and whether its tokens all see each other (prefix)
// or only themselves and earlier ones (causal).
struct PassCase {
    size_t tokens;
    bool prefix;
};

// 1 token takes the single-token form, 2 the tiled products, 16 and 40 the
// block-wise attention when it is on.
constexpr PassCase kPasses[] = {{1, false}, {2, false}, {16, false}, {40, false}, {16, true}, {40, true}};

void expectPassesMatch(HrmTextModel& model, const ReferencePass& plain, double tolerance)
{
    for (const PassCase& c : kPasses) {
        SCOPED_TRACE(::testing::Message() << c.tokens << (c.prefix ? " tokens, prefix" : " tokens, causal"));
        // The length doubles as the seed, so the causal and prefix cases of 16 or 40 tokens run on
        // identical prompts and differ in visibility alone.
        const std::vector<int32_t> tokens = randomTokens(c.tokens, unsigned(c.tokens));
        // Without this the prompt would continue after the previous case's positions, and neither
        // the logits nor the cached length checked below would match.
        model.releaseCache();
        const std::vector<float> logits = model.forward(tokens, c.prefix);
        // The plain pass returns a row of logits for each position, while forward returns just the
        // last one, hence back().
        EXPECT_LT(relativeError(logits, plain.run(tokens, c.prefix).logits.back()), tolerance);
        EXPECT_EQ(model.cachedLength(), int64_t(c.tokens));
    }
}

TEST_F(GpuBackendTest, BF16PassMatchesThePlainPassWithAndWithoutBlockAttention)
{
    // One reference serves both rounds, since the switch selects another attention path but must
    // not change the result.
    const ReferencePass plain(options_, checkpointMatrices(dir_));
    for (const char* flash : {"1", "0"}) {
        SCOPED_TRACE(::testing::Message() << "QUORIN_FLASH=" << flash);
        // Set ahead of the constructor, so that the model is created under the switch being
        // tested.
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
        // Rules out a silent fall back to BF16, with which the comparison would no longer be about
        // quantised weights.
        EXPECT_EQ(model.weightFormat(), format);
        // Has to come after the model, whose construction leaves the cache file that is decoded
        // here. Comparing with decoded weights keeps the quantisation error itself out of the
        // tolerance.
        const ReferencePass plain(options_, quantisedMatrices(dir_, model, format));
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
    // A position holds 2 heads * 128 = 256 values. With 2 layers the product is 512 * 256 * 2 * 2
    // * 2 * 4 = 4194304 bytes; the growth to 1024 positions below doubles it to 8388608.
    EXPECT_EQ(model.cacheBytes(), 512 * 256 * options_.layers * 2 * 2 * 4);
    // These 40 tokens start at position 500 and attend to everything before them, so an earlier
    // position lost or moved in the growth would disturb their logits.
    const std::vector<float> logits = model.forward(std::span(tokens).subspan(500), false);
    EXPECT_EQ(model.cacheBytes(), 1024 * 256 * options_.layers * 2 * 2 * 4);
    EXPECT_EQ(model.cachedLength(), 540);
    // The reference sees all 540 tokens in one go; the split into calls and chunks must not show
    // in the result.
    const ReferencePass plain(options_, checkpointMatrices(dir_));
    EXPECT_LT(relativeError(logits, plain.run(tokens, false).logits.back()), 2e-4);
}

TEST_F(GpuBackendTest, RowLogitsComeFromTheLastChunk)
{
    HrmTextModel model(dir_, WeightFormat::bf16);
    ASSERT_TRUE(model.usesGPU());
    // With chunks of 256, 300 tokens run as 256 and then 44.
    const std::vector<int32_t> tokens = randomTokens(300, 3);
    model.forward(tokens, false);
    // Keeps the reference logits of all positions, as the rows are compared one by one.
    const auto want = ReferencePass(options_, checkpointMatrices(dir_)).run(tokens, false).logits;
    // Rows 280 to 299 lie in the last chunk, which began at 256.
    std::vector<float> rows(20 * 512);
    // The range is half open: from row 280 up to but not including 300, which makes 20 rows. The
    // third argument is the length of the run.
    model.logits(280, 300, 300, rows.data());
    for (int64_t r = 0; r < 20; ++r) {
        SCOPED_TRACE(280 + r);
        EXPECT_LT(relativeError(std::span(rows).subspan(size_t(r * 512), 512), want[size_t(280 + r)]), 2e-4);
    }
    // Asks for a single row as well, which is written to the start of the same buffer.
    model.logits(299, 300, 300, rows.data());
    EXPECT_LT(relativeError(std::span(rows).first(512), want[299]), 2e-4);
    std::vector<float> many(33 * 512);
    // All 33 rows lie inside the last chunk and before row 300, so it is their number that is
    // refused, where 20 were accepted.
    EXPECT_THROW(model.logits(257, 290, 300, many.data()), QuorinError);
    // Only 11 rows, but the range ends at 301, one past the run of 300.
    EXPECT_THROW(model.logits(290, 301, 300, many.data()), QuorinError);
}

TEST_F(GpuBackendTest, HiddenStatesMatchTheCpuAndLeaveTheChatCacheAlone)
{
    const std::vector<int32_t> tokens = randomTokens(300, 5);
    HrmTextModel gpu(dir_, WeightFormat::bf16);
    ASSERT_TRUE(gpu.usesGPU());
    // Puts 10 positions into the chat cache, so that there is something hiddenStates could
    // disturb.
    gpu.forward(randomTokens(10, 1), false);
    const int64_t bytes = gpu.cacheBytes();
    const HiddenStates states = gpu.hiddenStates(tokens);
    // The 300 tokens went through without being added to the 10 cached ones, and the next line
    // shows that the cache did not grow for them either.
    EXPECT_EQ(gpu.cachedLength(), 10);
    EXPECT_EQ(gpu.cacheBytes(), bytes);

    // Affects the model created next; the GPU model above already exists and has delivered its
    // states.
    qputenv("QUORIN_CPU", "1");
    HrmTextModel cpu(dir_, WeightFormat::bf16);
    ASSERT_FALSE(cpu.usesGPU());
    const HiddenStates want = cpu.hiddenStates(tokens);
    // Widens the CPU's floats so that relativeError can take them as the reference.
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
    // Leaves 20 positions behind for evaluate to start over from.
    model.forward(randomTokens(20, 2), false);
    EXPECT_TRUE(model.evaluate(randomTokens(10, 4)));
    // 10 rather than 30: the evaluated tokens replaced the earlier positions instead of following
    // them.
    EXPECT_EQ(model.cachedLength(), 10);
    const std::vector<int32_t> tokens = randomTokens(12, 8);
    // Runs while the 10 evaluated positions are still cached; if they leaked into the probe, it
    // would differ from the cold run below.
    const std::vector<float> probe = model.forwardForProbe(tokens);
    model.releaseCache();
    EXPECT_EQ(model.cacheBytes(), 0);
    const std::vector<float> again = model.forward(tokens, false);
    // Compared exactly, without a tolerance, because both runs put the same tokens through the
    // same model from an empty cache.
    EXPECT_EQ(probe, again);
}

TEST_F(GpuBackendTest, BackendNameAndFormatFollowTheSwitches)
{
    // A null cpu or weights means that the variable is unset, which is not the same as set to an
    // empty string. The label is read for GPU cases only.
    struct Case {
        const char* cpu;
        const char* weights;
        WeightFormat format; // what QUORIN_WEIGHTS gives
        bool gpu;
        QString label;
    };
    // Of the values tried, just "1" selects the CPU; "0" and "true" do not. Format names are
    // case-sensitive, so "Q4" counts as unknown and gives the default q4mix.
    const Case cases[] = {
        {nullptr, nullptr, WeightFormat::q4mix, true, QStringLiteral("4/8-bit")},
        {"0", "q4", WeightFormat::q4, true, QStringLiteral("4-bit")},
        {"true", "bf16", WeightFormat::bf16, true, QStringLiteral("BF16")},
        {nullptr, "Q4", WeightFormat::q4mix, true, QStringLiteral("4/8-bit")},
        {"1", "q4", WeightFormat::q4, false, QString()},
        {"1", nullptr, WeightFormat::q4mix, false, QString()},
    };
    qputenv("QUORIN_Q4_METHOD", "plain");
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
        // Clears what earlier cases cached. Otherwise the check that a CPU model quantises nothing
        // would find their folder and fail.
        QDir(env_.cacheHome() + QStringLiteral("/Quorin")).removeRecursively();
        HrmTextModel model(dir_, WeightFormats::configured());
        EXPECT_EQ(model.usesGPU(), c.gpu);
        if (c.gpu) {
            EXPECT_EQ(model.weightFormat(), c.format);
            // The device name between the brackets depends on the machine, so the test checks the
            // text around it.
            EXPECT_TRUE(model.backendName().startsWith(QStringLiteral("GPU (")));
            EXPECT_TRUE(model.backendName().endsWith(QStringLiteral("), ") + c.label + QStringLiteral(" weights")))
                << model.backendName().toStdString();
        } else {
            // The CPU computes in BF16 whatever QUORIN_WEIGHTS asks for.
            EXPECT_EQ(model.weightFormat(), WeightFormat::bf16);
            EXPECT_EQ(model.backendName(), QStringLiteral("CPU, BF16 weights"));
            EXPECT_FALSE(QDir(env_.cacheHome() + QStringLiteral("/Quorin")).exists()) << "nothing was quantised";
        }
        EXPECT_EQ(model.forward(randomTokens(3, 9), false).size(), 512u);
    }
}

TEST_F(GpuBackendTest, WithoutADeviceNothingIsQuantised)
{
    // Undoes what SetUp switched on, so that the CPU device no longer counts as a GPU.
    qunsetenv("QUORIN_OPENCL_CPU");
    // A real GPU would be used here, and the fall back could not be observed.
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
        // The inner scope destroys the first model before the second is made, so the second has to
        // find the file on disk.
        HrmTextModel first(dir_, WeightFormat::q4);
        ASSERT_TRUE(first.usesGPU());
    }
    const QStringList files = QDir(env_.cacheHome() + QStringLiteral("/Quorin")).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files[0].contains(QLatin1String("q4b32aw2"))) << files[0].toStdString();
    // Calibration needs the tokenizer; a mapped cache file does not.
    QFile::remove(dir_ + QStringLiteral("/tokenizer.json"));
    HrmTextModel second(dir_, WeightFormat::q4);
    EXPECT_TRUE(second.usesGPU());
    EXPECT_EQ(second.weightFormat(), WeightFormat::q4);
}

TEST_F(GpuBackendTest, CreationRefusalsLeaveAWorkingCpuModel)
{
    struct Case {
        const char* name;
        // Changes the valid options into those of the case; the misaligned case keeps the shape
        // and alters the file instead.
        std::function<void(TinyModelOptions&)> shape;
        bool misalign;
    };
    const Case cases[] = {
        {"head size 64", [](TinyModelOptions& o) { o.headDim = 64; }, false},
        {"hidden size 96", [](TinyModelOptions& o) { o.hidden = 96; }, false},
        {"tensors off their 8-byte boundaries", [](TinyModelOptions&) {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TinyModelOptions o = gpuShaped();
        c.shape(o);
        // A folder per case keeps a checkpoint from being read by the next one.
        const QString dir = env_.path() + QStringLiteral("/") + QString::fromLatin1(c.name);
        TinyModel::write(dir, o);
        if (c.misalign) {
            std::vector<TinyTensor> tensors = TinyModel::tensors(o);
            // One BF16 value takes 2 bytes, so the tensors written after it move by 2 and leave
            // their 8-byte boundaries.
            tensors.insert(tensors.begin(), TinyTensor{"a.pad", "BF16", {1}});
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
    // Finds the same matrix in the copy held in memory: its byte distance from the start of the
    // mapped file, added to the start of the copy. A matrix 4096 bytes into one is 4096 bytes into
    // the other.
    const auto view = [&](const BF16Matrix& matrix) {
        return BF16Matrix{reinterpret_cast<const uint16_t*>(read.base() + (reinterpret_cast<const uint8_t*>(matrix.base)
                                                                              - model.file().base())),
            matrix.rows, matrix.cols};
    };
    // Index 0 is the low stack and 1 the high stack, the order in which the model parts below take
    // them.
    std::vector<HrmTextModel::Layer> stacks[2];
    for (int s = 0; s < 2; ++s)
        for (const HrmTextModel::Layer& layer : s == 0 ? model.lowStack() : model.highStack())
            stacks[s].push_back({view(layer.gqkv), view(layer.out), view(layer.gateUp), view(layer.down)});
    const GpuBackend::Model parts{&read, model.config(), view(model.embed()), view(model.lmHead()), stacks[0],
        stacks[1], model.zLInit(), model.ropeCos(), model.ropeSin()};
    // Confirms the premise: if this file were mapped after all, the refusal below would have
    // another cause.
    ASSERT_FALSE(read.isMapped());
    EXPECT_FALSE(GpuBackend::create(parts, 256, std::nullopt, true));
    const GpuBackend::Model mapped{&model.file(), model.config(), model.embed(), model.lmHead(), model.lowStack(),
        model.highStack(), model.zLInit(), model.ropeCos(), model.ropeSin()};
    // The counterpart with the mapped file is accepted, which ties the refusal to how the file was
    // loaded and not to the shapes.
    EXPECT_TRUE(GpuBackend::create(mapped, 256, std::nullopt, true));
}

TEST_F(GpuBackendTest, QuantisedWeightsThatDoNotFitTheModelAreRefused)
{
    const HrmTextModel model(dir_, WeightFormat::bf16);
    const std::vector<BF16Matrix> matrices = Q4Weights::modelMatrices(model.file(), model.config());
    const std::vector<int> bits = *WeightFormats::bits(WeightFormat::q4mix, int64_t(matrices.size()));
    // Works out where the entries would lie and how long the area is, without quantising anything.
    const Q4Weights::Layout layout = Q4Weights::layout(matrices, bits, QStringLiteral("t"), QStringLiteral("f"));
    // Aligned to 64 KiB so that the base starts on a page. The extra 64 KiB keep the area inside
    // the allocation when a case moves the base by 16 bytes.
    const std::shared_ptr<uint8_t> area(static_cast<uint8_t*>(std::aligned_alloc(65536, size_t(layout.length + 65536))),
        std::free);
    // Zeros will do as weights, since the backends are created but never run.
    std::fill_n(area.get(), layout.length + 65536, uint8_t(0));
    const GpuBackend::Model parts{&model.file(), model.config(), model.embed(), model.lmHead(), model.lowStack(),
        model.highStack(), model.zLInit(), model.ropeCos(), model.ropeSin()};
    struct Case {
        const char* name;
        std::function<void(GpuBackend::QuantizedLayers&)> change;
        bool works;
    };
    // The first case shows that the unchanged layout is accepted, so each refusal after it comes
    // from its one change.
    const Case cases[] = {
        {"as laid out", [](GpuBackend::QuantizedLayers&) {}, true},
        {"one entry short", [](GpuBackend::QuantizedLayers& q) { q.entries.pop_back(); }, false},
        {"base off a page", [](GpuBackend::QuantizedLayers& q) { q.base += 16; }, false},
        {"an area past the end", [](GpuBackend::QuantizedLayers& q) { q.entries[3].params = q.length - 16; }, false},
        {"a width of 16", [](GpuBackend::QuantizedLayers& q) { q.entries[0].bits = 16; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so a change does not carry over. It also holds a share in the
        // area, which keeps the memory alive.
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
