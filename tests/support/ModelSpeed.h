#pragma once

#include <cstdint>

class HrmTextModel;

// Prefill and decode speed of a loaded model, as the benchmark and quorin-dev
// report it.
struct ModelSpeed {
    int64_t promptTokens = 0;
    double prefillSeconds = 0;
    int64_t generatedTokens = 0;
    double decodeSeconds = 0;

    double prefillPerSecond() const { return promptTokens / prefillSeconds; }
    double decodePerSecond() const { return generatedTokens / decodeSeconds; }
};

// Runs a prompt of `prompt` fixed token ids from an empty cache, then
// `generate` tokens one at a time continuing the cache (each the previous
// logits' highest), timing the two phases.
ModelSpeed measureSpeed(HrmTextModel& model, int64_t prompt, int64_t generate);
