// The chat engine on a model of the real model's shape: time to first token
// for a 1,000-token prompt, and decode speed inside a reply against raw
// one-token forward passes (the engine's own cost per token: sampling, the
// word probabilities, streaming).
//
// bench-engine [DIR]: uses the model folder DIR, else generates the
// bench-shaped random model (about 3.5 GB) into a temporary folder first.
#include "KernelsInUse.h"
#include "TinyModel.h"
#include "assistant/Redor.h"
#include "model/HrmTextModel.h"
#include "model/LanguageModel.h"
#include "model/Tokenizer.h"
#include "model/WeightFormat.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The real network, timing every single-token run, so the reply loop's own
// cost is its decode time minus the time spent in the network.
class TimedModel : public LanguageModel {
public:
    explicit TimedModel(const QString& dir) : model_(dir) {}

    double forwardSeconds = 0;
    int64_t decodeFrom = 0; // positions from here on are generated tokens

    const HrmTextConfig& config() const override { return model_.config(); }
    std::vector<float> forward(std::span<const int32_t> tokens, bool prefix) override
    {
        const bool decoding = tokens.size() == 1 && model_.cachedLength() >= decodeFrom;
        const auto start = Clock::now();
        std::vector<float> logits = model_.forward(tokens, prefix);
        if (decoding)
            forwardSeconds += secondsSince(start);
        return logits;
    }
    std::vector<float> forwardChunk(std::span<const int32_t> tokens, bool wantLogits, bool prefix) override
    {
        return model_.forwardChunk(tokens, wantLogits, prefix);
    }
    int64_t cachedLength() const override { return model_.cachedLength(); }
    void truncateCache(int64_t length) override { model_.truncateCache(length); }
    void releaseCache() override { model_.releaseCache(); }
    HiddenStates hiddenStates(std::span<const int32_t> tokens) override { return model_.hiddenStates(tokens); }
    bool usesGPU() const override { return model_.usesGPU(); }
    WeightFormat weightFormat() const override { return model_.weightFormat(); }

private:
    HrmTextModel model_;
};

// A Danish message whose prompt has about `tokens` ids.
QString messageOfAbout(const Redor& engine, int64_t tokens)
{
    const QString sentence = QStringLiteral("Vi tager toget til Aarhus på fredag og spiser frokost ved havnen. ");
    QString message;
    while (engine.promptLength({}, {}, message + sentence) <= tokens)
        message += sentence;
    return message;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir temporary;
    const QString dir = TinyModel::benchFolder(argc > 1 ? argv[1] : nullptr, temporary.path());
    constexpr int64_t kDecode = 24;
    Redor engine(dir, WeightFormat::bf16);
    const QString message = messageOfAbout(engine, 1000);
    GenerationSettings settings;
    settings.seed = 7;

    // Warm the mapped weights, then time a fresh 1,000-token prompt to its first token.
    settings.maxTokens = 1;
    engine.reply({}, {}, QStringLiteral("Hej"), settings, nullptr, Redor::Attention::causal, [](const QString&) {});
    double firstToken = 1e30;
    int64_t promptTokens = 0;
    for (int round = 0; round < 2; ++round) {
        engine.reset();
        const auto start = Clock::now();
        const auto reply = engine.reply({}, {}, message, settings, nullptr, Redor::Attention::causal, [](const QString&) {});
        firstToken = std::min(firstToken, secondsSince(start));
        promptTokens = reply.stats.promptTokens;
    }
    std::printf("%s\n", kernelsInUse().c_str());
    std::printf("time to first token, %lld-token prompt: %.2f s\n", static_cast<long long>(promptTokens), firstToken);

    // Decode inside reply on the same network, timing its single-token runs.
    auto timed = std::make_unique<TimedModel>(dir);
    TimedModel* network = timed.get();
    network->decodeFrom = promptTokens;
    Redor timedEngine(std::move(timed), std::make_shared<RedorTokenizer>(dir), engine.weightsID());
    settings.maxTokens = kDecode;
    double decodeSeconds = 0, forwardSeconds = 0;
    int64_t generated = 0;
    for (int round = 0; round < 3; ++round) {
        network->forwardSeconds = 0;
        const auto reply =
            timedEngine.reply({}, {}, message, settings, nullptr, Redor::Attention::causal, [](const QString&) {});
        decodeSeconds += reply.stats.decodeSeconds;
        forwardSeconds += network->forwardSeconds;
        generated += reply.stats.generatedTokens;
    }
    std::printf("decode inside reply: %.2f tokens/s; network alone: %.2f s of %.2f s; engine overhead %.2f %% per token\n",
                double(generated) / decodeSeconds, forwardSeconds, decodeSeconds,
                100 * (decodeSeconds - forwardSeconds) / forwardSeconds);
    return 0;
}
