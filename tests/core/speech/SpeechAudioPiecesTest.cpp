/*
 * Tests how SpeechAudio finds sound in a recording, cuts long recordings into pieces and decides
 * whether a piece holds speech. Most input is synthetic: recording makes tone and silence,
 * framesAt makes frames of an exact level, and plainVoicedRanges is a direct version of the range
 * search to compare with. The last test joins cutting and gate on real sentences, for which the
 * espeak-ng program has to be installed.
 */
#include "speech/SpeechAudio.h"

#include "TestEnv.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>

namespace {

using SpeechAudio::Range;
constexpr int rate = SpeechAudio::sampleRate;

// Rounds to the nearest sample, so a length such as 30 + 1.0 / rate gives exactly one sample more
// than 30 seconds in spite of floating-point error.
int64_t samplesOf(double seconds) { return std::llround(seconds * rate); }

// Stretches of tone (0.5 at 300 Hz) and silence, in seconds.
struct Stretch {
    double seconds;
    bool loud;
};

// The sine runs on the index in the whole recording, so its phase does not restart after a
// silence.
std::vector<float> recording(std::initializer_list<Stretch> stretches)
{
    std::vector<float> out;
    for (const Stretch& s : stretches)
        for (int64_t i = 0, n = samplesOf(s.seconds); i < n; ++i)
            out.push_back(s.loud ? 0.5f * float(std::sin(2 * std::numbers::pi * 300 * double(out.size()) / rate)) : 0.0f);
    return out;
}

// The splitter's frames written out plainly, one frame at a time.
std::vector<Range> plainVoicedRanges(const std::vector<float>& x, float topDB, int64_t frame, int64_t hop)
{
    const int64_t n = int64_t(x.size());
    std::vector<double> rms;
    // Frames are centred on multiples of hop, which gives n / hop + 1 of them. Even an empty
    // recording has one, so the search for the maximum below always has an element.
    for (int64_t i = 0; i <= n / hop; ++i) {
        double sum = 0;
        for (int64_t j = i * hop - frame / 2; j < i * hop + frame / 2; ++j)
            if (j >= 0 && j < n)
                sum += double(x[size_t(j)]) * x[size_t(j)];
        // Divides by the full frame length also at the ends, where samples outside the recording
        // count as zeros.
        rms.push_back(std::sqrt(sum / double(frame)));
    }
    // The threshold follows the loudest frame: 30 dB below it is a factor of about 0.032. The
    // minimum of 1e-10 keeps the threshold above zero, so pure silence, with an rms of 0, yields
    // no range.
    const double threshold = std::max(*std::max_element(rms.begin(), rms.end()), 1e-10) * std::pow(10.0, -topDB / 20.0);
    std::vector<Range> ranges;
    for (int64_t i = 0; i < int64_t(rms.size()); ++i) {
        if (rms[size_t(i)] <= threshold)
            continue;
        // Frame i stands for the samples from i * hop to (i + 1) * hop, clipped to n. It extends
        // the last range only when the frame before it was voiced too; otherwise a new range
        // begins.
        if (!ranges.empty() && ranges.back().end == std::min(i * hop, n) && i > 0 && rms[size_t(i - 1)] > threshold)
            ranges.back().end = std::min((i + 1) * hop, n);
        else
            ranges.push_back({std::min(i * hop, n), std::min((i + 1) * hop, n)});
    }
    if (!ranges.empty() && rms.back() > threshold)
        ranges.back().end = n;
    return ranges;
}

TEST(SpeechAudioPieces, VoicedRangesMatchThePlainFrames)
{
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    // Bursts of noise at random levels between silences, ending on a sound
    // and on a silence, with lengths on and off the hop.
    for (int64_t n : {int64_t(512 * 300), int64_t(512 * 300 + 77), int64_t(100), int64_t(0)}) {
        std::vector<float> x(size_t(n), 0.0f);
        for (int64_t at = 0; at < n;) {
            const int64_t length = 200 + int64_t(random() % 9000);
            // About a third of the bursts are silent, the others lie 0 to 59 dB down. Against a
            // threshold of 30 dB, bursts can thus fall on either side of it.
            const float level = (random() % 3 == 0) ? 0.0f : std::pow(10.0f, -float(random() % 60) / 20.0f);
            for (int64_t i = at; i < std::min(n, at + length); ++i)
                x[size_t(i)] = level * noise(random);
            at += length;
        }
        // Besides the usual sizes, tiny ones test the rounding: frame 7 has a half of 3, so its
        // window runs from 3 samples before the centre to 2 after it.
        for (auto [frame, hop] : {std::pair<int64_t, int64_t>(2048, 512), {7, 3}, {1, 1}}) {
            SCOPED_TRACE(testing::Message() << "n " << n << " frame " << frame << " hop " << hop);
            EXPECT_EQ(SpeechAudio::voicedRanges(x, 30.0f, frame, hop), plainVoicedRanges(x, 30.0f, frame, hop));
        }
    }
}

TEST(SpeechAudioPieces, CutsAtTheLastSilenceWithinTheLimit)
{
    struct Case {
        const char* name;
        std::vector<float> samples;
        std::vector<double> ends; // seconds; a silence's middle within 0.1 s, a hard cut 28 s after its start exactly
    };
    // In OneSilenceAtTenSeconds the silence from 9.5 to 10.5 s is cut at 10; no other follows, so
    // the next cut is hard, at 10 + 28 = 38. In TheLastSilenceThatFits the silences centre on 5.5,
    // 16.5 and 29 s. The last is beyond 28, so the cut falls at 16.5, and the remaining 23.5 s fit
    // in one piece.
    const Case cases[] = {
        {"Empty", {}, {0}},
        {"ExactlyThirtySeconds", recording({{30, true}}), {30}},
        {"OneSampleMoreIsSplit", recording({{30 + 1.0 / rate, true}}), {28, 30 + 1.0 / rate}},
        {"NoSilenceIsCutHard", recording({{45, true}}), {28, 45}},
        {"PureSilenceIsCutHard", recording({{45, false}}), {28, 45}},
        {"OneSilenceAtTenSeconds", recording({{9.5, true}, {1, false}, {29.5, true}}), {10, 38, 40}},
        {"TheLastSilenceThatFits",
         recording({{5, true}, {1, false}, {10, true}, {1, false}, {11.5, true}, {1, false}, {10.5, true}}),
         {16.5, 40}},
        {"ShortWithSilencesIsWhole", recording({{5, true}, {1, false}, {5, true}}), {11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Range> pieces = SpeechAudio::pieces(c.samples, 28, 30);
        // Has to stop the test on a mismatch, as the loop indexes c.ends by piece.
        ASSERT_EQ(pieces.size(), c.ends.size());
        // Each piece must begin where the one before ended, and the last must end with the
        // recording, so no sample is lost or repeated.
        int64_t start = 0;
        for (size_t k = 0; k < pieces.size(); ++k) {
            EXPECT_EQ(pieces[k].begin, start);
            // A recording of up to 30 s stays whole, so a single piece may be longer than the 28 s
            // limit.
            if (pieces.size() > 1) {
                EXPECT_LE(pieces[k].end - pieces[k].begin, samplesOf(28));
            }
            // Expected ends exactly 28 s apart mark a hard cut, which is held to the sample. The
            // first piece has no end before it and is checked with the tolerance.
            if (k > 0 && c.ends[k] - c.ends[k - 1] == 28)
                EXPECT_EQ(pieces[k].end - pieces[k].begin, samplesOf(28)) << "hard cut " << k;
            else
                EXPECT_NEAR(double(pieces[k].end) / rate, c.ends[k], 0.1) << k;
            start = pieces[k].end;
        }
        EXPECT_EQ(start, int64_t(c.samples.size()));
    }
}

TEST(SpeechAudioPieces, LimitBelowOneSampleIsRefused)
{
    const std::vector<float> x(size_t(samplesOf(31)), 0.1f);
    // Half a sample could never move a cut forward. NaN is refused as well.
    EXPECT_THROW(SpeechAudio::pieces(x, 0.5 / rate, 30), std::invalid_argument);
    EXPECT_THROW(SpeechAudio::pieces(x, NAN, 30), std::invalid_argument);
    // 1e300 seconds is far more than int64_t can hold in samples, yet it must act as no limit: the
    // 31 s come back as one piece.
    EXPECT_EQ(SpeechAudio::pieces(x, 1e300, 30), (std::vector<Range> {{0, int64_t(x.size())}}));
}

// Frames of 320 samples at the given levels (dB of their mean square).
std::vector<float> framesAt(std::initializer_list<std::pair<int, float>> runs)
{
    std::vector<float> out;
    // A constant signal has its own square as mean square, so each frame has exactly the level
    // asked for: -20 dB gives 0.01 and samples of 0.1.
    for (auto [count, decibels] : runs)
        out.insert(out.end(), size_t(count) * 320, std::sqrt(std::pow(10.0f, decibels / 10.0f)));
    return out;
}

TEST(SpeechAudioPieces, GateWantsLoudAndVariedSound)
{
    struct Case {
        const char* name;
        std::vector<float> samples;
        bool speech;
    };
    // The pairs of cases close in on two conditions. A loud level of -51 dB fails where -49
    // passes, and a spread of 9 dB fails where 11 passes. A steady tone fails at full scale, as it
    // has no spread.
    const Case cases[] = {
        {"UnderTwoHundredMilliseconds", recording({{3199.0 / rate, true}}), false},
        {"DigitalSilence", std::vector<float>(16000, 0.0f), false},
        {"SteadyFullScaleTone", framesAt({{100, 0.0f}}), false},
        {"SpeechWithPauses", framesAt({{50, -60.0f}, {50, -30.0f}}), true},
        {"TooFaint", framesAt({{50, -80.0f}, {50, -51.0f}}), false},
        {"JustLoudEnough", framesAt({{50, -80.0f}, {50, -49.0f}}), true},
        {"TooLittleDynamics", framesAt({{50, -39.0f}, {50, -30.0f}}), false},
        {"EnoughDynamics", framesAt({{50, -41.0f}, {50, -30.0f}}), true},
        // The loud frame is at index 95 of 100 and the quiet one at 10.
        {"FewLoudFrames", framesAt({{95, -60.0f}, {5, -20.0f}}), true},
        {"TooFewLoudFrames", framesAt({{96, -60.0f}, {4, -20.0f}}), false},
        {"RemainderIgnored", framesAt({{9, -60.0f}, {1, -20.0f}, {0, 0}}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SpeechAudio::hasSpeech(c.samples), c.speech);
    }
    std::vector<float> nine = framesAt({{9, -60.0f}, {1, -20.0f}});
    // One sample less leaves the loud tenth frame incomplete, and 3199 samples are too few for the
    // gate.
    nine.pop_back();
    EXPECT_FALSE(SpeechAudio::hasSpeech(nine)) << "nine whole frames";
}

// Danish speech from espeak-ng, at 16 kHz.
std::vector<float> spoken(const QString& text)
{
    TestEnv env;
    const QString path = env.path() + QStringLiteral("/speech.wav");
    QProcess espeak;
    espeak.start(QStringLiteral("espeak-ng"), {QStringLiteral("-v"), QStringLiteral("da"), QStringLiteral("-w"), path, text});
    // waitForFinished also returns false if the program could not be started, so a missing
    // espeak-ng ends in the exception and not in an empty recording.
    if (!espeak.waitForFinished(60000) || espeak.exitCode() != 0)
        throw std::runtime_error("espeak-ng did not run");
    return SpeechAudio::load(path);
}

TEST(SpeechAudioPieces, DanishSpeechIsCutInItsPauseAndPassesTheGate)
{
    const std::vector<float> first = spoken(QStringLiteral("Jeg har købt et nyt cykelhjul til min datter i går."));
    const std::vector<float> second = spoken(QStringLiteral("Hun glæder sig meget til at køre en tur i skoven."));
    ASSERT_GT(first.size(), size_t(rate));
    // This also keeps the first sentence shorter than 26 s, without which the unsigned subtraction
    // below would wrap around.
    ASSERT_LT(first.size() + second.size(), size_t(25 * rate));

    // The first sentence ends at 26 s, the second begins 2 s later, in 40 s.
    std::vector<float> x(size_t(26 * rate) - first.size(), 0.0f);
    x.insert(x.end(), first.begin(), first.end());
    x.resize(size_t(28 * rate), 0.0f);
    x.insert(x.end(), second.begin(), second.end());
    x.resize(size_t(40 * rate), 0.0f);

    const std::vector<Range> pieces = SpeechAudio::pieces(x, 28, 30);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_GT(pieces[0].end, 26 * rate);
    // A hard cut would land on exactly 28 * rate, so the strict comparison shows that the pause
    // was found.
    EXPECT_LT(pieces[0].end, 28 * rate);
    EXPECT_TRUE(SpeechAudio::hasSpeech(std::span(x).subspan(size_t(pieces[0].begin), size_t(pieces[0].end - pieces[0].begin))));
    EXPECT_TRUE(SpeechAudio::hasSpeech(std::span(x).subspan(size_t(pieces[1].begin))));
    EXPECT_TRUE(SpeechAudio::hasSpeech(first));

    // A mains hum with a little noise, at speech level, is no speech.
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 0.001f);
    std::vector<float> hum(size_t(5 * rate));
    // One cycle at 50 Hz lasts 20 ms, the same as 320 samples, so frames of that size all have
    // nearly the same level. The hum is loud enough but lacks the variation of speech.
    for (size_t i = 0; i < hum.size(); ++i)
        hum[i] = 0.3f * float(std::sin(2 * std::numbers::pi * 50 * double(i) / rate)) + noise(random);
    EXPECT_FALSE(SpeechAudio::hasSpeech(hum));
}

} // namespace
