/*
 * Checks the decoding of a model's config.json: which keys are required, what fills in for the
 * optional ones, and how bad input is refused. Cases start from a minimal valid object with keys
 * changed or removed, or hand in raw bytes where the JSON itself is broken. Refusals are compared
 * by their full message, so both the wording and the order of the checks are pinned down. The last
 * test goes through load and real paths on disk.
 */
#include "model/HrmTextConfig.h"

#include "TestEnv.h"
#include "base/QuorinError.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// The smallest file that decodes: only the required keys.
QJsonObject minimal()
{
    // There is no head_dim and no num_layers_per_stack here, so the first is derived and
    // num_hidden_layers supplies the second.
    return QJsonObject {{"model_type", "hrm_text"},     {"hidden_size", 256},  {"intermediate_size", 512},
                        {"num_attention_heads", 4},     {"vocab_size", 1000}, {"num_hidden_layers", 3}};
}

// minimal() with `changes` applied and the `removed` keys left out.
QByteArray configWith(const QJsonObject& changes, const QStringList& removed = {})
{
    // Removals run after the changes, so a key named in both ends up absent. A change to
    // QJsonValue() is not a removal: the key stays in the file with a JSON null.
    QJsonObject object = minimal();
    for (auto it = changes.begin(); it != changes.end(); ++it)
        object.insert(it.key(), it.value());
    for (const QString& key : removed)
        object.remove(key);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Gives the refusal's message, or an empty string if decoding succeeds. Each expected text starts
// with "config.json: ", so a bad file that is accepted fails the comparison too.
std::string decodeError(const QByteArray& json)
{
    try {
        HrmTextConfig::decode(json);
        return "";
    } catch (const QuorinError& e) {
        return e.what();
    }
}

} // namespace

TEST(HrmTextConfig, OptionalKeysTakeTheirDefaults)
{
    const HrmTextConfig c = HrmTextConfig::decode(configWith({}));
    EXPECT_EQ(c.hiddenSize, 256);
    EXPECT_EQ(c.intermediateSize, 512);
    EXPECT_EQ(c.layersPerStack, 3);
    EXPECT_EQ(c.heads, 4);
    // Derived as hidden_size / num_attention_heads: 256 / 4 = 64.
    EXPECT_EQ(c.headDim, 64);
    EXPECT_EQ(c.vocabSize, 1000);
    // The exact comparison holds only for a value rounded to float; 1e-6 as a double is a
    // different number.
    EXPECT_EQ(c.rmsNormEps, 1e-6f);
    EXPECT_EQ(c.ropeTheta, 10000.0);
    EXPECT_EQ(c.highCycles, 1);
    EXPECT_EQ(c.lowCycles, 1);
    EXPECT_EQ(c.embeddingScale, 50.0f);
    EXPECT_EQ(c.maxPositions, 4096);
    EXPECT_EQ(c.bosTokenId, 2);
    EXPECT_EQ(c.eosTokenId, 1);
    EXPECT_EQ(c.modelType, "hrm_text");
    EXPECT_FALSE(c.prefixLM);
    EXPECT_EQ(c.cacheSlots(), 2 * 3);
}

TEST(HrmTextConfig, KeysFillTheirFields)
{
    // With num_layers_per_stack present, num_hidden_layers may even hold text. A null mlp_bias
    // passes like an absent one, num_key_value_heads is accepted because it equals the 4 heads,
    // and 1000.0 counts as an integer because it has no fraction.
    const HrmTextConfig c = HrmTextConfig::decode(configWith({
        {"num_layers_per_stack", 4}, {"num_hidden_layers", "never read"}, {"H_cycles", 2}, {"L_cycles", 3},
        {"head_dim", 128}, {"rms_norm_eps", 1e-5}, {"rope_theta", 500000.0}, {"max_position_embeddings", 8192},
        {"bos_token_id", 0}, {"eos_token_id", 999}, {"prefix_lm", true}, {"embedding_scale", 12.5},
        {"initializer_range", 0.02}, {"num_key_value_heads", 4}, {"attention_bias", false}, {"mlp_bias", QJsonValue()},
        {"unknown_key", "ignored"}, {"rope_scaling", QJsonValue()}, {"hidden_size", 1000.0},
    }));
    EXPECT_EQ(c.layersPerStack, 4);
    EXPECT_EQ(c.highCycles, 2);
    EXPECT_EQ(c.lowCycles, 3);
    // Layers per stack times high cycles times one more than the low cycles: 4 * 2 * (3 + 1) = 32.
    // The defaults above give 3 * 1 * (1 + 1) = 6 by the same rule.
    EXPECT_EQ(c.cacheSlots(), 4 * 2 * 4);
    EXPECT_EQ(c.hiddenSize, 1000); // never compared with heads * head_dim
    EXPECT_EQ(c.headDim, 128);
    EXPECT_EQ(c.rmsNormEps, 1e-5f);
    EXPECT_EQ(c.ropeTheta, 500000.0);
    EXPECT_EQ(c.maxPositions, 8192);
    // 0 and 999 are the lowest and highest ids that a vocabulary of 1000 allows; -1 and 1000 are
    // refused below.
    EXPECT_EQ(c.bosTokenId, 0);
    EXPECT_EQ(c.eosTokenId, 999);
    EXPECT_TRUE(c.prefixLM);
    EXPECT_EQ(c.embeddingScale, 12.5f); // wins over initializer_range
}

