// Splitting a recording at its silences, and the speech gate.
#include "speech/SpeechAudio.h"

#include "model/Kernels.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <stdexcept>

namespace SpeechAudio {

namespace {

// The splitter's frames: 128 ms every 32 ms, voiced within 30 dB of the loudest.
constexpr float splitTopDB = 30.0f;
constexpr int64_t splitFrame = 2048;
constexpr int64_t splitHop = 512;
// The gate's frames: 20 ms, at least 10 of them.
constexpr int64_t gateFrame = 320;
constexpr int64_t gateMinimumFrames = 10;

std::vector<float> frameRms(std::span<const float> samples, int64_t frame, int64_t hop)
{
    const int64_t n = int64_t(samples.size());
    std::vector<float> rms(size_t(n / hop + 1));
    parallelRanges(int64_t(rms.size()), 256, [&](int64_t begin, int64_t end) {
        for (int64_t i = begin; i < end; ++i) {
            const int64_t from = std::max<int64_t>(0, i * hop - frame / 2);
            const int64_t to = std::min(n, i * hop + frame / 2);
            double sum = 0;
            for (int64_t j = from; j < to; ++j)
                sum += double(samples[size_t(j)]) * samples[size_t(j)];
            // The full frame length divides, also where the frame is clipped: zero padding.
            rms[size_t(i)] = float(std::sqrt(sum / double(frame)));
        }
    });
    return rms;
}

} // namespace

std::vector<Range> voicedRanges(std::span<const float> samples, float topDB, int64_t frame, int64_t hop)
{
    assert(frame > 0 && hop > 0);
    const int64_t n = int64_t(samples.size());
    const std::vector<float> rms = frameRms(samples, frame, hop);
    const float reference = std::max(*std::max_element(rms.begin(), rms.end()), 1e-10f);
    const float threshold = reference * std::pow(10.0f, -topDB / 20.0f);

    std::vector<Range> ranges;
    int64_t runStart = -1;
    for (int64_t i = 0; i < int64_t(rms.size()); ++i) {
        const bool voiced = rms[size_t(i)] > threshold;
        if (voiced && runStart < 0) {
            runStart = i;
        } else if (!voiced && runStart >= 0) {
            ranges.push_back({std::min(runStart * hop, n), std::min(i * hop, n)});
            runStart = -1;
        }
    }
    if (runStart >= 0)
        ranges.push_back({std::min(runStart * hop, n), n});
    return ranges;
}

std::vector<Range> pieces(std::span<const float> samples, double maxSeconds, double trigger)
{
    const int64_t n = int64_t(samples.size());
    if (double(n) <= trigger * sampleRate)
        return {{0, n}};
    const double longest = maxSeconds * sampleRate;
    // Below one sample no piece could end.
    if (!(longest >= 1.0))
        throw std::invalid_argument("pieces: maxSeconds is shorter than one sample");
    const int64_t limit = longest >= double(n) ? n : int64_t(longest);

    // Where a cut may fall: the ends, and the middle of every silence between sounds.
    const std::vector<Range> voiced = voicedRanges(samples, splitTopDB, splitFrame, splitHop);
    std::vector<int64_t> cuts {0};
    for (size_t i = 1; i < voiced.size(); ++i)
        cuts.push_back((voiced[i - 1].end + voiced[i].begin) / 2);
    cuts.push_back(n);

    std::vector<Range> result;
    int64_t start = 0;
    for (size_t k = 1; k < cuts.size(); ++k) {
        while (cuts[k] - start > limit) {
            // The last cut that keeps the piece within the limit, else a hard cut at it.
            const auto after = std::upper_bound(cuts.begin(), cuts.end(), start + limit);
            const int64_t end = *(after - 1) > start ? *(after - 1) : start + limit;
            result.push_back({start, end});
            start = end;
        }
    }
    if (start < n)
        result.push_back({start, n});
    return result;
}

bool hasSpeech(std::span<const float> samples)
{
    const int64_t count = int64_t(samples.size()) / gateFrame;
    if (count < gateMinimumFrames)
        return false;
    std::vector<float> decibels(static_cast<size_t>(count));
    for (int64_t f = 0; f < count; ++f) {
        double sum = 0;
        for (const float s : samples.subspan(size_t(f * gateFrame), size_t(gateFrame)))
            sum += double(s) * s;
        const float mean = float(sum / double(gateFrame));
        // Written so that a NaN takes the floor too.
        decibels[size_t(f)] = 10.0f * std::log10(mean > 1e-12f ? mean : 1e-12f);
    }
    std::sort(decibels.begin(), decibels.end());
    const float loud = decibels[size_t(count * 95 / 100)];
    const float quiet = decibels[size_t(count * 10 / 100)];
    return loud > -50.0f && loud - quiet > 10.0f;
}

} // namespace SpeechAudio
