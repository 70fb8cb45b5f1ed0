#pragma once

#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

// Sizes of a random ZIR-Udar model; the defaults make a model small enough for
// unit tests. The weights are deterministic for a given seed.
struct TinyModelOptions {
    uint64_t seed = 1;
    int64_t hidden = 64;
    int64_t heads = 2;
    int64_t headDim = 16;
    int64_t intermediate = 96;
    int64_t layers = 2;
    int64_t highCycles = 2;
    int64_t lowCycles = 2;
    int64_t vocab = 512; // the fixture tokenizer needs 493
    int64_t maxPositions = 1024;
    bool prefixLM = false;
    bool withZLInit = true;

    // The real model's shape (about 3.5 GB of weights), for benchmarks.
    static TinyModelOptions benchShaped()
    {
        TinyModelOptions shape;
        shape.hidden = 1536;
        shape.heads = 8;
        shape.headDim = 128;
        shape.intermediate = 4096;
        shape.layers = 18;
        shape.highCycles = 2;
        shape.lowCycles = 2;
        shape.vocab = 262144;
        shape.maxPositions = 4096;
        return shape;
    }
};

// One tensor of a generated checkpoint: uniform random values in
// [-amplitude, amplitude], drawn from `stream` so that each tensor's values do
// not depend on the others. Tests alter the list to make hostile checkpoints.
struct TinyTensor {
    std::string name;
    std::string dtype = "BF16";
    std::vector<int64_t> shape;
    float amplitude = 1.0f;
    uint64_t stream = 0;
    float offset = 0.0f; // added to every value, e.g. 1 for norm weights
};

namespace TinyModel {

std::vector<TinyTensor> tensors(const TinyModelOptions& options);
QJsonObject config(const TinyModelOptions& options);

// Streams the tensors into a safetensors file, never holding a whole tensor, so
// that checkpoints of several gigabytes are written quickly.
void writeSafetensors(const QString& path, uint64_t seed, const std::vector<TinyTensor>& tensors);
void writeConfig(const QString& directory, const QJsonObject& config);

// config.json, tokenizer.json and model.safetensors in `directory` (created if needed).
void write(const QString& directory, const TinyModelOptions& options);

// The folder a benchmark runs on: `given` when it names one, else the
// bench-shaped model written into `temporary`.
QString benchFolder(const char* given, const QString& temporary);

} // namespace TinyModel
