// Each language-model kernel on the OpenCL CPU device (PoCL) against a plain
// CPU computation on random buffers, at sizes that leave partial tiles.
#include "gpu/GpuKernels.h"

#include "GpuTestData.h"
#include "PlainBlocks.h"
#include "TestEnv.h"
#include "base/BFloat16.h"
#include "gpu/GpuDevice.h"
#include "model/Kernels.h"
#include "model/Quantize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

namespace {

// The device, program and queue, made once per test process: building the
// program on PoCL is slow.
struct Gpu {
    std::shared_ptr<GpuDevice> device;
    std::shared_ptr<const GpuProgram> program;
    std::shared_ptr<GpuQueue> queue;
    // Filled on first use. A std::map leaves its elements in place when others are added, so the
    // references kernel() returns stay valid.
    std::map<std::string, GpuKernel> kernels;

    const GpuKernel& kernel(const std::string& name)
    {
        auto found = kernels.find(name);
        if (found == kernels.end())
            found = kernels.emplace(name, program->kernel(name.c_str())).first;
        return found->second;
    }

    template <typename T>
    GpuBuffer buffer(const std::vector<T>& values)
    {
        // Goes through the shared queue, the one the kernels are dispatched on as well.
        return gpuUpload(*device, *queue, values);
    }

    template <typename T>
    std::vector<T> read(const GpuBuffer& b, size_t count)
    {
        // The count is in elements of T, not in bytes.
        return gpuDownload<T>(*queue, b, count);
    }
};

Gpu& gpu()
{
    // A local static is initialised once, on the first call. The object is never deleted, so its
    // OpenCL handles are not released by static destructors at exit.
    static Gpu* shared = [] {
        auto* g = new Gpu;
        g->device = gpuTestDevice();
        // Without a device the program and queue stay null; SetUp turns that into a readable
        // failure.
        if (g->device) {
            g->program = g->device->program().program;
            g->queue = g->device->makeQueue(false);
        }
        return g;
    }();
    return *shared;
}

class GpuKernelsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp keeps the test body from running, so the bodies can use the
        // device, program and queue unchecked. The device comes first because the message of the
        // next line reads from it.
        ASSERT_TRUE(gpu().device) << "no OpenCL device; the tests need pocl-opencl-icd";
        ASSERT_TRUE(gpu().program) << gpu().device->program().error.toStdString();
    }

    std::vector<float> randomFloats(size_t count, float spread = 1.0f)
    {
        // The range is symmetric about zero, so both signs occur in the inputs, gates and weights.
        std::uniform_real_distribution<float> pick(-spread, spread);
        std::vector<float> values(count);
        for (float& v : values)
            v = pick(random_);
        return values;
    }

    // Draws as floats and then rounds, so it takes as many steps of the generator as randomFloats
    // does.
    std::vector<uint16_t> randomBF16(size_t count, float spread = 1.0f)
    {
        std::vector<uint16_t> values;
        for (float v : randomFloats(count, spread))
            values.push_back(BFloat16::fromFloat(v));
        return values;
    }

    // Fixed seed, started afresh for each test, as the test framework makes a new fixture every
    // time. An added draw changes the data of everything after it in that test.
    std::mt19937 random_{20261217};
    TestEnv env_;
};

::testing::AssertionResult close(const std::vector<float>& got, const std::vector<double>& want, double tolerance)
{
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size();
    // The allowance is part absolute, part relative: with a tolerance of 1e-4 an expected 0 may be
    // off by 1e-4 and an expected 3 by 4e-4. Written as a negated <= so that a NaN, for which
    // comparisons are false, counts as a failure. Tolerance 0 asks for equality.
    for (size_t i = 0; i < got.size(); ++i)
        if (!(std::abs(double(got[i]) - want[i]) <= tolerance * (1.0 + std::abs(want[i]))))
            return ::testing::AssertionFailure() << "element " << i << ": " << got[i] << ", expected " << want[i];
    return ::testing::AssertionSuccess();
}

double silu(double g)
{
    // The gate times its own sigmoid: 0 gives 0, and 2 gives 2 / (1 + 0.1353), about 1.762.
    return g / (1.0 + std::exp(-g));
}

