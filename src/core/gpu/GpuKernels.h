#pragma once

#include <string_view>

// The OpenCL C source of the language model's kernels, built at run time by
// the GPU backend. Each kernel takes the arguments its comment lists, in that
// order; byte or element offsets into buffers come last, since OpenCL binds
// whole buffers.
namespace GpuKernels {

std::string_view source();

// Work-group shapes the host must dispatch with.
constexpr int matvecThreads = 128;    // 4 sets of 32 lanes
constexpr int matvecRows = 16;        // output rows per group
constexpr int matmulThreads = 128;
constexpr int matmulRows = 32;        // chunk rows per tile
constexpr int matmulOutputs = 64;     // outputs per tile
constexpr int attentionThreads = 256;
constexpr int prefillThreads = 128;
constexpr int prefillRows = 32;
constexpr int rowThreads = 256;       // rms_norm, and the element-wise kernels
constexpr int headDim = 128;

} // namespace GpuKernels
