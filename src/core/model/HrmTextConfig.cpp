/*
 * Reads the model's config.json into an HrmTextConfig. load() fetches the file's bytes; decode()
 * parses them, pulls typed values out through Keys, fills in defaults and refuses shapes that are
 * not supported. Values are read in order of dependence: the head count before the default head
 * width, the vocabulary size before the token ids that must fall inside it. A failed check throws
 * a QuorinError, so the caller never receives a half-filled configuration.
 */
#include "model/HrmTextConfig.h"

#include "base/QuorinError.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariant>

#include <cmath>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// Reads typed values from the top-level object; absent and null are the same.
// Wrong types and missing required keys become badConfig naming the key.
class Keys {
public:
    explicit Keys(QJsonObject object) : object_(std::move(object)) {}

    std::optional<int64_t> integer(const char* key) const
    {
        const QJsonValue value = present(key);
        if (value.isUndefined())
            return std::nullopt;
        // isDouble() holds for every JSON number, whole ones included, so this refuses only other
        // types.
        if (!value.isDouble())
            throw QuorinError::badConfig(name(key) + u" is not an integer"_s);
        // A number Qt holds as a 64-bit integer is returned directly, because a detour through
        // double would round values beyond 2^53.
        const QVariant variant = value.toVariant();
        if (variant.typeId() == QMetaType::LongLong)
            return variant.toLongLong();
        // Written with a fraction part or an exponent: take it when it is a whole number in range.
        const double d = value.toDouble();
        // 4096.0 passes and 4096.5 is refused.
        if (!std::isfinite(d) || std::trunc(d) != d)
            throw QuorinError::badConfig(name(key) + u" is not an integer"_s);
        // Converting a double outside the 64-bit range is undefined, so the range is checked
        // first. The lower bound -2^63 is itself a valid integer, while 2^63 is one too many,
        // hence < on one side and >= on the other.
        if (d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            throw QuorinError::badConfig(name(key) + u" is out of range"_s);
        return int64_t(d);
    }

    int64_t requiredInteger(const char* key) const
    {
        const auto value = integer(key);
        if (!value)
            throw QuorinError::badConfig(u"missing key "_s + name(key));
        return *value;
    }

    // An integer the model divides by or sizes memory with.
    std::optional<int64_t> size(const char* key) const
    {
        // An absent key passes through, which leaves the choice of default to the caller; a value
        // that is present but zero or negative is an error and never replaced by the default.
        const auto value = integer(key);
        if (value && *value <= 0)
            throw QuorinError::badConfig(name(key) + u' ' + QString::number(*value) + u" must be positive"_s);
        return value;
    }

    int64_t requiredSize(const char* key) const
    {
        const auto value = size(key);
        if (!value)
            throw QuorinError::badConfig(u"missing key "_s + name(key));
        return *value;
    }

    std::optional<double> number(const char* key) const
    {
        const QJsonValue value = present(key);
        if (value.isUndefined())
            return std::nullopt;
        if (!value.isDouble())
            throw QuorinError::badConfig(name(key) + u" is not a number"_s);
        return value.toDouble();
    }

    std::optional<bool> boolean(const char* key) const
    {
        const QJsonValue value = present(key);
        if (value.isUndefined())
            return std::nullopt;
        if (!value.isBool())
            throw QuorinError::badConfig(name(key) + u" is not true or false"_s);
        return value.toBool();
    }

    std::optional<QString> string(const char* key) const
    {
        const QJsonValue value = present(key);
        if (value.isUndefined())
            return std::nullopt;
        if (!value.isString())
            throw QuorinError::badConfig(name(key) + u" is not a string"_s);
        return value.toString();
    }

private:
    static QString name(const char* key) { return QString::fromLatin1(key); }

    // QJsonObject::value() gives Undefined for an absent key. Mapping null to the same value lets
    // each reader test for both with one isUndefined().
    QJsonValue present(const char* key) const
    {
        const QJsonValue value = object_.value(QLatin1String(key));
        return value.isNull() ? QJsonValue(QJsonValue::Undefined) : value;
    }

    QJsonObject object_;
};

QJsonObject topLevel(const QByteArray& json)
{
    // Valid JSON can also be an array at the top level, which parses without error and is refused
    // here.
    const QJsonDocument document = parseConfigJson(json);
    if (!document.isObject())
        throw QuorinError::badConfig(QStringLiteral("not a JSON object"));
    return document.object();
}

// Token ids index the embedding table, so they must name one of its rows.
int64_t tokenId(const Keys& keys, const char* key, int64_t fallback, int64_t vocabSize)
{
    // The fallback goes through the same check as a given id: with a vocabulary of 2 rows, valid
    // ids are 0 and 1, so a missing bos_token_id, which defaults to 2, is refused.
    const int64_t id = keys.integer(key).value_or(fallback);
    if (id < 0 || id >= vocabSize)
        throw QuorinError::badConfig(QString::fromLatin1(key) + u' ' + QString::number(id)
                                     + u" is outside the vocabulary of "_s + QString::number(vocabSize));
    return id;
}

} // namespace

QJsonDocument parseConfigJson(const QByteArray& json)
{
    QJsonParseError error {};
    QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        throw QuorinError::badConfig(u"not valid JSON ("_s + error.errorString() + u" at offset "_s
                                     + QString::number(error.offset) + u')');
    return document;
}

