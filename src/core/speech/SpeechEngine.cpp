/*
 * Drives an engine through greedy generation and holds the bounds checks and the token choice that
 * go with it. The loop calls prompt once, which fills the cache from position 0, then feeds each
 * picked token back through step at the next position until an end condition is met. Apart from
 * the profile flag nothing is kept here between calls; the cache and the scores belong to the
 * engine.
 */
#include "speech/SpeechEngine.h"

#include "base/QuorinError.h"

#include <QByteArray>
#include <algorithm>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace {

int64_t now()
{
    // The steady clock never runs backwards, so differences between two readings cannot be
    // negative.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The longest piece (30 s) gets ceil(30 * 8) + 12 tokens.
constexpr int64_t longestLimit = 252;

bool inVocab(int32_t id, const SpeechConfig& c)
{
    return id >= 0 && id < c.vocab;
}

} // namespace

// Layer counts may be zero here, unlike the other sizes. With the default shape the longest run is
// 1500 / 4 + 3 + 252 = 630 positions, well within the 1024 of the cache.
void speechCheckRunnable(const SpeechConfig& c)
{
    // The product kernels read columns in pairs, the ids index the embedding.
    const bool positive = c.melBins > 0 && c.encoderLayers >= 0 && c.encoderFFN > 0 && c.stack > 0
        && c.layers >= 0 && c.intermediate > 0 && c.vocab > 0 && c.encoderWidth > 0 && c.hidden > 0
        && c.heads > 0 && c.kvHeads > 0;
    const bool even = (3 * c.melBins) % 2 == 0 && c.encoderFFN % 2 == 0 && c.intermediate % 2 == 0;
    const bool ids = inVocab(c.bosToken, c) && inVocab(c.casedToken, c) && inVocab(c.noCaseToken, c)
        && inVocab(c.punctuatedToken, c) && inVocab(c.noPunctuationToken, c);
    if (!positive || !even || !ids || speechLongestRun(c) > SpeechEngine::cachePositions)
        throw QuorinError::badConfig(QStringLiteral("a hviske shape the engine does not support"));
}

void speechCheckPrompt(const SpeechConfig& config, std::span<const float> mel, int64_t frames,
                       std::span<const int32_t> ids)
{
    // The frame bounds are tested first, so the product with melBins is formed only for a small
    // count. Three ids are the begin token plus at most two control tokens.
    if (frames < 1 || frames > SpeechEngine::maxFrames || int64_t(mel.size()) != config.melBins * frames
        || ids.empty() || ids.size() > 3 || !std::all_of(ids.begin(), ids.end(), [&](int32_t id) { return inVocab(id, config); }))
        throw std::invalid_argument("a speech prompt outside the engine's bounds");
}

void speechCheckStep(const SpeechConfig& config, int32_t token, int64_t position)
{
    // Position 0 is refused because a prompt has at least one id and so already fills it.
    if (!inVocab(token, config) || position < 1 || position >= SpeechEngine::cachePositions)
        throw std::invalid_argument("a speech step outside the engine's bounds");
}

bool speechProfile()
{
    static const bool enabled = qgetenv("QUORIN_GPU_PROFILE") == "1";
    return enabled;
}

int32_t speechPick(std::span<const float> logits, const SpeechConfig& config)
{
    // Scores beyond the vocabulary are ignored, and a shorter span is never read past its end.
    const int64_t count = std::min<int64_t>(config.vocab, int64_t(logits.size()));
    int32_t best = 0;
    float bestScore = -std::numeric_limits<float>::infinity();
    for (int64_t i = 0; i < count; ++i) {
        const auto id = int32_t(i);
        if (id == config.casedToken || id == config.noCaseToken || id == config.punctuatedToken
            || id == config.noPunctuationToken)
            continue;
        // NaN compares false, so it never replaces the best.
        if (logits[size_t(i)] > bestScore) {
            bestScore = logits[size_t(i)];
            best = id;
        }
    }
    return best;
}

