// Figures for the speech front end: loading a long recording (time and peak
// memory growth against the result), log-mel features of a 30 s piece, and
// splitting and gating an hour.
#include "ProcessMemory.h"
#include "TestEnv.h"
#include "WavFile.h"
#include "base/WorkerPool.h"
#include "speech/SpeechAudio.h"

#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>

namespace {

// Takes the vector by value, so sorting leaves the caller's run order alone. The list must not be
// empty; for an even count this gives the upper of the two middle values, and for the 15 runs in
// features it is index 7.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Speech-like bursts: a vowel-ish tone with a syllable envelope, then a pause.
float burst(int64_t i, int rate)
{
    // The signal depends on the sample index and rate alone, so it is the same on every run. Each
    // 4 s cycle holds 3 s of tone and 1 s of exact silence: t = 7.5 gives phrase 3.5 and returns
    // 0.
    const double t = double(i) / rate;
    const double phrase = std::fmod(t, 4.0);
    if (phrase > 3.0)
        return 0.0f;
    // Four syllables a second: 0 at phrase 0, 1 at 0.125 s and 0 again at 0.25 s. Twelve whole
    // periods fit in the 3 s, so the tone fades to zero before the pause instead of being cut off.
    const double envelope = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * 4 * phrase);
    return float(0.3 * envelope * std::sin(2 * std::numbers::pi * (180 + 40 * std::sin(t)) * t));
}

void loading(const TestEnv& env)
{
    constexpr int rate = 44100;
    // Computed in 64 bits: 79,380,000 frames, which at 4 bytes a frame make 317,520,000 bytes of
    // samples.
    constexpr int64_t frames = int64_t(30) * 60 * rate;
    const QString path = env.path() + QStringLiteral("/long.wav");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return;
        // Two channels of 2 bytes make 4 bytes a frame; the data size goes in up front because the
        // samples follow in chunks.
        file.write(WavFile::header(WavFile::Format::pcm16, 2, rate, uint32_t(frames * 4)));
        std::vector<int16_t> chunk;
        for (int64_t i = 0; i < frames;) {
            chunk.clear();
            // Each frame adds two values, so a chunk stops at 524,288 frames or 2 MB, which keeps
            // the writer's own memory small.
            for (; i < frames && chunk.size() < 1 << 20; ++i) {
                const int16_t s = int16_t(std::lround(burst(i, rate) * 32767));
                // The right channel is inverted at half strength, so the channels differ but do
                // not cancel: 1000 on the left goes with -500 on the right.
                chunk.insert(chunk.end(), {s, int16_t(-s / 2)});
            }
            file.write(reinterpret_cast<const char*>(chunk.data()), qint64(chunk.size() * 2));
        }
    }
    // The peak then measures the load alone.
    ProcessMemory::resetPeak();
    // Read after the reset and before the load, so the growth below leaves out what the process
    // already held.
    const long before = ProcessMemory::statusKB("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    const std::vector<float> samples = SpeechAudio::load(path);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    const long peak = ProcessMemory::statusKB("VmHWM:");
    const double result = double(samples.size() * sizeof(float)) / 1e6;
    // The status figures are in units of 1024 bytes, while the result is in millions of bytes:
    // 1000 KB of growth counts as 1.024 MB.
    const double growth = double(peak - before) * 1024 / 1e6;
    std::printf("load 30 min 44.1 kHz stereo 16-bit WAV (%.0f MB): %.0f ms, %zu samples (%.1f MB); peak memory growth "
                "%.1f MB = %.2f x the result (target <= 1.3)\n",
                double(QFile(path).size()) / 1e6, ms, samples.size(), result, growth, growth / result);
}

void features()
{
    std::mt19937 random(1);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    // 30 s at 16 kHz; spread over the 3000 frames asked for below, that is 160 samples or 10 ms a
    // frame.
    std::vector<float> piece(480000);
    // The noise also fills the pauses, which would otherwise be runs of exact zeros.
    for (size_t i = 0; i < piece.size(); ++i)
        piece[i] = burst(int64_t(i), 16000) + noise(random);
    std::vector<double> ms;
    for (int run = 0; run < 15; ++run) {
        QElapsedTimer timer;
        timer.start();
        const std::vector<float> mel = SpeechAudio::logMel(piece, 3000, 128);
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        // An empty result ends the measurement without printing a figure.
        if (mel.empty())
            return;
    }
    std::printf("logMel 3000 frames x 128 bands on %d workers: median %.1f ms, best %.1f ms (target <= 30 ms on 8 cores)\n",
                workerCount(), median(ms), *std::min_element(ms.begin(), ms.end()));
}

void splitting()
{
    // 57,600,000 samples, about 230 MB of floats, built before the clock starts.
    std::vector<float> hour(size_t(3600) * 16000);
    for (size_t i = 0; i < hour.size(); ++i)
        hour[i] = burst(int64_t(i), 16000);
    QElapsedTimer timer;
    timer.start();
    const std::vector<SpeechAudio::Range> pieces = SpeechAudio::pieces(hour, 28, 30);
    const double piecesMs = double(timer.nsecsElapsed()) / 1e6;
    // Restarted so that the gate's time does not include the splitting.
    timer.restart();
    const bool speech = SpeechAudio::hasSpeech(hour);
    const double gateMs = double(timer.nsecsElapsed()) / 1e6;
    std::printf("an hour of 16 kHz audio: pieces %.0f ms (%zu pieces), hasSpeech %.0f ms (%s)\n", piecesMs, pieces.size(),
                gateMs, speech ? "speech" : "no speech");
}

} // namespace

int main()
{
    TestEnv env;
    loading(env);
    features();
    splitting();
    return 0;
}
