#pragma once

#include "model/SafeTensors.h"
#include "speech/SpeechConfig.h"

#include <cstdint>
#include <span>
#include <vector>

// The speech model computed plainly in double precision, straight from the
// formulas: no kernels, no cache, every position recomputed. Slow; for
// checking the engines on tiny models.
class SpeechReference {
public:
    SpeechReference(const SafeTensorsFile& file, const SpeechConfig& config);

    // The encoder's output, frames / 2 rows of encoderWidth.
    std::vector<double> encode(std::span<const float> mel, int64_t frames) const;
    // Scores after the last of: min(audioRows, frames/2/stack) projected audio
    // rows, then the embeddings of `ids`.
    std::vector<double> logits(std::span<const float> mel, int64_t frames, int64_t audioRows,
                               std::span<const int32_t> ids) const;

private:
    struct Matrix {
        std::vector<double> values;
        int64_t rows = 0;
        int64_t cols = 0;
    };
    Matrix load(const std::string& name) const;
    std::vector<double> vector(const std::string& name) const { return load(name).values; }
    std::vector<double> product(const std::string& name, const std::vector<double>& x, int64_t rows) const;
    std::vector<double> decoder(std::vector<double> x, int64_t rows) const;

    const SafeTensorsFile& file_;
    SpeechConfig config_;
};
