/*
 * Checks the SpeechCPU engine on small checkpoints that the tests generate and write as
 * safetensors files. checkAgainstReference runs the engine and SpeechReference on the same file,
 * mel input and token ids, and feeds the reference's choice back to both so that their sequences
 * stay aligned. Faults travel as strings, empty for success, because the check runs inside a
 * callback given to expectAtEveryKernelLevel. The remaining tests reuse one engine for inputs of
 * different length, pass arguments out of range, and build from altered tensors or configs.
 */
#include "EveryKernelLevel.h"
#include "SpeechReference.h"
#include "TestEnv.h"
#include "TinySpeechModel.h"
#include "base/QuorinError.h"
#include "speech/SpeechCPU.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <sstream>

namespace {

struct ReferenceCase {
    const char* name;
    int64_t stack;
    double rotaryFactor; // of 64: 0, 40, 56 and 64 rotated values
    int64_t heads;
    int64_t kvHeads;
    bool separateHead;
    double rmsEps;
    int64_t frames;
    // An upper limit on the audio rows: the frames may yield fewer, as frames / 2 / stack.
    int64_t audioTokens;
    // Adds the cased and punctuated tokens after the begin token, so the prompt has three ids
    // instead of one.
    bool styled;
};

// The rows cover both sides of the audio limit. In the first, 200 / 2 / 2 = 50 rows fall short of
// the 100 asked for; in the second, 210 / 2 / 3 = 35 are cut to 10. In the last, 105 / 4 does not
// divide evenly and gives 26, cut to 20.
const ReferenceCase referenceCases[] = {
    {"stack 2, no rotary, one group", 2, 0.0, 2, 1, false, 1e-6, 200, 100, true},
    {"stack 3, rotary 40, two groups, separate head", 3, 0.625, 4, 2, true, 1e-3, 210, 10, false},
    {"stack 4, rotary 56, 200 frames", 4, 0.875, 2, 1, false, 1e-6, 200, 7, true},
    {"stack 4, rotary 64, 210 frames, two groups", 4, 1.0, 2, 2, true, 1e-6, 210, 20, true},
};

// Values depend on the flat index alone, so runs are repeatable and a shorter input equals the
// start of a longer one. They stay within -1.1 and 1.1.
std::vector<float> melInput(int64_t mels, int64_t frames)
{
    std::vector<float> mel(size_t(mels * frames));
    for (size_t i = 0; i < mel.size(); ++i)
        mel[i] = float(std::sin(double(i) * 0.37) * 0.8 + std::cos(double(i) * 0.011) * 0.3);
    return mel;
}

std::string compare(std::span<const float> engine, const std::vector<double>& reference, const char* where)
{
    double worst = 0;
    for (size_t i = 0; i < reference.size(); ++i)
        worst = std::max(worst, std::fabs(double(engine[i]) - reference[i]));
    // The engine works in single precision and the reference in double, so the largest absolute
    // difference may reach 2e-3. An empty string means agreement.
    if (engine.size() == reference.size() && worst <= 2e-3)
        return {};
    std::ostringstream out;
    out << where << ": scores differ by " << worst;
    return out.str();
}

// The prompt's scores and 20 greedy steps against the double-precision reference.
std::string checkAgainstReference(const ReferenceCase& t)
{
    TestEnv env;
    TinySpeechOptions options;
    options.stack = t.stack;
    options.rotaryFactor = t.rotaryFactor;
    options.heads = t.heads;
    options.kvHeads = t.kvHeads;
    options.separateHead = t.separateHead;
    options.rmsEps = t.rmsEps;
    TinySpeechModel::write(env.path(), options);
    const SpeechConfig config = TinySpeechModel::config(options);
    // Both sides read this one file, so a difference in scores comes from the computation and not
    // from the weights.
    const auto file = std::make_shared<const SafeTensorsFile>(env.path() + QStringLiteral("/model.safetensors"));
    SpeechCPU engine(file, config);
    const SpeechReference reference(*file, config);

    const std::vector<float> mel = melInput(config.melBins, t.frames);
    std::vector<int32_t> ids {config.bosToken};
    if (t.styled)
        ids.insert(ids.end(), {config.casedToken, config.punctuatedToken});
    // Audio rows and ids share the positions, so the first step follows both. For the first case
    // that is min(100, 50) + 3 = 53.
    const int64_t rows = std::min(t.audioTokens, t.frames / 2 / t.stack);
    std::span<const float> logits = engine.prompt(mel, t.frames, t.audioTokens, ids);
    int64_t position = rows + int64_t(ids.size());
    // Step 0 compares the scores of the prompt, steps 1 to 20 those that engine.step returned at
    // the end of the previous round.
    for (int step = 0; step <= 20; ++step) {
        // The reference is given the whole id list each time, while the engine gets one new id and
        // its position. An error in what the engine keeps between steps therefore shows up as a
        // difference.
        const std::vector<double> expected = reference.logits(mel, t.frames, t.audioTokens, ids);
        const std::string where = std::string(t.name) + ", step " + std::to_string(step);
        if (std::string fault = compare(logits, expected, where.c_str()); !fault.empty())
            return fault;
        const auto [id, margin] = SpeechReference::best(expected, config);
        // When the two best scores nearly tie, the permitted rounding may swap them, so the pick
        // is compared only if the margin exceeds 1e-3.
        if (margin > 1e-3 && speechPick(logits, config) != id)
            return where + ": picked " + std::to_string(speechPick(logits, config)) + ", not " + std::to_string(id);
        // Both sides continue with the reference's id, even after a near tie where the engine
        // would have picked another.
        ids.push_back(id);
        logits = engine.step(id, position++);
    }
    return {};
}

} // namespace

