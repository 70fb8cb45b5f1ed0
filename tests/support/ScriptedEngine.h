#pragma once

#include "ScriptedModel.h"
#include "assistant/Redor.h"
#include "model/Tokenizer.h"

#include <QString>
#include <memory>

// A chat engine over a scripted model and the fixture tokenizer, which it
// writes into `folder`. The prefix attention mode runs every prompt whole, so
// a test can read each prompt from the model's calls.
struct ScriptedEngine {
    explicit ScriptedEngine(const QString& folder, int64_t window = 4096);

    // Scripts the model to answer `text` in the next reply and end its turn.
    void answer(const QString& text);
    // The prompts that ran, in order.
    std::vector<std::vector<int32_t>> prompts() const;

    std::shared_ptr<RedorTokenizer> tokenizer;
    ScriptedModel* model = nullptr;
    std::unique_ptr<Redor> engine;
};
