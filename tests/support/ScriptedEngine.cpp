/*
 * Wires a Redor engine to a scripted model and a fixture tokenizer, then turns wanted answers into
 * queued tokens and recorded calls back into prompts.
 */
#include "ScriptedEngine.h"

#include "FixtureTokenizer.h"

ScriptedEngine::ScriptedEngine(const QString& folder, int64_t window)
{
    writeFixtureTokenizer(folder);
    tokenizer = std::make_shared<RedorTokenizer>(folder);
    auto scripted = std::make_unique<ScriptedModel>(tokenizer->vocabularySize(), window);
    // Taken before the move, because the engine owns the model from then on; the pointer is valid
    // only while that engine lives.
    model = scripted.get();
    engine = std::make_unique<Redor>(std::move(scripted), tokenizer, QStringLiteral("abc123"));
    engine->attention = Redor::Attention::prefix;
}

void ScriptedEngine::answer(const QString& text)
{
    for (int32_t id : tokenizer->encode(text))
        model->script.push_back(id);
    model->script.push_back(engine->chatTemplate().turnClose());
}

std::vector<std::vector<int32_t>> ScriptedEngine::prompts() const
{
    std::vector<std::vector<int32_t>> out;
    for (const ScriptedModel::Call& call : model->calls)
        if (call.kind == "chunkPrefix")
            out.push_back(call.tokens);
    return out;
}
