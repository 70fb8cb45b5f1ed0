// The GPU engine on the OpenCL CPU device (PoCL): whole passes against the CPU
// engine, the set-up refusals that leave speech on the CPU, the switches, and
// a failed dispatch.
#include "speech/SpeechGpu.h"

#include "TestEnv.h"
#include "TinySpeechModel.h"
#include "base/QuorinError.h"
#include "speech/SpeechCPU.h"
#include "speech/SpeechRecognizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

namespace {

// The tiny model with sizes the tiled products take: 3 x 32 mel bands.
TinySpeechOptions gpuShaped()
{
    TinySpeechOptions o;
    o.mels = 32;
    return o;
}

std::vector<float> melInput(int64_t mels, int64_t frames)
{
    std::vector<float> mel(size_t(mels * frames));
    for (size_t i = 0; i < mel.size(); ++i)
        mel[i] = float(std::sin(double(i) * 0.37) * 0.8 + std::cos(double(i) * 0.011) * 0.3);
    return mel;
}

std::shared_ptr<const SafeTensorsFile> open(const QString& folder,
                                           SafeTensorsFile::Loading loading = SafeTensorsFile::Loading::mapWhenPossible)
{
    return std::make_shared<const SafeTensorsFile>(folder + QStringLiteral("/model.safetensors"), loading);
}

// Largest difference relative to the largest CPU score (at least 1).
double relativeError(std::span<const float> gpu, std::span<const float> cpu)
{
    double scale = 1, worst = 0;
    for (float v : cpu)
        scale = std::max(scale, double(std::abs(v)));
    for (size_t i = 0; i < cpu.size(); ++i)
        worst = std::max(worst, double(std::abs(gpu[i] - cpu[i])));
    return gpu.size() == cpu.size() ? worst / scale : INFINITY;
}

// The CPU's best id and its margin over the runner-up (style tokens left out).
double cpuMargin(std::span<const float> logits, const SpeechConfig& config)
{
    const int32_t best = speechPick(logits, config);
    double second = -INFINITY;
    for (size_t i = 0; i < logits.size(); ++i) {
        const auto id = int32_t(i);
        if (id != best && id != config.casedToken && id != config.noCaseToken && id != config.punctuatedToken
            && id != config.noPunctuationToken)
            second = std::max(second, double(logits[i]));
    }
    return double(logits[size_t(best)]) - second;
}

class SpeechGpuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("QUORIN_OPENCL_CPU", "1");
        if (!GpuDevice::shared())
            GTEST_SKIP() << "no OpenCL device; the tests need pocl-opencl-icd";
    }

    TestEnv env_;
};

constexpr double tolerance = 1e-3;

} // namespace

