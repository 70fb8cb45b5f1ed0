/*
 * Checks the log-mel features of SpeechAudio against a slow double-precision reference computed
 * straight from the definitions. referenceFilters builds the triangular bands, referenceLogs
 * applies them to a plain Fourier sum of each frame, and featuresFault compares the result with
 * logMel over several recordings. It reports by string rather than by assertion, so that it can be
 * run again at each kernel level. The remaining tests pin down silence, mirroring at the start,
 * the filter edges and the frame count.
 */
#include "EveryKernelLevel.h"
#include "speech/SpeechAudio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace {

constexpr double pi = std::numbers::pi;

// Slaney's mel scale, in the toolkits' own terms: 200/3 Hz per mel below
// 1 kHz, a factor of 6.4 per 27 mels above.
double hertzToMel(double hertz)
{
    // The two branches meet at 1000 Hz, where 1000 * 3 / 200 is 15. As an example from the upper
    // one, 6400 Hz gives 15 + 27 = 42 mels.
    return hertz < 1000 ? hertz * 3 / 200 : 15 + std::log(hertz / 1000) / (std::log(6.4) / 27);
}

// The exact inverse of hertzToMel, switching at the same point: 42 mels give 1000 * 6.4 = 6400 Hz.
double melToHertz(double mel) { return mel < 15 ? mel * 200 / 3 : 1000 * std::exp((mel - 15) * std::log(6.4) / 27); }

// Returns the weights band by band, 201 bins each, so bin k of band m is at m * 201 + k.
std::vector<double> referenceFilters(int mels)
{
    std::vector<double> edges;
    // Each band needs three edges and shares two with its neighbour, hence mels + 2 points, evenly
    // spaced in mels from 0 Hz to 8 kHz.
    for (int i = 0; i < mels + 2; ++i)
        edges.push_back(melToHertz(hertzToMel(8000) * i / (mels + 1)));
    std::vector<double> filters(size_t(mels) * 201);
    for (int m = 0; m < mels; ++m)
        for (int k = 0; k < 201; ++k) {
            // A 400-sample transform at 16 kHz has bins 16000 / 400 = 40 Hz apart.
            const double f = 40.0 * k;
            const double up = (f - edges[size_t(m)]) / (edges[size_t(m) + 1] - edges[size_t(m)]);
            const double down = (edges[size_t(m) + 2] - f) / (edges[size_t(m) + 2] - edges[size_t(m) + 1]);
            // Outside the triangle one of the slopes is negative, which the max turns into 0. A
            // peak of 2 / width gives every triangle an area of 1, so wide bands do not outweigh
            // narrow ones.
            filters[size_t(m) * 201 + size_t(k)] = std::max(0.0, std::min(up, down)) * 2 / (edges[size_t(m) + 2] - edges[size_t(m)]);
        }
    return filters;
}

// The features in double precision, with the transform as exact sums of
// sines and cosines; log10 values before the floor and scaling.
std::vector<double> referenceLogs(const std::vector<float>& samples, int frames, int mels)
{
    const int64_t n = int64_t(frames) * 160;
    std::vector<double> buffer(size_t(n), 0.0);
    // Shorter recordings keep zeros at the end of the buffer, longer ones are cut at n samples.
    std::copy_n(samples.begin(), std::min<int64_t>(n, int64_t(samples.size())), buffer.begin());
    std::vector<double> cosines(400), sines(400);
    for (int i = 0; i < 400; ++i) {
        cosines[size_t(i)] = std::cos(2 * pi * i / 400);
        sines[size_t(i)] = std::sin(2 * pi * i / 400);
    }
    const std::vector<double> filters = referenceFilters(mels);
    std::vector<double> logs(size_t(mels) * size_t(frames));
    std::vector<double> x(400), power(201);
    for (int t = 0; t < frames; ++t) {
        for (int j = 0; j < 400; ++j) {
            // Frame t is centred on sample t * 160 and starts 200 samples earlier. The absolute
            // value mirrors the start without repeating sample 0: in frame 0, j = 0 reads sample
            // 200 and j = 200 reads sample 0.
            int64_t p = std::abs(int64_t(t) * 160 - 200 + j);
            // Mirrors the end in the same way: index n becomes n - 2, so the last sample is not
            // repeated.
            if (p >= n)
                p = 2 * n - 2 - p;
            p = std::clamp<int64_t>(p, 0, n - 1);
            // A periodic Hann window, 0 at j = 0 and 1 at j = 200.
            x[size_t(j)] = buffer[size_t(p)] * (0.5 - 0.5 * cosines[size_t(j)]);
        }
        for (int k = 0; k < 201; ++k) {
            double re = 0, im = 0;
            for (int j = 0; j < 400; ++j) {
                // The angle repeats every 400 steps, so k * j modulo 400 finds the exact table
                // entry.
                re += x[size_t(j)] * cosines[size_t(k * j % 400)];
                im -= x[size_t(j)] * sines[size_t(k * j % 400)];
            }
            power[size_t(k)] = re * re + im * im;
        }
        for (int m = 0; m < mels; ++m) {
            double energy = 0;
            for (int k = 0; k < 201; ++k)
                energy += filters[size_t(m) * 201 + size_t(k)] * power[size_t(k)];
            // The lower bound keeps the logarithm finite: zero energy becomes -10. Values are
            // stored band by band, with the frames of one band next to each other.
            logs[size_t(m) * size_t(frames) + size_t(t)] = std::log10(std::max(energy, 1e-10));
        }
    }
    return logs;
}

