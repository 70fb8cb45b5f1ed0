/*
 * Runs small generated checkpoints through the model and compares logits, hidden states and cached
 * rows with a double-precision reference pass or with a second run of the model itself. Tests
 * write a model folder below the test environment's path, load it and feed it seeded token ids.
 * The state to watch is the key/value cache inside the model: a causal run appends to it, so tests
 * that reuse a model truncate it first or count on the rows already there. Float comparisons
 * against the reference use a relative tolerance, while cached rows are compared bit for bit. The
 * last two tests damage the folder and expect loading to throw.
 */
#include "model/HrmTextModel.h"

#include "ReferencePass.h"
#include "TestEnv.h"
#include "TinyModel.h"
#include "base/QuorinError.h"
#include "model/SafeTensors.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>

namespace {

std::vector<int32_t> randomTokens(size_t count, int64_t vocab, unsigned seed)
{
    std::mt19937 random(seed);
    // Both bounds are inclusive, so the top id is vocab − 1, the last one the model accepts. A
    // fixed seed gives the same tokens on every run.
    std::uniform_int_distribution<int32_t> pick(0, int32_t(vocab - 1));
    std::vector<int32_t> tokens(count);
    for (int32_t& t : tokens)
        t = pick(random);
    return tokens;
}

// Largest difference, relative to the largest reference value (at least 1).
template <typename A, typename B>
double relativeError(const A& got, const B& want)
{
    // Starting the scale at 1 keeps tiny references from inflating the error. With a largest
    // reference of 4 and a worst difference of 0.001 the result is 0.00025; with a largest
    // reference of 0.1 it stays 0.001. The loops run over `want`, so `got` must be at least as
    // long.
    double scale = 1, worst = 0;
    for (size_t i = 0; i < want.size(); ++i)
        scale = std::max(scale, std::abs(double(want[i])));
    for (size_t i = 0; i < want.size(); ++i)
        worst = std::max(worst, std::abs(double(got[i]) - double(want[i])));
    return worst / scale;
}

// Rows 0 to `rows` − 1 of every slot's keys and values.
std::vector<uint16_t> cacheRows(const KVCache& cache, int64_t rows)
{
    // The order is slot by slot, keys before values, which gives slots × 2 × rows × width raw
    // 16-bit patterns. Comparing two such copies therefore demands identical bits, not close
    // values. `rows` must not exceed the cache's capacity.
    std::vector<uint16_t> out;
    for (int64_t s = 0; s < cache.slots(); ++s)
        for (const uint16_t* buffer : {cache.keys(s), cache.values(s)})
            out.insert(out.end(), buffer, buffer + rows * cache.width());
    return out;
}

class HrmTextModelTest : public ::testing::Test {
protected:
    // Tests that need two models at once pass different names, since the name alone decides the
    // folder.
    QString makeModel(const TinyModelOptions& options, const QString& name = QStringLiteral("model"))
    {
        const QString dir = env.path() + u'/' + name;
        TinyModel::write(dir, options);
        return dir;
    }