// What the matrix-vector kernels read for mode 0 (x), 1 (RMS-normalised x) and
// 2 (SiLU(gate) * up over 2K values).
std::vector<float> modeInput(const std::vector<float>& x, int64_t K, int mode, float eps)
{
    std::vector<float> f(static_cast<size_t>(K));
    // Summed over the first K values and used in mode 1 alone.
    double squares = 0;
    for (int64_t k = 0; k < K; ++k)
        squares += double(x[size_t(k)]) * x[size_t(k)];
    // Mode 1 divides by the root of the mean square: with x = {3, 4} and a negligible eps the mean
    // is 12.5 and the result about {0.849, 1.131}. In mode 2 the first K values are the gates, and
    // the value to multiply by lies K places further on.
    for (int64_t k = 0; k < K; ++k) {
        const double v = x[size_t(k)];
        f[size_t(k)] = mode == 2 ? float(silu(v) * x[size_t(K + k)])
            : mode == 1          ? float(v / std::sqrt(double(eps) + squares / double(K)))
                                 : float(v);
    }
    return f;
}

std::vector<double> plainProduct(const std::vector<double>& w, int64_t M, int64_t K, const std::vector<float>& x,
                                 int64_t rows)
{
    // Weights are stored by output, K values each, and inputs by row. Output o of row r therefore
    // lands at r * M + o; sums are kept in double so that the reference adds next to no rounding
    // of its own.
    std::vector<double> out(size_t(rows * M), 0.0);
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t o = 0; o < M; ++o)
            for (int64_t k = 0; k < K; ++k)
                out[size_t(r * M + o)] += w[size_t(o * K + k)] * x[size_t(r * K + k)];
    return out;
}

std::vector<double> widened(const std::vector<uint16_t>& bf16)
{
    // Widening is exact, so these are the very numbers the BF16 kernels read.
    std::vector<double> out(bf16.size());
    for (size_t i = 0; i < bf16.size(); ++i)
        out[i] = BFloat16::toFloat(bf16[i]);
    return out;
}

// A matrix in one of the three forms, placed at an offset inside its buffer
// as the checkpoint and the quantised cache place them.
struct PackedMatrix {
    std::vector<uint8_t> bytes;
    uint64_t offset = 0;
    // Where the quantisation parameters start, in bytes; it stays 0 for BF16, which has none.
    uint64_t paramsOffset = 0;
    std::vector<double> weights; // what the kernels should compute with
};

PackedMatrix pack(const std::vector<uint16_t>& bf16, int64_t rows, int64_t cols, int bits)
{
    PackedMatrix p;
    const BF16Matrix matrix{bf16.data(), rows, cols};
    if (bits == 16) {
        // A byte offset other than zero, so a kernel that ignored it would read the zeros in front
        // and miss the expected result.
        p.offset = 24;
        p.bytes.assign(p.offset + bf16.size() * 2, 0);
        std::memcpy(p.bytes.data() + p.offset, bf16.data(), bf16.size() * 2);
        p.weights = widened(bf16);
        return p;
    }
    const int64_t valuesBytes = bits == 4 ? Q4::valuesBytes(matrix) : Q8::valuesBytes(matrix);
    const int64_t paramsBytes = bits == 4 ? Q4::paramsBytes(matrix) : Q8::paramsBytes(matrix);
    std::vector<uint8_t> values(static_cast<size_t>(valuesBytes));
    std::vector<uint8_t> params(static_cast<size_t>(paramsBytes));
    if (bits == 4)
        Q4::quantize(matrix, values, params);
    else
        Q8::quantize(matrix, values, params);
    p.offset = 32;
    // Rounds the end of the values up to 16 bytes and leaves a further gap of 16. For 100 bytes of
    // values the end is 132, rounded to 144, and the parameters start at 160. Values and
    // parameters are then not adjacent, so both offsets are put to use.
    p.paramsOffset = (p.offset + uint64_t(valuesBytes) + 15) / 16 * 16 + 16;
    p.bytes.assign(p.paramsOffset + uint64_t(paramsBytes), 0);
    std::memcpy(p.bytes.data() + p.offset, values.data(), values.size());
    std::memcpy(p.bytes.data() + p.paramsOffset, params.data(), params.size());
    // Decoded from the packed blocks instead of taken from the source matrix, so the loss from
    // quantising is not held against the kernel.
    p.weights = PlainBlocks::decode(values.data(), params.data(), rows, cols, bits);
    return p;
}

// ---- Matrix-vector products ----

struct MatvecCase {
    // 16 stands for BF16, 4 and 8 for the quantised forms; it decides both the packing and the
    // kernel.
    int bits;
    int64_t M;
    int64_t K;
    // Selects how the input is prepared; modeInput is the plain version of the same choice.
    int mode;
    bool accumulate;
};

