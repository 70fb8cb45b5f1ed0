#pragma once

#include <cstdint>
#include <span>
#include <vector>

struct HrmTextConfig;
enum class WeightFormat;

// The final states of a text read from position 0 on a cache of its own.
struct HiddenStates {
    std::vector<float> last;
    std::vector<float> mean;
};

// What the chat engine needs of a network. The engine's tests drive it with a
// scripted stand-in where exact logits matter.
class LanguageModel {
public:
    virtual ~LanguageModel() = default;

    virtual const HrmTextConfig& config() const = 0;
    // Runs tokens after the cached sequence (causal, in chunks) or, with
    // prefix, as one block from position 0; returns the last row's logits.
    virtual std::vector<float> forward(std::span<const int32_t> tokens, bool prefix) = 0;
    // Runs one block at the cached length; with prefix it sees all of itself.
    virtual std::vector<float> forwardChunk(std::span<const int32_t> tokens, bool wantLogits, bool prefix) = 0;
    virtual int64_t cachedLength() const = 0;
    // Keeps only the first `length` cached positions; never raises it.
    virtual void truncateCache(int64_t length) = 0;
    // Frees the key/value buffers; the cached length becomes 0.
    virtual void releaseCache() = 0;
    virtual HiddenStates hiddenStates(std::span<const int32_t> tokens) = 0;
    virtual bool usesGPU() const = 0;
    virtual WeightFormat weightFormat() const = 0;
};