std::vector<float> sweep(int64_t count)
{
    std::vector<float> out(static_cast<size_t>(count));
    const double seconds = double(count) / 16000;
    for (int64_t i = 0; i < count; ++i) {
        const double t = double(i) / 16000;
        // The phase is the integral of a frequency rising linearly from 30 Hz to 7900 Hz, which
        // stays below the 8 kHz limit of the sample rate.
        out[size_t(i)] = 0.7f * float(std::sin(2 * pi * (30 * t + (7900 - 30) * t * t / (2 * seconds))));
    }
    return out;
}

std::vector<float> noise(int64_t count, unsigned seed)
{
    // A fixed seed makes the samples repeatable. Standard libraries may draw different normal
    // values from it, which does no harm as the reference is computed from the same samples.
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, 0.1f);
    std::vector<float> out(static_cast<size_t>(count));
    for (float& s : out)
        s = normal(random);
    return out;
}

// What the first case that strays from the reference got wrong, or nothing.
std::string featuresFault()
{
    struct Case {
        const char* name;
        std::vector<float> samples;
        int frames;
    };
    std::vector<float> shortNoise = noise(3200, 1);
    // 100 frames cover one second, or 16000 samples. The cases thus reach padding (3200 samples in
    // 200 frames), cutting (32000 in 100) and a piece that fills only part of its 7 * 160 = 1120
    // samples.
    const Case cases[] = {
        {"ShortNoisePaddedToTwoSeconds", shortNoise, 200},
        {"ShortSweepPadded", sweep(3200), 200},
        {"SweepOfTwoSecondsAndAHalf", sweep(40000), 300},
        {"NoiseCutToOneSecond", noise(32000, 2), 100},
        {"FramesPastAShortPiece", noise(1000, 3), 7},
        {"ThirtySecondsOfSweep", sweep(480000), 3000},
        {"ThirtySecondsOfNoise", noise(480000, 4), 3000},
    };
    for (const Case& c : cases) {
        const std::vector<float> features = SpeechAudio::logMel(c.samples, c.frames, 128);
        const std::vector<double> logs = referenceLogs(c.samples, c.frames, 128);
        if (features.size() != logs.size())
            return std::string(c.name) + ": wrong size";
        // The maximum is taken over the whole recording, so the floor 8 below it is shared by all
        // frames and bands.
        const double top = *std::max_element(logs.begin(), logs.end());
        int compared = 0;
        for (size_t i = 0; i < logs.size(); ++i) {
            // With a top of 0, the loudest value maps to 1 and the floor to (-8 + 4) / 4 = -1.
            const double expected = (std::max(logs[i], top - 8) + 4) / 4;
            const std::string where = std::string(c.name) + ", band " + std::to_string(i / size_t(c.frames))
                + " frame " + std::to_string(i % size_t(c.frames)) + ": " + std::to_string(features[i]);
            // Far below the maximum, single-precision sums lose the energy's digits.
            if (logs[i] >= top - 4) {
                ++compared;
                // Written as a negated <= so that a NaN, for which every comparison is false,
                // counts as a fault.
                if (!(std::fabs(features[i] - expected) <= 1e-4))
                    return where + ", not " + std::to_string(expected);
            } else if (!(features[i] < (top - 3.9 + 4) / 4)) {
                return where + " is not below the compared range";
            }
            if (!(features[i] >= float((top - 8 + 4) / 4) - 1e-4f))
                return where + " is below the floor";
        }
        // Without a minimum, a recording with hardly any values near its maximum would pass almost
        // untested.
        if (compared <= 300)
            return std::string(c.name) + ": only " + std::to_string(compared) + " values compared";
    }
    return {};
}