TEST_F(GpuKernelsTest, MatvecMatchesThePlainProductInEveryModeAndForm)
{
    // 37 rows leave a partial set of four; 100 inputs are not a multiple of 32.
    const MatvecCase cases[] = {
        {16, 37, 100, 0, false}, {16, 37, 100, 1, false}, {16, 37, 100, 2, true}, {16, 1, 4, 0, true},
        {16, 300, 1024, 1, false}, {4, 37, 96, 0, false}, {4, 37, 96, 1, true}, {4, 37, 96, 2, false},
        {4, 5, 1056, 0, false}, {8, 37, 96, 0, true}, {8, 37, 96, 1, false}, {8, 37, 96, 2, false},
    };
    const float eps = 1e-5f;
    for (const MatvecCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bits << "-bit M=" << c.M << " K=" << c.K << " mode " << c.mode
                                          << (c.accumulate ? " accumulating" : ""));
        const PackedMatrix w = pack(randomBF16(size_t(c.M * c.K), 0.2f), c.M, c.K, c.bits);
        // Mode 2 reads gates and multipliers, hence twice the values.
        const int64_t inputs = c.mode == 2 ? 2 * c.K : c.K;
        // Counted in floats, unlike the weight offsets, which are in bytes. The three values in
        // front are random, so reading them by mistake spoils the result.
        const uint64_t xOffset = 3;
        std::vector<float> x = randomFloats(size_t(xOffset + inputs), 2.0f);
        // The BF16 kernel writes at an output offset; what lies before it stays.
        const uint64_t outOffset = c.bits == 16 ? 6 : 0;
        // What the output buffer holds beforehand: the amounts to add to when accumulating, and
        // values that must be overwritten when not.
        const std::vector<float> start = randomFloats(size_t(outOffset + c.M));
        const std::vector<float> plain(x.begin() + ptrdiff_t(xOffset), x.end());
        std::vector<double> want = plainProduct(w.weights, c.M, c.K, modeInput(plain, c.K, c.mode, eps), 1);
        if (c.accumulate)
            for (size_t i = 0; i < want.size(); ++i)
                want[i] += start[outOffset + i];
        // Inserted last, because the accumulation above indexes want from the first output. The
        // prefix makes the final comparison cover the values before the offset too.
        want.insert(want.begin(), start.begin(), start.begin() + ptrdiff_t(outOffset));

        Gpu& g = gpu();
        const GpuBuffer weights = g.buffer(w.bytes);
        const GpuBuffer input = g.buffer(x);
        const GpuBuffer out = g.buffer(start);
        // OpenCL checks the size of a scalar argument against the kernel's parameter, so the
        // 64-bit sizes and the bool are converted first.
        const uint32_t M = uint32_t(c.M), K = uint32_t(c.K), acc = c.accumulate, mode = uint32_t(c.mode);
        // Rounded up so that a last, partly filled group is still run: at 16 rows a group, 37 rows
        // would need 3 groups, the last with 5 rows.
        const GpuRange groups{size_t((c.M + GpuKernels::matvecRows - 1) / GpuKernels::matvecRows)};
        // The quantised kernels are given the same buffer twice, once for the values and once for
        // the parameters, with an offset for each. They take no output offset, which is why
        // outOffset is 0 for them.
        if (c.bits == 16)
            g.queue->dispatch(g.kernel("matvec"),
                {&weights, &input, &out, M, K, acc, mode, eps, w.offset, xOffset, outOffset}, groups,
                {GpuKernels::matvecThreads});
        else
            g.queue->dispatch(g.kernel(c.bits == 4 ? "matvec_q4" : "matvec_q8"),
                {&weights, &input, &out, M, K, acc, mode, eps, &weights, w.offset, w.paramsOffset, xOffset}, groups,
                {GpuKernels::matvecThreads});
        EXPECT_TRUE(close(g.read<float>(out, start.size()), want, 1e-4));
    }
}

