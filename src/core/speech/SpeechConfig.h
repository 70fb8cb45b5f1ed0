#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

// The shape and special token ids of the speech model (a Whisper-style
// encoder feeding a Qwen3-style decoder), read from its config.json. The
// defaults are hviske-v6's, so a key the file leaves out keeps that model's value.
struct SpeechConfig {
    int64_t melBins = 128;
    int64_t encoderWidth = 1280;
    int64_t encoderLayers = 32;
    int64_t encoderHeads = 20;
    int64_t encoderFFN = 5120;
    int64_t rotaryDim = 56; // leading values of each encoder head that get rotary positions
    float encoderTheta = 10000.0f;
    int64_t stack = 4; // encoder frames joined into one audio row for the decoder
    int64_t hidden = 1024;
    int64_t layers = 28;
    int64_t heads = 16;
    int64_t kvHeads = 8;
    int64_t headDim = 128; // always 128; the file may only confirm it
    int64_t intermediate = 3072;
    float theta = 1000000.0f;
    float rmsEps = 1e-6f;
    int64_t vocab = 151936;
    int32_t bosToken = 151644;
    int32_t eosToken = 151645;
    int32_t padToken = 151643;
    int32_t casedToken = 151670;
    int32_t noCaseToken = 151669;
    int32_t punctuatedToken = 151672;
    int32_t noPunctuationToken = 151671;

    // The encoder's head width, which the engines require to be 64.
    static constexpr int64_t encoderHeadWidth = 64;

    bool operator==(const SpeechConfig&) const = default;

    // Decodes the bytes of a config.json; throws QuorinError::badConfig.
    static SpeechConfig decode(const QByteArray& json);
    // Reads and decodes directory/config.json; throws QuorinError::badConfig.
    static SpeechConfig load(const QString& directory);
};