TEST(HrmTextConfig, EmbeddingScaleFallsBackToTheInitializerRange)
{
    // Without embedding_scale the scale is the reciprocal of the range: 1 / 0.02 = 50.
    const HrmTextConfig c = HrmTextConfig::decode(configWith({{"initializer_range", 0.02}}));
    EXPECT_FLOAT_EQ(c.embeddingScale, 50.0f);
    EXPECT_EQ(c.embeddingScale, 1.0f / 0.02f);
}

// Every refusal, in the order decoding checks them: the first fault wins.
// Also covers what an untrusted file may hold, so it runs under AddressSanitizer.
TEST(HrmTextConfigHostile, RefusalsNameTheProblem)
{
    // Some cases hold two faults to pin the order. The llama file also lacks hidden_size, yet the
    // model type is reported; grouped-query attention is reported before attention_bias, and
    // attention_bias before mlp_bias.
    const struct Case {
        const char* label;
        // Head sizes come from integer division: 1000 / 8 = 125 is no multiple of 16, while 4 / 8
        // gives 0 and fails the check for a positive value first.
        QByteArray json;
        // The slot count must fit 64 bits: 4611686018427387904 is 2^62, and times 4 high cycles
        // and 2 it reaches 2^65. INT64_MAX low cycles still read as an integer and fail only in
        // that product, but 9223372036854775807.0 rounds up to 2^63 as a double, so the key itself
        // is out of range.
        std::string detail; // after "config.json: "
    } cases[] = {
        {"other architecture", configWith({{"model_type", "llama"}}, {"hidden_size"}),
         "model_type is \"llama\"; Quorin runs hrm_text (DAD-Uviva)"},
        {"no model type", configWith({}, {"model_type"}), "model_type is \"\"; Quorin runs hrm_text (DAD-Uviva)"},
        {"case matters", configWith({{"model_type", "HRM_TEXT"}}),
         "model_type is \"HRM_TEXT\"; Quorin runs hrm_text (DAD-Uviva)"},
        {"model type number", configWith({{"model_type", 1}}), "model_type is not a string"},
        {"no hidden size", configWith({}, {"hidden_size"}), "missing key hidden_size"},
        {"null hidden size", configWith({{"hidden_size", QJsonValue()}}), "missing key hidden_size"},
        {"hidden size text", configWith({{"hidden_size", "256"}}), "hidden_size is not an integer"},
        {"hidden size fraction", configWith({{"hidden_size", 256.5}}), "hidden_size is not an integer"},
        {"hidden size huge", configWith({{"hidden_size", 1e300}}), "hidden_size is out of range"},
        {"hidden size zero", configWith({{"hidden_size", 0}}), "hidden_size 0 must be positive"},
        {"intermediate negative", configWith({{"intermediate_size", -512}}), "intermediate_size -512 must be positive"},
        {"no heads", configWith({}, {"num_attention_heads"}), "missing key num_attention_heads"},
        {"zero heads", configWith({{"num_attention_heads", 0}}), "num_attention_heads 0 must be positive"},
        {"no vocabulary", configWith({}, {"vocab_size"}), "missing key vocab_size"},
        {"zero vocabulary", configWith({{"vocab_size", 0}}), "vocab_size 0 must be positive"},
        {"zero H cycles", configWith({{"H_cycles", 0}}), "H_cycles 0 must be positive"},
        {"L cycles true", configWith({{"L_cycles", true}}), "L_cycles is not an integer"},
        {"no layers", configWith({}, {"num_hidden_layers"}), "missing key num_hidden_layers"},
        {"zero layers", configWith({{"num_layers_per_stack", 0}}), "num_layers_per_stack 0 must be positive"},
        {"head size 125", configWith({{"hidden_size", 1000}, {"num_attention_heads", 8}}),
         "head_dim 125 must be a multiple of 16"},
        {"head size rounds to 0", configWith({{"hidden_size", 4}, {"num_attention_heads", 8}}),
         "head_dim 0 must be positive"},
        {"head dim negative", configWith({{"head_dim", -16}}), "head_dim -16 must be positive"},
        {"odd hidden size", configWith({{"hidden_size", 257}, {"head_dim", 32}}), "hidden_size 257 must be even"},
        {"odd intermediate size", configWith({{"intermediate_size", 513}}), "intermediate_size 513 must be even"},
        {"eps text", configWith({{"rms_norm_eps", "1e-6"}}), "rms_norm_eps is not a number"},
        {"zero window", configWith({{"max_position_embeddings", 0}}), "max_position_embeddings 0 must be positive"},
        {"prefix text", configWith({{"prefix_lm", "yes"}}), "prefix_lm is not true or false"},
        {"bos past vocabulary", configWith({{"bos_token_id", 1000}}), "bos_token_id 1000 is outside the vocabulary of 1000"},
        {"eos negative", configWith({{"eos_token_id", -1}}), "eos_token_id -1 is outside the vocabulary of 1000"},
        {"eos list", configWith({{"eos_token_id", QJsonArray {1, 2}}}), "eos_token_id is not an integer"},
        {"scale text", configWith({{"embedding_scale", "50"}}), "embedding_scale is not a number"},
        {"grouped-query", configWith({{"num_key_value_heads", 1}, {"attention_bias", true}}),
         "grouped-query attention is not supported"},
        {"kv heads text", configWith({{"num_key_value_heads", "4"}}), "num_key_value_heads is not an integer"},
        {"both biases", configWith({{"mlp_bias", true}, {"attention_bias", true}}), "attention_bias is not supported"},
        {"mlp bias", configWith({{"mlp_bias", true}, {"attention_bias", false}}), "mlp_bias is not supported"},
        {"bias number", configWith({{"attention_bias", 0}}), "attention_bias is not true or false"},
        {"too many slots", configWith({{"num_hidden_layers", 4611686018427387904.0}, {"H_cycles", 4}}),
         "the layer and cycle counts are too large"},
        {"L cycles at the limit", configWith({{"L_cycles", QJsonValue(qint64(INT64_MAX))}}),
         "the layer and cycle counts are too large"},
        {"L cycles past the limit", configWith({{"L_cycles", 9223372036854775807.0}}), "L_cycles is out of range"},
        {"not JSON", "hidden_size: 256", "not valid JSON (illegal value at offset 1)"},
        {"empty file", "", "not valid JSON (illegal value at offset 0)"},
        {"array", "[1, 2]", "not a JSON object"},
        {"deep nesting", QByteArray(100000, '['), "not valid JSON (too deeply nested document at offset 1025)"},
    };
    // The deep nesting case relies on Qt's parser giving up after 1024 levels, so the 100000
    // brackets end in an ordinary refusal rather than an exhausted stack.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(decodeError(c.json), "config.json: " + c.detail);
    }
}