int64_t speechLongestRun(const SpeechConfig& config)
{
    // The 3 stands for the largest number of prompt ids. The stack is raised to at least 1 so that
    // the division is defined even for a configuration that speechCheckRunnable() is about to
    // refuse.
    return SpeechEngine::maxFrames / 2 / std::max<int64_t>(config.stack, 1) + 3 + longestLimit;
}

std::vector<int32_t> speechGenerate(SpeechEngine& engine, std::span<const float> mel, int64_t frames,
                                    int64_t audioTokens, std::span<const int32_t> control, int64_t limit,
                                    const std::function<bool()>& cancel,
                                    const std::function<void(int32_t)>& onToken)
{
    const SpeechConfig& config = engine.config();
    if (frames < 1 || frames > SpeechEngine::maxFrames)
        throw std::invalid_argument("speech generation takes 1 to 3000 frames");
    if (int64_t(mel.size()) != config.melBins * frames)
        throw std::invalid_argument("the mel features do not match the frame count");
    if (control.size() > 2)
        throw std::invalid_argument("speech generation takes at most two control tokens");
    for (int32_t id : control)
        if (id < 0 || id >= config.vocab)
            throw std::invalid_argument("a control token outside the vocabulary");

    const int64_t t0 = now();
    // The caller may ask for more audio than the mel holds: 320 frames give 320 / 2 / 4 = 40 rows,
    // so 100 audio tokens become 40 and a negative count becomes 0.
    const int64_t audioRows = std::clamp<int64_t>(audioTokens, 0, frames / 2 / config.stack);
    std::vector<int32_t> ids {config.bosToken};
    ids.insert(ids.end(), control.begin(), control.end());
    std::span<const float> logits = engine.prompt(mel, frames, audioRows, ids);
    const int64_t t2 = now();

    std::vector<int32_t> result;
    // The first free cache position: 375 audio rows and 3 ids fill 0 to 377, so the first step
    // goes to 378.
    int64_t position = audioRows + int64_t(ids.size());
    int32_t token = speechPick(logits, config);
    if (token != config.eosToken) {
        // The end and pad tokens stop the loop before they are stored, so neither appears in the
        // result. A limit of zero or less yields no tokens.
        while (token != config.padToken && int64_t(result.size()) < limit) {
            if (cancel && cancel())
                break;
            result.push_back(token);
            if (onToken)
                onToken(token);
            // The cache's end stops generation as the limit does.
            if (int64_t(result.size()) >= limit || position >= SpeechEngine::cachePositions)
                break;
            logits = engine.step(token, position++);
            token = speechPick(logits, config);
            if (token == config.eosToken)
                break;
        }
    }

    if (engine.profile()) {
        const int64_t t3 = now();
        // The floor keeps the rate finite when no time was measured.
        const double seconds = std::max(double(t3 - t2) / 1e9, 1e-9);
        // The engine reports only a duration, so the encoder's end is placed that long after the
        // start; what remains up to t2 counts as the prompt.
        const int64_t t1 = t0 + engine.encoderNanoseconds();
        char line[256];
        // The GPU runs the encoder and the prompt as one batch, so it times them together.
        if (engine.usesGPU())
            std::snprintf(line, sizeof line, "[speech] %d mel frames: encoder+prompt %.0f ms, %d tokens %.0f ms (%.1f tok/s)\n",
                          int(frames), double(t2 - t0) / 1e6, int(result.size()), double(t3 - t2) / 1e6,
                          double(result.size()) / seconds);
        else
            std::snprintf(line, sizeof line,
                          "[speech %s] %d mel frames: encoder %.0f ms, prompt %.0f ms, %d tokens %.0f ms (%.1f tok/s)\n",
                          engine.kind(), int(frames), double(t1 - t0) / 1e6, double(t2 - t1) / 1e6,
                          int(result.size()), double(t3 - t2) / 1e6, double(result.size()) / seconds);
        std::fputs(line, stderr);
    }
    return result;
}
