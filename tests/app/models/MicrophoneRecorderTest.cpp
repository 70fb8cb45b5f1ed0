/*
 * These tests feed a MicrophoneRecorder raw bytes in place of a microphone and check the levels it
 * reports and the 16 kHz mono samples that stop() returns. Most go through one helper, which
 * starts the recorder, feeds it chunk by chunk and stops it. Mixing and chunking are judged by
 * comparing two recordings with each other, so the resampler's own effect falls out of the
 * comparison. The rest check exact values, the cap, the room taken and the refusal of unusable
 * formats.
 */
#include "models/MicrophoneRecorder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

namespace {

using Format = SpeechResampler::Format;

// The amplitude is the peak, not the rms: the rms of a sine is its peak divided by the square root
// of 2.
std::vector<float> sine(size_t frames, double rate, double hertz, double amplitude)
{
    std::vector<float> out(frames);
    for (size_t i = 0; i < frames; ++i)
        out[i] = float(amplitude * std::sin(2 * M_PI * hertz * double(i) / rate));
    return out;
}

// Feeds the chunks and returns every level reported and the samples.
struct Recorded {
    std::vector<float> levels;
    std::vector<float> samples;
    // How often the recorder called its second callback, which it does when the cap is reached.
    int ends = 0;
};

// The chunks are only views, so the caller's buffers must live until this returns. Both callbacks
// write into run while the chunks are fed.
Recorded record(MicrophoneRecorder& recorder, const std::vector<std::span<const std::byte>>& chunks)
{
    Recorded run;
    recorder.start([&](float level) { run.levels.push_back(level); }, [&] { ++run.ends; });
    for (auto chunk : chunks)
        recorder.feed(chunk);
    run.samples = recorder.stop();
    return run;
}

TEST(MicrophoneRecorder, ReportsTheLevelOfEachChunkInDecibelsFromMinusFifty)
{
    // The sign changes every 20 samples and the size is always 1, so the rms is 1, which is 0 dB.
    std::vector<float> square(1600);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 20) % 2 ? 1.0f : -1.0f;
    struct Case {
        const char* name;
        std::vector<float> samples;
        float level;
    };
    // The scale runs from -50 dB at 0 to 0 dB at 1. An rms of 0.1 is -20 dB, so the level is (-20
    // + 50) / 50 = 0.6; silence lies below the scale and is held at 0.
    const Case cases[] = {{"silence", std::vector<float>(1600, 0.0f), 0.0f},
                          {"full-scale square", square, 1.0f},
                          {"sine of rms 0.1", sine(1600, 16000, 440, 0.1 * std::sqrt(2.0)), 0.6f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MicrophoneRecorder recorder;
        const Recorded run = record(recorder, {std::as_bytes(std::span(c.samples))});
        ASSERT_EQ(run.levels.size(), 1u);
        // The resampler's delay holds back a few samples of the chunk.
        EXPECT_NEAR(run.levels[0], c.level, 0.01);
        EXPECT_NEAR(double(run.samples.size()), double(c.samples.size()), 2);
    }
    // No samples count as silence, with no division by a length of 0.
    EXPECT_EQ(MicrophoneRecorder::level({}), 0.0f);
}

TEST(MicrophoneRecorder, MixesStereoToTheMeanOfItsChannelsAtSixteenKilohertz)
{
    // One second at 48 kHz, which gives about 16000 samples at a third of the rate.
    const size_t frames = 48000;
    const std::vector<float> left = sine(frames, 48000, 440, 0.6), right = sine(frames, 48000, 300, 0.2);
    std::vector<float> stereo(frames * 2), mean(frames);
    for (size_t i = 0; i < frames; ++i) {
        stereo[2 * i] = left[i];
        stereo[2 * i + 1] = right[i];
        mean[i] = (left[i] + right[i]) / 2;
    }
    // The second recorder gets the mean already mixed. Both resample the same signal, so any
    // difference comes from the mixing of channels.
    MicrophoneRecorder two({48000, 2, Format::flt}), one({48000, 1, Format::flt});
    const Recorded mixed = record(two, {std::as_bytes(std::span(stereo))});
    const Recorded reference = record(one, {std::as_bytes(std::span(mean))});
    EXPECT_NEAR(double(mixed.samples.size()), frames / 3.0, 2);
    ASSERT_EQ(mixed.samples.size(), reference.samples.size());
    for (size_t i = 0; i < mixed.samples.size(); ++i)
        ASSERT_NEAR(mixed.samples[i], reference.samples[i], 1e-5) << i;
    // The 440 Hz tone of the left channel comes through at half its amplitude.
    const auto& s = mixed.samples;
    // The left peak of 0.6 and the right one of 0.2 halve to 0.3 and 0.1, which meet at 0.4. A
    // plain sum would reach 0.8. The first and last 1000 samples are left out, as the filter has
    // not settled there.
    EXPECT_NEAR(*std::max_element(s.begin() + 1000, s.end() - 1000), 0.4, 0.02);
}

TEST(MicrophoneRecorder, TakesSixteenBitSamples)
{
    // 16384 is half of 32768, the full scale of 16-bit samples, hence 0.5 as a float.
    const std::vector<int16_t> half(16000, 16384);
    MicrophoneRecorder recorder({16000, 1, Format::s16});
    const Recorded run = record(recorder, {std::as_bytes(std::span(half))});
    ASSERT_EQ(run.samples.size(), half.size());
    EXPECT_FLOAT_EQ(run.samples[8000], 0.5f);
}

TEST(MicrophoneRecorder, ChunksOfAnySizeGiveTheSamplesOfOneWholeBuffer)
{
    // 12296 frames, so chunks of 4097 frames give three full ones and a rest of 5.
    const size_t frames = 3 * 4097 + 5;
    std::vector<float> stereo(frames * 2);
    for (size_t i = 0; i < stereo.size(); ++i)
        stereo[i] = float(std::sin(0.01 * double(i)) * 0.5);
    const std::span<const std::byte> bytes = std::as_bytes(std::span(stereo));
    const SpeechResampler::Input input {44100, 2, Format::flt};
    MicrophoneRecorder whole(input);
    const Recorded reference = record(whole, {bytes});

    struct Case {
        const char* name;
        size_t chunkBytes;
    };
    // Two channels of 4-byte floats. A chunk of 12 bytes ends between the channels and one of 3
    // bytes ends inside a float, so the recorder must carry the incomplete frame over to the next
    // chunk.
    const size_t frame = 8;
    const Case cases[] = {{"one frame", frame}, {"4,097 frames", 4097 * frame}, {"a frame and a half", frame + 4},
                          {"three bytes", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::span<const std::byte>> chunks;
        // The last chunk takes what is left, which for three bytes is a single byte of the 98368.
        for (size_t at = 0; at < bytes.size(); at += c.chunkBytes)
            chunks.push_back(bytes.subspan(at, std::min(c.chunkBytes, bytes.size() - at)));
        MicrophoneRecorder pieces(input);
        const Recorded run = record(pieces, chunks);
        // An equal count shows that no frame was lost or doubled at a chunk's edge; the loop then
        // compares the values.
        ASSERT_EQ(run.samples.size(), reference.samples.size());
        for (size_t i = 0; i < run.samples.size(); ++i)
            ASSERT_NEAR(run.samples[i], reference.samples[i], 1e-6) << i;
    }
}

TEST(MicrophoneRecorder, StopsAtItsCapOnceAndStopBeforeAnyChunkGivesNothing)
{
    MicrophoneRecorder empty;
    EXPECT_TRUE(record(empty, {}).samples.empty());

    MicrophoneRecorder capped({16000, 1, Format::flt}, 1000);
    const std::vector<float> chunk(600, 0.25f);
    const auto bytes = std::as_bytes(std::span(chunk));
    // 1800 samples are offered to a cap of 1000: the first chunk fits, the second is cut after
    // 400, the third adds nothing. The end is still reported just once.
    const Recorded run = record(capped, {bytes, bytes, bytes});
    EXPECT_EQ(run.samples.size(), 1000u);
    EXPECT_EQ(run.ends, 1);
}

TEST(MicrophoneRecorder, ItsBufferGrowsWithTheRecordingUpToTheCap)
{
    struct Case {
        size_t cap, fed, most; // the most room the samples may take
    };
    // Limits are in samples at 16000 a second. One second fed may take a minute of room and 100
    // seconds may take 240. With 80 seconds fed into a cap of 70, the room must not exceed 70.
    const Case cases[] = {
        {MicrophoneRecorder::maxSamples, 16000, 60 * 16000}, // a short dictation holds no 3 hours of room
        {MicrophoneRecorder::maxSamples, 100 * 16000, 240 * 16000},
        {70 * 16000, 80 * 16000, 70 * 16000}, // doubling stops at the cap
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fed);
        MicrophoneRecorder recorder({16000, 1, Format::flt}, c.cap);
        const std::vector<float> chunk(c.fed / 10, 0.25f);
        const auto bytes = std::as_bytes(std::span(chunk));
        const Recorded run = record(recorder, std::vector<std::span<const std::byte>>(10, bytes));
        EXPECT_EQ(run.samples.size(), std::min(c.cap, c.fed));
        // The helper returns its samples without copying the vector; a copy would usually have
        // just enough room and hide what the recording took.
        EXPECT_LE(run.samples.capacity(), c.most);
    }
}

TEST(MicrophoneRecorder, AFormatWithoutRateOrChannelsHasNoInput)
{
    // No rate, no channels and too many channels: each must be refused when the recorder is made,
    // before start().
    const SpeechResampler::Input inputs[] = {{0, 1, Format::flt}, {48000, 0, Format::s16}, {48000, 65, Format::flt}};
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.rate);
        // Caught by hand because the message is checked too. A constructor that does not throw is
        // reported by the failure inside the block.
        try {
            MicrophoneRecorder recorder(input);
            ADD_FAILURE() << "made";
        } catch (const MicrophoneRecorder::NoInput& error) {
            EXPECT_STREQ(error.what(), "No microphone was found.");
        }
    }
}

} // namespace