// At every kernel level, as the attention and element-wise loops have a build
// for each; the products through BLAS and through the own kernel.
TEST(SpeechCPU, AgreesWithTheReferenceOnBothProductPaths)
{
    for (const bool blas : {false, true}) {
        SCOPED_TRACE(blas ? "QUORIN_BLAS=1" : "QUORIN_BLAS=0");
        expectAtEveryKernelLevel(
            [blas] {
                // Without this check a setting that had no effect would go unnoticed: both rounds
                // would test the same product path and pass.
                if (SystemBLAS::isFaster() != blas)
                    return std::string("the product path was not the one asked for");
                for (const ReferenceCase& t : referenceCases)
                    if (std::string fault = checkAgainstReference(t); !fault.empty())
                        return fault;
                return std::string();
            },
            {{"QUORIN_BLAS", blas ? "1" : "0"}});
    }
}

TEST(SpeechCPU, EncoderUsesOnlyItsOwnFrames)
{
    // Frames past `frames` in the buffers are stale from a longer piece; they must not count.
    TestEnv env;
    // Default options suffice here, as the engine is compared with itself and not with the
    // reference.
    const TinySpeechOptions options;
    TinySpeechModel::write(env.path(), options);
    const SpeechConfig config = TinySpeechModel::config(options);
    const auto file = std::make_shared<const SafeTensorsFile>(env.path() + QStringLiteral("/model.safetensors"));
    SpeechCPU engine(file, config);
    const std::vector<int32_t> ids {config.bosToken};
    const std::vector<float> longMel = melInput(config.melBins, 400);
    const std::vector<float> shortMel = melInput(config.melBins, 200);
    // The scores are copied because a span owns nothing, and the later prompts may write over what
    // it views.
    const std::vector<float> fresh(engine.prompt(shortMel, 200, 25, ids).begin(), engine.prompt(shortMel, 200, 25, ids).end());
    engine.prompt(longMel, 400, 50, ids);
    const std::span<const float> again = engine.prompt(shortMel, 200, 25, ids);
    // No tolerance: the same engine on the same input must repeat its scores bit for bit, although
    // a prompt twice as long ran in between.
    EXPECT_TRUE(std::equal(fresh.begin(), fresh.end(), again.begin()));
    EXPECT_EQ(engine.deviceName(), QStringLiteral("CPU (%1 threads)").arg(workerCount()));

    // Valid ids run from 0 to vocab - 1, so this is the first one outside.
    const std::vector<int32_t> outside {int32_t(config.vocab)};
    // The mel data holds 400 frames but the call says 200; the length must match the stated frame
    // count. The last two calls pass an id and a position that are each one past the end.
    EXPECT_THROW(engine.prompt(longMel, 200, 25, ids), std::invalid_argument);
    EXPECT_THROW(engine.prompt(shortMel, 200, 25, outside), std::invalid_argument);
    EXPECT_THROW(engine.step(int32_t(config.vocab), 30), std::invalid_argument);
    EXPECT_THROW(engine.step(5, SpeechEngine::cachePositions), std::invalid_argument);
}

namespace {

// One alteration of a valid checkpoint. change may edit the tensor list, the config or both before
// the file is written and the engine is built.
struct HostileCase {
    const char* name;
    std::function<void(std::vector<TinyTensor>&, SpeechConfig&)> change;
    QString error; // the description; empty when the engine must build
};

// Returns a reference into the vector, so that a case can alter dtype or shape in place. An
// unknown name throws, as a misspelt one would otherwise leave the checkpoint intact.
TinyTensor& tensorNamed(std::vector<TinyTensor>& tensors, const std::string& name)
{
    for (TinyTensor& t : tensors)
        if (t.name == name)
            return t;
    throw std::invalid_argument("no tensor " + name);
}

// Removing a name that is not in the list changes nothing and raises no error.
void drop(std::vector<TinyTensor>& tensors, const std::string& name)
{
    std::erase_if(tensors, [&](const TinyTensor& t) { return t.name == name; });
}

// Building the engine may throw, which is what the refusal cases wait for. The scores are copied
// into a vector because the engine is destroyed on return.
std::vector<float> firstScores(const QString& folder, const SpeechConfig& config)
{
    SpeechCPU engine(std::make_shared<const SafeTensorsFile>(folder + QStringLiteral("/model.safetensors")), config);
    const std::vector<float> mel = melInput(config.melBins, 200);
    const std::vector<int32_t> ids {config.bosToken};
    const auto logits = engine.prompt(mel, 200, 25, ids);
    return {logits.begin(), logits.end()};
}

} // namespace

