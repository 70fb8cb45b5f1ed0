/*
 * Collects one recording: feed() sends the device's bytes through the resampler, measures their
 * level and appends the samples, and stop() hands them over. mutex_ guards the state shared
 * between the capturing thread and the caller of stop(). The handlers are called after the lock is
 * released, so a handler may call back into the recorder. Once the cap or stop() has set ended_,
 * feed() ignores further chunks.
 */
#include "models/MicrophoneRecorder.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// A minute of samples: the first room a recording gets.
constexpr size_t growthStep = 60 * 16000;

} // namespace

MicrophoneRecorder::NoInput::NoInput() : std::runtime_error(noInputText().toStdString()) {}

QString MicrophoneRecorder::noInputText()
{
    return QCoreApplication::translate("MicrophoneRecorder", "No microphone was found.");
}

MicrophoneRecorder::MicrophoneRecorder()
    : MicrophoneRecorder(SpeechResampler::Input {16000, 1, SpeechResampler::Format::flt})
{
}

MicrophoneRecorder::MicrophoneRecorder(SpeechResampler::Input input, size_t cap) : cap_(std::min(cap, maxSamples))
{
    setInput(input);
}

MicrophoneRecorder::~MicrophoneRecorder() = default;

void MicrophoneRecorder::setInput(SpeechResampler::Input input)
{
    std::unique_ptr<SpeechResampler> resampler;
    try {
        // Built before the lock is taken, so a format that is refused leaves the current resampler
        // in place.
        resampler = std::make_unique<SpeechResampler>(input);
    } catch (const std::exception&) {
        throw NoInput();
    }
    std::lock_guard lock(mutex_);
    resampler_ = std::move(resampler);
    partial_.clear();
}

void MicrophoneRecorder::start(LevelHandler onLevel, EndHandler onEnd)
{
    std::lock_guard lock(mutex_);
    onLevel_ = std::move(onLevel);
    onEnd_ = std::move(onEnd);
}

std::vector<float> MicrophoneRecorder::stop()
{
    std::lock_guard lock(mutex_);
    onLevel_ = {};
    onEnd_ = {};
    // A recording that reached the cap has no room left, so only one still open takes the
    // resampler's last samples.
    if (resampler_ && !ended_) {
        try {
            append(resampler_->flush());
        } catch (const SpeechResampler::Failure&) {
            // What was converted so far is kept.
        }
    }
    ended_ = true;
    resampler_.reset();
    return std::move(samples_);
}

void MicrophoneRecorder::feed(std::span<const float> samples) { feed(std::as_bytes(samples)); }

void MicrophoneRecorder::feed(std::span<const std::byte> bytes)
{
    LevelHandler onLevel;
    EndHandler onEnd;
    float value = 0;
    {
        std::lock_guard lock(mutex_);
        if (!resampler_ || ended_)
            return;
        const size_t frame = size_t(resampler_->frameBytes());
        std::span<const float> converted;
        try {
            if (!partial_.empty()) {
                // Complete the frame left over from the last chunk first.
                const size_t taken = std::min(frame - partial_.size(), bytes.size());
                // With 4-byte frames and 1 byte waiting, up to 3 bytes are taken; a chunk of only
                // 2 leaves 3 waiting and the frame still open.
                partial_.insert(partial_.end(), bytes.begin(), bytes.begin() + ptrdiff_t(taken));
                bytes = bytes.subspan(taken);
                if (partial_.size() == frame) {
                    append(resampler_->push(partial_));
                    partial_.clear();
                }
            }
            // With 4-byte frames, a chunk of 10 bytes gives 8 to convert now, and the last 2 wait
            // in partial_.
            const size_t whole = bytes.size() / frame * frame;
            converted = resampler_->push(bytes.first(whole));
            partial_.insert(partial_.end(), bytes.begin() + ptrdiff_t(whole), bytes.end());
        } catch (const SpeechResampler::Failure&) {
            // A chunk that cannot be converted adds nothing.
        }
        value = level(converted);
        append(converted);
        onLevel = onLevel_;
        if (samples_.size() >= cap_ && !ended_) {
            ended_ = true;
            onEnd = std::move(onEnd_);
        }
    }
    if (onLevel)
        onLevel(value);
    if (onEnd)
        onEnd();
}

void MicrophoneRecorder::append(std::span<const float> samples)
{
    // A chunk that crosses the cap is cut: 100 samples below it, a chunk of 160 adds 100.
    const size_t room = cap_ - std::min(samples_.size(), cap_);
    samples = samples.first(std::min(samples.size(), room));
    // The buffer grows with the recording, doubling but never past the cap.
    const size_t needed = samples_.size() + samples.size();
    if (needed > samples_.capacity())
        samples_.reserve(std::min(cap_, std::max({needed, 2 * samples_.capacity(), growthStep})));
    samples_.insert(samples_.end(), samples.begin(), samples.end());
}

void MicrophoneRecorder::endByItself()
{
    EndHandler onEnd;
    {
        std::lock_guard lock(mutex_);
        if (ended_)
            return;
        onEnd = std::move(onEnd_);
    }
    if (onEnd)
        onEnd();
}

float MicrophoneRecorder::level(std::span<const float> samples)
{
    double sum = 0;
    for (float sample : samples)
        sum += double(sample) * sample;
    const double rms = samples.empty() ? 0.0 : std::sqrt(sum / double(samples.size()));
    // An RMS of 0.1 is -20 dB and gives (-20 + 50) / 50 = 0.6. The floor of 1e-6, or -120 dB,
    // keeps log10 away from zero for silence and empty chunks, which clamp to 0.
    const double decibels = 20 * std::log10(std::max(rms, 1e-6));
    return float(std::clamp((decibels + 50) / 50, 0.0, 1.0));
}
