#pragma once

#include "speech/SpeechEngine.h"

#include <deque>
#include <vector>

// A speech engine whose scores come from a script: each prompt takes the next
// list of rows (the prompt's scores, then one row per step); past its last row
// a list repeats the last one. Records what it was asked to run.
class ScriptedSpeechEngine final : public SpeechEngine {
public:
    explicit ScriptedSpeechEngine(const SpeechConfig& config);

    // Scores that make each id of `ids` the clear pick in turn, then the end token.
    std::vector<std::vector<float>> emitting(const std::vector<int32_t>& ids) const;
    // Queues the rows of the next prompt.
    void script(std::vector<std::vector<float>> rows) { scripts.push_back(std::move(rows)); }

    const SpeechConfig& config() const override { return config_; }
    std::span<const float> prompt(std::span<const float> mel, int64_t frames, int64_t audioRows,
                                  std::span<const int32_t> ids) override;
    std::span<const float> step(int32_t token, int64_t position) override;
    const char* kind() const override { return "scripted"; }
    QString deviceName() const override { return QStringLiteral("scripted"); }

    struct Prompt {
        int64_t frames = 0;
        int64_t audioRows = 0;
        std::vector<int32_t> ids;
    };
    std::vector<Prompt> prompts;
    std::vector<std::pair<int32_t, int64_t>> steps; // (token, position)
    std::deque<std::vector<std::vector<float>>> scripts;

private:
    std::span<const float> row(size_t index);

    SpeechConfig config_;
    std::vector<std::vector<float>> current_;
    size_t stepsSincePrompt_ = 0;
};
