/*
 * Decodes small JSON texts with SpeechConfig::decode and compares the result, or the full error
 * text, with a table row. A row for valid input lists just its changes from a default-constructed
 * SpeechConfig, so the table also fixes which inputs leave the defaults alone: missing keys and
 * values of the wrong type. Numbers that do not fit their type and combinations the engine cannot
 * run are errors. Two further tests pin some default values and the reading of config.json from a
 * folder.
 */
#include "speech/SpeechConfig.h"

#include "TestEnv.h"
#include "base/QuorinError.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

// One message covers the unsupported combinations and does not say which value is at fault, so the
// rows that expect it differ in a single aspect from a valid config.
constexpr const char* shapeError = "config.json: a hviske shape the engine does not support";
// Also the message of SpeechConfig::load when the folder has no config.json.
constexpr const char* notSpeech = "config.json: not a hviske (WhisperQwen) config";

struct Case {
    const char* name;
    const char* json;
    const char* error; // nullptr: decodes
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*expected)(SpeechConfig&); // the changes from the defaults
};

// Used where the defaults are expected unchanged, and as a filler in the error rows, where it is
// not called.
void none(SpeechConfig&) { }

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Worked numbers for some rows: a rotary factor of 0.9 gives 0.9 * 64 = 57.6, cut to the odd 57,
// and 1.1 gives 70, past the head's 64. 16 heads cannot be shared among 6 key-value heads but can
// among 4. An encoder of 1280 with 40 heads has a head width of 32, not 64. In
// FractionsAreCutTowardZero, 1024.7 and 151644.9 are cut to the defaults, so the layer count is
// the one change. Offset 23 in InvalidJson is the end of the text.
const Case cases[] = {
    {"EmptyObjectsGiveTheDefaults", R"({"whisper":{},"qwen":{}})", nullptr, none},
    {"StyleTokensThatAreNoObjectKeepTheDefaults", R"({"whisper":{},"qwen":{},"style_tokens":[1,2]})", nullptr, none},
    {"StyleTokensAreReadByName",
     R"({"whisper":{},"qwen":{},"style_tokens":{"<|punc|>":7,"<|cased|>":5,"<|nopunc|>":8,"<|nocase|>":6}})", nullptr,
     [](SpeechConfig& c) {
         // The JSON lists these tokens in another order than the fields, so reading them by place
         // would mix up the values.
         c.casedToken = 5;
         c.noCaseToken = 6;
         c.punctuatedToken = 7;
         c.noPunctuationToken = 8;
     }},
    {"EveryKeyIsReadWhereItLives",
     R"({"whisper":{"num_mel_bins":80,"d_model":512,"encoder_layers":6,"encoder_attention_heads":8,
         "encoder_ffn_dim":2048},"qwen":{"hidden_size":512,"num_hidden_layers":4,"num_attention_heads":8,
         "num_key_value_heads":2,"intermediate_size":1536,"rope_theta":500000,"rms_norm_eps":1e-5,
         "vocab_size":1000},"rope_theta":20000,"stack":2,"bos_token_id":1,"eos_token_id":2,"pad_token_id":-3,
         "style_tokens":{"<|cased|>":10,"<|nocase|>":11,"<|punc|>":12,"<|nopunc|>":13}})",
     nullptr,
     [](SpeechConfig& c) {
         // The values follow the order in which the fields are declared, so a new field in the
         // middle shifts the rest. 56 and 128 have no key in the JSON and are defaults; 128 stays
         // although 512 / 8 is 64. The two rope_theta keys go to different fields: 20000 from the
         // top level, 500000 from qwen. A pad id of -3 is accepted.
         c = {80, 512, 6, 8, 2048, 56, 20000.0f, 2, 512, 4, 8, 2, 128, 1536, 500000.0f, 1e-5f, 1000, 1, 2, -3, 10, 11, 12, 13};
     }},
    {"HalfRotaryFactor", R"({"whisper":{},"qwen":{},"partial_rotary_factor":0.5})", nullptr,
     [](SpeechConfig& c) { c.rotaryDim = 32; }},
    {"SevenEighthsRotaryFactor", R"({"whisper":{},"qwen":{},"partial_rotary_factor":0.875})", nullptr,
     [](SpeechConfig& c) { c.rotaryDim = 56; }},
    {"OddRotaryDimension", R"({"whisper":{},"qwen":{},"partial_rotary_factor":0.9})", shapeError, none},
    {"RotaryDimensionBeyondTheHead", R"({"whisper":{},"qwen":{},"partial_rotary_factor":1.1})", shapeError, none},
    {"NegativeRotaryFactor", R"({"whisper":{},"qwen":{},"partial_rotary_factor":-0.5})", shapeError, none},
    {"HugeRotaryFactor", R"({"whisper":{},"qwen":{},"partial_rotary_factor":1e300})", shapeError, none},
    {"RotaryFactorAsTextIsIgnored", R"({"whisper":{},"qwen":{},"partial_rotary_factor":"0.5"})", nullptr, none},
    {"HeadDim64", R"({"whisper":{},"qwen":{"head_dim":64}})", shapeError, none},
    {"HeadDimWithAFraction", R"({"whisper":{},"qwen":{"head_dim":128.5}})", shapeError, none},
    {"HeadDim128", R"({"whisper":{},"qwen":{"head_dim":128}})", nullptr, none},
    {"HeadDimAsTextIsIgnored", R"({"whisper":{},"qwen":{"head_dim":"64"}})", nullptr, none},
    {"KeyValueHeadsNotDividingHeads", R"({"whisper":{},"qwen":{"num_attention_heads":16,"num_key_value_heads":6}})",
     shapeError, none},
    {"KeyValueHeadsDividingHeads", R"({"whisper":{},"qwen":{"num_attention_heads":16,"num_key_value_heads":4}})",
     nullptr, [](SpeechConfig& c) { c.kvHeads = 4; }},
    {"ZeroKeyValueHeads", R"({"whisper":{},"qwen":{"num_attention_heads":16,"num_key_value_heads":0}})", shapeError,
     none},
    {"ZeroEncoderHeads", R"({"whisper":{"encoder_attention_heads":0},"qwen":{}})", shapeError, none},
    {"ZeroStack", R"({"whisper":{},"qwen":{},"stack":0})", shapeError, none},
    {"NegativeLayerCount", R"({"whisper":{"encoder_layers":-2},"qwen":{}})", shapeError, none},
    {"HiddenSizeAsTextIsTheDefault", R"({"whisper":{},"qwen":{"hidden_size":"1024"}})", nullptr, none},
    {"HiddenSizeNotAMultipleOf64", R"({"whisper":{},"qwen":{"hidden_size":1000}})", shapeError, none},
    {"BooleansAreNoNumbers", R"({"whisper":{"num_mel_bins":true},"qwen":{},"stack":false})", nullptr, none},
    {"FractionsAreCutTowardZero",
     R"({"whisper":{"encoder_layers":192.625},"qwen":{"hidden_size":1024.7},"bos_token_id":151644.9})", nullptr,
     [](SpeechConfig& c) { c.encoderLayers = 192; }},
    {"EncoderWidthNotWholeHeads", R"({"whisper":{"d_model":4224,"encoder_attention_heads":65},"qwen":{}})",
     shapeError, none},
    {"EncoderHeadWidthOf32", R"({"whisper":{"d_model":1280,"encoder_attention_heads":40},"qwen":{}})", shapeError, none},
    {"BeginTokenOutsideTheVocabulary", R"({"whisper":{},"qwen":{"vocab_size":1000},"bos_token_id":1000})", shapeError,
     none},
    {"IdOutside32Bits", R"({"whisper":{},"qwen":{},"bos_token_id":1e10})", "config.json: bos_token_id is out of range",
     none},
    {"CountOutside32Bits", R"({"whisper":{},"qwen":{"num_hidden_layers":-3e9}})",
     "config.json: num_hidden_layers is out of range", none},
    {"ThetaBeyondSinglePrecision", R"({"whisper":{},"qwen":{"rope_theta":1e39}})",
     "config.json: rope_theta is out of range", none},
    {"TopLevelNotAnObject", R"([{"whisper":{},"qwen":{}}])", notSpeech, none},
    {"NoWhisperObject", R"({"qwen":{}})", notSpeech, none},
    {"QwenNotAnObject", R"({"whisper":{},"qwen":"qwen3"})", notSpeech, none},
    {"InvalidJson", R"({"whisper":{},"qwen":{})", "config.json: not valid JSON (unterminated object at offset 23)",
     none},
};

