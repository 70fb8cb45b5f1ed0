#pragma once

#include <cstdint>

class HrmTextModel;

// Prefill and decode speed of a loaded model, as the benchmark and quorin-dev
// report it.
struct ModelSpeed {
    int64_t promptTokens = 0;
    double prefillSeconds = 0; // the first run after loading: page faults of the mapped weights included
    double warmPrefillSeconds = 0; // the same prompt again
    int64_t generatedTokens = 0;
    double decodeSeconds = 0;

    double prefillPerSecond() const { return promptTokens / prefillSeconds; }
    double warmPrefillPerSecond() const { return promptTokens / warmPrefillSeconds; }
    double decodePerSecond() const { return generatedTokens / decodeSeconds; }
};

// Runs a prompt of `prompt` fixed token ids from an empty cache, twice, then
// `generate` tokens one at a time continuing the cache (each the previous
// logits' highest), timing the two phases.
ModelSpeed measureSpeed(HrmTextModel& model, int64_t prompt, int64_t generate);
