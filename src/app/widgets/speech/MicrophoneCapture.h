#pragma once

#include "models/MicrophoneRecorder.h"

#include <QAudio>
#include <QAudioDevice>
#include <QThread>

class QAudioSource;
class QIODevice;

// The microphone half of a recording: the default input at its preferred
// rate and channels, read on a thread of its own so that a busy GUI never
// drops sound, in chunks of at most 4,096 frames handed to feed().
class MicrophoneCapture : public MicrophoneRecorder {
public:
    static constexpr int chunkFrames = 4096;

    // The system's default input.
    MicrophoneCapture();
    // A given device; a null one has no input.
    explicit MicrophoneCapture(const QAudioDevice& device);
    ~MicrophoneCapture() override;

    // Throws NoInput, or std::runtime_error with a short text of the sound system's error.
    void start(LevelHandler onLevel, EndHandler onEnd = {}) override;
    // Stops the source, joins its thread, and hands the samples over.
    std::vector<float> stop() override;

    // The short text for a QAudio error.
    static QString errorText(QAudio::Error error);

private:
    // On the capture thread.
    void open(QString& failure);
    void readChunks();
    void close();

    QAudioDevice device_;
    QAudioFormat format_;
    QThread thread_;
    QObject* worker_ = nullptr;
    QAudioSource* source_ = nullptr;
    QIODevice* input_ = nullptr;
    std::vector<std::byte> chunk_;
};
