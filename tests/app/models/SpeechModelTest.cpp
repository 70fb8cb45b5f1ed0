/*
 * Runs SpeechModel with a scripted recognizer and recorders that are fed samples by hand, so
 * neither a microphone nor a speech network is needed. One toggle starts a recording, a second for
 * the same target hands the samples to the recognizer on a background job, and the text later
 * reaches the callback given at the start, so tests wait before they look. Audio files take the
 * same recognizer through transcribeFile(). The last tests cover the stored style and the model
 * download, the latter against a local HTTP server.
 */
#include "AppTestSupport.h"
#include "TestEnv.h"
#include "base/QuorinError.h"
#include "models/AppSettings.h"
#include "models/Background.h"
#include "models/MicrophoneRecorder.h"
#include "models/SpeechModel.h"
#include "LocalHttpServer.h"
#include "model/ModelStore.h"
#include "speech/SpeechAudio.h"

#include <QDir>

#include <QCryptographicHash>
#include <QFile>
#include <QtEndian>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>

namespace {

using Kind = SpeechModel::Activity::Kind;
using Target = SpeechModel::Target;

// A recognizer whose load can fail and whose transcription can be held
// until it is cancelled; it returns "partial" when cancelled.
struct ScriptedRecognizer {
    // Held while a load or a transcription touches the plain fields. Tests read those fields
    // without it, so they must first wait until the work has ended; hold and running are atomic
    // because they are used while it runs.
    std::mutex mutex;
    QString text = QStringLiteral("hej med dig");
    int loads = 0;
    // How many of the coming loads throw. A failed load is counted in loads too, so one failure
    // and one success make 2.
    int failingLoads = 0;
    std::atomic<bool> hold {false};
    std::atomic<bool> running {false};
    std::vector<size_t> sizes;
    std::vector<SpeechModel::Style> styles;

    SpeechModel::RecognizerFactory factory()
    {
        // Two layers: calling the outer function is the load, calling what it returns is one
        // transcription. Both capture this, so the struct must outlive the jobs.
        return [this]() -> SpeechModel::Recognize {
            std::lock_guard lock(mutex);
            ++loads;
            if (failingLoads > 0) {
                --failingLoads;
                throw QuorinError::badConfig(QStringLiteral("broken"));
            }
            return [this](std::span<const float> samples, SpeechModel::Style style,
                          const std::function<bool()>& cancel, const std::function<void(double)>& progress) {
                {
                    // The extra block releases the mutex before the wait. Further down the same
                    // thread locks it again for the text, and a std::mutex must not be locked
                    // twice by one thread.
                    std::lock_guard lock(mutex);
                    sizes.push_back(samples.size());
                    styles.push_back(style);
                }
                running = true;
                while (hold && !cancel())
                    QThread::msleep(1);
                running = false;
                if (cancel())
                    return QStringLiteral("partial");
                progress(1.0);
                std::lock_guard lock(mutex);
                return text;
            };
        };
    }
};

// A recorder that refuses to start, as one without a microphone does.
struct BrokenRecorder : MicrophoneRecorder {
    void start(LevelHandler, EndHandler) override { throw std::runtime_error("No microphone was found."); }
};

struct SpeechFixture : ::testing::Test {
    TestEnv env;
    ScriptedRecognizer recognizer;
    // The recorder made last. SpeechModel owns it, so the pointer is for feeding between the two
    // presses of a recording.
    MicrophoneRecorder* recorder = nullptr;
    int recorders = 0;
    QObject context;
    QStringList delivered;
    std::unique_ptr<SpeechModel> speech;

    void SetUp() override
    {
        presentSpeechModel(env);
        speech = std::make_unique<SpeechModel>(recognizer.factory(), [this] {
            auto made = std::make_unique<MicrophoneRecorder>();
            recorder = made.get();
            ++recorders;
            return made;
        });
    }
    void TearDown() override
    {
        // The jobs use the scripted recognizer, which goes with the fixture.
        speech.reset();
        Background::waitForIdle();
        qunsetenv("QUORIN_SPEECH_MODEL");
    }

