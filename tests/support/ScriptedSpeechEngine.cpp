/*
 * Replays queued score rows: a prompt takes the next list and returns its row 0, and each step
 * moves one row on. The returned spans point into current_, so the next prompt invalidates them.
 */
#include "ScriptedSpeechEngine.h"

ScriptedSpeechEngine::ScriptedSpeechEngine(const SpeechConfig& config)
    : config_(config)
{
}

std::vector<std::vector<float>> ScriptedSpeechEngine::emitting(const std::vector<int32_t>& ids) const
{
    std::vector<std::vector<float>> rows;
    std::vector<int32_t> all = ids;
    all.push_back(config_.eosToken);
    for (int32_t id : all) {
        std::vector<float> row(size_t(config_.vocab), 0.0f);
        row[size_t(id)] = 10.0f;
        rows.push_back(std::move(row));
    }
    return rows;
}

std::span<const float> ScriptedSpeechEngine::prompt(std::span<const float>, int64_t frames, int64_t audioRows,
                                                    std::span<const int32_t> ids)
{
    prompts.push_back({frames, audioRows, {ids.begin(), ids.end()}});
    current_.clear();
    stepsSincePrompt_ = 0;
    if (!scripts.empty()) {
        current_ = std::move(scripts.front());
        scripts.pop_front();
    }
    // Also covers a queued list without rows; row() computes size() - 1 and needs at least one.
    if (current_.empty())
        current_ = emitting({});
    return row(0);
}

std::span<const float> ScriptedSpeechEngine::step(int32_t token, int64_t position)
{
    steps.emplace_back(token, position);
    // Row 0 belongs to the prompt, so the first step reads row 1.
    return row(++stepsSincePrompt_);
}

std::span<const float> ScriptedSpeechEngine::row(size_t index)
{
    return current_[std::min(index, current_.size() - 1)];
}
