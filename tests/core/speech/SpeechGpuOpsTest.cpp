// Each speech kernel on the OpenCL CPU device (PoCL) against the CPU engine's
// row steps, or a plain double computation for attention, on random buffers.
#include "speech/SpeechGpuOps.h"

#include "GpuTestData.h"
#include "base/BFloat16.h"
#include "gpu/GpuDevice.h"
#include "gpu/SpeechGpuKernels.h"
#include "speech/SpeechCPU.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace {

// The device and both programs, made once per test process: building on PoCL is slow.
struct Gpu {
    std::shared_ptr<GpuDevice> device;
    std::unique_ptr<SpeechGpuOps> ops;
    QString error;

    template <typename T>
    GpuBuffer buffer(const std::vector<T>& values)
    {
        return gpuUpload(*device, ops->queue(), values);
    }

    std::vector<float> read(const GpuBuffer& b, size_t count) { return gpuDownload<float>(ops->queue(), b, count); }
};

Gpu& gpu()
{
    static Gpu* shared = [] {
        auto* g = new Gpu;
        g->device = gpuTestDevice();
        if (!g->device)
            return g;
        const GpuDevice::Build& products = g->device->program();
        const GpuDevice::Build& speech = g->device->speechProgram();
        g->error = products.error + speech.error;
        if (products.program && speech.program)
            g->ops = std::make_unique<SpeechGpuOps>(g->device, *products.program, *speech.program);
        return g;
    }();
    return *shared;
}

// Weights sit at this byte offset in their buffer, as tensors do in a checkpoint.
constexpr int64_t weightOffset = 24;

class SpeechGpuOpsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(gpu().device) << "no OpenCL device; the tests need pocl-opencl-icd";
        ASSERT_TRUE(gpu().ops) << gpu().error.toStdString();
        ASSERT_TRUE(gpu().ops->fitsDevice());
    }

    std::vector<float> randomFloats(size_t count, float spread = 1.0f)
    {
        std::uniform_real_distribution<float> pick(-spread, spread);
        std::vector<float> values(count);
        for (float& v : values)
            v = pick(random_);
        return values;
    }

    // BF16 values, their widened floats and the bytes of a weights buffer holding them at weightOffset.
    struct Weights {
        std::vector<float> floats;
        GpuBuffer buffer;
    };
    Weights randomWeights(size_t count, float spread = 1.0f, float centre = 0.0f)
    {
        Weights w;
        std::vector<uint8_t> bytes(size_t(weightOffset) + count * 2);
        for (size_t i = 0; i < count; ++i) {
            const uint16_t b = BFloat16::fromFloat(centre + randomFloats(1, spread)[0]);
            std::memcpy(bytes.data() + weightOffset + i * 2, &b, 2);
            w.floats.push_back(BFloat16::toFloat(b));
        }
        w.buffer = gpu().buffer(bytes);
        return w;
    }

    std::mt19937 random_{20261217};
};

::testing::AssertionResult close(const std::vector<float>& got, const std::vector<float>& want, double tolerance)
{
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size();
    for (size_t i = 0; i < got.size(); ++i)
        if (!(std::abs(double(got[i]) - double(want[i])) <= tolerance * (1.0 + std::abs(double(want[i])))))
            return ::testing::AssertionFailure() << "element " << i << ": " << got[i] << ", expected " << want[i];
    return ::testing::AssertionSuccess();
}

} // namespace

TEST_F(SpeechGpuOpsTest, Im2colUnrollsBandAndFrameMajorInput)
{
    struct Case {
        int64_t C, framesIn, framesOut, stride;
        bool bandMajor;
    };
    const Case cases[] = {{16, 200, 200, 1, true}, {96, 210, 105, 2, false}, {5, 7, 4, 2, false}, {3, 9, 9, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "C=" << c.C << " in " << c.framesIn << " stride " << c.stride);
        const int64_t cs = c.bandMajor ? c.framesIn : 1, ts = c.bandMajor ? 1 : c.C;
        const std::vector<float> x = randomFloats(size_t(c.C * c.framesIn));
        std::vector<float> want(size_t(3 * c.C * c.framesOut));
        SpeechKernels::im2col(x.data(), want.data(), c.C, c.framesIn, c.framesOut, c.stride, cs, ts);
        const GpuBuffer in = gpu().buffer(x);
        const GpuBuffer out = gpu().device->allocate(int64_t(want.size()) * 4);
        gpu().ops->im2col(in, out, c.C, c.framesIn, c.framesOut, c.stride, cs, ts);
        EXPECT_EQ(gpu().read(out, want.size()), want);
    }
}