    SpeechModel::Deliver collect()
    {
        return [this](const QString& text) { delivered << text; };
    }
    // Swings between -0.3 and 0.3 and gives the same values on each call, so a recording read back
    // from disk can be compared with a freshly made tone.
    static std::vector<float> tone(size_t samples)
    {
        std::vector<float> out(samples);
        for (size_t i = 0; i < samples; ++i)
            out[i] = 0.3f * float(std::sin(0.05 * double(i)));
        return out;
    }
    // Records `samples` samples of a tone for the target and presses again.
    void dictate(size_t samples, Target target = Target::chat)
    {
        speech->toggle(target, &context, collect());
        // Without a recording there may be no recorder to feed. This ASSERT returns from the
        // helper, not from the test that called it.
        ASSERT_EQ(speech->activity().kind, Kind::recording);
        recorder->feed(tone(samples));
        speech->toggle(target, &context, collect());
    }
    bool idle()
    {
        return waitFor([this] { return speech->activity().kind == Kind::idle; });
    }
};

TEST_F(SpeechFixture, DictationDeliversTheTextInTheStyleOfItsStart)
{
    speech->setStyle(SpeechModel::Style::plain);
    dictate(16000);
    EXPECT_EQ(speech->activity(), (SpeechModel::Activity {Kind::transcribing, Target::chat}));
    ASSERT_TRUE(idle());
    EXPECT_EQ(delivered, QStringList {QStringLiteral("hej med dig")});
    ASSERT_EQ(recognizer.sizes, std::vector<size_t> {16000});
    EXPECT_EQ(recognizer.styles.front(), SpeechModel::Style::plain);
    EXPECT_EQ(speech->level(), 0.0f);
    EXPECT_FALSE(speech->errorMessage());

    dictate(16000);
    ASSERT_TRUE(idle());
    EXPECT_EQ(recognizer.loads, 1) << "the recognizer is loaded once per run";
}

TEST_F(SpeechFixture, RecordingsShorterThanAThirdOfASecondAreDropped)
{
    struct Case {
        size_t samples;
        bool transcribed;
    };
    // 16000 samples a second divided by 3 is 5333.3, so 5333 samples still fall short and 5334
    // pass. No samples at all count as too short, not as an error.
    const Case cases[] = {{0, false}, {4800, false}, {5333, false}, {5334, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.samples);
        recognizer.sizes.clear();
        delivered.clear();
        dictate(c.samples);
        ASSERT_TRUE(idle());
        // A dropped recording may leave the model idle at once; waiting for the background jobs as
        // well gives a wrongly started transcription time to show up.
        Background::waitForIdle();
        EXPECT_EQ(recognizer.sizes.size(), c.transcribed ? 1u : 0u);
        EXPECT_EQ(delivered.size(), c.transcribed ? 1 : 0);
        EXPECT_FALSE(speech->errorMessage());
    }
}

TEST_F(SpeechFixture, OnlyTheRecordingTargetFinishesAndItKeepsItsFirstDelivery)
{
    speech->toggle(Target::note, &context, collect());
    speech->toggle(Target::chat, &context, [](const QString&) { ADD_FAILURE() << "not the recording's"; });
    EXPECT_EQ(speech->activity(), (SpeechModel::Activity {Kind::recording, Target::note}));
    EXPECT_TRUE(speech->isBusy());
    recorder->feed(std::vector<float>(8000, 0.1f));
    // Finishing takes a callback as well, but the text goes to the one passed when recording
    // began.
    speech->toggle(Target::note, &context, [](const QString&) { ADD_FAILURE() << "the new one is not used"; });
    EXPECT_EQ(speech->activity(), (SpeechModel::Activity {Kind::transcribing, Target::note}));
    speech->toggle(Target::note, &context, collect());
    EXPECT_EQ(speech->activity().kind, Kind::transcribing) << "a press while transcribing does nothing";
    ASSERT_TRUE(idle());
    EXPECT_EQ(delivered.size(), 1);
    EXPECT_EQ(recorders, 1);
}

TEST_F(SpeechFixture, AnEmptyTextIsNeverDelivered)
{
    recognizer.text.clear();
    dictate(16000);
    ASSERT_TRUE(idle());
    EXPECT_TRUE(delivered.isEmpty());
    EXPECT_FALSE(speech->errorMessage());
}

TEST_F(SpeechFixture, NoDeliveryOnceTheContextIsGone)
{
    auto owner = std::make_unique<QObject>();
    speech->toggle(Target::chat, owner.get(), collect());
    recorder->feed(std::vector<float>(16000, 0.1f));
    speech->toggle(Target::chat, owner.get(), collect());
    // The owner goes before the text has been handed over. The callback captures the fixture and
    // not the owner, so a wrong delivery would be recorded and seen by the test.
    owner.reset();
    ASSERT_TRUE(idle());
    EXPECT_TRUE(delivered.isEmpty());
}

TEST_F(SpeechFixture, CancelDiscardsARecordingAndKeepsAPartialTranscript)
{
    speech->toggle(Target::chat, &context, collect());
    recorder->feed(std::vector<float>(16000, 0.5f));
    // The level must have risen first, or its return to 0 after the cancel would prove nothing.
    ASSERT_TRUE(waitFor([this] { return speech->level() > 0; }));
    speech->cancel();
    EXPECT_EQ(speech->activity().kind, Kind::idle);
    EXPECT_EQ(speech->level(), 0.0f);
    // First the jobs end, then the events they may have posted are handled, so a late
    // transcription or delivery would be visible below.
    Background::waitForIdle();
    QCoreApplication::processEvents();
    EXPECT_TRUE(recognizer.sizes.empty());
    EXPECT_TRUE(delivered.isEmpty());

    recognizer.hold = true;
    dictate(16000);
    // Cancelled once the recognizer is looping, so this cancel stops a transcription, unlike the
    // one above that threw away a recording.
    ASSERT_TRUE(waitFor([this] { return recognizer.running.load(); }));
    speech->cancel();
    ASSERT_TRUE(idle());
    EXPECT_EQ(delivered, QStringList {QStringLiteral("partial")});

    speech->cancel();
    EXPECT_EQ(speech->activity().kind, Kind::idle) << "idle without a file: nothing";
}

TEST_F(SpeechFixture, AFailedLoadKeepsTheRecordingAndLoadsAgainNextTime)
{
    recognizer.failingLoads = 1;
    dictate(16000);
    ASSERT_TRUE(idle());
    const QStringList kept = QDir(SpeechModel::recordingsFolder()).entryList({QStringLiteral("*.wav")}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    const QString path = SpeechModel::recordingsFolder() + u'/' + kept.front();
    ASSERT_TRUE(speech->errorMessage());
    EXPECT_EQ(*speech->errorMessage(), QuorinError::badConfig(QStringLiteral("broken")).description()
                                           + QStringLiteral("\nThe recording is kept in “%1”.").arg(path));
    EXPECT_TRUE(delivered.isEmpty());
    struct stat status {};
    ASSERT_EQ(stat(QFile::encodeName(path).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    const std::vector<float> back = SpeechAudio::load(path);
    ASSERT_EQ(back.size(), 16000u);
    // The kept file must hold the tone itself, within 1/32768, one step of a 16-bit sample. A
    // value of 0.3 falls at 9830.4 such steps, so an exact match cannot be asked for.
    for (size_t i = 0; i < back.size(); ++i)
        ASSERT_NEAR(back[i], tone(16000)[i], 1.0 / 32768) << i;

    speech->setErrorMessage(std::nullopt);
    dictate(16000);
    ASSERT_TRUE(idle());
    EXPECT_EQ(recognizer.loads, 2);
    EXPECT_EQ(delivered.size(), 1);
    EXPECT_FALSE(speech->errorMessage());
    EXPECT_EQ(QDir(SpeechModel::recordingsFolder()).entryList(QDir::Files).size(), 1) << "kept on failure only";
}

TEST_F(SpeechFixture, ARecordingThatEndsByItselfIsWrittenOutAsAfterStop)
{
    MicrophoneRecorder* capped = nullptr;
    SpeechModel model(recognizer.factory(), [&] {
        // The last argument caps the recording at 8000 samples. The two blocks fed below hold
        // 12000: the first fits whole, 2000 of the second fill the rest, and the recording ends
        // without a second press.
        auto made = std::make_unique<MicrophoneRecorder>(SpeechResampler::Input {16000, 1, SpeechResampler::Format::flt}, 8000);
        capped = made.get();
        return made;
    });
    model.toggle(Target::write, &context, collect());
    capped->feed(std::vector<float>(6000, 0.2f));
    capped->feed(std::vector<float>(6000, 0.2f));
    // The transcribing state can come and go between two polls: wait for the outcome.
    ASSERT_TRUE(waitFor([&] { return delivered.size() == 1 && model.activity().kind == Kind::idle; }));
    EXPECT_EQ(recognizer.sizes, std::vector<size_t> {8000});
}

TEST_F(SpeechFixture, AMicrophoneThatCannotStartLeavesTheModelIdle)
{
    const QString expected = QStringLiteral("The microphone could not be started: No microphone was found.");
    SpeechModel broken(recognizer.factory(), [] { return std::make_unique<BrokenRecorder>(); });
    // No recorder factory at all gives the same message as a recorder whose start throws, and in
    // both cases toggle() reports it instead of letting an exception out.
    SpeechModel without(recognizer.factory(), nullptr);
    for (SpeechModel* model : {&broken, &without}) {
        model->toggle(Target::chat, &context, collect());
        EXPECT_EQ(model->activity().kind, Kind::idle);
        ASSERT_TRUE(model->errorMessage());
        EXPECT_EQ(*model->errorMessage(), expected);
    }
}

TEST_F(SpeechFixture, AMissingModelOnlyOffersTheDownload)
{
    qunsetenv("QUORIN_SPEECH_MODEL");
    SpeechModel missing(recognizer.factory(), nullptr);
    ASSERT_EQ(missing.phase().kind, SpeechModel::Phase::Kind::missing);
    // There is no recorder factory here either, yet no microphone message follows: the missing
    // model is noticed before a recorder is asked for.
    missing.toggle(Target::chat, &context, collect());
    EXPECT_TRUE(missing.offerDownload());
    EXPECT_FALSE(missing.errorMessage());
    EXPECT_EQ(missing.activity().kind, Kind::idle);

    missing.setOfferDownload(false);
    std::optional<SpeechModel::FileResult> result;
    missing.transcribeFile(env.path() + QStringLiteral("/a.wav"), &context,
                           [&](const SpeechModel::FileResult& r) { result = r; });
    ASSERT_TRUE(result) << "answered before returning";
    EXPECT_TRUE(result->cancelled);
    EXPECT_TRUE(missing.offerDownload());
}

// A 16 kHz mono 16-bit WAV file.
void writeWav(const QString& path, const std::vector<int16_t>& samples)
{
    // The length is given because the literal holds zero bytes. Bytes 4 to 7 stay zero until the
    // total size is known.
    QByteArray bytes("RIFF\0\0\0\0WAVEfmt ", 16);
    const auto put32 = [&](uint32_t v) { v = qToLittleEndian(v); bytes.append(reinterpret_cast<const char*>(&v), 4); };
    const auto put16 = [&](uint16_t v) { v = qToLittleEndian(v); bytes.append(reinterpret_cast<const char*>(&v), 2); };
    // The format chunk: 16 bytes long, PCM, one channel, 16000 samples a second, 32000 bytes a
    // second (16000 times 2), 2 bytes a frame, 16 bits a sample.
    put32(16);
    put16(1);
    put16(1);
    put32(16000);
    put32(32000);
    put16(2);
    put16(16);
    bytes.append("data");
    put32(uint32_t(samples.size() * 2));
    for (int16_t s : samples)
        put16(uint16_t(s));
    // RIFF counts what follows its first 8 bytes. With 16000 samples the file has 44 + 32000 =
    // 32044 bytes, so 32036 is written.
    const uint32_t riff = qToLittleEndian(uint32_t(bytes.size() - 8));
    bytes.replace(4, 4, reinterpret_cast<const char*>(&riff), 4);
    writeFile(path, bytes);
}

TEST_F(SpeechFixture, FilesAreTranscribedOneAtATime)
{
    const QString wav = env.path() + QStringLiteral("/memo.wav");
    writeWav(wav, std::vector<int16_t>(16000, 1000));
    std::vector<SpeechModel::FileResult> results;
    const auto done = [&](const SpeechModel::FileResult& r) { results.push_back(r); };

    speech->transcribeFile(wav, &context, done);
    ASSERT_TRUE(speech->fileProgress());
    EXPECT_EQ(speech->fileProgress()->name, QStringLiteral("memo.wav"));
    speech->transcribeFile(wav, &context, done);
    speech->toggle(Target::chat, &context, collect());
    EXPECT_EQ(speech->activity().kind, Kind::idle) << "no dictation during a file";
    ASSERT_TRUE(waitFor([&] { return results.size() == 2; }));
    // The refusal of the second call comes first, ahead of the text of the file that was already
    // under way.
    EXPECT_EQ(results[0].error, SpeechModel::busyText());
    EXPECT_EQ(results[1].text, QStringLiteral("hej med dig"));
    EXPECT_FALSE(results[1].error);
    EXPECT_FALSE(speech->fileProgress());
    EXPECT_EQ(recognizer.sizes, std::vector<size_t> {16000});

    results.clear();
    speech->toggle(Target::chat, &context, collect());
    speech->transcribeFile(wav, &context, done);
    ASSERT_EQ(results.size(), 1u) << "Busy at once while recording";
    EXPECT_EQ(results[0].error, SpeechModel::busyText());
    EXPECT_EQ(speech->activity().kind, Kind::recording);
    speech->cancel();

    results.clear();
    // Bytes that are no audio pass the busy check and fail later, so this error is waited for, and
    // the progress must be gone again.
    writeFile(env.path() + QStringLiteral("/noise.wav"), "not audio");
    speech->transcribeFile(env.path() + QStringLiteral("/noise.wav"), &context, done);
    ASSERT_TRUE(waitFor([&] { return results.size() == 1; }));
    EXPECT_TRUE(results[0].error);
    EXPECT_FALSE(speech->fileProgress());
}

TEST_F(SpeechFixture, CancelDuringAFileKeepsItsPartialText)
{
    const QString wav = env.path() + QStringLiteral("/memo.wav");
    writeWav(wav, std::vector<int16_t>(16000, 1000));
    std::optional<SpeechModel::FileResult> result;
    // With hold set, the recognizer can return only through a cancel: a stop forgotten during
    // decoding would leave the wait below without a result.
    recognizer.hold = true;
    speech->transcribeFile(wav, &context, [&](const SpeechModel::FileResult& r) { result = r; });
    // Cancelled while it may still be decoding: the stop must hold.
    speech->cancel();
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    EXPECT_EQ(result->text, QStringLiteral("partial"));
}

} // namespace

namespace {

TEST(SpeechStyle, OnlyTheExactRawValuesChooseAutomaticOrPlain)
{
    TestEnv env;
    ensureCoreApplication();
    using Style = SpeechModel::Style;
    struct Case {
        const char* stored;
        Style style;
    };
    // Matching is exact, including case: "Plain" falls back to formatted, as do an empty value and
    // a missing key.
    const Case cases[] = {{"automatic", Style::automatic}, {"plain", Style::plain},   {"Plain", Style::formatted},
                          {"Formatted", Style::formatted}, {"", Style::formatted},     {nullptr, Style::formatted}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "missing");
        if (c.stored)
            AppSettings::open()->setValue(QStringLiteral("speechStyle"), QString::fromUtf8(c.stored));
        else
            AppSettings::open()->remove(QStringLiteral("speechStyle"));
        EXPECT_EQ(SpeechModel(nullptr, nullptr).style(), c.style);
    }
    // The temporary model is gone by the next line, so what is read there comes from the settings.
    SpeechModel(nullptr, nullptr).setStyle(Style::plain);
    EXPECT_EQ(AppSettings::open()->value(QStringLiteral("speechStyle")).toString(), QStringLiteral("plain"));
}

struct SpeechDownloadCase {
    const char* name;
    bool served;
};

class SpeechDownload : public ::testing::TestWithParam<SpeechDownloadCase> {};

TEST_P(SpeechDownload, EndsAvailableOrFailedWithItsText)
{
    TestEnv env;
    ensureCoreApplication();
    LocalHttpServer server;
    // Sends the download to the local server. In the second case the server is given none of the
    // files, so the download fails.
    qputenv("HF_ENDPOINT", server.url().toEncoded());
    if (GetParam().served) {
        for (QStringView name : SpeechModelStore::downloadFiles) {
            const QByteArray path = QStringLiteral("/%1/resolve/%2/%3")
                                        .arg(SpeechModelStore::repository, SpeechModelStore::revision, name)
                                        .toUtf8();
            const QByteArray content = QByteArray(2000, 'x');
            // The git blob id, which the hub gives for files it keeps in git.
            QCryptographicHash blob(QCryptographicHash::Sha1);
            // Git hashes the word blob, the size, a zero byte and then the content, so the 2000
            // here must match the length of content. The zero byte is added separately because a
            // plain literal would end at it.
            blob.addData("blob 2000" + QByteArray(1, '\0'));
            blob.addData(content);
            const QByteArray tag = '"' + blob.result().toHex() + '"';
            server.serve("HEAD", path, {200, content, {{"ETag", tag}}});
            server.serve("GET", path, {200, content, {{"ETag", tag}}});
        }
    }
    SpeechModel speech(nullptr, nullptr);
    ASSERT_EQ(speech.phase().kind, SpeechModel::Phase::Kind::missing);
    // Raised beforehand, so that the checks below can tell a finished download, which clears it,
    // from a failed one, which leaves it up.
    speech.setOfferDownload(true);
    QList<SpeechModel::Phase> seen;
    // Progress phases can pass quickly and polling could miss them, so they are collected from the
    // signal.
    QObject::connect(&speech, &SpeechModel::phaseChanged, [&] { seen << speech.phase(); });
    speech.download();
    EXPECT_EQ(speech.phase(), (SpeechModel::Phase {SpeechModel::Phase::Kind::downloading, 0, QStringLiteral("starting…")}));
    ASSERT_TRUE(waitFor([&] { return speech.phase().kind != SpeechModel::Phase::Kind::downloading; }));
    if (GetParam().served) {
        EXPECT_EQ(speech.phase().kind, SpeechModel::Phase::Kind::available) << speech.phase().detail.toStdString();
        EXPECT_FALSE(speech.offerDownload());
        EXPECT_TRUE(SpeechModelStore::locate());
        EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const SpeechModel::Phase& p) {
            return p.detail.startsWith(QStringLiteral("model.safetensors — "));
        }));
    } else {
        EXPECT_EQ(speech.phase().kind, SpeechModel::Phase::Kind::failed);
        EXPECT_FALSE(speech.phase().detail.isEmpty());
        EXPECT_TRUE(speech.offerDownload());
    }
    qunsetenv("HF_ENDPOINT");
}

// The generator names the tests by case, ending in /served and /missing; GoogleTest wants such
// names unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Hub, SpeechDownload,
                         ::testing::Values(SpeechDownloadCase {"served", true}, SpeechDownloadCase {"missing", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
