#pragma once

#include "model/SafeTensors.h"
#include "speech/SpeechConfig.h"

#include <cstdint>
#include <span>
#include <utility>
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

    // Greedy decoding of a prompt as logits() builds it: up to `limit` ids,
    // stopping at the end or pad token, with each pick's margin over the
    // runner-up. Keys and values of earlier positions are kept, in doubles.
    // The highest score's id, leaving out the style tokens, and its margin over the runner-up.
    static std::pair<int32_t, double> best(const std::vector<double>& logits, const SpeechConfig& config);

    struct Greedy {
        std::vector<int32_t> ids;
        std::vector<double> margins;
    };
    Greedy greedy(std::span<const float> mel, int64_t frames, int64_t audioRows, std::span<const int32_t> ids,
                  int64_t limit) const;

private:
    struct Cache {
        std::vector<std::vector<double>> keys, values; // per layer, positions x kvHeads*128
    };
    struct Matrix {
        std::vector<double> values;
        int64_t rows = 0;
        int64_t cols = 0;
    };
    Matrix load(const std::string& name) const;
    std::vector<double> vector(const std::string& name) const { return load(name).values; }
    std::vector<double> product(const std::string& name, const std::vector<double>& x, int64_t rows) const;
    std::vector<double> promptRows(std::span<const float> mel, int64_t frames, int64_t audioRows,
                                   std::span<const int32_t> ids) const;
    // Runs `rows` new rows after the cached positions; the scores after the last.
    std::vector<double> decoder(std::vector<double> x, int64_t rows, Cache& cache) const;

    const SafeTensorsFile& file_;
    SpeechConfig config_;
};
