/*
 * Builds a speech model folder with random but repeatable weights, or points a benchmark at an
 * existing one. config() turns a TinySpeechOptions into a SpeechConfig with the token ids worked
 * out, and configJson() and tokenizerJson() take their ids from it, so the two JSON files agree.
 * tensors() reads the options directly and lists names, shapes and value ranges; the values come
 * later, when write() hands that list and the seed to TinyModel::writeSafetensors(). A new size
 * therefore has to reach both config() and tensors().
 */
#include "TinySpeechModel.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>
#include <stdexcept>

namespace {

// The byte-level map of the tokenizer: printable bytes stand for themselves,
// the other 68 for U+0100 onwards, in byte order.
std::string byteLevel(const std::string& bytes)
{
    // Each input byte becomes one code point and the conversion to UTF-8 comes last, so ø (bytes
    // C3 B8) ends up as the two characters U+00C3 and U+00B8.
    std::u32string scalars;
    for (unsigned char b : bytes) {
        if ((b >= 33 && b <= 126) || (b >= 161 && b <= 172) || b >= 174) {
            scalars += char32_t(b);
            continue;
        }
        // n counts the excluded bytes below b, which gives the replacements consecutive code
        // points: the space (32) has 32 below it and becomes U+0120, while byte 173 has 67 and
        // becomes U+0143, the last one.
        int n = 0;
        for (int v = 0; v < b; ++v)
            if (!((v >= 33 && v <= 126) || (v >= 161 && v <= 172) || v >= 174))
                ++n;
        scalars += char32_t(256 + n);
    }
    return QString::fromUcs4(scalars.data(), qsizetype(scalars.size())).toStdString();
}

std::string jsonString(const std::string& text)
{
    // QJsonDocument takes an array or object at the top level, not a bare string, so the text is
    // wrapped in an array and the two brackets are cut off again. The quotes and escapes remain,
    // which the byte tokens for the quote and the backslash need.
    return QJsonDocument(QJsonArray {QString::fromStdString(text)}).toJson(QJsonDocument::Compact)
        .sliced(1)
        .chopped(1)
        .toStdString();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // The write is attempted only after a successful open, and a short count fails just like the
    // -1 of an error.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

} // namespace

TinySpeechOptions TinySpeechOptions::benchShaped()
{
    // Sizes come from a default-constructed SpeechConfig, so a change to its defaults changes the
    // benchmark too. The seed, rmsEps and separateHead keep the defaults of TinySpeechOptions.
    const SpeechConfig real;
    TinySpeechOptions o;
    o.mels = real.melBins;
    o.encoderWidth = real.encoderWidth;
    o.encoderHeads = real.encoderHeads;
    o.encoderLayers = real.encoderLayers;
    o.encoderFFN = real.encoderFFN;
    o.rotaryFactor = 0.875;
    o.stack = real.stack;
    o.hidden = real.hidden;
    o.heads = real.heads;
    o.kvHeads = real.kvHeads;
    o.intermediate = real.intermediate;
    o.layers = real.layers;
    o.vocab = real.vocab;
    o.padToken = real.padToken;
    return o;
}

namespace TinySpeechModel {

// The order fixes the ids: the word at index i gets id 256 + i in tokenizerJson(), so " og" is 256
// and "?", the last of the 33, is 288. Inserting a word shifts the ids of those after it.
const std::vector<std::string>& words()
{
    static const std::vector<std::string> list = {
        " og", " det", " er", " en", " at", " i", " jeg", " ikke", " har", " til", " på", " med", " vi",
        " hej", " dag", " god", " tak", " for", " så", " meget", " kan", " du", " høre", " mig", " lidt",
        " æble", " øl", " år", " København", " Danmark", ".", ",", "?",
    };
    return list;
}

SpeechConfig config(const TinySpeechOptions& o)
{
    SpeechConfig c;
    c.melBins = o.mels;
    c.encoderWidth = o.encoderWidth;
    c.encoderLayers = o.encoderLayers;
    c.encoderHeads = o.encoderHeads;
    c.encoderFFN = o.encoderFFN;
    // The head width is an integer division and the product is truncated: 64 / 1 * 0.875 gives 56.
    c.rotaryDim = int64_t(float(o.encoderWidth / o.encoderHeads) * float(o.rotaryFactor));
    c.stack = o.stack;
    c.hidden = o.hidden;
    c.layers = o.layers;
    c.heads = o.heads;
    c.kvHeads = o.kvHeads;
    c.intermediate = o.intermediate;
    c.rmsEps = float(o.rmsEps);
    c.vocab = o.vocab;
    c.padToken = o.padToken;
    // The special ids run on from padToken without gaps. With the default of 300 they end at 306,
    // so vocab has to be at least padToken + 7 for each of them to have an embedding row.
    c.bosToken = o.padToken + 1;
    c.eosToken = o.padToken + 2;
    c.noCaseToken = o.padToken + 3;
    c.casedToken = o.padToken + 4;
    c.noPunctuationToken = o.padToken + 5;
    c.punctuatedToken = o.padToken + 6;
    return c;
}

// Writes the rotary factor rather than the derived rotaryDim, and rmsEps from the options as a
// double, since the copy in SpeechConfig has been rounded to float. The head_dim of 128 is fixed
// here and must match d in tensors().
QJsonObject configJson(const TinySpeechOptions& o)
{
    const SpeechConfig c = config(o);
    return QJsonObject {
        {QStringLiteral("model_type"), QStringLiteral("whisper_qwen")},
        {QStringLiteral("whisper"),
         QJsonObject {{QStringLiteral("num_mel_bins"), qint64(c.melBins)},
                      {QStringLiteral("d_model"), qint64(c.encoderWidth)},
                      {QStringLiteral("encoder_layers"), qint64(c.encoderLayers)},
                      {QStringLiteral("encoder_attention_heads"), qint64(c.encoderHeads)},
                      {QStringLiteral("encoder_ffn_dim"), qint64(c.encoderFFN)}}},
        {QStringLiteral("qwen"),
         QJsonObject {{QStringLiteral("hidden_size"), qint64(c.hidden)},
                      {QStringLiteral("num_hidden_layers"), qint64(c.layers)},
                      {QStringLiteral("num_attention_heads"), qint64(c.heads)},
                      {QStringLiteral("num_key_value_heads"), qint64(c.kvHeads)},
                      {QStringLiteral("head_dim"), 128},
                      {QStringLiteral("intermediate_size"), qint64(c.intermediate)},
                      {QStringLiteral("rope_theta"), double(c.theta)},
                      {QStringLiteral("rms_norm_eps"), o.rmsEps},
                      {QStringLiteral("vocab_size"), qint64(c.vocab)}}},
        {QStringLiteral("partial_rotary_factor"), o.rotaryFactor},
        {QStringLiteral("rope_theta"), double(c.encoderTheta)},
        {QStringLiteral("stack"), qint64(c.stack)},
        {QStringLiteral("bos_token_id"), c.bosToken},
        {QStringLiteral("eos_token_id"), c.eosToken},
        {QStringLiteral("pad_token_id"), c.padToken},
        {QStringLiteral("style_tokens"),
         QJsonObject {{QStringLiteral("<|cased|>"), c.casedToken},
                      {QStringLiteral("<|nocase|>"), c.noCaseToken},
                      {QStringLiteral("<|punc|>"), c.punctuatedToken},
                      {QStringLiteral("<|nopunc|>"), c.noPunctuationToken}}},
    };
}

std::vector<TinyTensor> tensors(const TinySpeechOptions& o)
{
    const int64_t W = o.encoderWidth, F = o.encoderFFN, M = o.mels, S = o.stack, D = o.hidden;
    const int64_t I = o.intermediate, d = 128, V = o.vocab;
    std::vector<TinyTensor> list;
    // Each tensor takes the next stream number, so the order of the calls below decides the
    // values. Adding or moving a tensor changes the values of those that follow it, even with the
    // same seed.
    uint64_t stream = 0;
    // Uniform values in [-a, a] have a standard deviation of a/sqrt(3).
    const auto weight = [&](std::string name, std::vector<int64_t> shape, int64_t fanIn) {
        // The amplitude sqrt(3 / fanIn) gives a standard deviation of 1/sqrt(fanIn): a fan-in of
        // 48 yields values in [-0.25, 0.25].
        list.push_back({std::move(name), "BF16", std::move(shape), std::sqrt(3.0f / float(fanIn)), stream++});
    };
    const auto bias = [&](std::string name, int64_t n) {
        list.push_back({std::move(name), "BF16", {n}, 0.1f, stream++});
    };
    // The offset of 1 puts norm weights in [0.9, 1.1], so a norm roughly keeps the scale of its
    // input.
    const auto norm = [&](std::string name, int64_t n) {
        list.push_back({std::move(name), "BF16", {n}, 0.1f, stream++, 1.0f});
    };
    // Shapes are outputs first, then inputs, then the kernel width. Each output sums over 3
    // positions of every input channel, hence a fan-in of 3 * M, which is 48 by default.
    weight("encoder.conv1.weight", {W, M, 3}, 3 * M);
    weight("encoder.conv2.weight", {W, W, 3}, 3 * W);
    bias("encoder.conv1.bias", W);
    bias("encoder.conv2.bias", W);
    norm("encoder.layer_norm.weight", W);
    bias("encoder.layer_norm.bias", W);
    for (int64_t n = 0; n < o.encoderLayers; ++n) {
        const std::string p = "encoder.layers." + std::to_string(n) + ".";
        norm(p + "self_attn_layer_norm.weight", W);
        bias(p + "self_attn_layer_norm.bias", W);
        bias(p + "self_attn.q_proj.bias", W);
        bias(p + "self_attn.v_proj.bias", W);
        bias(p + "self_attn.out_proj.bias", W);
        norm(p + "final_layer_norm.weight", W);
        bias(p + "final_layer_norm.bias", W);
        bias(p + "fc1.bias", F);
        bias(p + "fc2.bias", W);
        // The key projection has a weight but no bias, unlike the query, value and output
        // projections, as in Whisper.
        weight(p + "self_attn.q_proj.weight", {W, W}, W);
        weight(p + "self_attn.k_proj.weight", {W, W}, W);
        weight(p + "self_attn.v_proj.weight", {W, W}, W);
        weight(p + "self_attn.out_proj.weight", {W, W}, W);
        weight(p + "fc1.weight", {F, W}, W);
        weight(p + "fc2.weight", {W, F}, F);
    }
    // The projector's input is S encoder outputs wide, 4 * 64 = 256 by default, and its norm has
    // to cover that whole width.
    norm("norm.weight", S * W);
    weight("proj.weight", {D, S * W}, S * W);
    weight("llm.model.embed_tokens.weight", {V, D}, D);
    // The head's stream is kept either way, so tied and separate models share every other tensor.
    if (o.separateHead)
        weight("llm.lm_head.weight", {V, D}, D);
    else
        ++stream;
    norm("llm.model.norm.weight", D);
    for (int64_t n = 0; n < o.layers; ++n) {
        const std::string p = "llm.model.layers." + std::to_string(n) + ".";
        norm(p + "input_layernorm.weight", D);
        norm(p + "post_attention_layernorm.weight", D);
        norm(p + "self_attn.q_norm.weight", d);
        norm(p + "self_attn.k_norm.weight", d);
        // The decoder's head width d does not follow from D: two heads give 256 query rows for a
        // hidden size of 64. Keys and values have kvHeads * d rows, 128 by default, and o_proj
        // maps the full heads * d back to D.
        weight(p + "self_attn.q_proj.weight", {o.heads * d, D}, D);
        weight(p + "self_attn.k_proj.weight", {o.kvHeads * d, D}, D);
        weight(p + "self_attn.v_proj.weight", {o.kvHeads * d, D}, D);
        weight(p + "self_attn.o_proj.weight", {D, o.heads * d}, o.heads * d);
        weight(p + "mlp.gate_proj.weight", {I, D}, D);
        weight(p + "mlp.up_proj.weight", {I, D}, D);
        weight(p + "mlp.down_proj.weight", {D, I}, I);
    }
    return list;
}

QByteArray tokenizerJson(const TinySpeechOptions& o)
{
    const SpeechConfig c = config(o);
    std::string vocab;
    int64_t id = 0;
    // Ids are handed out in call order, so the bytes must be added before the words.
    const auto add = [&](const std::string& bytes) {
        if (!vocab.empty())
            vocab += ",";
        vocab += jsonString(byteLevel(bytes)) + ":" + std::to_string(id++);
    };
    // Each byte's id equals its value. The count constructor is needed for byte 0, which a C
    // string would lose as its terminator.
    for (int b = 0; b < 256; ++b)
        add(std::string(1, char(b)));
    // Words stop at padToken so that none shares an id with a special token; a smaller padToken
    // drops words from the end of the list. The bytes are not limited this way, so padToken must
    // be at least 256.
    for (const std::string& word : words())
        if (id < c.padToken)
            add(word);
    const std::pair<int32_t, const char*> specials[] = {
        {c.padToken, "<|endoftext|>"}, {c.bosToken, "<|im_start|>"}, {c.eosToken, "<|im_end|>"},
        {c.noCaseToken, "<|nocase|>"}, {c.casedToken, "<|cased|>"}, {c.noPunctuationToken, "<|nopunc|>"},
        {c.punctuatedToken, "<|punc|>"},
    };
    std::string added;
    for (const auto& [token, content] : specials) {
        if (!added.empty())
            added += ",";
        // The contents are inserted without escaping, which works because none of them holds a
        // quote or a backslash.
        added += R"({"id":)" + std::to_string(token) + R"(,"content":")" + content + R"(","special":true})";
    }
    // The merge list is empty, so no rule here joins byte tokens into the word tokens.
    return QByteArray::fromStdString(R"({"version":"1.0","added_tokens":[)" + added
                                     + R"(],"model":{"type":"BPE","vocab":{)" + vocab + R"(},"merges":[]}})");
}

// mkpath() also succeeds when the folder exists, and files already there under these names are
// replaced. All three files must come from the same options, or the ids and shapes would disagree.
void write(const QString& directory, const TinySpeechOptions& options)
{
    if (!QDir().mkpath(directory))
        throw std::runtime_error("cannot create " + directory.toStdString());
    writeFile(directory + QStringLiteral("/config.json"), QJsonDocument(configJson(options)).toJson());
    writeFile(directory + QStringLiteral("/tokenizer.json"), tokenizerJson(options));
    TinyModel::writeSafetensors(directory + QStringLiteral("/model.safetensors"), options.seed, tensors(options));
}

// A null or empty `given` counts as absent. A named folder is returned without a check or a write;
// otherwise the full-size model is generated on every call.
QString benchFolder(const char* given, const QString& temporary)
{
    if (given && *given)
        return QString::fromLocal8Bit(given);
    write(temporary, TinySpeechOptions::benchShaped());
    return temporary;
}

} // namespace TinySpeechModel
