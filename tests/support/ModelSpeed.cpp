#include "ModelSpeed.h"

#include "model/HrmTextModel.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

ModelSpeed measureSpeed(HrmTextModel& model, int64_t prompt, int64_t generate)
{
    const int64_t vocab = model.config().vocabSize;
    std::vector<int32_t> tokens(static_cast<size_t>(prompt));
    for (int64_t i = 0; i < prompt; ++i)
        tokens[size_t(i)] = int32_t((i * 7919 + 11) % vocab);

    ModelSpeed speed;
    model.cache().truncate(0);
    auto start = std::chrono::steady_clock::now();
    std::vector<float> logits = model.forward(tokens, false);
    speed.prefillSeconds = secondsSince(start);
    speed.promptTokens = prompt;
    model.cache().truncate(0);
    start = std::chrono::steady_clock::now();
    logits = model.forward(tokens, false);
    speed.warmPrefillSeconds = secondsSince(start);

    start = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < generate; ++i) {
        const int32_t next = logits.empty() ? 0 : int32_t(std::max_element(logits.begin(), logits.end()) - logits.begin());
        logits = model.forward(std::span(&next, 1), false);
    }
    speed.decodeSeconds = secondsSince(start);
    speed.generatedTokens = generate;
    return speed;
}