TEST_F(SpeechGpuTest, PromptAndStepsAgreeWithTheCpuEngine)
{
    struct Case {
        const char* name;
        int64_t stack;
        bool separateHead;
        int64_t frames;
        int64_t audioTokens;
        bool styled;
    };
    const Case cases[] = {
        {"stack 4, 200 frames, tied head", 4, false, 200, 25, true},
        {"stack 4, 210 frames, separate head, fewer audio rows", 4, true, 210, 10, false},
        {"stack 2, 3000 frames, separate head", 2, true, 3000, 750, true},
        {"stack 4, 3000 frames, fewer audio rows", 4, false, 3000, 300, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TinySpeechOptions options = gpuShaped();
        options.stack = c.stack;
        options.separateHead = c.separateHead;
        const QString folder = env_.path() + QStringLiteral("/") + QString::fromLatin1(c.name);
        TinySpeechModel::write(folder, options);
        const SpeechConfig config = TinySpeechModel::config(options);
        const auto file = open(folder);
        const std::unique_ptr<SpeechGpu> gpu = SpeechGpu::create(file, config);
        ASSERT_TRUE(gpu);
        EXPECT_EQ(gpu->tiedHead(), !c.separateHead);
        SpeechCPU cpu(file, config);

        const std::vector<float> mel = melInput(config.melBins, c.frames);
        std::vector<int32_t> ids{config.bosToken};
        if (c.styled)
            ids.insert(ids.end(), {config.casedToken, config.punctuatedToken});
        std::span<const float> want = cpu.prompt(mel, c.frames, c.audioTokens, ids);
        std::span<const float> got = gpu->prompt(mel, c.frames, c.audioTokens, ids);
        int64_t position = std::min(c.audioTokens, c.frames / 2 / c.stack) + int64_t(ids.size());
        for (int step = 0; step <= 12; ++step) {
            SCOPED_TRACE(::testing::Message() << "step " << step);
            EXPECT_LT(relativeError(got, want), tolerance);
            const int32_t token = speechPick(want, config);
            if (cpuMargin(want, config) > tolerance) {
                EXPECT_EQ(speechPick(got, config), token);
            }
            want = cpu.step(token, position);
            got = gpu->step(token, position);
            ++position;
        }
    }
}

TEST_F(SpeechGpuTest, GenerationsRepeatAfterAWarmUpAndMatchTheCpu)
{
    TinySpeechModel::write(env_.path(), gpuShaped());
    const SpeechConfig config = TinySpeechModel::config(gpuShaped());
    const auto file = open(env_.path());
    const std::unique_ptr<SpeechGpu> gpu = SpeechGpu::create(file, config);
    ASSERT_TRUE(gpu);
    SpeechCPU cpu(file, config);
    EXPECT_EQ(gpu->deviceName(), GpuDevice::shared()->name());

    const std::vector<int32_t> control{config.noCaseToken, config.noPunctuationToken};
    speechGenerate(*gpu, melInput(config.melBins, 200), 200, 13, {}, 20, {}, {});
    const std::vector<float> mel = melInput(config.melBins, 1000);
    const std::vector<int32_t> first = speechGenerate(*gpu, mel, 1000, 120, control, 40, {}, {});
    const std::vector<int32_t> second = speechGenerate(*gpu, mel, 1000, 120, control, 40, {}, {});
    EXPECT_EQ(first, second);
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, speechGenerate(cpu, mel, 1000, 120, control, 40, {}, {})) << "unless two scores nearly tie";
}

