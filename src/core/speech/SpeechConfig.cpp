/*
 * Turns a config.json into a SpeechConfig the engines can size their buffers from, or throws.
 * Loading reads the bytes and hands them to decode, which starts from the struct's defaults,
 * overlays the numbers found under "whisper", "qwen" and the top level, and then tests the result.
 * The order matters: the counts are tested before anything divides by them, and the shape last,
 * because it needs the rotary width.
 */
#include "speech/SpeechConfig.h"

#include "base/QuorinError.h"
#include "model/HrmTextConfig.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

#include <cmath>
#include <initializer_list>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

QuorinError notSpeechConfig() { return QuorinError::badConfig(u"not a hviske (WhisperQwen) config"_s); }
QuorinError unsupportedShape() { return QuorinError::badConfig(u"a hviske shape the engine does not support"_s); }

QuorinError outOfRange(const char* key)
{
    return QuorinError::badConfig(QString::fromLatin1(key) + u" is out of range"_s);
}

// A key that is absent or holds anything but a number (a string, a Boolean,
// null) keeps the default; a number is read as it stands, its fraction dropped.
template <typename Int>
void readInteger(const QJsonObject& object, const char* key, Int& field)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return;
    const double whole = std::trunc(value.toDouble());
    // Negating the whole condition refuses NaN as well. The 32-bit bounds apply to the 64-bit
    // fields too and keep the cast below defined; 2.9 is read as 2.
    if (!(whole >= std::numeric_limits<int32_t>::min() && whole <= std::numeric_limits<int32_t>::max()))
        throw outOfRange(key);
    field = Int(whole);
}

void readFloat(const QJsonObject& object, const char* key, float& field)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return;
    const double number = value.toDouble();
    // A number beyond single precision would run the engines on infinities.
    if (!std::isfinite(float(number)))
        throw outOfRange(key);
    field = float(number);
}

void readEncoder(const QJsonObject& whisper, SpeechConfig& c)
{
    readInteger(whisper, "num_mel_bins", c.melBins);
    readInteger(whisper, "d_model", c.encoderWidth);
    readInteger(whisper, "encoder_layers", c.encoderLayers);
    readInteger(whisper, "encoder_attention_heads", c.encoderHeads);
    readInteger(whisper, "encoder_ffn_dim", c.encoderFFN);
}

void readDecoder(const QJsonObject& qwen, SpeechConfig& c)
{
    readInteger(qwen, "hidden_size", c.hidden);
    readInteger(qwen, "num_hidden_layers", c.layers);
    readInteger(qwen, "num_attention_heads", c.heads);
    readInteger(qwen, "num_key_value_heads", c.kvHeads);
    readInteger(qwen, "intermediate_size", c.intermediate);
    readFloat(qwen, "rope_theta", c.theta);
    readFloat(qwen, "rms_norm_eps", c.rmsEps);
    readInteger(qwen, "vocab_size", c.vocab);
}

void readTopLevel(const QJsonObject& top, SpeechConfig& c)
{
    // This rope_theta is the encoder's. The decoder's has the same key inside "qwen", so the two
    // are read from different objects.
    readFloat(top, "rope_theta", c.encoderTheta);
    readInteger(top, "stack", c.stack);
    readInteger(top, "bos_token_id", c.bosToken);
    readInteger(top, "eos_token_id", c.eosToken);
    readInteger(top, "pad_token_id", c.padToken);
    const QJsonValue styles = top.value("style_tokens"_L1);
    if (styles.isObject()) {
        const QJsonObject s = styles.toObject();
        readInteger(s, "<|cased|>", c.casedToken);
        readInteger(s, "<|nocase|>", c.noCaseToken);
        readInteger(s, "<|punc|>", c.punctuatedToken);
        readInteger(s, "<|nopunc|>", c.noPunctuationToken);
    }
}

// Every count sizes a tensor or divides another, so none may be below one.
void checkCounts(const SpeechConfig& c)
{
    for (int64_t count : {c.melBins, c.encoderWidth, c.encoderLayers, c.encoderHeads, c.encoderFFN, c.stack, c.hidden,
                          c.layers, c.heads, c.kvHeads, c.intermediate, c.vocab})
        if (count < 1)
            throw unsupportedShape();
}

// The leading values of each 64-wide encoder head that take rotary positions.
int64_t rotaryDimension(const QJsonValue& factor, int64_t headWidth)
{
    // The default equals a factor of 0.875: 64 * 0.875 = 56.
    if (!factor.isDouble())
        return 56;
    // Tested as a float, before it becomes an integer: a negative or huge
    // product has no integer that means anything.
    const float product = float(headWidth) * float(factor.toDouble());
    if (!(product >= 0.0f && product <= float(SpeechConfig::encoderHeadWidth)))
        throw unsupportedShape();
    // The fraction is dropped: a factor of 0.9 gives 57.6, hence 57, which checkShape() then
    // refuses because rotary values come in pairs.
    return int64_t(product);
}

void checkShape(const SpeechConfig& c, const QJsonObject& qwen)
{
    const QJsonValue headDim = qwen.value("head_dim"_L1);
    // The decoder embeds the begin and style tokens, so they must name rows.
    const auto embeddable = [&](int32_t id) { return id >= 0 && id < c.vocab; };
    // The width is multiplied back because the head width came from an integer division: 1290 / 20
    // also gives 64, but 20 * 64 is 1280, so 1290 is refused. The end and pad ids are left out,
    // since generation only compares tokens with them.
    const bool supported = c.encoderWidth == c.encoderHeads * SpeechConfig::encoderHeadWidth
        && (!headDim.isDouble() || headDim.toDouble() == 128.0) && c.rotaryDim % 2 == 0 && c.heads % c.kvHeads == 0
        && c.hidden % 64 == 0 && embeddable(c.bosToken) && embeddable(c.casedToken) && embeddable(c.noCaseToken)
        && embeddable(c.punctuatedToken) && embeddable(c.noPunctuationToken);
    if (!supported)
        throw unsupportedShape();
}

} // namespace

SpeechConfig SpeechConfig::decode(const QByteArray& json)
{
    const QJsonDocument document = parseConfigJson(json);
    const QJsonObject top = document.object();
    const QJsonValue whisper = top.value("whisper"_L1);
    const QJsonValue qwen = top.value("qwen"_L1);
    if (!document.isObject() || !whisper.isObject() || !qwen.isObject())
        throw notSpeechConfig();

    SpeechConfig config;
    readEncoder(whisper.toObject(), config);
    readDecoder(qwen.toObject(), config);
    readTopLevel(top, config);
    // Must come before the next line and checkShape(), which divide by encoderHeads and kvHeads; a
    // zero there would be undefined behaviour.
    checkCounts(config);
    config.rotaryDim = rotaryDimension(top.value("partial_rotary_factor"_L1), config.encoderWidth / config.encoderHeads);
    // Set outright rather than read: checkShape() only compares a numeric head_dim in the file
    // with 128 and accepts a file without one.
    config.headDim = 128;
    checkShape(config, qwen.toObject());
    return config;
}

SpeechConfig SpeechConfig::load(const QString& directory)
{
    const QString path = directory + u"/config.json"_s;
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        throw notSpeechConfig();
    const QByteArray bytes = file.readAll();
    // readAll() reports no failure of its own and may return only part of the file, so the error
    // state is checked before the bytes are decoded.
    if (file.error() != QFileDevice::NoError)
        throw notSpeechConfig();
    return decode(bytes);
}
