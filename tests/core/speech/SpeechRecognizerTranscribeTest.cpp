/*
 * Drives the recognizer from samples to finished text, mostly with a scripted engine that emits
 * chosen tokens and records the prompts it was given. The speech itself comes from espeak-ng,
 * since a silent piece never reaches the engine; what was said does not matter, because the script
 * decides the text. A fixture ties configuration, token table, engine and recognizer together, and
 * a test sets the script before it transcribes. The last test instead loads a tiny model from disk
 * and runs it for real.
 */
#include "ScriptedSpeechEngine.h"
#include "TestEnv.h"
#include "TinySpeechModel.h"
#include "base/QuorinError.h"
#include "base/WorkerPool.h"
#include "speech/SpeechAudio.h"
#include "model/Kernels.h"
#include "speech/SpeechRecognizer.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

constexpr int64_t rate = SpeechAudio::sampleRate;

// Danish speech from espeak-ng, made once per run.
const std::vector<float>& sentence()
{
    // Built by the first caller and shared afterwards. If the lambda throws, the static stays
    // uninitialised and the next caller tries again.
    static const std::vector<float> samples = [] {
        TestEnv env;
        const QString path = env.path() + QStringLiteral("/speech.wav");
        QProcess espeak;
        espeak.start(QStringLiteral("espeak-ng"),
                     {QStringLiteral("-v"), QStringLiteral("da"), QStringLiteral("-w"), path,
                      QStringLiteral("Jeg har købt et nyt cykelhjul til min datter i går.")});
        // False when the program could not be started as well as when it takes over a minute, so a
        // machine without espeak-ng fails here with a clear message.
        if (!espeak.waitForFinished(60000) || espeak.exitCode() != 0)
            throw std::runtime_error("espeak-ng did not run");
        return SpeechAudio::load(path);
    }();
    return samples;
}

// Silence, then the sentence from `at` seconds, in `seconds` seconds.
std::vector<float> recording(double at, double seconds)
{
    // The final resize pads with silence or cuts: recording(31, 44) is 31 s of zeros, the
    // sentence, then zeros up to 44 s. A sentence that runs past `seconds` loses its end.
    std::vector<float> x(size_t(at * rate), 0.0f);
    x.insert(x.end(), sentence().begin(), sentence().end());
    x.resize(size_t(seconds * rate), 0.0f);
    return x;
}

// Token id of a whole word. Ids below 256 are single bytes and the words follow in list order. The
// text must match an entry exactly, leading space included; one that is not found gives the id
// just past the last word.
int32_t word(const char* text)
{
    const auto& words = TinySpeechModel::words();
    return int32_t(256 + (std::find(words.begin(), words.end(), text) - words.begin()));
}

// The recognizer owns the engine, and `engine` is a plain pointer kept to script and inspect it,
// valid as long as the recognizer lives. The members initialise in declaration order, so `options`
// must stay ahead of `config` and `tokens`, which are built from it.
struct Fixture {
    Fixture()
    {
        auto scripted = std::make_unique<ScriptedSpeechEngine>(config);
        engine = scripted.get();
        recognizer = std::make_unique<SpeechRecognizer>(config, tokens, std::move(scripted));
    }
    TinySpeechOptions options;
    SpeechConfig config = TinySpeechModel::config(options);
    SpeechTokens tokens = SpeechTokens::decode(TinySpeechModel::tokenizerJson(options).toStdString());
    ScriptedSpeechEngine* engine = nullptr;
    std::unique_ptr<SpeechRecognizer> recognizer;
};

} // namespace

// The expected numbers fit these rules: 100 frames a second, at least 200 and at most 3000; one
// audio token for each 2 * stack frames, rounded up; and a token limit of 8 a second plus 12, at
// most 440. Ten seconds at stack 4 give 1000 frames, 1000 / 8 = 125 and 80 + 12 = 92. One sample
// over half a second rounds the limit up from 16 to 17.
TEST(SpeechRecognizer, PieceSizes)
{
    const struct {
        int64_t samples;
        int64_t stack;
        SpeechRecognizer::Sizes expected;
    } cases[] = {
        {0, 4, {200, 7, 16}},
        {rate / 5, 4, {200, 7, 16}},           // 0.2 s counts as 0.5 s
        {8001, 4, {200, 7, 17}},
        {10 * rate, 4, {1000, 125, 92}},
        {30 * rate, 4, {3000, 375, 252}},
        {40 * rate, 4, {3000, 375, 332}},       // features stop at 30 s
        {60 * rate, 4, {3000, 375, 440}},       // the limit's ceiling
        {rate / 5, 3, {200, 9, 16}},
        {30 * rate, 3, {3000, 500, 252}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.samples << " samples, stack " << c.stack);
        EXPECT_EQ(SpeechRecognizer::sizes(c.samples, c.stack), c.expected);
    }
}