TEST(HrmTextConfigHostile, LoadReadsOnlyARegularFile)
{
    TestEnv env;
    const QString good = env.path() + "/good";
    // 77 differs from the 1000 in minimal(), so the value shows that this file was read.
    writeFile(good + "/config.json", configWith({{"vocab_size", 77}}));
    EXPECT_EQ(HrmTextConfig::load(good).vocabSize, 77);

    const QString folder = env.path() + "/folder";
    // Makes config.json itself a directory: the path exists but is no regular file.
    QDir().mkpath(folder + "/config.json");
    const QString fifo = env.path() + "/fifo";
    QDir().mkpath(fifo);
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here. A load
    // that opened it that way would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo + "/config.json").constData(), 0600), 0);
    for (const QString& directory : {folder, fifo, env.path() + "/absent"}) {
        SCOPED_TRACE(directory.toStdString());
        try {
            HrmTextConfig::load(directory);
            // ADD_FAILURE does not leave the test, so the remaining directories are still tried.
            ADD_FAILURE() << "loaded";
        } catch (const QuorinError& e) {
            // A directory, a FIFO and an absent file all give the same kind, and text() carries
            // the full path of the file, not the folder passed in.
            EXPECT_EQ(e.kind(), QuorinError::Kind::fileUnreadable);
            EXPECT_EQ(e.text(), directory + "/config.json");
        }
    }
}
