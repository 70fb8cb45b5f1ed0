/*
 * Turns each step of the speech network into at most one kernel dispatch. A method lists its
 * buffers, sizes and offsets in the order its kernel takes them, works out how many work-groups
 * cover the data, and hands both to run(), which puts the dispatch on the one queue. Results pass
 * between steps through the caller's buffers, so the order of calls is the order in which data
 * flows. The work-group shapes used here are the ones fitsDevice() compares with the device's
 * limits, so its answer has to be yes before the steps can run.
 */
#include "speech/SpeechGpuOps.h"

#include "base/QuorinError.h"
#include "gpu/GpuKernels.h"
#include "gpu/SpeechGpuKernels.h"

#include <algorithm>
#include <cmath>

namespace {

using namespace SpeechGpuKernels;

// Rounds up, so that a partly filled last group still runs: 100 values at 32 per group give (100 +
// 31) / 32 = 4 groups. A count of 0 gives 0 groups, which run() skips.
size_t groupsFor(int64_t count, int64_t perGroup)
{
    return size_t((count + perGroup - 1) / perGroup);
}

// OpenCL checks an argument's size against the kernel's parameter, so counts are narrowed
// explicitly. A value outside 0 ... 2^32 - 1 would wrap without notice.
uint32_t u32(int64_t value)
{
    return uint32_t(value);
}

uint64_t u64(int64_t value)
{
    return uint64_t(value);
}

// Any QuorinError from the lookup leaves here as speechUnavailable, so a missing kernel reads the
// same for both programs.
GpuKernel kernelOf(const GpuProgram& program, const char* name)
{
    try {
        return program.kernel(name);
    } catch (const QuorinError&) {
        throw QuorinError::speechUnavailable(QStringLiteral("no kernel ") + QLatin1String(name));
    }
}

} // namespace

// The queue is made from device_, since the parameter has been moved from by then; device_ must
// stay declared before queue_.
SpeechGpuOps::SpeechGpuOps(std::shared_ptr<GpuDevice> device, const GpuProgram& products, const GpuProgram& speech)
    : device_(std::move(device))
    , queue_(device_->makeQueue(false))
    , matvec_(kernelOf(products, "matvec"))
    , matmul_(kernelOf(products, "matmul"))
    , im2col_(kernelOf(speech, "im2col3"))
    , biasAct_(kernelOf(speech, "bias_act"))
    , layerNorm_(kernelOf(speech, "layer_norm"))
    , rmsNorm_(kernelOf(speech, "rms_norm_w"))
    , rope_(kernelOf(speech, "rope"))
    , fullAttention_(kernelOf(speech, "attention_full64"))
    , gqaAttention_(kernelOf(speech, "attention_gqa"))
    , siluMul_(kernelOf(speech, "silu_mul"))
    , embedRows_(kernelOf(speech, "embed_rows"))
{
}

bool SpeechGpuOps::fitsDevice() const
{
    // These run in groups of rowThreads; rmsNorm() may ask for fewer, never more.
    for (const GpuKernel* k : {&im2col_, &biasAct_, &layerNorm_, &rmsNorm_, &siluMul_, &embedRows_})
        if (k->maxGroupSize() < rowThreads)
            return false;
    // rope() uses one thread per rotated pair, so a whole head of gqaHeadDim values takes half as
    // many threads.
    return matvec_.maxGroupSize() >= GpuKernels::matvecThreads && matmul_.maxGroupSize() >= GpuKernels::matmulThreads
        && rope_.maxGroupSize() >= gqaHeadDim / 2 && fullAttention_.maxGroupSize() >= fullThreads
        && gqaAttention_.maxGroupSize() >= gqaThreads && device_->localMemory() >= fullLocalBytes;
}

void SpeechGpuOps::run(const GpuKernel& kernel, std::initializer_list<GpuArg> args, GpuRange groups, GpuRange size)
{
    // OpenCL refuses an empty range; an empty step has nothing to do.
    if (groups.x == 0 || groups.y == 0 || groups.z == 0)
        return;
    // One thread above the kernel's limit makes the group invalid. The empty check comes first, so
    // an empty step still passes quietly.
    if (reject_)
        size.x = size_t(kernel.maxGroupSize()) + 1;
    queue_->dispatch(kernel, args, groups, size);
}

void SpeechGpuOps::product(const GpuBuffer& weights, int64_t wOffset, int64_t M, int64_t K, const GpuBuffer& x,
                           int64_t xOffset, const GpuBuffer& out, int64_t outOffset, int64_t rows, bool accumulate)
{
    // One row needs groups along the outputs only; more rows are tiled along outputs and rows.
    // With rows 0 the second branch has no groups and run() drops it.
    if (rows == 1)
        run(matvec_,
            {&weights, &x, &out, u32(M), u32(K), uint32_t(accumulate), 0u, 0.0f, u64(wOffset), u64(xOffset),
                u64(outOffset)},
            {groupsFor(M, GpuKernels::matvecRows)}, {GpuKernels::matvecThreads});
    else
        run(matmul_,
            {&weights, &x, &out, u32(rows), u32(M), u32(K), uint32_t(accumulate), u64(wOffset), u64(xOffset),
                u64(outOffset)},
            {groupsFor(M, GpuKernels::matmulOutputs), groupsFor(rows, GpuKernels::matmulRows)},
            {GpuKernels::matmulThreads});
}

