#include "models/MicrophoneRecorder.h"

#include <algorithm>
#include <cmath>

void MicrophoneRecorder::start(LevelHandler onLevel)
{
    std::lock_guard lock(mutex_);
    onLevel_ = std::move(onLevel);
}

std::vector<float> MicrophoneRecorder::stop()
{
    std::lock_guard lock(mutex_);
    onLevel_ = {};
    return std::move(samples_);
}

void MicrophoneRecorder::feed(std::span<const float> samples)
{
    const float value = level(samples);
    LevelHandler onLevel;
    {
        std::lock_guard lock(mutex_);
        samples_.insert(samples_.end(), samples.begin(), samples.end());
        onLevel = onLevel_;
    }
    if (onLevel)
        onLevel(value);
}

float MicrophoneRecorder::level(std::span<const float> samples)
{
    double sum = 0;
    for (float sample : samples)
        sum += double(sample) * sample;
    const double rms = samples.empty() ? 0.0 : std::sqrt(sum / double(samples.size()));
    const double decibels = 20 * std::log10(std::max(rms, 1e-6));
    return float(std::clamp((decibels + 50) / 50, 0.0, 1.0));
}