TEST_F(GpuKernelsTest, BF16MatvecAgreesWithTheCpuKernel)
{
    // Neither size is a multiple of 16, so the last group of rows is partial here as well.
    const int64_t M = 61, K = 212;
    const std::vector<uint16_t> w = randomBF16(size_t(M * K), 0.1f);
    const std::vector<float> x = randomFloats(size_t(K));
    std::vector<float> cpu(static_cast<size_t>(M));
    // Sized for one input row of K values and a matrix of M * K weights.
    LinearScratch scratch(1, K, M * K);
    // The CPU's own kernel is the reference here, which checks that the two paths of the model
    // agree with each other and not only with the plain sum.
    linearPortable(BF16Matrix{w.data(), M, K}, x.data(), 1, cpu.data(), scratch);

    Gpu& g = gpu();
    const GpuBuffer weights = g.buffer(w);
    const GpuBuffer input = g.buffer(x);
    // Its contents are not set beforehand; that is fine because the accumulate flag passed below
    // is 0.
    const GpuBuffer out = g.device->allocate(M * 4);
    // Mode 0 passes x on as it is, so eps has no part in the result. (61 + 15) / 16 gives 4
    // groups, the last with 13 rows.
    g.queue->dispatch(g.kernel("matvec"),
        {&weights, &input, &out, uint32_t(M), uint32_t(K), 0u, 0u, 1e-6f, uint64_t(0), uint64_t(0), uint64_t(0)},
        {size_t((M + 15) / 16)}, {GpuKernels::matvecThreads});
    EXPECT_TRUE(close(g.read<float>(out, size_t(M)), std::vector<double>(cpu.begin(), cpu.end()), 1e-5));
}

// ---- Tiled products ----

struct MatmulCase {
    int bits;
    // Number of input rows multiplied in one dispatch, where the matrix-vector kernels take one.
    int64_t n;
    int64_t M;
    int64_t K;
    bool accumulate;
};

TEST_F(GpuKernelsTest, MatmulMatchesThePlainProductForPartialTiles)
{
    // Chunks of 1, 2, 33 and 70 rows leave partial row tiles; 100 outputs a
    // partial output tile (as the logits of a vocabulary may).
    const MatmulCase cases[] = {
        {16, 2, 64, 32, false}, {16, 33, 128, 96, true}, {16, 70, 100, 64, false}, {16, 1, 64, 160, false},
        {4, 2, 64, 32, false}, {4, 33, 128, 96, true}, {4, 70, 100, 64, false},
        {8, 2, 64, 32, true}, {8, 33, 128, 96, false}, {8, 70, 100, 64, false},
    };
    for (const MatmulCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bits << "-bit n=" << c.n << " M=" << c.M << " K=" << c.K
                                          << (c.accumulate ? " accumulating" : ""));
        const PackedMatrix w = pack(randomBF16(size_t(c.M * c.K), 0.2f), c.M, c.K, c.bits);
        const uint64_t xOffset = 5;
        const std::vector<float> x = randomFloats(size_t(xOffset + c.n * c.K));
        // The BF16 kernel writes at an output offset; what lies before it stays.
        const uint64_t outOffset = c.bits == 16 ? 9 : 0;
        // Seven more floats follow the product, to catch a partial tile that writes beyond its
        // last row or output.
        const std::vector<float> start = randomFloats(size_t(outOffset + c.n * c.M + 7));
        std::vector<double> want =
            plainProduct(w.weights, c.M, c.K, std::vector<float>(x.begin() + ptrdiff_t(xOffset), x.end()), c.n);
        // The order of these steps matters: the tail goes on first, the accumulation touches the n
        // * M products only, and the prefix goes in last because it shifts the indices. For n =
        // 33, M = 128 and offset 9 that makes 9 + 4224 + 7 = 4240 values, the size of start.
        want.insert(want.end(), start.end() - 7, start.end()); // past n x M stays as it was
        for (size_t i = 0; i < size_t(c.n * c.M); ++i)
            want[i] += c.accumulate ? start[outOffset + i] : 0.0;
        want.insert(want.begin(), start.begin(), start.begin() + ptrdiff_t(outOffset));

        Gpu& g = gpu();
        const GpuBuffer weights = g.buffer(w.bytes);
        const GpuBuffer input = g.buffer(x);
        const GpuBuffer out = g.buffer(start);
        const uint32_t n = uint32_t(c.n), M = uint32_t(c.M), K = uint32_t(c.K), acc = c.accumulate;
        // One group per tile of 64 outputs by 32 rows, both rounded up: 100 outputs and 70 rows
        // need 2 by 3 groups.
        const GpuRange groups{size_t((c.M + 63) / 64), size_t((c.n + 31) / 32)};
        if (c.bits == 16)
            g.queue->dispatch(g.kernel("matmul"), {&weights, &input, &out, n, M, K, acc, w.offset, xOffset, outOffset},
                groups, {GpuKernels::matmulThreads});
        else
            g.queue->dispatch(g.kernel(c.bits == 4 ? "matmul_q4" : "matmul_q8"),
                {&weights, &input, &out, n, M, K, acc, &weights, w.offset, w.paramsOffset, xOffset}, groups,
                {GpuKernels::matmulThreads});
        EXPECT_TRUE(close(g.read<float>(out, start.size()), want, 1e-4));
    }
}