void SpeechGpuOps::im2col(const GpuBuffer& x, const GpuBuffer& out, int64_t C, int64_t framesIn, int64_t framesOut,
                          int64_t stride, int64_t cs, int64_t ts)
{
    // An output row holds 3 * C values, three frames of each channel. cs and ts are the steps in x
    // from channel to channel and from frame to frame, which lets one kernel read both layouts.
    run(im2col_, {&x, &out, u32(C), u32(framesIn), u32(framesOut), u32(stride), u32(cs), u32(ts)},
        {groupsFor(3 * C, rowThreads), size_t(framesOut)}, {rowThreads});
}

void SpeechGpuOps::biasAct(const GpuBuffer& x, const GpuBuffer& weights, int64_t bOffset, int64_t M, int64_t rows,
                           bool gelu)
{
    run(biasAct_, {&x, &weights, u32(M), uint32_t(gelu), u64(bOffset)}, {groupsFor(M, rowThreads), size_t(rows)},
        {rowThreads});
}

void SpeechGpuOps::layerNorm(const GpuBuffer& x, const GpuBuffer& out, const GpuBuffer& weights, int64_t wOffset,
                             int64_t bOffset, int64_t d, int64_t rows, float eps)
{
    // The checkpoint buffer is bound twice because scale and bias are separate tensors in it, each
    // with its own byte offset.
    run(layerNorm_, {&x, &out, &weights, &weights, u32(d), eps, u64(wOffset), u64(bOffset)}, {size_t(rows)},
        {rowThreads});
}

void SpeechGpuOps::rmsNorm(const GpuBuffer& x, int64_t xOffset, const GpuBuffer& out, int64_t outOffset,
                           const GpuBuffer& weights, int64_t wOffset, int64_t d, int64_t rows, float eps)
{
    // Rows shorter than rowThreads get a group of d threads instead.
    run(rmsNorm_, {&x, &out, &weights, u32(d), eps, u64(wOffset), u64(xOffset), u64(outOffset)}, {size_t(rows)},
        {size_t(std::min<int64_t>(d, rowThreads))});
}

void SpeechGpuOps::rope(const GpuBuffer& x, int64_t xOffset, int64_t heads, int64_t hd, int64_t rd, int64_t stride,
                        int64_t rows, int64_t p0, float theta)
{
    // rd 0 rotates nothing, and an empty work-group is invalid.
    if (rd / 2 == 0)
        return;
    run(rope_, {&x, u32(hd), u32(rd), u32(p0), theta, u32(stride), u64(xOffset)}, {1, size_t(heads), size_t(rows)},
        {size_t(rd / 2)});
}

void SpeechGpuOps::fullAttention(const GpuBuffer& q, const GpuBuffer& k, const GpuBuffer& v, const GpuBuffer& out,
                                 int64_t T, int64_t heads, int64_t width)
{
    // For the head size of 64 this is 1 / 8 = 0.125.
    const float scale = 1.0f / std::sqrt(float(fullHeadDim));
    run(fullAttention_, {&q, &k, &v, &out, u32(T), u32(width), scale}, {groupsFor(T, fullRows), size_t(heads)},
        {fullThreads});
}

void SpeechGpuOps::gqaAttention(const GpuBuffer& q, const GpuBuffer& keys, const GpuBuffer& values,
                                const GpuBuffer& out, int64_t heads, int64_t kvHeads, int64_t rows, int64_t p0)
{
    const float scale = 1.0f / std::sqrt(float(gqaHeadDim));
    run(gqaAttention_, {&q, &keys, &values, &out, u32(heads), u32(kvHeads), u32(p0), scale},
        {size_t(heads), size_t(rows)}, {gqaThreads});
}

void SpeechGpuOps::siluMul(const GpuBuffer& g, const GpuBuffer& u, const GpuBuffer& act, int64_t count)
{
    // Rows don't matter here: the caller passes width times rows as one flat count.
    run(siluMul_, {&g, &u, &act, u32(count)}, {groupsFor(count, rowThreads)}, {rowThreads});
}

void SpeechGpuOps::embedRows(const GpuBuffer& table, int64_t tableOffset, const GpuBuffer& ids, const GpuBuffer& out,
                             int64_t outOffset, int64_t d, int64_t count)
{
    run(embedRows_, {&table, &ids, &out, u32(d), u64(tableOffset), u64(outOffset)},
        {groupsFor(d, rowThreads), size_t(count)}, {rowThreads});
}
