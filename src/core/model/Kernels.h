#pragma once

#include "base/WorkerPool.h"
#include "model/SafeTensors.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

// Matrix products over BF16 weights on the CPU, and the parallel plumbing that
// every CPU pass shares. Everything here is safe to call from any thread; a
// LinearScratch serves one call at a time.

// Buffers for linear(), so that a call allocates nothing. The BLAS buffers
// appear at the first BLAS call and stay until the scratch goes.
class LinearScratch {
public:
    LinearScratch(int64_t maxRows, int64_t maxCols, int64_t maxWeightElements);
    ~LinearScratch();
    LinearScratch(const LinearScratch&) = delete;
    LinearScratch& operator=(const LinearScratch&) = delete;

    // Even and odd column halves of the input rows, capacity() floats each.
    float* even() { return halves_.get(); }
    float* odd() { return halves_.get() + capacity_; }
    // The same space, maxRows * maxCols floats, for the input rows of products
    // of many rows, regrouped for the kernel.
    float* grouped() { return halves_.get(); }
    int64_t capacity() const { return capacity_; }
    // The largest W.rows * W.cols the BLAS path may take.
    int64_t widenedCapacity() const { return widenedCapacity_; }
    int64_t maxRows() const { return maxRows_; }
    int64_t maxCols() const { return maxCols_; }

    // (widened, permuted): allocated on the first call, the same pair afterwards.
    std::pair<float*, float*> blasBuffers();
    bool hasBlasBuffers() const { return widened_ != nullptr; }

private:
    struct Free {
        void operator()(float* p) const;
    };
    using Buffer = std::unique_ptr<float[], Free>;

    Buffer halves_; // even, then odd
    int64_t capacity_ = 0;
    Buffer widened_;
    int64_t widenedCapacity_ = 0;
    Buffer permuted_;
    int64_t maxRows_ = 0;
    int64_t maxCols_ = 0;
};

// out[r][o] = sum_k x[r][k] * w[o][k] for r < rows, o < w.rows (x times w
// transposed). x holds rows * w.cols floats, out rows * w.rows; out is
// overwritten. w.cols must be even; rows <= scratch.maxRows(), w.cols <=
// scratch.maxCols(). Chooses between the two paths below.
void linear(const BF16Matrix& w, const float* x, int64_t rows, float* out, LinearScratch& scratch);
// One product of a set that shares its input rows: out = x times w transposed.
struct LinearOutput {
    const BF16Matrix& w;
    float* out;
};
// linear() for each of up to 8 products whose matrices take the same input (a
// layer's queries, keys and values, say). Products of a few rows run as one
// parallel job, the input laid out once, so that threads never wait between
// them; the results are those of linear() on each. Throws
// std::invalid_argument when the matrices' columns differ or there are more.
void linear(std::span<const LinearOutput> products, const float* x, int64_t rows, LinearScratch& scratch);
// The own kernel: never widens the whole matrix (products of many rows widen a
// small strip of it at a time, in a buffer of the thread's own).
void linearPortable(const BF16Matrix& w, const float* x, int64_t rows, float* out, LinearScratch& scratch);
// Widens the matrix into the scratch and hands the product to cblas_sgemm;
// also needs rows * w.cols <= maxRows * maxCols and w.rows * w.cols <= widenedCapacity.
void linearBLAS(const BF16Matrix& w, const float* x, int64_t rows, float* out, LinearScratch& scratch);

// A non-owning reference to a callable taking a half-open range; cheap to pass
// and never allocates. The callable must outlive the call it is passed to.
class RangeBody {
public:
    template <typename F,
              typename = std::enable_if_t<!std::is_same_v<std::remove_cvref_t<F>, RangeBody>>>
    RangeBody(F&& f) // NOLINT: implicit on purpose, lambdas are passed as they stand
        : context_(const_cast<void*>(static_cast<const void*>(&f)))
        , call_([](void* c, int64_t begin, int64_t end) {
            (*static_cast<std::remove_reference_t<F>*>(c))(begin, end);
        })
    {
    }
    void operator()(int64_t begin, int64_t end) const { call_(context_, begin, end); }

private:
    void* context_;
    void (*call_)(void*, int64_t, int64_t);
};