TEST_F(GpuKernelsTest, BF16MatmulAgreesWithTheCpuKernel)
{
    // 45 rows make one full and one partial row tile; 192 outputs are exactly 3 output tiles, so
    // that division below needs no rounding up.
    const int64_t n = 45, M = 192, K = 160;
    const std::vector<uint16_t> w = randomBF16(size_t(M * K), 0.1f);
    const std::vector<float> x = randomFloats(size_t(n * K));
    std::vector<float> cpu(static_cast<size_t>(n * M));
    LinearScratch scratch(n, K, M * K);
    linearPortable(BF16Matrix{w.data(), M, K}, x.data(), n, cpu.data(), scratch);

    Gpu& g = gpu();
    const GpuBuffer weights = g.buffer(w);
    const GpuBuffer input = g.buffer(x);
    const GpuBuffer out = g.device->allocate(n * M * 4);
    g.queue->dispatch(g.kernel("matmul"),
        {&weights, &input, &out, uint32_t(n), uint32_t(M), uint32_t(K), 0u, uint64_t(0), uint64_t(0), uint64_t(0)},
        {size_t(M / 64), size_t((n + 31) / 32)}, {GpuKernels::matmulThreads});
    EXPECT_TRUE(close(g.read<float>(out, size_t(n * M)), std::vector<double>(cpu.begin(), cpu.end()), 1e-5));
}

// ---- Row-wise kernels ----

TEST_F(GpuKernelsTest, RmsNormNormalisesEachRowAlsoInPlace)
{
    const int64_t rows = 3, d = 200;
    const float eps = 1e-6f;
    const std::vector<float> x = randomFloats(size_t(rows * d), 3.0f);
    std::vector<double> want(x.size());
    for (int64_t r = 0; r < rows; ++r) {
        double s = 0;
        for (int64_t k = 0; k < d; ++k)
            s += double(x[size_t(r * d + k)]) * x[size_t(r * d + k)];
        // eps is added under the root, to the mean of the squares, so a row of zeros would give
        // zeros and not a division by zero.
        for (int64_t k = 0; k < d; ++k)
            want[size_t(r * d + k)] = x[size_t(r * d + k)] / std::sqrt(double(eps) + s / double(d));
    }
    Gpu& g = gpu();
    const GpuBuffer in = g.buffer(x);
    const GpuBuffer out = g.device->allocate(rows * d * 4);
    // The separate buffer has to come first: the in-place round overwrites the input that the
    // other one reads.
    for (const GpuBuffer* target : {&out, &in}) {
        SCOPED_TRACE(target == &in ? "in place" : "into another buffer");
        g.queue->dispatch(g.kernel("rms_norm"), {&in, target, uint32_t(d), eps}, {size_t(rows)},
            {GpuKernels::rowThreads});
        EXPECT_TRUE(close(g.read<float>(*target, x.size()), want, 1e-5));
    }
}

