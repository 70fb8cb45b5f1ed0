#pragma once

#include "model/HrmTextConfig.h"
#include "model/LanguageModel.h"
#include "model/WeightFormat.h"

#include <atomic>
#include <deque>
#include <optional>
#include <string>
#include <vector>

// A stand-in network for engine tests: each run returns logits that put the
// next scripted token first (or a uniform row when the script is empty), and
// every call is recorded so tests can see what ran and what was reused.
class ScriptedModel : public LanguageModel {
public:
    struct Call {
        std::string kind; // "forward", "forwardPrefix", "chunk", "chunkPrefix", "hidden"
        int64_t start = 0; // cached length when the call began
        std::vector<int32_t> tokens;
    };

    explicit ScriptedModel(int64_t vocabSize, int64_t maxPositions = 4096, int64_t hiddenSize = 8);

    // Tokens the "model" will favour, one per run, in order.
    std::deque<int32_t> script;
    // Extra logit rows to hand out instead of the scripted peak, in order.
    std::deque<std::vector<float>> rows;
    std::vector<Call> calls;
    // The index in `calls` of a run that fails, as a failed GPU run does.
    std::optional<size_t> failAt;
    // While set, every run waits, so a test can look at a page mid-task.
    std::atomic<bool> held{false};
    HrmTextConfig settings;
    bool gpu = false;
    WeightFormat format = WeightFormat::bf16;

    const HrmTextConfig& config() const override { return settings; }
    std::vector<float> forward(std::span<const int32_t> tokens, bool prefix) override;
    std::vector<float> forwardChunk(std::span<const int32_t> tokens, bool wantLogits, bool prefix) override;
    int64_t cachedLength() const override { return length_; }
    void truncateCache(int64_t length) override;
    void releaseCache() override { length_ = 0; }
    HiddenStates hiddenStates(std::span<const int32_t> tokens) override;
    bool usesGPU() const override { return gpu; }
    WeightFormat weightFormat() const override { return format; }

private:
    std::vector<float> nextLogits();
    void record(Call call);
    int64_t length_ = 0;
};