HrmTextConfig HrmTextConfig::decode(const QByteArray& json)
{
    const Keys keys(topLevel(json));
    HrmTextConfig config;

    // Checked before any other key, so that another model's configuration is reported as such and
    // not as a missing key. An absent model_type becomes an empty string and fails too.
    config.modelType = keys.string("model_type").value_or(QString());
    if (config.modelType != u"hrm_text"_s)
        throw QuorinError::badConfig(u"model_type is \""_s + config.modelType + u"\"; Quorin runs hrm_text (DAD-Uviva)"_s);

    config.hiddenSize = keys.requiredSize("hidden_size");
    config.intermediateSize = keys.requiredSize("intermediate_size");
    config.heads = keys.requiredSize("num_attention_heads");
    config.vocabSize = keys.requiredSize("vocab_size");

    config.highCycles = keys.size("H_cycles").value_or(1);
    config.lowCycles = keys.size("L_cycles").value_or(1);

    // num_layers_per_stack wins when both keys are present; num_hidden_layers is required only
    // without it.
    if (const auto perStack = keys.size("num_layers_per_stack"))
        config.layersPerStack = *perStack;
    else
        config.layersPerStack = keys.requiredSize("num_hidden_layers");

    // heads is positive here, so the default cannot divide by zero.
    config.headDim = keys.size("head_dim").value_or(config.hiddenSize / config.heads);
    // A given head_dim is already positive, so this catches the default: integer division makes it
    // 0 when there are more heads than hidden units, as in 8 / 16.
    if (config.headDim <= 0)
        throw QuorinError::badConfig(u"head_dim "_s + QString::number(config.headDim) + u" must be positive"_s);

    config.rmsNormEps = float(keys.number("rms_norm_eps").value_or(1e-6));
    config.ropeTheta = keys.number("rope_theta").value_or(10000.0);
    config.maxPositions = keys.size("max_position_embeddings").value_or(4096);
    config.prefixLM = keys.boolean("prefix_lm").value_or(false);
    config.bosTokenId = tokenId(keys, "bos_token_id", 2, config.vocabSize);
    config.eosTokenId = tokenId(keys, "eos_token_id", 1, config.vocabSize);

    // An explicit scale comes first, then the inverse of initializer_range: 0.02 gives 50, the
    // same as the last default.
    if (const auto scale = keys.number("embedding_scale"))
        config.embeddingScale = float(*scale);
    else if (const auto range = keys.number("initializer_range"))
        config.embeddingScale = 1.0f / float(*range);
    else
        config.embeddingScale = 50.0f;

    // A key/value head count equal to the head count is ordinary attention and accepted, as is an
    // absent key.
    if (const auto kvHeads = keys.integer("num_key_value_heads"); kvHeads && *kvHeads != config.heads)
        throw QuorinError::badConfig(QStringLiteral("grouped-query attention is not supported"));
    // The attention loops take a head in steps of 16 elements, D / 16 vectors with the remainder
    // dropped; a width of 40 would leave the last 8 elements out. The check also covers the
    // default, so 1000 hidden units over 8 heads, 125 each, are refused.
    if (config.headDim % 16 != 0)
        throw QuorinError::badConfig(u"head_dim "_s + QString::number(config.headDim) + u" must be a multiple of 16"_s);
    // The CPU kernels read weight rows as pairs of columns.
    if (config.hiddenSize % 2 != 0)
        throw QuorinError::badConfig(u"hidden_size "_s + QString::number(config.hiddenSize) + u" must be even"_s);
    if (config.intermediateSize % 2 != 0)
        throw QuorinError::badConfig(u"intermediate_size "_s + QString::number(config.intermediateSize) + u" must be even"_s);
    // An absent key or an explicit false passes; only true asks for bias terms.
    if (keys.boolean("attention_bias").value_or(false))
        throw QuorinError::badConfig(QStringLiteral("attention_bias is not supported"));
    if (keys.boolean("mlp_bias").value_or(false))
        throw QuorinError::badConfig(QStringLiteral("mlp_bias is not supported"));

    // cacheSlots() multiplies these; refuse counts whose product a 64-bit integer cannot hold.
    int64_t slots = 0;
    // Computes layers * high cycles * (low cycles + 1), for example 16 * 2 * (3 + 1) = 128. The
    // addition must stay first, since the last multiplication uses its result, and || stops at the
    // first overflow. The product itself is discarded; only the overflow matters here.
    int64_t runsPerCycle = 0;
    if (__builtin_add_overflow(config.lowCycles, 1, &runsPerCycle)
        || __builtin_mul_overflow(config.layersPerStack, config.highCycles, &slots)
        || __builtin_mul_overflow(slots, runsPerCycle, &slots))
        throw QuorinError::badConfig(QStringLiteral("the layer and cycle counts are too large"));
    return config;
}

HrmTextConfig HrmTextConfig::load(const QString& directory)
{
    const QString path = directory + QStringLiteral("/config.json");
    QFile file(path);
    // A folder or device named config.json is not a configuration.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        throw QuorinError::fileUnreadable(path);
    const QByteArray bytes = file.readAll();
    // readAll() reports no failure itself and may return only part of the file, so the error state
    // is checked before parsing; otherwise a read error would look like broken JSON.
    if (file.error() != QFileDevice::NoError)
        throw QuorinError::fileUnreadable(path);
    return decode(bytes);
}