TEST_F(GpuKernelsTest, ElementwiseKernelsMatchTheirDefinitions)
{
    Gpu& g = gpu();
    // 300 is more than one group of 256 items and 70 is less, so the dispatches below cover more
    // items than there are values, and the kernels have to stop at the length they are given.
    const uint32_t d = 300, rows = 3, m = 70;
    {
        SCOPED_TRACE("embed");
        const std::vector<uint16_t> table = randomBF16(10 * d);
        // Four BF16 zeros are 8 bytes, which is the byte offset passed to the kernel.
        std::vector<uint16_t> padded(4, 0);
        padded.insert(padded.end(), table.begin(), table.end());
        // Out of order, and with the first and the last row of the ten-row table.
        const std::vector<int32_t> ids = {7, 0, 9};
        const std::vector<float> init = randomFloats(d);
        const GpuBuffer t = g.buffer(padded), i = g.buffer(ids), z = g.buffer(init);
        const GpuBuffer zH = g.device->allocate(rows * d * 4), zL = g.device->allocate(rows * d * 4);
        // Two groups of 256 items cover the 300 columns, and the second dimension has one group
        // per token. The same dispatch fills both outputs: the scaled embedding and a copy of the
        // start vector for each row.
        g.queue->dispatch(g.kernel("embed"), {&t, &i, &zH, &zL, &z, d, 50.0f, uint64_t(8)}, {2, rows}, {256});
        std::vector<double> high, low;
        for (int32_t id : ids)
            for (uint32_t k = 0; k < d; ++k) {
                high.push_back(50.0 * BFloat16::toFloat(table[id * d + k]));
                low.push_back(init[k]);
            }
        EXPECT_TRUE(close(g.read<float>(zH, high.size()), high, 1e-6));
        // Tolerance 0, as the start vector is copied and not computed.
        EXPECT_TRUE(close(g.read<float>(zL, low.size()), low, 0));
    }
    {
        SCOPED_TRACE("add");
        const std::vector<float> a = randomFloats(rows * d), b = randomFloats(rows * d);
        const GpuBuffer ba = g.buffer(a), bb = g.buffer(b), out = g.device->allocate(rows * d * 4);
        // 3 * 300 = 900 values in 4 groups of 256, that is 1024 items.
        g.queue->dispatch(g.kernel("add"), {&ba, &bb, &out, rows * d}, {4}, {256});
        std::vector<double> want(a.size());
        for (size_t i = 0; i < a.size(); ++i)
            want[i] = a[i] + b[i];
        EXPECT_TRUE(close(g.read<float>(out, a.size()), want, 1e-7));
    }
    {
        SCOPED_TRACE("swiglu");
        // Each row holds m gates followed by m multipliers, 140 floats for m = 70.
        const std::vector<float> gateUp = randomFloats(rows * 2 * m, 4.0f);
        const GpuBuffer in = g.buffer(gateUp), act = g.device->allocate(rows * m * 4);
        g.queue->dispatch(g.kernel("swiglu"), {&in, &act, m}, {1, rows}, {256});
        std::vector<double> want;
        for (uint32_t r = 0; r < rows; ++r)
            for (uint32_t j = 0; j < m; ++j)
                want.push_back(silu(gateUp[r * 2 * m + j]) * gateUp[r * 2 * m + m + j]);
        EXPECT_TRUE(close(g.read<float>(act, want.size()), want, 1e-5));
    }
    {
        SCOPED_TRACE("col_squares");
        const std::vector<float> x = randomFloats(rows * m);
        // The kernel adds to sums already in the buffer, so these start at random values. The
        // first 10 lie before the offset it is given and must stay the same.
        std::vector<float> stats = randomFloats(m + 10);
        const GpuBuffer in = g.buffer(x), s = g.buffer(stats);
        g.queue->dispatch(g.kernel("col_squares"), {&in, &s, rows, m, uint64_t(10)}, {1}, {256});
        // Starts from a copy of the earlier sums, so the comparison covers the untouched front and
        // the accumulation together.
        std::vector<double> want(stats.begin(), stats.end());
        for (uint32_t r = 0; r < rows; ++r)
            for (uint32_t k = 0; k < m; ++k)
                want[10 + k] += double(x[r * m + k]) * x[r * m + k];
        EXPECT_TRUE(close(g.read<float>(s, stats.size()), want, 1e-5));
    }
}

// ---- Rotary embedding and the cache ----

