#pragma once

#include "gpu/GpuDevice.h"

#include <cstdint>
#include <memory>

// The speech model's steps on one OpenCL queue: the speech kernels and the
// language model's matvec and matmul, each dispatched with the work-group
// shape its kernel needs. Its own kernel objects and queue, so that the
// chat's backend may run on another thread at the same time. Offsets are in
// floats for float buffers and in bytes into the BF16 weights. A dispatch
// that OpenCL refuses throws QuorinError (gpuFailed); nothing waits until
// finish().
class SpeechGpuOps {
public:
    // Throws QuorinError (speechUnavailable, "no kernel " and the name) when
    // a program lacks a kernel.
    SpeechGpuOps(std::shared_ptr<GpuDevice> device, const GpuProgram& products, const GpuProgram& speech);

    // Whether the device allows every kernel's work-group and local memory.
    bool fitsDevice() const;
    GpuDevice& device() const { return *device_; }
    GpuQueue& queue() const { return *queue_; }
    // For tests: every later dispatch asks for a work-group OpenCL refuses.
    void rejectDispatches() { reject_ = true; }

    // out (+)= x . W^T over `rows` rows: matvec for one row, else matmul. K
    // must be a multiple of 32 (of 4 for one row).
    void product(const GpuBuffer& weights, int64_t wOffset, int64_t M, int64_t K, const GpuBuffer& x,
                 int64_t xOffset, const GpuBuffer& out, int64_t outOffset, int64_t rows, bool accumulate);
    void im2col(const GpuBuffer& x, const GpuBuffer& out, int64_t C, int64_t framesIn, int64_t framesOut,
                int64_t stride, int64_t cs, int64_t ts);
    void biasAct(const GpuBuffer& x, const GpuBuffer& weights, int64_t bOffset, int64_t M, int64_t rows, bool gelu);
    void layerNorm(const GpuBuffer& x, const GpuBuffer& out, const GpuBuffer& weights, int64_t wOffset,
                   int64_t bOffset, int64_t d, int64_t rows, float eps);
    void rmsNorm(const GpuBuffer& x, int64_t xOffset, const GpuBuffer& out, int64_t outOffset,
                 const GpuBuffer& weights, int64_t wOffset, int64_t d, int64_t rows, float eps);
    void rope(const GpuBuffer& x, int64_t xOffset, int64_t heads, int64_t hd, int64_t rd, int64_t stride,
              int64_t rows, int64_t p0, float theta);
    // Head size 64, all T keys.
    void fullAttention(const GpuBuffer& q, const GpuBuffer& k, const GpuBuffer& v, const GpuBuffer& out, int64_t T,
                       int64_t heads, int64_t width);
    // Head size 128; row i sees cache positions 0 ... p0 + i.
    void gqaAttention(const GpuBuffer& q, const GpuBuffer& keys, const GpuBuffer& values, const GpuBuffer& out,
                      int64_t heads, int64_t kvHeads, int64_t rows, int64_t p0);
    void siluMul(const GpuBuffer& g, const GpuBuffer& u, const GpuBuffer& act, int64_t count);
    void embedRows(const GpuBuffer& table, int64_t tableOffset, const GpuBuffer& ids, const GpuBuffer& out,
                   int64_t outOffset, int64_t d, int64_t count);

private:
    void run(const GpuKernel& kernel, std::initializer_list<GpuArg> args, GpuRange groups, GpuRange size);

    std::shared_ptr<GpuDevice> device_;
    std::shared_ptr<GpuQueue> queue_;
    GpuKernel matvec_, matmul_;
    GpuKernel im2col_, biasAct_, layerNorm_, rmsNorm_, rope_, fullAttention_, gqaAttention_, siluMul_, embedRows_;
    bool reject_ = false;
};