// At every kernel level, as the transform has a build for each.
TEST(SpeechAudioMel, MatchesTheDoublePrecisionFeatures)
{
    expectAtEveryKernelLevel(featuresFault);
}

TEST(SpeechAudioMel, SilenceIsFlatAndNothingIsNoFrames)
{
    // Silence has the log value -10 everywhere. The maximum is then also -10, the floor at -18 has
    // no effect, and each value is (-10 + 4) / 4 = -1.5.
    const std::vector<float> features = SpeechAudio::logMel(std::vector<float>(16000, 0.0f), 200, 128);
    ASSERT_EQ(features.size(), 128u * 200u);
    for (float value : features)
        ASSERT_EQ(value, -1.5f);
    EXPECT_TRUE(SpeechAudio::logMel(noise(100, 1), 0, 128).empty());
    EXPECT_EQ(SpeechAudio::logMel({}, 3, 128), std::vector<float>(128 * 3, -1.5f));
}

TEST(SpeechAudioMel, FirstFrameSeesTheStartMirrored)
{
    // Frame 2 of a recording that begins with 120 samples of anything and
    // then the mirror of x (x[200] down to x[1], x[0] onwards) holds exactly
    // the windowed samples of x's frame 0. Above the floor, a value does not
    // depend on the other frames.
    const std::vector<float> x = noise(4000, 9);
    // 120 samples and 200 mirrored ones put x[0] at index 320, the centre of frame 2, which spans
    // 120 to 519.
    std::vector<float> mirrored(120, 0.3f);
    for (int k = 200; k >= 1; --k)
        mirrored.push_back(x[size_t(k)]);
    mirrored.insert(mirrored.end(), x.begin(), x.end());
    const std::vector<float> a = SpeechAudio::logMel(x, 20, 128);
    const std::vector<float> b = SpeechAudio::logMel(mirrored, 20, 128);
    // The floor of 8 becomes 2 after the division by 4. Values on it follow the recording's
    // maximum, which may differ between the two, so they are not compared.
    const float floorA = *std::max_element(a.begin(), a.end()) - 2.0f, floorB = *std::max_element(b.begin(), b.end()) - 2.0f;
    for (int m = 0; m < 128; ++m) {
        const float first = a[size_t(m) * 20], third = b[size_t(m) * 20 + 2];
        if (first > floorA && third > floorB) {
            ASSERT_EQ(first, third) << "band " << m;
        }
    }
}

TEST(SpeechAudioMel, FiltersHaveTheSlaneyEdges)
{
    const std::vector<float> filters = SpeechAudio::melFilters(128);
    const std::vector<double> reference = referenceFilters(128);
    ASSERT_EQ(filters.size(), 128u * 201u);
    for (size_t i = 0; i < filters.size(); ++i)
        ASSERT_NEAR(filters[i], reference[i], 1e-6 * std::max(1.0, reference[i])) << i;

    const auto bins = [&](int band) {
        std::vector<int> nonzero;
        for (int k = 0; k < 201; ++k)
            if (filters[size_t(band) * 201 + size_t(k)] != 0.0f)
                nonzero.push_back(k);
        return nonzero;
    };
    // The lowest edges lie about 23.4 Hz apart, closer than the bins. Bands 0 and 1 both contain
    // only 40 Hz, and band 2, from about 47 to 94 Hz, only 80 Hz.
    EXPECT_EQ(bins(0), std::vector<int> {1});
    EXPECT_EQ(bins(1), std::vector<int> {1});
    EXPECT_EQ(bins(2), std::vector<int> {2});
    EXPECT_EQ(bins(127), (std::vector<int> {191, 192, 193, 194, 195, 196, 197, 198, 199}));
    for (int m = 0; m < 128; ++m) {
        EXPECT_EQ(filters[size_t(m) * 201], 0.0f) << "0 Hz in band " << m;
        EXPECT_EQ(filters[size_t(m) * 201 + 200], 0.0f) << "8 kHz in band " << m;
    }
}

TEST(SpeechAudioMel, FrameCountIsWholeSecondsFromTwoToThirty)
{
    // Part of a second counts as a whole one: 32001 samples give 300 frames. The last case has
    // more frames than 32 bits can count before the limit of 3000 applies.
    const std::pair<int64_t, int64_t> cases[] = {
        {0, 200},          {8000, 200},       {32000, 200},      {32001, 300},        {48000, 300},
        {48001, 400},      {160000, 1000},    {479999, 3000},    {480000, 3000},      {480001, 3000},
        {int64_t(1) << 40, 3000},
    };
    for (auto [samples, frames] : cases)
        EXPECT_EQ(SpeechAudio::frameCount(samples), frames) << samples;
}

} // namespace