// Makes each table row a test of its own, so one failure does not hide the rows after it.
class SpeechConfigCase : public testing::TestWithParam<Case> { };

TEST_P(SpeechConfigCase, Decodes)
{
    const Case& c = GetParam();
    // The whole text is compared, so a change of wording in the decoder needs a change in the
    // table.
    if (c.error) {
        try {
            SpeechConfig::decode(c.json);
            FAIL() << "decoded";
        } catch (const QuorinError& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
        return;
    }
    // Starts from the defaults and applies the row's changes, so a changed default carries over to
    // the expected value of the rows that leave that field alone.
    SpeechConfig expected;
    c.expected(expected);
    EXPECT_EQ(SpeechConfig::decode(c.json), expected);
}

// Row names become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(SpeechConfig, SpeechConfigCase, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(SpeechConfig, DefaultsAreHviske)
{
    const SpeechConfig c;
    EXPECT_EQ(c.encoderWidth / c.encoderHeads, 64);
    // In both pairs the negative form has the lower id, the reverse of the field order, which
    // makes the values easy to swap.
    EXPECT_EQ((std::vector<int32_t> {c.casedToken, c.noCaseToken, c.punctuatedToken, c.noPunctuationToken}),
              (std::vector<int32_t> {151670, 151669, 151672, 151671}));
    // 0.875 * 64, the same value that the SevenEighthsRotaryFactor row sets explicitly.
    EXPECT_EQ(c.rotaryDim, 56);
    EXPECT_EQ(c.theta, 1000000.0f);
}

TEST(SpeechConfig, LoadsFromAFolderAndRefusesAMissingFile)
{
    TestEnv env;
    // The folder does not exist yet, so the first load meets a missing file.
    const QString dir = env.path() + QStringLiteral("/model");
    try {
        SpeechConfig::load(dir);
        FAIL() << "loaded";
    } catch (const QuorinError& e) {
        EXPECT_STREQ(e.what(), notSpeech);
    }
    // mkpath creates the model folder as well, which the file written below needs. The path now
    // exists but cannot be read as a file.
    QDir().mkpath(dir + QStringLiteral("/config.json"));
    EXPECT_THROW(SpeechConfig::load(dir), QuorinError) << "a folder named config.json";
    // The folder must go first, as a file cannot take its name while it is there. rmdir works
    // because it is empty.
    QDir(dir).rmdir(QStringLiteral("config.json"));
    writeFile(dir + QStringLiteral("/config.json"), R"({"whisper":{},"qwen":{},"stack":2})");
    EXPECT_EQ(SpeechConfig::load(dir).stack, 2);
}

} // namespace