    TestEnv env;
};

TEST_F(HrmTextModelTest, LogitsMatchThePlainReference)
{
    // The cases vary one or two things at a time: stack depth, cycle counts, a missing initial
    // state, prefix against causal attention, wider heads, and very short prompts of 3 and 1
    // tokens. Fields left out fall back to head size 16 and 19 tokens.
    struct Case {
        int64_t layers, highCycles, lowCycles;
        bool withZLInit, prefix;
        int64_t headDim = 16;
        size_t tokens = 19;
    } cases[] = {
        {1, 1, 1, true, false},
        {2, 2, 2, true, false},
        {2, 2, 2, false, false},
        {2, 2, 2, true, true},
        {3, 1, 2, true, false},
        {1, 3, 1, false, true},
        {1, 2, 1, true, false, 48},
        {1, 1, 2, true, true, 32},
        {2, 2, 2, true, true, 16, 3},
        {2, 2, 1, true, false, 16, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "layers " << c.layers << ", H cycles " << c.highCycles << ", L cycles "
                                        << c.lowCycles << (c.withZLInit ? "" : ", no z_L_init")
                                        << (c.prefix ? ", prefix" : ", causal") << ", head size " << c.headDim << ", " << c.tokens << " tokens");
        TinyModelOptions options;
        options.layers = c.layers;
        options.highCycles = c.highCycles;
        options.lowCycles = c.lowCycles;
        options.withZLInit = c.withZLInit;
        options.headDim = c.headDim;
        // Gives differently shaped cases different weights: 3 layers with 1 and 2 cycles yields
        // 312. Cases that differ only in prefix, head size or token count share a seed.
        options.seed = uint64_t(c.layers * 100 + c.highCycles * 10 + c.lowCycles);
        const QString dir = makeModel(options);
        HrmTextModel model(dir);
        const auto tokens = randomTokens(c.tokens, options.vocab, 7);
        const auto logits = model.forward(tokens, c.prefix);
        // The reference rounds keys and values as the cache does, so what is
        // left is single- against double-precision summation.
        const auto want = ReferencePass(options, ReferencePass::checkpoint(dir + QStringLiteral("/model.safetensors")))
                              .run(tokens, c.prefix)
                              .logits.back();
        ASSERT_EQ(logits.size(), want.size());
        EXPECT_LT(relativeError(logits, want), 2e-4);
        EXPECT_EQ(model.cachedLength(), int64_t(c.tokens));
    }
}

// Each kernel level runs a prompt (products of many rows) and then single
// tokens (one row) in a process of its own, where QUORIN_KERNEL holds it.
TEST_F(HrmTextModelTest, EveryKernelLevelMatchesThePlainReference)
{
    // The threadsafe style starts the test program anew for each death test instead of only
    // forking. The child has then not yet settled on a kernel level when it sets the variable
    // below.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TinyModelOptions options;
    const QString dir = makeModel(options);
    const auto tokens = randomTokens(23, options.vocab, 9);
    const ReferencePass reference(options, ReferencePass::checkpoint(dir + QStringLiteral("/model.safetensors")));
    const auto want = reference.run(tokens, false).logits;
    // Only levels this CPU can run are listed, so the loop's length depends on the machine.
    for (KernelLevel level : supportedKernelLevels()) {
        const std::string key(kernelLevelKey(level));
        SCOPED_TRACE(key);
        // The child can report only through its exit code, so every check is folded into `close`.
        // The prompt covers tokens 0 to 19 and is compared with `want[19]`; tokens 20, 21 and 22
        // then go in one at a time against `want[20]` to `want[22]`, which also exercises the
        // cache rows the prompt left. The level is asked for at 1 row and at 20, because the
        // choice may depend on the row count.
        EXPECT_EXIT(
            {
                setenv("QUORIN_KERNEL", key.c_str(), 1);
                HrmTextModel model(dir);
                const size_t prompt = 20;
                const auto first = model.forward(std::span(tokens.data(), prompt), false);
                bool close = kernelLevel(1) == level && kernelLevel(int64_t(prompt)) == level
                    && relativeError(first, want[prompt - 1]) < 2e-4;
                for (size_t t = prompt; t < tokens.size(); ++t)
                    close = close && relativeError(model.forward(std::span(tokens.data() + t, 1), false), want[t]) < 2e-4;
                std::_Exit(close ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
}

TEST_F(HrmTextModelTest, ChunksAndSingleTokensAgree)
{
    TinyModelOptions options;
    HrmTextModel model(makeModel(options));
    const auto tokens = randomTokens(600, options.vocab, 3);
    const auto chunked = model.forward(tokens, false);
    EXPECT_EQ(model.cachedLength(), 600);

    // Without emptying the cache the single tokens would continue at position 600 instead of
    // repeating the run from position 0.
    model.cache().truncate(0);
    std::vector<float> stepped;
    for (int32_t token : tokens)
        stepped = model.forward(std::span(&token, 1), false);
    EXPECT_EQ(model.cachedLength(), 600);
    EXPECT_LT(relativeError(chunked, stepped), 1e-4);

    // The same tokens as one prefix block grow the working buffers past 256 rows.
    const auto block = model.forward(tokens, true);
    // The length is still 600, not 1200: a prefix run starts again at position 0 and replaces what
    // was cached.
    EXPECT_EQ(model.cachedLength(), 600);
    EXPECT_EQ(block.size(), size_t(options.vocab));
    // A lower bound on purpose: were the prefix flag ignored, both runs would agree and this would
    // fail.
    EXPECT_GT(relativeError(block, chunked), 1e-3);
}

TEST_F(HrmTextModelTest, OnlyPrefixRowsSeeLaterTokens)
{
    TinyModelOptions options;
    options.layers = 2;
    HrmTextModel model(makeModel(options));
    // The first slot would not do: its key for row 0 is computed before any attention has mixed in
    // other tokens, so it would match in both modes.
    const int64_t lastSlot = model.cache().slots() - 1;
    // Position 0's key in a late slot depends on what row 0 attended to earlier.
    const auto firstKey = [&](std::vector<int32_t> tokens, bool prefix) {
        model.forward(tokens, prefix);
        const uint16_t* key = model.cache().keys(lastSlot);
        return std::vector<uint16_t>(key, key + model.cache().width());
    };
    for (bool prefix : {false, true}) {
        SCOPED_TRACE(prefix ? "prefix" : "causal");
        model.cache().truncate(0);
        const auto a = firstKey({5, 6, 7}, prefix);
        // Needed for the causal case: without it the second run would append after row 2, row 0
        // would still hold the first run's key, and the comparison would pass without testing
        // anything.
        model.cache().truncate(0);
        const auto b = firstKey({5, 6, 8}, prefix);
        // The two prompts differ only in their third token, 7 against 8. Row 0 may notice that
        // only in prefix mode, so the keys must be equal when causal and must differ when prefix.
        EXPECT_EQ(a == b, !prefix);
    }
}

TEST_F(HrmTextModelTest, CacheGrowsByDoublingUpToTheLimit)
{
    // A request that fits changes nothing, so 100 after 513 leaves 1024. Otherwise the new
    // capacity is the larger of the request and twice the old one, or of the request and `initial`
    // at first, cut to the limit: 601 after 600 gives 1200, 4096 after 4000 gives 4096 rather than
    // 8000, and 513 with limit 700 gives 700. A request of 5000 past the limit leaves 4096 and
    // does not throw.
    struct Case {
        int64_t initial, limit;
        std::vector<int64_t> requests, capacities;
    } cases[] = {
        {512, 4096, {10, 513, 100}, {512, 1024, 1024}},
        {512, 4096, {600, 601}, {600, 1200}},
        {512, 4096, {4000, 4096, 5000}, {4000, 4096, 4096}},
        {512, 700, {10, 513}, {512, 700}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "limit " << c.limit << ", first request " << c.requests[0]);
        KVCache cache(3, 8, c.limit, c.initial);
        // Construction reserves no rows; the first `reserve` does.
        EXPECT_EQ(cache.capacity(), 0);
        for (size_t i = 0; i < c.requests.size(); ++i) {
            cache.reserve(c.requests[i]);
            EXPECT_EQ(cache.capacity(), c.capacities[i]);
        }
        cache.release();
        EXPECT_EQ(cache.capacity(), 0);
        EXPECT_EQ(cache.length(), 0);
    }
}

TEST_F(HrmTextModelTest, CacheGrowthKeepsTheFilledRows)
{
    TinyModelOptions options;
    HrmTextModel model(makeModel(options));
    EXPECT_EQ(model.cacheBytes(), 0);
    model.forward(randomTokens(10, options.vocab, 1), false);
    // One high cycle runs the low stack `lowCycles` times and the high stack once, and each layer
    // of each such pass needs a slot of its own. With 2 layers and 2 cycles of both kinds that is
    // 2 × 2 × 3 = 12.
    const int64_t slots = options.layers * options.highCycles * (options.lowCycles + 1);
    // Ten tokens already take the initial 512 rows. The final 4 is bytes per element position: two
    // for the key and two for the value.
    EXPECT_EQ(model.cacheBytes(), 512 * options.heads * options.headDim * slots * 4);

    const auto before = cacheRows(model.cache(), 10);
    // One row more than fits forces new buffers, so the filled rows have to be carried over.
    model.cache().reserve(513);
    EXPECT_EQ(model.cache().capacity(), 1024);
    EXPECT_EQ(model.cachedLength(), 10);
    EXPECT_EQ(cacheRows(model.cache(), 10), before);
    // The alignment must hold after growth too, so it is checked on the new buffers.
    for (int64_t s = 0; s < slots; ++s)
        EXPECT_EQ(reinterpret_cast<uintptr_t>(model.cache().keys(s)) % 64, 0u);
}

TEST_F(HrmTextModelTest, HiddenStatesLeaveTheChatCacheAlone)
{
    TinyModelOptions options;
    const QString dir = makeModel(options);
    HrmTextModel model(dir);
    const auto chat = randomTokens(12, options.vocab, 5);
    model.forward(chat, false);
    const auto before = cacheRows(model.cache(), 12);
    const int64_t capacity = model.cache().capacity();

    // The text is much longer than the 12 cached chat tokens, so any write into the chat's rows,
    // or any change of its length, would show below.
    const auto text = randomTokens(300, options.vocab, 6);
    const auto states = model.hiddenStates(text);
    EXPECT_EQ(model.cachedLength(), 12);
    EXPECT_EQ(model.cache().capacity(), capacity);
    EXPECT_EQ(cacheRows(model.cache(), 12), before);

    const auto want =
        ReferencePass(options, ReferencePass::checkpoint(dir + QStringLiteral("/model.safetensors"))).run(text, false).finalHigh;
    std::vector<double> mean(size_t(options.hidden), 0.0);
    // The mean leaves out row 0 and divides by the remaining count, here 299 for 300 tokens.
    for (size_t r = 1; r < want.size(); ++r)
        for (size_t k = 0; k < mean.size(); ++k)
            mean[k] += want[r][k] / double(want.size() - 1);
    EXPECT_LT(relativeError(states.last, want.back()), 2e-4);
    EXPECT_LT(relativeError(states.mean, mean), 2e-4);

    // The chat continues exactly as if nothing had run in between.
    HrmTextModel fresh(dir);
    fresh.forward(chat, false);
    // Exact equality is fair here because both models take the same path over the same cached
    // rows.
    EXPECT_EQ(model.forward(std::vector<int32_t>{9}, false), fresh.forward(std::vector<int32_t>{9}, false));
}

TEST_F(HrmTextModelTest, HiddenStatesOfOneAndTwoTokens)
{
    TinyModelOptions options;
    HrmTextModel model(makeModel(options));
    // With two tokens the mean covers only row 1, which is also the last row. With one token
    // nothing remains after leaving out row 0, and the mean has to fall back to that row instead
    // of dividing by zero.
    for (size_t n : {1, 2}) {
        SCOPED_TRACE(n);
        const auto states = model.hiddenStates(randomTokens(n, options.vocab, 9));
        EXPECT_EQ(states.mean, states.last);
    }
    const auto none = model.hiddenStates({});
    EXPECT_EQ(none.last, std::vector<float>(size_t(options.hidden), 0.0f));
    EXPECT_EQ(none.mean, none.last);
}

TEST_F(HrmTextModelTest, DescribesTheCpuPath)
{
    // Asking for a quantized format does not carry over to the CPU, which reports and uses BF16
    // weights.
    HrmTextModel model(makeModel({}), WeightFormat::q4mix);
    EXPECT_FALSE(model.usesGPU());
    EXPECT_EQ(model.weightFormat(), WeightFormat::bf16);
    EXPECT_EQ(model.backendName(), QStringLiteral("CPU, BF16 weights"));
    // A false result means nothing was run, hence the cached length of 0 after it.
    EXPECT_FALSE(model.evaluate(std::vector<int32_t>{1, 2}));
    EXPECT_EQ(model.cachedLength(), 0);
    EXPECT_TRUE(model.forward({}, false).empty());
    EXPECT_EQ(model.cacheBytes(), 0);
}

TEST_F(HrmTextModelTest, UnsuitableInitialStateStartsAtZero)
{
    TinyModelOptions options;
    options.withZLInit = false;
    const QString plain = makeModel(options, QStringLiteral("plain"));
    auto tensors = TinyModel::tensors(options);
    // The added tensor has the right name but a two-dimensional shape, {1, hidden}. Loading must
    // neither fail nor use its values, so this model has to match the one without the tensor
    // exactly.
    tensors.push_back({"model.z_L_init", "BF16", {1, options.hidden}, 1.0f, 99});
    const QString odd = makeModel(options, QStringLiteral("odd"));
    TinyModel::writeSafetensors(odd + QStringLiteral("/model.safetensors"), options.seed, tensors);

    const auto tokens = randomTokens(8, options.vocab, 2);
    HrmTextModel a(plain), b(odd);
    EXPECT_EQ(a.forward(tokens, false), b.forward(tokens, false));
    EXPECT_EQ(std::vector<float>(b.zLInit().begin(), b.zLInit().end()), std::vector<float>(size_t(options.hidden), 0.0f));
}

TEST_F(HrmTextModelTest, RefusesRunsPastTheWindowOrVocabulary)
{
    TinyModelOptions options;
    options.maxPositions = 300;
    HrmTextModel model(makeModel(options));
    // Leaves room for exactly 10 more positions: 11 more tokens reach 301 and must fail. A prefix
    // run or an embedding does not count the cached rows, so those need 301 tokens of their own to
    // pass the limit.
    model.forward(randomTokens(290, options.vocab, 1), false);
    const auto before = cacheRows(model.cache(), 290);

    struct Case {
        const char* name;
        std::function<void()> run;
        QuorinError::Kind kind;
    } cases[] = {
        {"causal past the window", [&] { model.forward(randomTokens(11, options.vocab, 2), false); },
         QuorinError::Kind::promptTooLong},
        {"chunk past the window", [&] { model.forwardChunk(randomTokens(11, options.vocab, 2), true, true); },
         QuorinError::Kind::promptTooLong},
        {"prefix longer than the window", [&] { model.forward(randomTokens(301, options.vocab, 2), true); },
         QuorinError::Kind::promptTooLong},
        {"embedding longer than the window", [&] { model.hiddenStates(randomTokens(301, options.vocab, 2)); },
         QuorinError::Kind::promptTooLong},
        {"id beyond the vocabulary", [&] { model.forward(std::vector<int32_t>{1, int32_t(options.vocab)}, false); },
         QuorinError::Kind::badTokenizer},
        {"negative id", [&] { model.forward(std::vector<int32_t>{-1}, true); }, QuorinError::Kind::badTokenizer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.run();
            ADD_FAILURE() << "no error";
        } catch (const QuorinError& e) {
            EXPECT_EQ(e.kind(), c.kind);
        }
        // A refused run must leave the cache untouched, including a prefix run that would
        // otherwise have replaced it. The cases rely on this, since they share one model and each
        // expects 290 rows.
        EXPECT_EQ(model.cachedLength(), 290);
        EXPECT_EQ(cacheRows(model.cache(), 290), before);
    }
    // Up to the window itself is fine.
    EXPECT_EQ(model.forward(randomTokens(10, options.vocab, 3), false).size(), size_t(options.vocab));
    EXPECT_EQ(model.cachedLength(), 300);
}

class HrmTextModelHostile : public HrmTextModelTest {};

TEST_F(HrmTextModelHostile, BrokenFoldersAreRefused)
{
    using Kind = QuorinError::Kind;
    using Tensors = std::vector<TinyTensor>;
    const TinyModelOptions options; // hidden 64, attention width 32
    const auto setConfig = [](const char* key, QJsonValue value) {
        // Captures by value because the returned function outlives this call; the key pointers
        // stay valid as they come from string literals.
        return [=](QJsonObject& config) { config.insert(QLatin1String(key), value); };
    };
    const auto find = [](Tensors& tensors, const std::string& name) -> TinyTensor& {
        // The name must exist in the list, since the search result is dereferenced directly. The
        // reference lets a case edit the tensor in place.
        return *std::find_if(tensors.begin(), tensors.end(), [&](const TinyTensor& t) { return t.name == name; });
    };
    struct Case {
        const char* name;
        std::function<void(Tensors&)> tensors;
        std::function<void(QJsonObject&)> config;
        Kind kind;
    } cases[] = {
        {"missing tensor",
         [](Tensors& t) { std::erase_if(t, [](const TinyTensor& x) { return x.name == "model.H_module.layers.1.mlp.down_proj.weight"; }); },
         {}, Kind::missingTensor},
        {"wrong dtype", [&](Tensors& t) { find(t, "model.L_module.layers.0.attn.gqkv_proj.weight").dtype = "F16"; }, {},
         Kind::unsupportedDType},
        {"transposed shape",
         [&](Tensors& t) {
             // Swapping the sides keeps the element count, and so the byte size, the same. Only a
             // comparison of the dimensions themselves can notice it.
             auto& s = find(t, "model.L_module.layers.1.attn.o_proj.weight").shape;
             std::swap(s[0], s[1]);
         },
         {}, Kind::wrongShape},
        {"short vocabulary", [&](Tensors& t) { find(t, "lm_head.weight").shape[0] -= 1; }, {}, Kind::wrongShape},
        {"hidden size that does not fit", {}, setConfig("hidden_size", 48), Kind::wrongShape},
        {"more layers than the checkpoint", {}, setConfig("num_layers_per_stack", 3), Kind::missingTensor},
        {"zero heads", {}, setConfig("num_attention_heads", 0), Kind::badConfig},
        {"negative intermediate size", {}, setConfig("intermediate_size", -96), Kind::badConfig},
        {"negative cycles", {}, setConfig("H_cycles", -1), Kind::badConfig},
        {"huge window", {}, setConfig("max_position_embeddings", qint64(1) << 40), Kind::badConfig},
        {"huge cycle count", {}, setConfig("L_cycles", qint64(1) << 40), Kind::badConfig},
        {"huge widths", {}, setConfig("head_dim", qint64(1) << 40), Kind::badConfig},
        {"widths whose product overflows", {}, [](QJsonObject& c) {
             // Each factor is 2^32, so the product 2^64 wraps to 0 in 64 bits; a limit tested on
             // the product alone would let it through.
             c.insert(QStringLiteral("head_dim"), qint64(1) << 32);
             c.insert(QStringLiteral("num_attention_heads"), qint64(1) << 32);
         }, Kind::badConfig},
        {"window whose table size overflows", {}, setConfig("max_position_embeddings", qint64(1) << 60), Kind::badConfig},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = env.path() + QStringLiteral("/hostile");
        // Clears what the previous case changed, so that each case has a single defect. The intact
        // model is written first, and then only the file the case alters is written again.
        QDir(dir).removeRecursively();
        TinyModel::write(dir, options);
        if (c.tensors) {
            Tensors tensors = TinyModel::tensors(options);
            c.tensors(tensors);
            TinyModel::writeSafetensors(dir + QStringLiteral("/model.safetensors"), options.seed, tensors);
        }
        if (c.config) {
            QJsonObject config = TinyModel::config(options);
            c.config(config);
            TinyModel::writeConfig(dir, config);
        }
        try {
            HrmTextModel model(dir);
            // This records a failure without throwing, so the remaining cases still run.
            ADD_FAILURE() << "loaded";
        } catch (const QuorinError& e) {
            EXPECT_EQ(e.kind(), c.kind) << e.what();
        }
    }
}

TEST_F(HrmTextModelHostile, MissingOrCutFilesAreRefused)
{
    const QString dir = env.path() + QStringLiteral("/cut");
    const QString checkpoint = dir + QStringLiteral("/model.safetensors");
    struct Case {
        const char* name;
        std::function<void()> damage;
    } cases[] = {
        {"no config.json", [&] { QFile::remove(dir + QStringLiteral("/config.json")); }},
        {"no model.safetensors", [&] { QFile::remove(checkpoint); }},
        {"checkpoint cut short", [&] { QFile::resize(checkpoint, QFileInfo(checkpoint).size() - 100); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Writes both files again, which undoes the damage of the case before.
        TinyModel::write(dir, {});
        c.damage();
        EXPECT_THROW(HrmTextModel model(dir), QuorinError);
    }
}

} // namespace