TEST_F(SpeechGpuOpsTest, BiasAndRowNormsMatchTheCpuSteps)
{
    struct Case {
        const char* step;
        int64_t width, rows;
        bool inPlace; // rms_norm_w only
    };
    const Case cases[] = {
        {"bias", 300, 3, false}, {"bias+gelu", 96, 5, false}, {"layer_norm", 64, 4, false},
        {"layer_norm", 1280, 2, false}, {"rms_norm_w", 128, 6, true}, {"rms_norm_w", 1024, 2, true},
        {"rms_norm_w", 200, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.step << " width " << c.width << (c.inPlace ? " in place" : ""));
        const std::string step = c.step;
        // Offset rows show that the norms honour their element offsets.
        const int64_t xAt = step == "rms_norm_w" ? 5 : 0, outAt = c.inPlace ? xAt : 3 * (step == "rms_norm_w");
        const std::vector<float> x = randomFloats(size_t(xAt + c.width * c.rows), 3.0f);
        const Weights w = randomWeights(size_t(2 * c.width), 0.5f, 1.0f);
        const float* weight = w.floats.data();
        const float* bias = w.floats.data() + c.width;
        std::vector<float> want(size_t(c.width * c.rows));
        const GpuBuffer in = gpu().buffer(x);
        const GpuBuffer separate = gpu().device->allocate((outAt + c.width * c.rows) * 4);
        const GpuBuffer& out = c.inPlace || step.starts_with("bias") ? in : separate;
        if (step.starts_with("bias")) {
            want.assign(x.begin(), x.end());
            SpeechKernels::bias(want.data(), weight, c.width, c.rows, step == "bias+gelu");
            gpu().ops->biasAct(in, w.buffer, weightOffset, c.width, c.rows, step == "bias+gelu");
        } else if (step == "layer_norm") {
            SpeechKernels::layerNorm(x.data(), want.data(), weight, bias, c.width, c.rows);
            gpu().ops->layerNorm(in, out, w.buffer, weightOffset, weightOffset + 2 * c.width, c.width, c.rows, 1e-5f);
        } else {
            SpeechKernels::rmsNorm(x.data() + xAt, want.data(), weight, c.width, c.rows, 1e-6f);
            gpu().ops->rmsNorm(in, xAt, out, outAt, w.buffer, weightOffset, c.width, c.rows, 1e-6f);
        }
        const std::vector<float> got = gpu().read(out, size_t(outAt + c.width * c.rows));
        EXPECT_TRUE(close(std::vector<float>(got.begin() + outAt, got.end()), want, 2e-6));
    }
}

TEST_F(SpeechGpuOpsTest, RopeRotatesTheLeadingValuesOfEachHead)
{
    struct Case {
        int64_t heads, hd, rd, rows, p0;
        float theta;
    };
    const Case cases[] = {{2, 64, 0, 3, 0, 10000.0f}, {2, 64, 40, 5, 0, 10000.0f}, {3, 64, 56, 4, 0, 10000.0f},
        {1, 64, 64, 6, 0, 10000.0f}, {2, 128, 128, 3, 300, 1e6f}, {1, 128, 128, 1, 7, 1e6f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "rd " << c.rd << " p0 " << c.p0);
        const int64_t stride = c.heads * c.hd, at = 2 * stride; // the rows sit after two others
        const std::vector<float> x = randomFloats(size_t(at + stride * c.rows));
        std::vector<float> want(x.begin() + at, x.end());
        std::vector<float> cos, sin;
        SpeechKernels::ropeTables(c.p0, c.rows, c.rd, c.theta, cos, sin);
        SpeechKernels::rope(want.data(), c.heads, c.hd, c.rd, stride, c.rows, cos.data(), sin.data());
        const GpuBuffer in = gpu().buffer(x);
        gpu().ops->rope(in, at, c.heads, c.hd, c.rd, stride, c.rows, c.p0, c.theta);
        const std::vector<float> got = gpu().read(in, x.size());
        EXPECT_TRUE(std::equal(x.begin(), x.begin() + at, got.begin()));
        // The angle is worked out in single precision on the device.
        EXPECT_TRUE(close(std::vector<float>(got.begin() + at, got.end()), want, 1e-4));
    }
}

namespace {

// Softmax attention of one query over `count` key/value rows, in doubles.
void plainAttention(const float* query, const float* keys, const float* values, int64_t count, int64_t stride,
                    int64_t hd, float* out)
{
    std::vector<double> scores(static_cast<size_t>(count));
    double best = -INFINITY;
    for (int64_t t = 0; t < count; ++t) {
        double s = 0;
        for (int64_t c = 0; c < hd; ++c)
            s += double(query[c]) * keys[t * stride + c];
        scores[size_t(t)] = s / std::sqrt(double(hd));
        best = std::max(best, scores[size_t(t)]);
    }
    double sum = 0;
    for (double& s : scores)
        sum += (s = std::exp(s - best));
    for (int64_t c = 0; c < hd; ++c) {
        double o = 0;
        for (int64_t t = 0; t < count; ++t)
            o += scores[size_t(t)] * values[t * stride + c];
        out[c] = float(o / sum);
    }
}

} // namespace

