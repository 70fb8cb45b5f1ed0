#pragma once

#include <cstdint>
#include <optional>
#include <span>

// The knobs of one reply.
struct GenerationSettings {
    float temperature = 0.7f;     // 0 or below chooses greedily
    float topP = 0.95f;           // 1 or more turns top-p off
    int64_t topK = 64;            // 0 or below, or above the vocabulary, means all
    float repetitionPenalty = 1.0f; // exactly 1 turns it off
    int64_t repetitionWindow = 0; // below 1 means every generated token
    int64_t maxTokens = 1024;
    std::optional<uint64_t> seed; // none draws one from the system
};

// Turns one row of logits into a token id. Made afresh for every reply, so a
// fixed seed gives the same choices whenever the logits are the same.
class Sampler {
public:
    explicit Sampler(const GenerationSettings& settings);

    // Writes the repetition penalty into `logits`; `recent` holds this
    // reply's generated ids, oldest first.
    int32_t sample(std::span<float> logits, std::span<const int32_t> recent);

    // splitmix64: advances `state` and returns the next output.
    static uint64_t next(uint64_t& state);

private:
    GenerationSettings settings_;
    uint64_t state_;
};