// Splits 0..<count into at most perWorker * workerCount() contiguous ranges of
// at least `minimum` (all of it when count < 2 * minimum) and runs body(begin,
// end) on them in parallel on the process's worker pool; returns when all have
// finished. Threads take ranges as they come free, so more ranges leave less
// idle time at the end when ranges differ in cost or a thread is held up.
// May be called from several threads at once, and from inside a body.
void parallelRanges(int64_t count, int64_t minimum, RangeBody body, int64_t perWorker = 4);

// parallelRanges() for work that streams from memory: 0..<count is cut into
// one stretch per worker, and each thread works through its own from the
// front, `minimum` units at a time (fewer at the end), so that it reads one
// long stretch of memory rather than starting anew at every range; a thread
// done with its own takes the back half of the largest stretch left, so that
// the threads also finish together.
void parallelStreams(int64_t count, int64_t minimum, RangeBody body);

// QUORIN_PORTABLE is "1": no BLAS, and the speech recogniser stays off the GPU. Read once.
bool portableOnly();

namespace SystemBLAS {
// The C signature of cblas_sgemm, with the enumerations as plain integers.
using Sgemm = void (*)(int order, int transA, int transB, int m, int n, int k, float alpha, const float* a,
                       int lda, const float* b, int ldb, float beta, float* c, int ldc);

// cblas_sgemm, or nullptr when portableOnly() or QUORIN_BLAS is "0". Read once.
Sgemm sgemm();
// Whether the BLAS path beat the own kernel in the one-time speed test (or
// QUORIN_BLAS is "1"). The first read runs the test.
bool isFaster();
// Starts the speed test on a thread of its own, so that the first prompt does
// not pay for it; a product that needs the outcome before then waits for it.
// The outcome is the same either way. Cheap to call again. Also chooses the
// own kernel's levels, as measureKernelsInBackground().
void measureInBackground();
// "OpenBLAS" when sgemm() is present.
std::optional<std::string_view> library();
} // namespace SystemBLAS

// The instruction sets of the own kernel. Each process times the ones this CPU
// has, once, for products of few rows (bound by memory) and of many (bound by
// arithmetic), and keeps the widest single-precision level for each unless
// another is clearly faster; QUORIN_KERNEL forces one. Tests and benchmarks
// may run a given one to compare them. A level gives the same result whatever
// the number of threads.
enum class KernelLevel { scalar, avx2, avx512, neon, avx512bf16 };

std::string_view kernelLevelName(KernelLevel level);
// The name QUORIN_KERNEL takes: "scalar", "avx2", "avx512", "avx512bf16", "neon".
std::string_view kernelLevelKey(KernelLevel level);
// Of the times of levels in order of preference, the index of the one to use:
// the first within `margin` of the fastest (0.05: at most 5 % slower), so the
// first is kept unless another is clearly faster. Levels within a few per cent
// of each other swap places from run to run; the margin keeps the choice steady.
size_t preferredByTime(std::span<const int64_t> nanoseconds, double margin);
// The levels this CPU can run, best last; scalar is always there.
std::span<const KernelLevel> supportedKernelLevels();
// The level linearPortable() uses for products of many rows. The first call
// may run the timing.
KernelLevel kernelLevel();
// The level linearPortable() uses for products of `rows` input rows.
KernelLevel kernelLevel(int64_t rows);
// The level of the loops besides the matrix products that are built per
// instruction set (attention, the speech engine's loops, the log-mel
// transform): that of products of many rows, AVX-512 for AVX-512 BF16 (they
// multiply no BF16 pairs); scalar and NEON run their plain build.
KernelLevel loopLevel();
// Starts timing the levels on a thread of its own (and then the BLAS test, if
// there is a BLAS), so that the first prompt does not pay for it; a product
// that needs the outcome before then waits for it. Cheap to call again.
void measureKernelsInBackground();
// linearPortable() on a given level, which must be one of supportedKernelLevels().
void linearPortable(const BF16Matrix& w, const float* x, int64_t rows, float* out, LinearScratch& scratch,
                    KernelLevel level);
