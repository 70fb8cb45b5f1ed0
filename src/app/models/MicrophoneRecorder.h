#pragma once

#include <functional>
#include <mutex>
#include <span>
#include <vector>

// One dictation's recording as 16 kHz mono samples. The capture beside the
// widgets hands it chunks through feed(), which is also how tests drive it.
class MicrophoneRecorder {
public:
    // Called from the capturing thread with 0 … 1.
    using LevelHandler = std::function<void(float)>;

    virtual ~MicrophoneRecorder() = default;

    // Begins capturing; throws std::runtime_error with a text for the user.
    virtual void start(LevelHandler onLevel);
    // Ends capturing and hands the samples over.
    virtual std::vector<float> stop();

    // Appends 16 kHz mono samples and reports their level.
    void feed(std::span<const float> samples);

    // -50 dBFS and below give 0, full scale 1.
    static float level(std::span<const float> samples);

private:
    std::mutex mutex_;
    std::vector<float> samples_;
    LevelHandler onLevel_;
};
