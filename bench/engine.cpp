// The chat engine on a model of the real model's shape: time to first token
// for a 1,000-token prompt, and decode speed inside a reply against raw
// one-token forward passes (the engine's own cost per token: sampling, the
// word probabilities, streaming).
//
// bench-engine [DIR]: uses the model folder DIR, else generates the
// bench-shaped random model (about 3.5 GB) into a temporary folder first.
#include "HrmTextModel.h"
#include "Redor.h"
#include "TinyModel.h"
#include "Tokenizer.h"
#include "WeightFormat.h"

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
    QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    QTemporaryDir temporary;
    if (dir.isEmpty()) {
        dir = temporary.path();
        TinyModel::write(dir, TinyModelOptions::benchShaped());
    }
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
    std::printf("time to first token, %lld-token prompt: %.2f s\n", static_cast<long long>(promptTokens), firstToken);

    // Decode inside reply: the cached prompt is reused, so the loop dominates.
    settings.maxTokens = kDecode;
    double replyPerToken = 1e30;
    for (int round = 0; round < 3; ++round) {
        const auto reply = engine.reply({}, {}, message, settings, nullptr, Redor::Attention::causal, [](const QString&) {});
        if (reply.stats.generatedTokens > 1)
            replyPerToken = std::min(replyPerToken, reply.stats.decodeSeconds / double(reply.stats.generatedTokens - 1));
    }

    // Raw decode at the same positions: one token at a time continuing the cache.
    HrmTextModel model(dir);
    const std::vector<int32_t> prompt = engine.chatTemplate().tokens({}, {}, message);
    double rawPerToken = 1e30;
    for (int round = 0; round < 3; ++round) {
        model.truncateCache(0);
        std::vector<float> logits = model.forward(prompt, false);
        const auto start = Clock::now();
        for (int64_t i = 0; i + 1 < kDecode; ++i) {
            const int32_t id = int32_t(std::max_element(logits.begin(), logits.end()) - logits.begin());
            logits = model.forward(std::span<const int32_t>(&id, 1), false);
        }
        rawPerToken = std::min(rawPerToken, secondsSince(start) / double(kDecode - 1));
    }
    std::printf("decode inside reply: %.2f tokens/s; raw forward: %.2f tokens/s; engine overhead %.2f %% per token\n",
                1 / replyPerToken, 1 / rawPerToken, 100 * (replyPerToken - rawPerToken) / rawPerToken);
    return 0;
}
