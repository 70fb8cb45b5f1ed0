#pragma once

#include "TinyModel.h"
#include "speech/SpeechConfig.h"

#include <QJsonObject>
#include <QString>
#include <string>
#include <vector>

// Sizes of a random speech model (encoder, projector, decoder) in the real
// folder layout; the defaults make one small enough for unit tests. Special
// and style ids sit above the byte and word tokens.
struct TinySpeechOptions {
    uint64_t seed = 1;
    int64_t mels = 16;
    int64_t encoderWidth = 64;
    int64_t encoderHeads = 1;
    int64_t encoderLayers = 2;
    int64_t encoderFFN = 96;
    double rotaryFactor = 0.875; // of the 64-wide encoder head: 56 values
    int64_t stack = 4;
    int64_t hidden = 64;
    int64_t heads = 2;
    int64_t kvHeads = 1;
    int64_t intermediate = 96;
    int64_t layers = 2;
    int64_t vocab = 320;
    double rmsEps = 1e-6;
    bool separateHead = false; // else the head is absent and tied to the embedding
    // The ids after the word tokens: pad, begin, end, then the four style tokens.
    int32_t padToken = 300;

    // hviske-v6's shape: the configuration's defaults, a tied head.
    static TinySpeechOptions benchShaped();
};

namespace TinySpeechModel {

// The configuration the folder's config.json describes.
SpeechConfig config(const TinySpeechOptions& options);
QJsonObject configJson(const TinySpeechOptions& options);
// Every tensor, with a standard deviation of 1/sqrt(fan-in) and norm weights near 1.
std::vector<TinyTensor> tensors(const TinySpeechOptions& options);
// A byte-level tokenizer.json: the 256 byte tokens, Danish words with U+0120
// as the space, the special and style tokens as special added tokens.
QByteArray tokenizerJson(const TinySpeechOptions& options);
// The word pieces after the byte tokens, as the transcript writes them.
const std::vector<std::string>& words();

// config.json, tokenizer.json and model.safetensors in `directory` (created if needed).
void write(const QString& directory, const TinySpeechOptions& options);

// The folder a benchmark runs on: `given` when it names one, else the
// bench-shaped model written into `temporary`.
QString benchFolder(const char* given, const QString& temporary);

} // namespace TinySpeechModel
