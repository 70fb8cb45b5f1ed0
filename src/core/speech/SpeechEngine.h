#pragma once

#include "speech/SpeechConfig.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// A network that runs the speech model in two steps. The greedy loop
// (speechGenerate) and the token choice (speechPick) are shared by every engine.
class SpeechEngine {
public:
    // Key/value positions per layer: the prompt and every decoded token take one.
    static constexpr int64_t cachePositions = 1024;
    // The most mel frames one piece has (30 s); engines size their buffers by it.
    static constexpr int64_t maxFrames = 3000;

    virtual ~SpeechEngine() = default;

    virtual const SpeechConfig& config() const = 0;
    // Encodes `frames` frames of `mel`, then decodes the first `audioRows` audio
    // rows followed by the embeddings of `ids` from position 0. Returns the
    // vocab scores after the last row, valid until the next step.
    virtual std::span<const float> prompt(std::span<const float> mel, int64_t frames, int64_t audioRows,
                                          std::span<const int32_t> ids) = 0;
    // Decodes one token at `position` and returns the next scores.
    virtual std::span<const float> step(int32_t token, int64_t position) = 0;
    // How long the encoder took in the last prompt, for the timing line.
    virtual int64_t encoderNanoseconds() const { return 0; }
    // "cpu" or "gpu", for the timing line.
    virtual const char* kind() const = 0;
    virtual bool usesGPU() const { return false; }
    virtual QString deviceName() const = 0;
    // Whether generation prints a timing line to standard error.
    virtual bool profile() const { return false; }
};

// The highest of the first vocab scores, leaving out the four style tokens;
// the lowest id wins a tie, NaN never wins, and 0 when nothing beats -inf.
int32_t speechPick(std::span<const float> logits, const SpeechConfig& config);

// Greedy generation over an engine: the prompt is min(audioTokens, frames/2/stack)
// audio rows, the begin token and `control`; tokens are picked until the end
// or pad token, `limit` tokens, a cancel, or the end of the key/value cache.
// cancel is polled before each token is emitted, onToken called after.
// Throws std::invalid_argument for frames outside 1...3000, a mel of another
// size, more than two control ids or one
// outside the vocabulary; passes on what the engine throws.
std::vector<int32_t> speechGenerate(SpeechEngine& engine, std::span<const float> mel, int64_t frames,
                                    int64_t audioTokens, std::span<const int32_t> control, int64_t limit,
                                    const std::function<bool()>& cancel,
                                    const std::function<void(int32_t)>& onToken);

// The longest prompt plus the longest piece's token limit: what the cache must hold.
int64_t speechLongestRun(const SpeechConfig& config);

// Throws QuorinError::badConfig for a shape no engine can run: sizes that are
// not positive, odd product widths, special ids outside the vocabulary, or a
// longest run past the key/value cache.
void speechCheckRunnable(const SpeechConfig& config);
// Throw std::invalid_argument for an engine's prompt or step outside its
// buffers: frames outside 1...3000, a mel of another size, 1 to 3 ids inside
// the vocabulary; a token outside it or a position outside the cache.
void speechCheckPrompt(const SpeechConfig& config, std::span<const float> mel, int64_t frames,
                       std::span<const int32_t> ids);
void speechCheckStep(const SpeechConfig& config, int32_t token, int64_t position);
// QUORIN_GPU_PROFILE is "1": each generation prints a timing line. Read once.
bool speechProfile();