TEST_F(GpuKernelsTest, RopeRotatesQueriesAndKeysAndStoresBFloat16)
{
    // The three rows go to positions 5, 6 and 7 of a cache of 16, so there are positions both
    // before and after them. A position takes 2 * 128 = 256 values.
    const uint32_t heads = 2, D = 128, half = D / 2, width = heads * D, rows = 3, p0 = 5, positions = 16;
    // A row has four blocks of 256 values: gates, queries, keys and values. The gates play no part
    // here; the attention test uses them.
    std::vector<float> fused = randomFloats(rows * 4 * width);
    // Values are stored unrotated, so their rounding shows directly: an exact
    // halfway case goes to even, and a NaN stays a NaN.
    fused[3 * width] = 1.0f + 1.0f / 256;
    fused[3 * width + 1] = 1.0f + 3.0f / 256;
    fused[3 * width + 2] = std::nanf("");
    fused[3 * width + 3] = INFINITY;
    std::vector<float> cosines(positions * half), sines(positions * half);
    for (uint32_t p = 0; p < positions; ++p)
        for (uint32_t j = 0; j < half; ++j) {
            // The angle grows with the position and shrinks with j: for p = 5 it is 5 at j = 0 and
            // 5 / 100 = 0.05 at j = 32, where the exponent is 0.5.
            const double angle = p / std::pow(10000.0, 2.0 * j / D);
            cosines[p * half + j] = float(std::cos(angle));
            sines[p * half + j] = float(std::sin(angle));
        }
    Gpu& g = gpu();
    const GpuBuffer f = g.buffer(fused), c = g.buffer(cosines), s = g.buffer(sines);
    const GpuBuffer q = g.device->allocate(rows * width * 4);
    // Zeros everywhere, so a write to the wrong position can be told from one that never happened.
    const std::vector<uint16_t> blank(positions * width, 0);
    const GpuBuffer keys = g.buffer(blank), values = g.buffer(blank);
    // One group per head and row, with 64 items, one for each pair of values that is rotated
    // together.
    g.queue->dispatch(g.kernel("rope_kv"), {&f, &q, &keys, &values, &c, &s, heads, D, p0}, {1, heads, rows}, {half});
    const std::vector<float> gotQ = g.read<float>(q, rows * width);
    const std::vector<uint16_t> gotK = g.read<uint16_t>(keys, blank.size());
    const std::vector<uint16_t> gotV = g.read<uint16_t>(values, blank.size());

    std::vector<double> wantQ(rows * width);
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t h = 0; h < heads; ++h)
            for (uint32_t j = 0; j < half; ++j) {
                // Rotation and storage go by the position in the whole sequence, not by the row
                // within the chunk.
                const uint32_t p = p0 + r;
                // Read back from the float tables the kernel also uses, so their rounding does not
                // count as an error.
                const double cj = cosines[p * half + j], sj = sines[p * half + j];
                const float* row = fused.data() + r * 4 * width + h * D;
                // Value j is paired with value j + 64 of the same head, not with its neighbour. A
                // pair (1, 0) turns into (cos, sin), which fixes the direction of the rotation.
                wantQ[r * width + h * D + j] = row[width + j] * cj - row[width + j + half] * sj;
                wantQ[r * width + h * D + j + half] = row[width + j + half] * cj + row[width + j] * sj;
                const double ka = row[2 * width + j], kb = row[2 * width + j + half];
                // Index in the cache: position 5, head 1 and j = 0 give 5 * 256 + 128 = 1408.
                const size_t at = p * width + h * D + j;
                // A rounding step apart at most: the products may be fused.
                EXPECT_NEAR(BFloat16::toFloat(gotK[at]), ka * cj - kb * sj, std::abs(ka * cj - kb * sj) / 128 + 1e-6);
                EXPECT_NEAR(BFloat16::toFloat(gotK[at + half]), kb * cj + ka * sj,
                    std::abs(kb * cj + ka * sj) / 128 + 1e-6);
            }
    EXPECT_TRUE(close(gotQ, wantQ, 1e-5));
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t k = 0; k < width; ++k) {
            // Leaves out the four special values, which are checked one by one below; a NaN would
            // not compare equal even to itself.
            if (r != 0 || k > 3) {
                ASSERT_EQ(gotV[(p0 + r) * width + k], BFloat16::fromFloat(fused[r * 4 * width + 3 * width + k]));
            }
        }
    const size_t first = size_t(p0) * width;
    EXPECT_EQ(gotV[first], 0x3F80);     // 1 + 2^-8 is halfway: to even
    EXPECT_EQ(gotV[first + 1], 0x3F82); // 1 + 3 * 2^-8 is halfway: up to even
    EXPECT_TRUE(std::isnan(BFloat16::toFloat(gotV[first + 2])));
    // The BFloat16 pattern of positive infinity, which must be stored unchanged.
    EXPECT_EQ(gotV[first + 3], 0x7F80);
    EXPECT_EQ(gotV[0], 0) << "positions before p0 are left alone";
}

// ---- Attention ----

struct AttentionCase {
    const char* name;
    uint32_t n;
    // Number of positions cached before the first row; the rows themselves take p0 to p0 + n - 1.
    uint32_t p0;
    bool prefix;
    // Chooses the kernel that works on blocks of prompt rows in place of the one that goes row by
    // row.
    bool prefill;
};