TEST(SpeechRecognizer, StylesAndTheirControlTokens)
{
    Fixture f;
    const SpeechConfig& c = f.config;
    const struct {
        SpeechRecognizer::Style style;
        const char* raw;
        std::vector<int32_t> control;
        QString text;
    } cases[] = {
        {SpeechRecognizer::Style::automatic, "automatic", {}, QStringLiteral("Hej dag")},
        {SpeechRecognizer::Style::formatted, "formatted", {c.casedToken, c.punctuatedToken}, QStringLiteral("Hej dag")},
        {SpeechRecognizer::Style::plain, "plain", {c.noCaseToken, c.noPunctuationToken}, QStringLiteral("hej dag")},
    };
    const std::vector<float> audio = recording(0.5, 5);
    for (const auto& t : cases) {
        SCOPED_TRACE(t.raw);
        EXPECT_EQ(SpeechRecognizer::rawValue(t.style), QLatin1String(t.raw));
        EXPECT_EQ(SpeechRecognizer::style(QString::fromLatin1(t.raw)), t.style);
        // The cases share one engine, so earlier prompts must go before the count of one below can
        // hold.
        f.engine->prompts.clear();
        // The script is the same lower-case words for each style, so the capital in two of the
        // results comes from the recognizer's finishing, as does the loss of the leading space.
        f.engine->script(f.engine->emitting({word(" hej"), word(" dag")}));
        EXPECT_EQ(f.recognizer->transcribe(audio, t.style, {}, {}), t.text);
        ASSERT_EQ(f.engine->prompts.size(), 1u);
        // The prompt is the start token followed by the style's control tokens; automatic adds
        // none and leaves the choice to the model.
        std::vector<int32_t> ids {c.bosToken};
        ids.insert(ids.end(), t.control.begin(), t.control.end());
        EXPECT_EQ(f.engine->prompts[0].ids, ids);
        EXPECT_EQ(f.engine->prompts[0].frames, 500);
        // 63 audio tokens cover 5 s, but 500 frames give only 62 rows.
        EXPECT_EQ(f.engine->prompts[0].audioRows, 62);
    }
    // Names are matched with case, and an unknown one gives no style instead of a default.
    EXPECT_FALSE(SpeechRecognizer::style(u"Plain"));
    EXPECT_FALSE(SpeechRecognizer::style(u""));
}

TEST(SpeechRecognizer, OnlyTheSecondPieceHoldsSpeech)
{
    Fixture f;
    f.engine->script(f.engine->emitting({word(" god"), word(" dag")}));
    std::vector<double> progress;
    std::vector<QString> texts;
    const QString text = f.recognizer->transcribe(
        recording(31, 44), SpeechRecognizer::Style::formatted, [] { return false; },
        [&](double p) { progress.push_back(p); }, [&](const QString& t) { texts.push_back(t); });
    EXPECT_EQ(text, QStringLiteral("God dag"));
    // The silent piece still counts as progress, though the single prompt shows that it skipped
    // the engine.
    EXPECT_EQ(progress, (std::vector<double> {0.5, 1.0}));
    EXPECT_EQ(f.engine->prompts.size(), 1u);
    // Text arrives raw after each token, then once more when finished, which is where the capital
    // appears.
    EXPECT_EQ(texts, (std::vector<QString> {QStringLiteral("god"), QStringLiteral("god dag"), QStringLiteral("God dag")}));
}

TEST(SpeechRecognizer, Cancelling)
{
    Fixture f;
    const std::vector<float> audio = recording(0.5, 5);
    std::vector<QString> texts;
    const auto onText = [&](const QString& t) { texts.push_back(t); };

    // Already cancelled: nothing runs, and the empty text comes once.
    EXPECT_EQ(f.recognizer->transcribe(audio, SpeechRecognizer::Style::plain, [] { return true; }, {}, onText), QString());
    EXPECT_EQ(texts, std::vector<QString> {QString()});
    EXPECT_TRUE(f.engine->prompts.empty());

    // Cancelled before the second token: the piece keeps its first.
    f.engine->script(f.engine->emitting({word(" hej"), word(" dag"), word(" tak")}));
    int calls = 0;
    // The third call is the first to answer true. By then one token has been taken, so " hej"
    // survives, and the count of 3 shows that nobody asks again after a yes.
    EXPECT_EQ(f.recognizer->transcribe(audio, SpeechRecognizer::Style::plain, [&] { return ++calls >= 3; }, {}),
              QStringLiteral("hej"));
    EXPECT_EQ(calls, 3);
}

