#pragma once

#include <cstdint>
#include <string_view>

// The OpenCL C source of the speech model's own kernels (the encoder's rows,
// attention and the decoder's element-wise steps), built at run time beside
// the language model's program, whose matvec and matmul do the products.
// Offsets into buffers come last, since OpenCL binds whole buffers.
namespace SpeechGpuKernels {

std::string_view source();

// Every kernel of the source, for the check that a built program has them.
constexpr const char* names[] = {"im2col3", "bias_act", "layer_norm", "rms_norm_w", "rope", "attention_full64",
    "attention_gqa", "silu_mul", "embed_rows"};

// Work-group shapes the host must dispatch with.
constexpr int rowThreads = 256;         // element-wise kernels along x; layer_norm; rms_norm_w at most
constexpr int fullThreads = 128;        // attention_full64
constexpr int fullRows = 32;            // queries per attention_full64 group
constexpr int fullHeadDim = 64;
constexpr int gqaThreads = 256;         // attention_gqa: 8 sets of 32
constexpr int gqaHeadDim = 128;
// Local memory attention_full64 declares: three 32 x 64 tiles and a 32 x 32 score tile.
constexpr int64_t fullLocalBytes = (3 * fullRows * fullHeadDim + fullRows * fullRows) * 4;

} // namespace SpeechGpuKernels