TEST_F(SpeechGpuTest, SetUpRefusalsLeaveSpeechOnTheCpu)
{
    const QString notice = QStringLiteral("Quorin: speech runs on the CPU: ");
    struct Case {
        const char* name;
        int64_t mels;
        bool misalign; // a 2-byte tensor first shifts every other one
        SafeTensorsFile::Loading loading;
        SpeechGpu::Hooks hooks;
        QString error; // the notice on standard error; empty for a silent refusal
    };
    const auto mapped = SafeTensorsFile::Loading::mapWhenPossible;
    const Case cases[] = {
        {"a checkpoint read rather than mapped", 32, false, SafeTensorsFile::Loading::readWhole, {}, {}},
        {"3 x 16 mel bands, not a multiple of 32", 16, false, mapped, {}, {}},
        {"a tensor off its 8-byte boundary", 32, true, mapped, {},
         notice + QStringLiteral("Not a usable safetensors file: unaligned tensor\n")},
        {"a speech program that does not build", 32, false, mapped, {"this is not OpenCL C", false},
         notice + QStringLiteral("the GPU kernels did not build: ")},
        {"a speech program without its kernels", 32, false, mapped,
         {"__kernel void im2col3(__global float* x) { x[0] = 1.0f; }", false},
         notice + QStringLiteral("Speech recognition is unavailable: no kernel bias_act\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TinySpeechOptions options = gpuShaped();
        options.mels = c.mels;
        const QString folder = env_.path() + QStringLiteral("/") + QString::fromLatin1(c.name);
        TinySpeechModel::write(folder, options);
        if (c.misalign) {
            std::vector<TinyTensor> tensors = TinySpeechModel::tensors(options);
            tensors.insert(tensors.begin(), TinyTensor{"a.pad", "BF16", {1}});
            TinyModel::writeSafetensors(folder + QStringLiteral("/model.safetensors"), options.seed, tensors);
        }
        const SpeechConfig config = TinySpeechModel::config(options);
        testing::internal::CaptureStderr();
        const std::unique_ptr<SpeechGpu> gpu = SpeechGpu::create(open(folder, c.loading), config, c.hooks);
        const QString printed = QString::fromStdString(testing::internal::GetCapturedStderr());
        EXPECT_FALSE(gpu);
        if (c.error.isEmpty())
            EXPECT_TRUE(printed.isEmpty()) << printed.toStdString();
        else
            EXPECT_TRUE(printed.contains(c.error)) << printed.toStdString(); // after the compiler's own lines
        // Where the folder itself is the cause, the recognizer runs the model on the CPU.
        if (c.loading == mapped && c.hooks.speechSource.empty()) {
            const SpeechRecognizer recognizer(folder);
            EXPECT_FALSE(recognizer.usesGPU());
        }
    }
}

TEST_F(SpeechGpuTest, AHeadTheKernelsCannotReadIsTheEmbedding)
{
    for (const char* fault : {"F16", "unaligned"}) {
        SCOPED_TRACE(fault);
        TinySpeechOptions options = gpuShaped();
        options.separateHead = true;
        std::vector<TinyTensor> tensors = TinySpeechModel::tensors(options);
        const auto head = std::find_if(tensors.begin(), tensors.end(),
            [](const TinyTensor& t) { return t.name == "llm.lm_head.weight"; });
        ASSERT_NE(head, tensors.end());
        TinyTensor moved = *head;
        tensors.erase(head);
        if (std::string(fault) == "F16")
            moved.dtype = "F16";
        else
            tensors.push_back(TinyTensor{"z.pad", "BF16", {1}}); // only the head comes after it
        tensors.push_back(moved);
        TinyModel::writeSafetensors(env_.path() + QStringLiteral("/model.safetensors"), options.seed, tensors);
        const std::unique_ptr<SpeechGpu> gpu = SpeechGpu::create(open(env_.path()), TinySpeechModel::config(options));
        ASSERT_TRUE(gpu);
        EXPECT_TRUE(gpu->tiedHead());
    }
}

TEST_F(SpeechGpuTest, TheRecognizerTakesTheGpuUnlessAskedNotTo)
{
    TinySpeechModel::write(env_.path(), gpuShaped());
    {
        const SpeechRecognizer recognizer(env_.path());
        EXPECT_TRUE(recognizer.usesGPU());
        EXPECT_EQ(recognizer.deviceName(), GpuDevice::shared()->name());
    }
    qputenv("QUORIN_SPEECH_CPU", "1");
    EXPECT_FALSE(SpeechRecognizer(env_.path()).usesGPU());
    qunsetenv("QUORIN_SPEECH_CPU");
}

TEST_F(SpeechGpuTest, ThePortableSwitchKeepsSpeechOnTheCpu)
{
    TinySpeechModel::write(env_.path(), gpuShaped());
    // The switch is read once per process, so a fresh one checks it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("QUORIN_PORTABLE", "1", 1);
            std::_Exit(SpeechRecognizer(env_.path()).usesGPU() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(SpeechGpuTest, ARefusedDispatchIsAGpuFailureNotIds)
{
    TinySpeechModel::write(env_.path(), gpuShaped());
    const SpeechConfig config = TinySpeechModel::config(gpuShaped());
    const std::unique_ptr<SpeechGpu> gpu =
        SpeechGpu::create(open(env_.path()), config, {std::string{}, true});
    ASSERT_TRUE(gpu);
    try {
        speechGenerate(*gpu, melInput(config.melBins, 200), 200, 25, {}, 10, {}, {});
        ADD_FAILURE() << "generated";
    } catch (const QuorinError& e) {
        EXPECT_EQ(e.kind(), QuorinError::Kind::gpuFailed);
    }
}

TEST_F(SpeechGpuTest, TheTimingLineJoinsEncoderAndPrompt)
{
    TinySpeechModel::write(env_.path(), gpuShaped());
    const SpeechConfig config = TinySpeechModel::config(gpuShaped());
    // The switch is read once per process, so a fresh one checks it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("QUORIN_GPU_PROFILE", "1", 1);
            const std::unique_ptr<SpeechGpu> gpu = SpeechGpu::create(open(env_.path()), config);
            speechGenerate(*gpu, melInput(config.melBins, 200), 200, 25, {}, 3, {}, {});
            std::_Exit(0);
        },
        testing::ExitedWithCode(0),
        R"(\[speech\] 200 mel frames: encoder\+prompt [0-9]+ ms, [0-3] tokens [0-9]+ ms \([0-9]+\.[0-9] tok/s\))");
}
