#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

// Turns audio of one format into the speech path's 16 kHz mono float samples,
// the mean of its channels, as a stream: the filter's state carries from one
// chunk to the next, and flush() hands over what it still holds. Audio files
// and the microphone go through the same one.
class SpeechResampler {
public:
    // How samples are stored, in FFmpeg's order; the planar ones keep one
    // plane per channel.
    enum class Format { u8, s16, s32, flt, dbl, u8p, s16p, s32p, fltp, dblp, s64, s64p };

    struct Input {
        int rate = 0;
        int channels = 0;
        Format format = Format::flt;
        bool operator==(const Input&) const = default;
    };

    // The most channels and the highest rate one input may have: the filter
    // grows with the ratio of the rates, so an absurd rate would cost
    // gigabytes before the first sample.
    static constexpr int maxChannels = 32;
    static constexpr int maxRate = 768000;

    // Throws std::invalid_argument for an input without rate or channels, or
    // one past maxChannels or maxRate; Failure when the filter cannot be made.
    explicit SpeechResampler(Input input);
    ~SpeechResampler();
    SpeechResampler(const SpeechResampler&) = delete;
    SpeechResampler& operator=(const SpeechResampler&) = delete;

    // A failure of the filter, with FFmpeg's reason.
    struct Failure : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    const Input& input() const { return input_; }
    // Bytes of one frame of interleaved input (all channels).
    int frameBytes() const;
    static bool isPlanar(Format format);

    // Converts `frames` frames: one pointer for interleaved input, one per
    // channel for planar. The result stays valid until the next call.
    std::span<const float> push(const uint8_t* const* planes, int frames);
    // Interleaved input only; a partial frame at the end is left out.
    std::span<const float> push(std::span<const std::byte> interleaved);
    // What the filter still holds, once at the end of the stream.
    std::span<const float> flush();

private:
    struct Context;

    int convert(const uint8_t* const* planes, int frames, size_t at);

    Input input_;
    std::unique_ptr<Context> context_;
    std::vector<float> scratch_;
};
