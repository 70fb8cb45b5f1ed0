// Figures for dictation: the recorder's speed on 10 minutes of 48 kHz stereo,
// its memory per recorded minute, and the GUI thread's time from Stop to the
// start of the transcription of an hour's recording.
#include "ProcessMemory.h"
#include "models/Background.h"
#include "models/MicrophoneRecorder.h"
#include "models/SpeechModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <sched.h>

namespace {

// Chunks of 4,096 frames of speech-like sound, different left and right.
std::vector<std::vector<float>> chunks(int rate, int channels)
{
    // Sixteen chunks of interleaved samples hold 65,536 frames, about 1.4 s at 48 kHz; the caller
    // goes round them again instead of holding ten minutes of sound in memory.
    std::vector<std::vector<float>> out(16, std::vector<float>(size_t(4096 * channels)));
    for (size_t c = 0; c < out.size(); ++c)
        for (size_t f = 0; f < 4096; ++f) {
            // Time runs on from chunk to chunk, so the tone doesn't jump where one chunk meets the
            // next.
            const double t = double(c * 4096 + f) / rate;
            const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 4 * t);
            for (int ch = 0; ch < channels; ++ch)
                out[c][f * size_t(channels) + size_t(ch)] = float(0.3 * envelope * std::sin(2 * M_PI * (180 + 40 * ch) * t));
        }
    return out;
}

void recorderFigures()
{
    // 48,000 frames times 600 s is 28,800,000 frames. The feed loop stops at the first whole chunk
    // past that: 7,032 chunks.
    const int rate = 48000;
    const auto sound = chunks(rate, 2);
    const size_t total = size_t(rate) * 600;
    MicrophoneRecorder recorder({rate, 2, SpeechResampler::Format::flt});
    recorder.start([](float) {});
    // The peak is reset and the baseline read after the sound is made, so the input chunks count
    // in the baseline and not in the recorder's growth.
    ProcessMemory::resetPeak();
    const long before = ProcessMemory::statusKB("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    for (size_t done = 0, i = 0; done < total; done += 4096, ++i)
        recorder.feed(std::span<const float>(sound[i % sound.size()]));
    const std::vector<float> samples = recorder.stop();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    // Kilobytes of 1,024 bytes become megabytes of 1,000,000. The target of 3.84 MB a minute
    // equals 16,000 four-byte samples a second for 60 s.
    const double growth = double(ProcessMemory::statusKB("VmHWM:") - before) * 1024 / 1e6;
    std::printf("10 min of 48 kHz stereo through feed(): %.2f s on one core = %.0f x real time (target >= 200 x)\n",
                seconds, 600 / seconds);
    std::printf("  %zu samples; peak memory %.1f MB = %.2f MB per recorded minute (target 3.84 MB +- 10 %%)\n",
                samples.size(), growth, growth / 10);
}

void stopFigures(const QString& folder)
{
    for (const char* name : {"config.json", "tokenizer.json", "model.safetensors"}) {
        QFile file(folder + QStringLiteral("/hviske/") + QLatin1String(name));
        QDir().mkpath(folder + QStringLiteral("/hviske"));
        if (file.open(QIODevice::WriteOnly))
            file.write("{}");
    }
    qputenv("QUORIN_SPEECH_MODEL", (folder + QStringLiteral("/hviske")).toUtf8());
    // Written inside the recognizer, which may run on another thread, and read here once the
    // background work is idle.
    std::atomic<qint64> started {0};
    QElapsedTimer clock;
    clock.start();
    // A view of the recorder that the factory below hands over to the speech model. It is set only
    // when the factory runs, so feed() must come after the first toggle.
    MicrophoneRecorder* recorder = nullptr;
    SpeechModel speech(
        [&]() -> SpeechModel::Recognize {
            // Notes the time at which transcription begins and returns no text, so no recognition
            // work enters the figures.
            return [&](std::span<const float>, SpeechModel::Style, const std::function<bool()>&,
                       const std::function<void(double)>&) {
                started = clock.nsecsElapsed();
                return QString();
            };
        },
        [&] {
            auto made = std::make_unique<MicrophoneRecorder>();
            recorder = made.get();
            return made;
        });
    QObject context;
    speech.toggle(SpeechModel::Target::chat, &context, [](const QString&) {});
    Background::waitForIdle(); // the load
    // One second is 16,000 samples; 3,600 rounds make 57.6 million floats, about 230 MB held at
    // Stop.
    const std::vector<float> second(16000, 0.1f);
    for (int i = 0; i < 3600; ++i)
        recorder->feed(std::span<const float>(second));
    const qint64 stop = clock.nsecsElapsed();
    speech.toggle(SpeechModel::Target::chat, &context, [](const QString&) {});
    // Taken before the wait for idle, so it covers only what toggle() does on the calling thread.
    const qint64 returned = clock.nsecsElapsed();
    Background::waitForIdle();
    std::printf("Stop after 60 min: %.2f ms on the GUI thread (target < 20 ms), %.2f ms until the transcription starts\n",
                double(returned - stop) / 1e6, double(started - stop) / 1e6);
}

} // namespace

int main(int argc, char** argv)
{
    // Pinned before the application and its threads exist, because new threads inherit the mask.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    sched_setaffinity(0, sizeof one, &one);
    // The home and XDG folders must point here before anything looks them up; the folder is
    // removed when main returns.
    QTemporaryDir home;
    for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(variable, home.path().toUtf8());
    QCoreApplication app(argc, argv);
    recorderFigures();
    stopFigures(home.path());
    return 0;
}