TEST(SpeechRecognizer, StreamsWholeCharactersAndOnlyTextTokens)
{
    Fixture f;
    const std::vector<float> audio = recording(0.5, 5);
    // "æ" is C3 A6; ids from the first special one on, or past the table, write nothing.
    const int32_t outsideTable = int32_t(f.tokens.pieces().size());
    f.engine->script(f.engine->emitting({0xC3, 0xA6, f.config.bosToken, outsideTable, word(" og")}));
    std::vector<QString> texts;
    const QString text = f.recognizer->transcribe(audio, SpeechRecognizer::Style::plain, {}, {},
                                                  [&](const QString& t) { texts.push_back(t); });
    EXPECT_EQ(text, QStringLiteral("æ og"));
    // One entry for each of the five tokens, then the final text. The lone C3 shows as empty
    // rather than as a replacement character, and the two tokens without text repeat what was
    // there.
    const std::vector<QString> expected {QString(), QStringLiteral("æ"), QStringLiteral("æ"), QStringLiteral("æ"),
                                         QStringLiteral("æ og"), QStringLiteral("æ og")};
    EXPECT_EQ(texts, expected);
}

TEST(SpeechRecognizer, ACutCharacterGivesOneReplacementPerIllFormedPart)
{
    struct Case {
        const char* name;
        std::vector<int32_t> bytes; // byte tokens before " og"
        QString text;
    };
    // F0 9F 98 followed by a space is one broken sequence and gives one replacement, not three. E6
    // B0 80 is a complete U+6C00, so only the second 80 is stray. In the last case F0 cuts E6 B0
    // short, and the space then cuts F0 9F, which makes two.
    const Case cases[] = {
        {"a four-byte character cut after three", {0xF0, 0x9F, 0x98}, QStringLiteral("\uFFFD og")},
        {"a three-byte character cut after two, then a stray continuation", {0xE6, 0xB0, 0x80, 0x80},
         QStringLiteral("\u6C00\uFFFD og")},
        {"two cut characters", {0xE6, 0xB0, 0xF0, 0x9F}, QStringLiteral("\uFFFD\uFFFD og")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        std::vector<int32_t> ids = c.bytes;
        ids.push_back(word(" og"));
        f.engine->script(f.engine->emitting(ids));
        // Keeps only the latest streamed text, which must end up equal to the returned one.
        QString streamed;
        const QString text = f.recognizer->transcribe(recording(0.5, 5), SpeechRecognizer::Style::plain, {}, {},
                                                      [&](const QString& t) { streamed = t; });
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(streamed, c.text);
    }
}

TEST(SpeechRecognizer, SpeechCpuMustBeExactlyOne)
{
    const char* saved = std::getenv("QUORIN_SPEECH_CPU");
    // Copied before the first setenv, which may invalidate the pointer from getenv. `saved` is
    // used afterwards only to tell an unset variable from an empty one.
    const std::string keep = saved ? saved : "";
    for (const auto& [value, cpu] : {std::pair {"1", true}, {"true", false}, {"yes", false}, {"0", false}, {"", false}}) {
        SCOPED_TRACE(value);
        setenv("QUORIN_SPEECH_CPU", value, 1);
        // In a portable-only run the CPU is requested whatever the variable says, hence the second
        // operand.
        EXPECT_EQ(SpeechRecognizer::cpuRequested(), cpu || portableOnly());
    }
    if (saved)
        setenv("QUORIN_SPEECH_CPU", keep.c_str(), 1);
    else
        unsetenv("QUORIN_SPEECH_CPU");
}

TEST(SpeechRecognizer, LoadsATinyModelOnTheCpu)
{
    TestEnv env;
    TinySpeechModel::write(env.path(), TinySpeechOptions {});
    SpeechRecognizer recognizer(env.path());
    EXPECT_FALSE(recognizer.usesGPU());
    EXPECT_EQ(recognizer.deviceName(), QStringLiteral("CPU (%1 threads)").arg(workerCount()));
    recognizer.warmUp();
    const std::vector<float> silence(size_t(3 * rate));
    EXPECT_EQ(recognizer.transcribe(silence, SpeechRecognizer::Style::formatted, {}, {}), QString());

    // With the weights gone, the same folder must fail with the unreadable-file kind, not load a
    // model without them.
    QFile::remove(env.path() + QStringLiteral("/model.safetensors"));
    try {
        SpeechRecognizer missing(env.path());
        ADD_FAILURE() << "loaded without weights";
    } catch (const QuorinError& e) {
        EXPECT_EQ(e.kind(), QuorinError::Kind::fileUnreadable);
    }
}