TEST_F(SpeechGpuOpsTest, FullAttentionCoversPartialBlocksOfQueriesAndKeys)
{
    const int64_t hd = 64;
    for (const int64_t T : {100, 105, 1500}) {
        const int64_t heads = T == 1500 ? 1 : 2, width = heads * hd;
        SCOPED_TRACE(::testing::Message() << "T=" << T);
        const std::vector<float> q = randomFloats(size_t(T * width), 2.0f);
        const std::vector<float> k = randomFloats(size_t(T * width), 2.0f);
        const std::vector<float> v = randomFloats(size_t(T * width));
        std::vector<float> want(q.size());
        for (int64_t t = 0; t < T; ++t)
            for (int64_t h = 0; h < heads; ++h)
                plainAttention(&q[size_t(t * width + h * hd)], &k[size_t(h * hd)], &v[size_t(h * hd)], T, width, hd,
                    &want[size_t(t * width + h * hd)]);
        const GpuBuffer qb = gpu().buffer(q), kb = gpu().buffer(k), vb = gpu().buffer(v);
        const GpuBuffer out = gpu().device->allocate(int64_t(q.size()) * 4);
        gpu().ops->fullAttention(qb, kb, vb, out, T, heads, width);
        EXPECT_TRUE(close(gpu().read(out, want.size()), want, 1e-5));
    }
}

TEST_F(SpeechGpuOpsTest, GroupedAttentionSeesTheCacheUpToEachRow)
{
    struct Case {
        int64_t heads, kvHeads, p0, rows;
    };
    const Case cases[] = {{2, 1, 0, 1}, {4, 2, 7, 3}, {16, 8, 300, 2}, {2, 1, 0, 9}};
    const int64_t d = 128;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.heads << "/" << c.kvHeads << " heads at " << c.p0);
        const int64_t kvWidth = c.kvHeads * d, positions = c.p0 + c.rows;
        const std::vector<float> q = randomFloats(size_t(c.rows * c.heads * d), 2.0f);
        // Positions past the last row hold garbage that must not be read.
        std::vector<float> keys = randomFloats(size_t((positions + 4) * kvWidth), 2.0f);
        std::vector<float> values = randomFloats(keys.size());
        std::fill(keys.end() - 4 * kvWidth, keys.end(), NAN);
        std::fill(values.end() - 4 * kvWidth, values.end(), NAN);
        std::vector<float> want(q.size());
        for (int64_t i = 0; i < c.rows; ++i)
            for (int64_t h = 0; h < c.heads; ++h) {
                const int64_t g = h / (c.heads / c.kvHeads);
                plainAttention(&q[size_t((i * c.heads + h) * d)], &keys[size_t(g * d)], &values[size_t(g * d)],
                    c.p0 + i + 1, kvWidth, d, &want[size_t((i * c.heads + h) * d)]);
            }
        const GpuBuffer qb = gpu().buffer(q), kb = gpu().buffer(keys), vb = gpu().buffer(values);
        const GpuBuffer out = gpu().device->allocate(int64_t(q.size()) * 4);
        gpu().ops->gqaAttention(qb, kb, vb, out, c.heads, c.kvHeads, c.rows, c.p0);
        EXPECT_TRUE(close(gpu().read(out, want.size()), want, 1e-5));
    }
}

TEST_F(SpeechGpuOpsTest, SiluMulAndEmbedRowsMatchTheCpu)
{
    const int64_t count = 1000;
    const std::vector<float> g = randomFloats(size_t(count), 6.0f), u = randomFloats(size_t(count));
    std::vector<float> want(static_cast<size_t>(count));
    for (size_t i = 0; i < want.size(); ++i)
        want[i] = g[i] / (1.0f + std::exp(-g[i])) * u[i];
    const GpuBuffer gb = gpu().buffer(g), ub = gpu().buffer(u);
    gpu().ops->siluMul(gb, ub, gb, count);
    EXPECT_TRUE(close(gpu().read(gb, want.size()), want, 1e-6));

    const int64_t d = 300, at = 2 * d;
    const Weights table = randomWeights(size_t(10 * d));
    const std::vector<int32_t> ids{7, 0, 9};
    const GpuBuffer idb = gpu().buffer(ids);
    const GpuBuffer out = gpu().buffer(std::vector<float>(size_t(at + 3 * d), -1.0f));
    gpu().ops->embedRows(table.buffer, weightOffset, idb, out, at, d, 3);
    std::vector<float> rows(size_t(at), -1.0f);
    for (int32_t id : ids)
        rows.insert(rows.end(), table.floats.begin() + id * d, table.floats.begin() + (id + 1) * d);
    EXPECT_EQ(gpu().read(out, rows.size()), rows);
}
