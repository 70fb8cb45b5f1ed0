#include "SpeechReference.h"
#include "TestEnv.h"
#include "TinySpeechModel.h"
#include "speech/SpeechAudio.h"
#include "speech/SpeechRecognizer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

constexpr int64_t rate = SpeechAudio::sampleRate;

std::vector<float> spoken(const QString& folder, const QString& text)
{
    const QString path = folder + QStringLiteral("/speech.wav");
    QProcess espeak;
    espeak.start(QStringLiteral("espeak-ng"), {QStringLiteral("-v"), QStringLiteral("da"), QStringLiteral("-w"), path, text});
    if (!espeak.waitForFinished(60000) || espeak.exitCode() != 0)
        throw std::runtime_error("espeak-ng did not run");
    return SpeechAudio::load(path);
}

QJsonArray speechIds(const QString& model, const QString& raw)
{
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUORIN_SPEECH_CPU"), QStringLiteral("1"));
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral(QUORIN_DEV_BINARY), {QStringLiteral("speech-ids"), model, QStringLiteral("--raw"), raw});
    if (!tool.waitForFinished(300000) || tool.exitCode() != 0)
        throw std::runtime_error("quorin-dev speech-ids failed: " + tool.readAllStandardError().toStdString());
    return QJsonDocument::fromJson(tool.readAllStandardOutput()).array();
}

} // namespace

TEST(SpeechEndToEnd, DanishRecordingWithAPauseGivesTheReferencesIds)
{
    TestEnv env;
    const QString model = env.path() + QStringLiteral("/model");
    const TinySpeechOptions options;
    TinySpeechModel::write(model, options);

    // 44 s: a sentence that ends at 26 s, a pause, a second from 28 s.
    const std::vector<float> first = spoken(env.path(), QStringLiteral("Jeg har købt et nyt cykelhjul til min datter i går."));
    const std::vector<float> second = spoken(env.path(), QStringLiteral("Hun glæder sig meget til at køre en tur i skoven."));
    std::vector<float> x(size_t(26 * rate) - first.size(), 0.0f);
    x.insert(x.end(), first.begin(), first.end());
    x.resize(size_t(28 * rate), 0.0f);
    x.insert(x.end(), second.begin(), second.end());
    x.resize(size_t(44 * rate), 0.0f);
    const QString raw = env.path() + QStringLiteral("/speech.f32");
    writeFile(raw, QByteArray(reinterpret_cast<const char*>(x.data()), qsizetype(x.size() * sizeof(float))));

    const QJsonArray pieces = speechIds(model, raw);
    const std::vector<SpeechAudio::Range> ranges = SpeechAudio::pieces(x, 28, 30);
    ASSERT_EQ(ranges.size(), 2u);
    ASSERT_EQ(pieces.size(), 2);

    const SpeechConfig config = TinySpeechModel::config(options);
    const SafeTensorsFile file(model + QStringLiteral("/model.safetensors"));
    const SpeechReference reference(file, config);
    const std::vector<int32_t> prompt {config.bosToken, config.casedToken, config.punctuatedToken};
    for (size_t i = 0; i < ranges.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "piece " << i);
        const auto piece = std::span(x).subspan(size_t(ranges[i].begin), size_t(ranges[i].end - ranges[i].begin));
        const auto size = SpeechRecognizer::sizes(int64_t(piece.size()), config.stack);
        const std::vector<float> mel = SpeechAudio::logMel(piece, size.frames, config.melBins);
        const auto expected = reference.greedy(mel, size.frames, size.audioTokens, prompt, size.limit);
        ASSERT_TRUE(pieces[qsizetype(i)].isArray());
        const QJsonArray ids = pieces[qsizetype(i)].toArray();
        // Past a near tie the two may rightly part.
        size_t checked = 0;
        while (checked < expected.ids.size() && expected.margins[checked] > 1e-3) {
            ASSERT_GT(ids.size(), qsizetype(checked));
            EXPECT_EQ(ids[qsizetype(checked)].toInt(), expected.ids[checked]) << "token " << checked;
            ++checked;
        }
        if (checked == expected.ids.size()) {
            EXPECT_EQ(ids.size(), qsizetype(checked));
        }
        EXPECT_GT(checked, 10u);
    }
}
