#pragma once

#include "speech/SpeechResampler.h"

#include <QString>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <vector>

// One dictation's recording as 16 kHz mono samples. The capture beside the
// widgets hands it the device's chunks through feed(), which is also how
// tests drive it: each chunk is resampled, measured and appended once.
class MicrophoneRecorder {
public:
    // Called from the capturing thread with 0 … 1.
    using LevelHandler = std::function<void(float)>;
    // Called once, from the capturing thread, when the recording ends by
    // itself: the length cap was reached or the device went away.
    using EndHandler = std::function<void()>;

    // No microphone, or one whose format cannot be turned into speech samples.
    struct NoInput : std::runtime_error {
        NoInput();
    };

    // A recording stops at the length cap of audio files: 3 hours, 691 MB.
    static constexpr size_t maxSamples = size_t(3) * 3600 * 16000;

    // Chunks in `input` (16 kHz mono float unless told otherwise); the
    // recording ends by itself at `cap` samples.
    MicrophoneRecorder();
    explicit MicrophoneRecorder(SpeechResampler::Input input, size_t cap = maxSamples);
    virtual ~MicrophoneRecorder();

    // Begins capturing; throws std::runtime_error with a text for the user.
    virtual void start(LevelHandler onLevel, EndHandler onEnd = {});
    // Ends capturing, flushes the resampler and hands the samples over.
    virtual std::vector<float> stop();

    // Interleaved bytes of the input format; a partial frame waits for the
    // rest of it in the next chunk.
    void feed(std::span<const std::byte> bytes);
    // Interleaved float frames; the input format must be a float one.
    void feed(std::span<const float> samples);

    // -50 dBFS and below give 0, full scale 1.
    static float level(std::span<const float> samples);
    static QString noInputText();

protected:
    // The capture's format, before its first chunk; throws NoInput when it
    // cannot be resampled.
    void setInput(SpeechResampler::Input input);
    // Ends the recording once, as the cap does.
    void endByItself();

private:
    // Under mutex_.
    void append(std::span<const float> samples);

    const size_t cap_;
    std::mutex mutex_;
    std::unique_ptr<SpeechResampler> resampler_;
    std::vector<std::byte> partial_;
    std::vector<float> samples_;
    LevelHandler onLevel_;
    EndHandler onEnd_;
    bool ended_ = false;
};
