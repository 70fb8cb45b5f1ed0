/*
 * Measures memory read speed by timing parallel passes over one large array. The array is filled
 * first, then read in two ways, each timed by bestSeconds, and the faster time gives the rate. The
 * results go into a shared atomic so that the reads cannot be dropped as unused.
 */
#include "ReadBandwidth.h"

#include "model/Kernels.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

// Keeps the shortest pass, since other work on the machine can only lengthen one.
template <typename Run>
double bestSeconds(int passes, Run run)
{
    double best = 1e30;
    for (int i = 0; i < passes; ++i) {
        const auto start = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

typedef float Vec __attribute__((vector_size(32)));

// Sums floats begin..<end (a multiple of 32) with four independent vector
// sums; built for AVX2 too, so that the read is not held back by the plain
// build's 16-byte loads.
#if defined(__x86_64__)
__attribute__((target_clones("avx2", "default")))
#endif
float sumRange(const float* data, int64_t begin, int64_t end)
{
    Vec s0{}, s1{}, s2{}, s3{};
    for (int64_t i = begin; i < end; i += 32) {
        Vec a, b, c, d;
        // memcpy makes no demand on alignment, as new float[] need not return 32-byte aligned
        // memory.
        std::memcpy(&a, data + i, sizeof a);
        std::memcpy(&b, data + i + 8, sizeof b);
        std::memcpy(&c, data + i + 16, sizeof c);
        std::memcpy(&d, data + i + 24, sizeof d);
        s0 += a;
        s1 += b;
        s2 += c;
        s3 += d;
    }
    const Vec s = s0 + s1 + s2 + s3;
    return s[0] + s[7];
}

} // namespace

double readBandwidth()
{
    const int64_t floats = int64_t(1) << 28, blockFloats = 16384;
    // Left uninitialised here; the parallel fill below gives the pages real memory before timing
    // starts.
    std::unique_ptr<float[]> data(new float[size_t(floats)]);
    const int64_t blocks = floats / blockFloats;
    parallelRanges(blocks, 1, [&](int64_t begin, int64_t end) {
        std::fill(data.get() + begin * blockFloats, data.get() + end * blockFloats, 1.0f);
    });
    std::atomic<int64_t> sink{0};
    const double summed = bestSeconds(10, [&] {
        parallelRanges(blocks, 1, [&](int64_t begin, int64_t end) {
            sink += int64_t(sumRange(data.get(), begin * blockFloats, end * blockFloats));
        });
    });
    const double touched = bestSeconds(10, [&] {
        parallelRanges(blocks, 1, [&](int64_t begin, int64_t end) {
            float s = 0;
            // A step of 16 floats is 64 bytes, the usual cache line.
            for (int64_t i = begin * blockFloats; i < end * blockFloats; i += 16)
                s += data[size_t(i)];
            sink += int64_t(s);
        });
    });
    // 2^28 floats are 1,073,741,824 bytes, so a best pass of 0.05 s gives about 21.5 GB/s.
    return double(floats * 4) / std::min(summed, touched) / 1e9;
}
