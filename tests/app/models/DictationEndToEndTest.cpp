// Speech from espeak-ng goes in as a microphone would give it, in chunks at
// its own rate, and comes out as the recognizer's text.
#include "AppTestSupport.h"
#include "TinySpeechModel.h"
#include "models/Background.h"
#include "models/MicrophoneRecorder.h"
#include "models/SpeechModel.h"
#include "speech/SpeechAudio.h"
#include "speech/SpeechRecognizer.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtEndian>
#include <gtest/gtest.h>

namespace {

// A file that cannot be opened leaves the zeros in place, which the test's check of the rate then
// catches.
struct Wav {
    int rate = 0;
    int channels = 0;
    QByteArray pcm16;
};

// The format and data chunks of a 16-bit PCM WAV file.
Wav readWav(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    Wav wav;
    // The first 12 bytes are the RIFF header; after it each chunk has a 4-byte id and a 4-byte
    // little-endian size before its body.
    for (qsizetype at = 12; at + 8 <= bytes.size();) {
        const QByteArray id = bytes.mid(at, 4);
        const qsizetype size = qFromLittleEndian<quint32>(bytes.constData() + at + 4);
        if (id == "fmt ") {
            // The body starts at offset 8 with a 2-byte format tag, which puts the channels at 10
            // and the rate at 12.
            wav.channels = qFromLittleEndian<quint16>(bytes.constData() + at + 10);
            wav.rate = int(qFromLittleEndian<quint32>(bytes.constData() + at + 12));
        } else if (id == "data") {
            // espeak-ng may leave the size as written before it knew it.
            wav.pcm16 = bytes.mid(at + 8, std::min(size, bytes.size() - at - 8));
            break;
        }
        // Chunks are padded to an even length: a size of 5 moves on by 8 + 5 + 1 = 14 bytes.
        at += 8 + size + (size & 1);
    }
    return wav;
}

// Feeds the data in microphone-sized chunks that split frames.
void feedInChunks(MicrophoneRecorder& recorder, const QByteArray& pcm)
{
    const auto bytes = std::as_bytes(std::span(pcm.constData(), size_t(pcm.size())));
    // 8191 bytes is odd, so a full chunk ends between the two bytes of a sample, and the recorder
    // has to carry the odd byte over to the next feed.
    for (size_t at = 0, chunk = 4096 * 2 - 1; at < bytes.size(); at += chunk)
        recorder.feed(bytes.subspan(at, std::min(chunk, bytes.size() - at)));
}

TEST(DictationEndToEnd, EspeakSpeechThroughTheRecorderIsTranscribedAsTheFileIs)
{
    if (QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty())
        GTEST_SKIP() << "espeak-ng is not installed";
    TestEnv env;
    ensureCoreApplication();
    const QString path = env.path() + QStringLiteral("/sagt.wav");
    QProcess espeak;
    espeak.start(QStringLiteral("espeak-ng"), {QStringLiteral("-v"), QStringLiteral("da"), QStringLiteral("-w"), path,
                                              QStringLiteral("Jeg har købt et nyt cykelhjul til min datter.")});
    ASSERT_TRUE(espeak.waitForFinished(60000) && espeak.exitCode() == 0);
    const Wav wav = readWav(path);
    ASSERT_EQ(wav.rate, 22050);
    ASSERT_EQ(wav.channels, 1);
    const SpeechResampler::Input input {wav.rate, wav.channels, SpeechResampler::Format::s16};

    const std::vector<float> loaded = SpeechAudio::load(path);
    // The recorder is compared with the file loader first, so a difference in the audio is not
    // mistaken for one in the recognition.
    MicrophoneRecorder direct(input);
    direct.start({});
    feedInChunks(direct, wav.pcm16);
    const std::vector<float> recorded = direct.stop();
    ASSERT_EQ(recorded.size(), loaded.size());
    for (size_t i = 0; i < loaded.size(); ++i)
        ASSERT_NEAR(recorded[i], loaded[i], 1e-4) << i;

    const QString model = env.path() + QStringLiteral("/hviske");
    TinySpeechModel::write(model, TinySpeechOptions());
    qputenv("QUORIN_SPEECH_MODEL", model.toUtf8());
    qputenv("QUORIN_SPEECH_CPU", "1");
    const QString expected = SpeechRecognizer(model).transcribe(loaded, SpeechRecognizer::Style::formatted, [] { return false; }, [](double) {});
    // With an empty text the comparison at the end would prove little.
    ASSERT_FALSE(expected.isEmpty()) << "the tiny model writes something";
    // Set by the factory below but owned by the SpeechModel, so it is used only between the two
    // toggles.
    MicrophoneRecorder* recorder = nullptr;
    {
        SpeechModel speech(&SpeechModel::loadRecognizer, [&] {
            auto made = std::make_unique<MicrophoneRecorder>(input);
            recorder = made.get();
            return made;
        });
        QObject context;
        QStringList delivered;
        // The first toggle starts the recording and the second ends it. The text goes to the
        // callback of the first; the second passes none.
        speech.toggle(SpeechModel::Target::chat, &context, [&](const QString& text) { delivered << text; });
        ASSERT_TRUE(recorder);
        feedInChunks(*recorder, wav.pcm16);
        speech.toggle(SpeechModel::Target::chat, &context, {});
        ASSERT_TRUE(waitFor([&] { return speech.activity().kind == SpeechModel::Activity::Kind::idle; }, 300000));
        EXPECT_FALSE(speech.errorMessage()) << speech.errorMessage().value_or(QString()).toStdString();
        EXPECT_EQ(delivered, QStringList {expected});
    }
    // Background work may outlast the SpeechModel, so it must end before the variables are unset
    // and the environment goes away.
    Background::waitForIdle();
    qunsetenv("QUORIN_SPEECH_CPU");
    qunsetenv("QUORIN_SPEECH_MODEL");
}

} // namespace