TEST_F(GpuKernelsTest, AttentionMatchesThePlainSoftmaxOverTheVisiblePositions)
{
    // Lengths that are not multiples of the key blocks (256 and 16) or of the
    // prompt block (32 rows).
    const AttentionCase cases[] = {
        {"one token late in the cache", 1, 300, false, false},
        {"three rows causal", 3, 10, false, false},
        {"three rows prefix", 3, 10, true, false},
        {"long causal block", 2, 517, false, false},
        {"prefill of 20 rows", 20, 0, false, true},
        {"prefill of 40 rows after 17", 40, 17, false, true},
        {"prefill prefix of 37 rows after 5", 37, 5, true, true},
        {"prefill of 70 rows after 300", 70, 300, false, true},
    };
    const uint32_t heads = 2, D = 128, width = heads * D;
    const float scale = 1.0f / std::sqrt(float(D));
    for (const AttentionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t positions = c.p0 + c.n;
        // Zero tells the kernels to work causally; otherwise it is the number of positions that
        // all rows see.
        const uint32_t all = c.prefix ? positions : 0;
        const std::vector<uint16_t> keys = randomBF16(positions * width, 2.0f);
        const std::vector<uint16_t> values = randomBF16(positions * width);
        // Has 32 random rows more than are asked for. The expected values do not use them, so they
        // must not influence the output.
        const std::vector<float> q = randomFloats((c.n + 32) * width);
        const std::vector<float> fused = randomFloats(c.n * 4 * width, 3.0f);

        std::vector<double> want(c.n * width);
        for (uint32_t r = 0; r < c.n; ++r)
            for (uint32_t h = 0; h < heads; ++h) {
                // With p0 = 10 and three rows, the causal rows see 11, 12 and 13 positions,
                // themselves included; with a prefix all three see 13.
                const uint32_t visible = all > 0 ? all : c.p0 + r + 1;
                std::vector<double> scores(visible);
                double top = -INFINITY;
                for (uint32_t t = 0; t < visible; ++t) {
                    double s = 0;
                    for (uint32_t k = 0; k < D; ++k)
                        s += double(q[r * width + h * D + k]) * BFloat16::toFloat(keys[t * width + h * D + k]);
                    scores[t] = s * scale;
                    // The largest score is subtracted before the exponential, so the greatest term
                    // is 1 and cannot overflow. The softmax is unchanged, as the common factor
                    // cancels in the division by the total.
                    top = std::max(top, scores[t]);
                }
                double total = 0;
                // Replaces each score by its exponential while summing, so the loop below needs
                // only the division.
                for (double& s : scores)
                    total += (s = std::exp(s - top));
                for (uint32_t k = 0; k < D; ++k) {
                    double o = 0;
                    for (uint32_t t = 0; t < visible; ++t)
                        o += scores[t] / total * BFloat16::toFloat(values[t * width + h * D + k]);
                    // The gate comes from the first block of the fused row, and its sigmoid scales
                    // the attention result value by value.
                    const double gate = fused[r * 4 * width + h * D + k];
                    want[r * width + h * D + k] = o / (1 + std::exp(-gate));
                }
            }

        Gpu& g = gpu();
        const GpuBuffer bq = g.buffer(q), bk = g.buffer(keys), bv = g.buffer(values), bf = g.buffer(fused);
        const GpuBuffer out = g.device->allocate(c.n * width * 4);
        // The two kernels order their ranges differently: blocks of 32 rows by heads for the
        // prompt, heads by single rows otherwise. 70 rows give (70 + 31) / 32 = 3 blocks, the last
        // with 6 rows, so the prompt kernel is also told n.
        if (c.prefill)
            g.queue->dispatch(g.kernel("attention_prefill"),
                {&bq, &bk, &bv, &bf, &out, heads, c.p0, scale, all, c.n}, {(c.n + 31) / 32, heads},
                {GpuKernels::prefillThreads});
        else
            g.queue->dispatch(g.kernel("attention"), {&bq, &bk, &bv, &bf, &out, heads, c.p0, scale, all},
                {heads, c.n}, {GpuKernels::attentionThreads});
        EXPECT_TRUE(close(g.read<float>(out, want.size()), want, 1e-5));
    }
}

TEST_F(GpuKernelsTest, ABrokenSourceGivesTheCompilerLog)
{
    // y is not declared, so the compiler has to reject the source and name it in its log. The
    // result is a separate build, and the shared program stays usable for the other tests.
    const GpuDevice::Build build = gpu().device->build("__kernel void broken(__global float* x) { x[0] = y; }");
    EXPECT_FALSE(build.program);
    EXPECT_TRUE(build.error.contains(QLatin1String("y"))) << build.error.toStdString();
}

} // namespace