TEST(SpeechCPUHostile, BuildingChecksEveryTensorAndTheShape)
{
    const QString unsupported = QStringLiteral("config.json: a hviske shape the engine does not support");
    // The lambdas for the head cases capture this by reference, so it must outlive the table.
    const std::string head = "llm.lm_head.weight";
    const HostileCase cases[] = {
        {"a missing tensor", [](auto& t, auto&) { drop(t, "encoder.layers.1.fc2.bias"); },
         QStringLiteral("The checkpoint has no tensor named encoder.layers.1.fc2.bias")},
        {"F16", [](auto& t, auto&) { tensorNamed(t, "llm.model.layers.0.mlp.up_proj.weight").dtype = "F16"; },
         QStringLiteral("llm.model.layers.0.mlp.up_proj.weight is F16; Quorin reads BF16 checkpoints only")},
        {"a query norm of 64", [](auto& t, auto&) { tensorNamed(t, "llm.model.layers.0.self_attn.q_norm.weight").shape = {64}; },
         QStringLiteral("llm.model.layers.0.self_attn.q_norm.weight has shape [64], expected [128]")},
        {"a convolution without its taps", [](auto& t, auto&) { tensorNamed(t, "encoder.conv1.weight").shape = {64, 16}; },
         QStringLiteral("encoder.conv1.weight has shape [64, 16], expected [64, 16, 3]")},
        {"the first fault in loading order",
         [](auto& t, auto&) {
             // The checkpoint has two faults, and the message must name the one in
             // encoder.conv2.bias although it is made second here. That pins the order in which
             // the tensors are checked.
             drop(t, "llm.model.layers.1.mlp.down_proj.weight");
             tensorNamed(t, "encoder.conv2.bias").shape = {65};
         },
         QStringLiteral("encoder.conv2.bias has shape [65], expected [64]")},
        {"the head absent", [&](auto& t, auto&) { drop(t, head); }, {}},
        {"the head F16", [&](auto& t, auto&) { tensorNamed(t, head).dtype = "F16"; }, {}},
        {"the head misshapen", [&](auto& t, auto&) { tensorNamed(t, head).shape = {320, 32}; }, {}},
        {"stack 1: the longest run passes the cache", [](auto&, auto& c) { c.stack = 1; }, unsupported},
        {"a begin id at the vocabulary's size", [](auto&, auto& c) { c.bosToken = int32_t(c.vocab); }, unsupported},
        {"a style id below 0", [](auto&, auto& c) { c.noPunctuationToken = -1; }, unsupported},
        {"an odd feed-forward width", [](auto&, auto& c) { c.encoderFFN = 95; }, unsupported},
        {"an odd intermediate width", [](auto&, auto& c) { c.intermediate = 97; }, unsupported},
        {"an odd mel count", [](auto&, auto& c) { c.melBins = 15; }, unsupported},
    };
    TestEnv env;
    TinySpeechOptions options;
    // The head must exist as a tensor of its own, or the three head cases would have nothing to
    // drop or alter.
    options.separateHead = true;
    const QString tiedFolder = env.path() + QStringLiteral("/tied");
    TinySpeechOptions tiedOptions = options;
    // The same options without a separate head give the scores that the head cases must match
    // exactly.
    tiedOptions.separateHead = false;
    TinySpeechModel::write(tiedFolder, tiedOptions);
    const std::vector<float> tied = firstScores(tiedFolder, TinySpeechModel::config(tiedOptions));

    for (const HostileCase& t : cases) {
        SCOPED_TRACE(t.name);
        // Tensors and config are made anew for each case, so one alteration does not carry over to
        // the next.
        std::vector<TinyTensor> tensors = TinySpeechModel::tensors(options);
        SpeechConfig config = TinySpeechModel::config(options);
        t.change(tensors, config);
        const QString folder = env.path();
        TinyModel::writeSafetensors(folder + QStringLiteral("/model.safetensors"), options.seed, tensors);
        if (t.error.isEmpty()) {
            // A head that cannot be used is the embedding.
            EXPECT_EQ(firstScores(folder, config), tied);
            continue;
        }
        try {
            firstScores(folder, config);
            ADD_FAILURE() << "built";
        } catch (const QuorinError& e) {
            EXPECT_EQ(e.description(), t.error);
        }
    }
}
