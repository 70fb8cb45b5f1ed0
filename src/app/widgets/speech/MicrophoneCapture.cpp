/*
 * Runs an audio source on a thread of its own and feeds what it reads to the base recorder.
 * start() and stop() run on the caller's thread and use blocking calls to a worker object to run
 * open() and close() on the capture thread, so source_, input_ and chunk_ are touched only there.
 * Neither may be called from the capture thread, where a blocking call would wait for itself.
 */
#include "widgets/speech/MicrophoneCapture.h"

#include <QAudioSource>
#include <QCoreApplication>
#include <QMediaDevices>

MicrophoneCapture::MicrophoneCapture() : MicrophoneCapture(QMediaDevices::defaultAudioInput()) {}

MicrophoneCapture::MicrophoneCapture(const QAudioDevice& device) : device_(device)
{
    thread_.setObjectName(QStringLiteral("microphone"));
}

// A QThread must not be destroyed while it runs, so a recording still going is ended here and its
// samples are dropped.
MicrophoneCapture::~MicrophoneCapture() { stop(); }

QString MicrophoneCapture::errorText(QAudio::Error error)
{
    switch (error) {
    case QAudio::NoError:
        break;
    case QAudio::OpenError:
        return QCoreApplication::translate("MicrophoneCapture", "The microphone could not be opened.");
    case QAudio::IOError:
    case QAudio::UnderrunError:
        return QCoreApplication::translate("MicrophoneCapture", "The microphone stopped sending sound.");
    case QAudio::FatalError:
        return QCoreApplication::translate("MicrophoneCapture", "The sound system failed.");
    }
    return {};
}

void MicrophoneCapture::start(LevelHandler onLevel, EndHandler onEnd)
{
    if (device_.isNull())
        throw NoInput();
    format_ = device_.preferredFormat();
    if (format_.sampleRate() <= 0 || format_.channelCount() <= 0)
        throw NoInput();
    // Only the sample type is changed; rate and channels stay as the device prefers. Float is used
    // where the device supports it, otherwise 16-bit integers.
    QAudioFormat floats = format_;
    floats.setSampleFormat(QAudioFormat::Float);
    if (device_.isFormatSupported(floats))
        format_ = floats;
    else
        format_.setSampleFormat(QAudioFormat::Int16);
    const bool isFloat = format_.sampleFormat() == QAudioFormat::Float;
    // The resampler's input format and the handlers are set before the thread starts, so they are
    // in place when the first chunk reaches feed().
    setInput({format_.sampleRate(), format_.channelCount(), isFloat ? SpeechResampler::Format::flt : SpeechResampler::Format::s16});
    MicrophoneRecorder::start(std::move(onLevel), std::move(onEnd));

    worker_ = new QObject;
    worker_->moveToThread(&thread_);
    QObject::connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_.start();
    QString failure;
    // The blocking call makes it sound to capture the local failure by reference: start() does not
    // go on until open() has returned.
    QMetaObject::invokeMethod(worker_, [this, &failure] { open(failure); }, Qt::BlockingQueuedConnection);
    if (!failure.isEmpty()) {
        stop();
        throw std::runtime_error(failure.toStdString());
    }
}

std::vector<float> MicrophoneCapture::stop()
{
    if (thread_.isRunning()) {
        // The source is closed while the event loop still runs; after quit() the blocking call
        // might never be answered. Joining before the base class's stop() means no feed() is under
        // way when the samples are taken. A second call skips this block.
        QMetaObject::invokeMethod(worker_, [this] { close(); }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
        worker_ = nullptr;
    }
    return MicrophoneRecorder::stop();
}

void MicrophoneCapture::open(QString& failure)
{
    source_ = new QAudioSource(device_, format_, worker_);
    input_ = source_->start();
    if (!input_ || source_->error() != QAudio::NoError) {
        // A null device without a reported error counts as OpenError, because start() takes an
        // empty text for success.
        failure = errorText(source_->error() == QAudio::NoError ? QAudio::OpenError : source_->error());
        close();
        return;
    }
    // With stereo floats, a frame is 8 bytes and the buffer 4096 × 8 = 32,768 bytes.
    chunk_.resize(size_t(chunkFrames) * size_t(format_.bytesPerFrame()));
    QObject::connect(input_, &QIODevice::readyRead, worker_, [this] { readChunks(); });
    // A device that goes away stops the source with an error; the recording
    // then ends as Stop ends it.
    QObject::connect(source_, &QAudioSource::stateChanged, worker_, [this](QAudio::State state) {
        // close() also brings the source to the stopped state; the error check tells that ordinary
        // stop from a lost device.
        if (state == QAudio::StoppedState && source_ && source_->error() != QAudio::NoError)
            endByItself();
    });
}

void MicrophoneCapture::readChunks()
{
    if (!input_)
        return;
    // Reads until nothing is waiting, since one readyRead may stand for more than one chunk. The
    // last read is often short, so only the bytes received are passed on.
    for (;;) {
        const qint64 read = input_->read(reinterpret_cast<char*>(chunk_.data()), qint64(chunk_.size()));
        if (read <= 0)
            return;
        feed(std::span<const std::byte>(chunk_.data(), size_t(read)));
    }
}

void MicrophoneCapture::close()
{
    if (source_) {
        source_->stop();
        delete source_;
    }
    // input_ belongs to the source and goes with it. Clearing both pointers makes a second close()
    // harmless, which happens when open() fails and start() then calls stop().
    source_ = nullptr;
    input_ = nullptr;
}
