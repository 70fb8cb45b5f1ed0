#pragma once

#include "gpu/GpuBackend.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class RedorTokenizer;

// How large each input of every quantised matrix runs in real use, measured by
// running a few Danish example conversations through the model on the GPU with
// BF16 weights. The weighted 4-bit fit reproduces the busy columns more
// faithfully.
namespace Calibration {

// One user message and the model's reply, as UTF-8.
struct Exchange {
    const char* user;
    const char* reply;
};

// The built-in conversations: 13 of one or two exchanges.
const std::vector<std::vector<Exchange>>& conversations();
QString systemPrompt();

// Each conversation rendered as a chat prompt, followed by its last reply and
// the closing turn marker. Throws QuorinError::badTokenizer without turn markers.
std::vector<std::vector<int32_t>> tokenSequences(std::shared_ptr<const RedorTokenizer> tokenizer, int32_t bos);

// One list per matrix of the matrix list (the four of every L layer, then of
// every H layer, then the output head): per column, the sum of its squared
// inputs over every run of two or more rows, divided by the matrix's mean, at
// least 0.001. Runs the sequences causally from position 0 in chunks of 256 on
// a GPU backend of its own. Throws QuorinError::badConfig without a GPU.
std::vector<std::vector<float>> importance(const GpuBackend::Model& model,
                                           std::span<const std::vector<int32_t>> sequences);

// importance() over the built-in conversations, tokenised with the tokenizer
// in the model folder.
std::vector<std::vector<float>> activationImportance(const QString& directory, const GpuBackend::Model& model);

} // namespace Calibration
