/*
 * Plays back queued logits in place of a network, with a cache length as its only model state. A
 * run records itself first, then advances the length, checks it against the window and takes its
 * logits, so a scripted failure uses up no row or token.
 */
#include "ScriptedModel.h"

#include "base/QuorinError.h"

#include <QThread>
#include <algorithm>
#include <stdexcept>

ScriptedModel::ScriptedModel(int64_t vocabSize, int64_t maxPositions, int64_t hiddenSize)
{
    settings.vocabSize = vocabSize;
    settings.maxPositions = maxPositions;
    settings.hiddenSize = hiddenSize;
    settings.modelType = QStringLiteral("hrm_text");
}

std::vector<float> ScriptedModel::nextLogits()
{
    // Rows go first and leave the script untouched, so a test can mix both.
    if (!rows.empty()) {
        std::vector<float> row = std::move(rows.front());
        rows.pop_front();
        return row;
    }
    std::vector<float> row(size_t(settings.vocabSize), 0.0f);
    if (!script.empty()) {
        row[size_t(script.front())] = 20.0f;
        script.pop_front();
    }
    return row;
}

void ScriptedModel::record(Call call)
{
    // Blocks the calling thread, so `held` has to be cleared from another one.
    while (held)
        QThread::msleep(2);
    calls.push_back(std::move(call));
    // The failing call is already in the list: failAt = 0 fails the first call and still records
    // it.
    if (failAt && calls.size() - 1 == *failAt)
        throw QuorinError::gpuFailed(QStringLiteral("scripted failure"));
}

std::vector<float> ScriptedModel::forward(std::span<const int32_t> tokens, bool prefix)
{
    // Comes before the empty check, so an empty prefix run still resets the length.
    if (prefix)
        length_ = 0;
    if (tokens.empty())
        return {};
    record({prefix ? "forwardPrefix" : "forward", length_, {tokens.begin(), tokens.end()}});
    length_ += int64_t(tokens.size());
    if (length_ > settings.maxPositions)
        throw std::logic_error("ran past the window");
    return nextLogits();
}

// Unlike forward(), a prefix chunk keeps the cached length, and a chunk without logits takes
// nothing from the queues.
std::vector<float> ScriptedModel::forwardChunk(std::span<const int32_t> tokens, bool wantLogits, bool prefix)
{
    record({prefix ? "chunkPrefix" : "chunk", length_, {tokens.begin(), tokens.end()}});
    length_ += int64_t(tokens.size());
    if (length_ > settings.maxPositions)
        throw std::logic_error("ran past the window");
    return wantLogits ? nextLogits() : std::vector<float>{};
}

void ScriptedModel::truncateCache(int64_t length)
{
    // Only shortens: with 10 cached, 4 gives 4, 20 leaves 10 and -1 gives 0.
    length_ = std::min(length_, std::max<int64_t>(length, 0));
}

HiddenStates ScriptedModel::hiddenStates(std::span<const int32_t> tokens)
{
    record({"hidden", 0, {tokens.begin(), tokens.end()}});
    // A state that depends on every token, so different inputs give different vectors.
    std::vector<float> last(size_t(settings.hiddenSize), 0.0f);
    for (size_t i = 0; i < tokens.size(); ++i)
        last[size_t(tokens[i]) % last.size()] += float(i % 5 + 1);
    return {last, last};
}
