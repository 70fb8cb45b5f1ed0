/*
 * Feeds recordings to SpeechAudio::load and SpeechAudio::loadRaw and checks the float samples at
 * 16 kHz, or the exact error text, that come back. Inputs are WAV and raw bytes generated into the
 * test's own folder, or recordings found through testDataFile. Where no resampling happens the
 * samples are compared for equality; elsewhere length bounds, powerAt or a finiteness check judge
 * the result. Tests of refusal mostly go through loadError, which turns success and failure into
 * one string, and compare it with what cannotRead builds. The second fixture holds the misleading,
 * oversized and damaged inputs.
 */
#include "speech/SpeechAudio.h"

#include "TestEnv.h"
#include "WavFile.h"
#include "base/QuorinError.h"

#include <QFile>
#include <QtEndian>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace {

// Returns a string for either outcome, so one EXPECT_EQ can demand "loaded 100 samples" or a full
// error text. Exceptions other than QuorinError are not caught here and fail the test that called.
std::string loadError(const QString& path, int64_t maxSeconds = SpeechAudio::maxLoadSeconds)
{
    try {
        const std::vector<float> samples = SpeechAudio::load(path, maxSeconds);
        return "loaded " + std::to_string(samples.size()) + " samples";
    } catch (const QuorinError& e) {
        return e.what();
    }
}

// Builds the expected message: without a reason it ends at the path, with one it reads like
// "Cannot read /x/long.wav (longer than 1 second)". The length of the short form also serves to
// cut the path off in ExtremeRatesAndChannelCountsAreHandled.
std::string cannotRead(const QString& path, const char* reason = nullptr)
{
    return "Cannot read " + path.toStdString() + (reason ? std::string(" (") + reason + ")" : "");
}

// The phase is computed afresh from i in double precision, not summed step by step, so rounding
// does not detune a long tone.
std::vector<float> tone(double hertz, int rate, int64_t count, float amplitude = 0.5f)
{
    std::vector<float> out(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i)
        out[size_t(i)] = amplitude * float(std::sin(2.0 * std::numbers::pi * hertz * double(i) / rate));
    return out;
}

// Gives the frame order of a stereo WAV: left 0, right 0, left 1, right 1. The loop follows the
// length of left, so right must be at least as long.
std::vector<float> interleave(const std::vector<float>& left, const std::vector<float>& right)
{
    std::vector<float> out;
    for (size_t i = 0; i < left.size(); ++i)
        out.insert(out.end(), {left[i], right[i]});
    return out;
}

// The power of one frequency in 16 kHz samples (Goertzel).
double powerAt(const std::vector<float>& x, double hertz)
{
    // Correlates the samples with a cosine and a sine of the wanted frequency, so the phase of the
    // tone does not matter. A tone of amplitude a over n samples gives about a * a * n / 4: 0.25
    // over 8000 samples gives 125. The division by n comes after squaring, so the result still
    // grows with length; compare values from the same samples.
    const double w = 2.0 * std::numbers::pi * hertz / SpeechAudio::sampleRate;
    double re = 0, im = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        re += x[i] * std::cos(w * double(i));
        im -= x[i] * std::sin(w * double(i));
    }
    return (re * re + im * im) / double(x.size());
}

// GoogleTest builds a new fixture object for each test, so files written through env belong to one
// test.
class SpeechAudioLoad : public testing::Test {
protected:
    // Returns the full path, so a call can stand directly as the argument of load.
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = env.path() + u'/' + name;
        writeFile(path, bytes);
        return path;
    }
    TestEnv env;
};

TEST_F(SpeechAudioLoad, SixteenBitMonoAt16kHzIsExact)
{
    std::vector<int16_t> samples {0, 1, -1, 32767, -32768, 12345, -20000};
    // A fixed seed gives the same 5000 values on each run, so a failing index can be reproduced.
    std::mt19937 random(7);
    for (int i = 0; i < 5000; ++i)
        samples.push_back(int16_t(random()));
    const std::vector<float> loaded = SpeechAudio::load(write("mono.wav", WavFile::pcm16(1, 16000, samples)));
    ASSERT_EQ(loaded.size(), samples.size());
    // Equality is fair here: a 16-bit integer fits a float's mantissa and 32768 is a power of two,
    // so the division loses nothing. -32768 becomes exactly -1, while 32767 stays just below 1.
    for (size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ(loaded[i], float(samples[i]) / 32768.0f) << i;
}

TEST_F(SpeechAudioLoad, StereoIsTheMeanOfItsChannels)
{
    // At 16 kHz nothing is resampled: the mean is exact, not the -3 dB sum.
    const std::vector<float> left(1600, 0.5f), right(1600, -0.25f);
    // (0.5 - 0.25) / 2 = 0.125, which a float holds exactly. A sum scaled by -3 dB would give
    // about 0.177.
    const std::vector<float> mixed = SpeechAudio::load(write("lr.wav", WavFile::float32(2, 16000, interleave(left, right))));
    ASSERT_EQ(mixed.size(), 1600u);
    for (float s : mixed)
        ASSERT_EQ(s, 0.125f);

    // At 44.1 kHz the resampler takes part as well. Two channels of 0.9 would add up to 1.8, so a
    // sum in place of a mean shows up here as a different level.
    const std::vector<float> mono = tone(440, 44100, 44100, 0.9f);
    const std::vector<float> fromMono = SpeechAudio::load(write("mono.wav", WavFile::float32(1, 44100, mono)));
    const std::vector<float> fromDual = SpeechAudio::load(write("dual.wav", WavFile::float32(2, 44100, interleave(mono, mono))));
    EXPECT_EQ(fromMono.size(), 16000u) << "one second of 44.1 kHz";
    // The whole vectors are compared without tolerance, so mixing two equal channels must not
    // change one bit of the resampled result.
    EXPECT_EQ(fromDual, fromMono) << "dual mono is as loud as mono";
}

TEST_F(SpeechAudioLoad, CommittedFormatsGiveTheirTwoTones)
{
    struct Case {
        const char* file;
        int codecFrame; // samples at the file's rate
        int rate;
    };
    const Case cases[] = {
        {"two-tone.flac", 4608, 22050}, {"two-tone.mp3", 1152, 44100}, {"two-tone.m4a", 1024, 44100},
        {"two-tone.aiff", 1, 22050},    {"two-tone.caf", 1, 8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<float> x = SpeechAudio::load(testDataFile(QStringLiteral("speech/") + QLatin1String(c.file)));
        // Allows one codec frame, converted to 16 kHz and rounded up, plus one sample. For the
        // MP3, 1152 * 16000 / 44100 is 417.96, so the slack is 419; for the CAF it is 2 + 1 = 3.
        const int64_t slack = int64_t(std::ceil(double(c.codecFrame) * 16000.0 / c.rate)) + 1;
        // The expected 8000 samples are half a second. The size is made signed before the
        // subtraction, as an unsigned difference would wrap for a file that comes out short.
        EXPECT_LE(std::abs(int64_t(x.size()) - 8000), slack);
        // Each channel's tone at half its level; nothing else as loud.
        const double left = powerAt(x, 440), right = powerAt(x, 1000);
        EXPECT_NEAR(left / right, 1.0, 0.2);
        // The list has frequencies below, between and above the two tones, among them half of 440
        // and twice 1000, where a wrong rate or distortion would put energy. A factor of 1000 in
        // power is 30 dB.
        for (double other : {220.0, 700.0, 1500.0, 2000.0, 3000.0, 5000.0})
            EXPECT_LT(powerAt(x, other), left / 1000) << other << " Hz";
    }
}

TEST_F(SpeechAudioLoad, StreamChangingRateAndChannelsStaysInTune)
{
    const std::vector<float> x = SpeechAudio::load(testDataFile(QStringLiteral("speech/rate-change.mp3")));
    // Half a second, and the encoder's padding of each half.
    EXPECT_GE(x.size(), 8000u);
    EXPECT_LE(x.size(), 10500u);
    // Takes 2500 samples near the end, where the second half of the stream plays, and leaves out
    // the last 500 to stay clear of the encoder's padding.
    const std::vector<float> end(x.end() - 3000, x.end() - 500);
    // Samples played at half or double their proper rate would move the tone to 220 or 880 Hz, and
    // 440 Hz would lose its lead.
    EXPECT_GT(powerAt(end, 440), 100 * powerAt(end, 220)) << "the 22.05 kHz half at its own rate";
}

TEST_F(SpeechAudioLoad, EmptyAudioIsNoError)
{
    // The two files take different routes: the first is already mono at 16 kHz, the second would
    // need mixing and resampling. A header followed by no samples must give an empty vector on
    // both.
    EXPECT_TRUE(SpeechAudio::load(write("empty.wav", WavFile::pcm16(1, 16000, {}))).empty());
    EXPECT_TRUE(SpeechAudio::load(write("empty44.wav", WavFile::float32(2, 44100, {}))).empty());
}

TEST_F(SpeechAudioLoad, UnreadableFilesNameTheirPath)
{
    const QString missing = env.path() + QStringLiteral("/missing.wav");
    EXPECT_EQ(loadError(missing), cannotRead(missing));
    EXPECT_EQ(loadError(env.path()), cannotRead(env.path())) << "a folder";
    // A colon is part of the name, not a protocol.
    const std::vector<int16_t> samples(100, 1000);
    EXPECT_EQ(SpeechAudio::load(write("http:x.wav", WavFile::pcm16(1, 16000, samples))).size(), 100u);
}

TEST_F(SpeechAudioLoad, RawSamplesAreLittleEndianFloats)
{
    // Finite values pass through as they are, -1.5 without clamping and 3e-8 without flushing to
    // zero, while NaN and infinity become 0.
    const float values[] = {0.25f, -1.5f, NAN, INFINITY, 3e-8f};
    QByteArray bytes;
    for (float v : values) {
        char le[4];
        // The byte order is set explicitly, so the file is the same on a big-endian host.
        qToLittleEndian(v, le);
        bytes.append(le, 4);
    }
    const QString path = write("x.raw", bytes);
    EXPECT_EQ(SpeechAudio::loadRaw(path), (std::vector<float> {0.25f, -1.5f, 0.0f, 0.0f, 3e-8f}));
    EXPECT_EQ(SpeechAudio::loadRaw(write("empty.raw", {})), std::vector<float> {});
}

// Inherits write and env unchanged; the separate type gives these tests a suite name of their own.
class SpeechAudioHostile : public SpeechAudioLoad { };

TEST_F(SpeechAudioHostile, TextsAndScriptsAreNoAudio)
{
    // Files the scripts name in the forms FFmpeg's own checks let through.
    write("real.wav", WavFile::pcm16(1, 16000, std::vector<int16_t>(1000, 500)));
    QFile mp3(testDataFile(QStringLiteral("speech/two-tone.mp3")));
    ASSERT_TRUE(mp3.open(QIODevice::ReadOnly));
    write("segment.mp3", mp3.readAll());
    struct Case {
        const char* name;
        QByteArray text;
    };
    const QByteArray playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nsegment.mp3\n#EXT-X-ENDLIST\n";
    // The playlist and the ffconcat text each appear under their own extension and under an audio
    // one, so neither the name nor the content may lead to their being opened as a list.
    const Case cases[] = {
        {"text.mp3", "Dette er ikke lyd, men en tekst om lyd.\n"},
        {"list.m3u8", playlist},
        {"list.mp3", playlist},
        {"concat.ffconcat", "ffconcat version 1.0\nfile 'real.wav'\n"},
        {"concat.wav", "ffconcat version 1.0\nfile 'real.wav'\n"},
        {"remote.m4a", "#EXTM3U\n#EXTINF:1,\nhttp://0.0.0.1/a.mp3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = write(QLatin1String(c.name), c.text);
        EXPECT_EQ(loadError(path), cannotRead(path));
    }
}

TEST_F(SpeechAudioHostile, HeaderClaimingFourGigabytesGivesWhatIsThere)
{
    QByteArray bytes = WavFile::header(WavFile::Format::pcm16, 1, 16000, 0xFFFFFFFFu);
    // The bytes 00 40 are 0x4000 in little-endian order, 16384 / 32768 = 0.5. The length 2 is
    // passed because the first byte is zero and would otherwise end the string.
    for (int i = 0; i < 800; ++i)
        bytes += QByteArray("\x00\x40", 2);
    const std::vector<float> x = SpeechAudio::load(write("huge.wav", bytes));
    ASSERT_EQ(x.size(), 800u);
    EXPECT_EQ(x.front(), 0.5f);
    // The claimed 4294967295 bytes would be about 2.1 billion samples. The size alone would not
    // reveal such a reservation, so the capacity is checked too.
    EXPECT_LT(x.capacity(), 100000u) << "no room reserved for what the header claimed";
}

TEST_F(SpeechAudioHostile, ExtremeRatesAndChannelCountsAreHandled)
{
    // The accepted rows follow from frames / rate * 16000: 100 frames at 1 Hz last 100 s and give
    // 1600000 samples, 4800 frames at 768 kHz last 1/160 s and give 100. Both limits are tested
    // from either side: 768000 and 32 load, 768001 and 33 are refused.
    struct Case {
        const char* name;
        int rate;
        int channels;
        std::string result; // of loadError, with the path left out
        bool isFloat = false;
        int frames = 100;
    };
    // Rates and counts past what any recording has are refused from the
    // header alone, before a filter that grows with the rate is built.
    const Case cases[] = {
        {"one-hertz.wav", 1, 1, "loaded 1600000 samples"},
        {"768-kHz.wav", 768000, 1, "loaded 100 samples", false, 4800},
        {"768001-Hz.wav", 768001, 1, " (unsupported sample rate 768001 Hz)"},
        {"absurd-rate.wav", 872463232, 1, " (unsupported sample rate 872463232 Hz)"},
        {"absurd-rate-float.wav", 234925124, 2, " (unsupported sample rate 234925124 Hz)", true},
        {"huge-rate.wav", 0x7FFFFFFF, 1, " (unsupported sample rate 2147483647 Hz)"},
        {"32-channels.wav", 16000, 32, "loaded 100 samples"},
        {"33-channels.wav", 16000, 33, " (unsupported channel count 33)"},
        {"65-channels.wav", 16000, 65, " (unsupported channel count 65)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t count = size_t(c.frames * c.channels);
        const QString path = write(QLatin1String(c.name),
                                   c.isFloat ? WavFile::float32(c.channels, c.rate, std::vector<float>(count, 0.25f))
                                             : WavFile::pcm16(c.channels, c.rate, std::vector<int16_t>(count, 1000)));
        const std::string result = loadError(path);
        // A refusal is compared from the point where the path ends, so the table needs no
        // temporary folder names; a success is compared whole.
        EXPECT_EQ(result.starts_with("loaded") ? result : result.substr(cannotRead(path).size()), c.result);
    }
}

TEST_F(SpeechAudioHostile, NonFiniteSamplesBecomeZero)
{
    // The bad values sit side by side and at the very end, and the expected vector keeps 0.25
    // around them, so replacing a bad sample must not touch its neighbours.
    std::vector<float> samples(400, 0.25f);
    samples[10] = NAN;
    samples[11] = -INFINITY;
    samples[399] = INFINITY;
    std::vector<float> expected(400, 0.25f);
    expected[10] = expected[11] = expected[399] = 0.0f;
    EXPECT_EQ(SpeechAudio::load(write("nan.wav", WavFile::float32(1, 16000, samples))), expected);

    // Resampled, a NaN must not leave one behind either.
    std::vector<float> at44 = tone(300, 44100, 4410);
    at44[1000] = NAN;
    // A resampling filter blends several inputs into one output, so a single NaN could spread over
    // many samples; hence the check of the full result.
    for (float s : SpeechAudio::load(write("nan44.wav", WavFile::float32(1, 44100, at44))))
        ASSERT_TRUE(std::isfinite(s));
}

TEST_F(SpeechAudioHostile, RecordingsPastTheCapAreRefused)
{
    // 44100 samples at 22050 Hz last exactly 2 s. A cap of 1 refuses them and a cap of 2 lets them
    // through, so the limit itself is allowed: 2 * 16000 = 32000 samples.
    const std::vector<float> twoSeconds = tone(200, 22050, 44100);
    const QString path = write("long.wav", WavFile::float32(1, 22050, twoSeconds));
    EXPECT_EQ(loadError(path, 1), cannotRead(path, "longer than 1 second"));
    EXPECT_EQ(loadError(path, 2), "loaded 32000 samples");

    // A container that states its length is refused before decoding: this
    // half second of FLAC claims 5 s in its stream header.
    QFile flac(testDataFile(QStringLiteral("speech/two-tone.flac")));
    ASSERT_TRUE(flac.open(QIODevice::ReadOnly));
    QByteArray claiming = flac.readAll();
    // The marker puts the stream header at a fixed place, which the byte positions patched below
    // depend on.
    ASSERT_TRUE(claiming.startsWith("fLaC"));
    constexpr uint64_t claimed = 5 * 22050; // 36 bits from the low half of byte 21
    // The upper half of byte 21 belongs to the bits per sample and must be kept. The lower half
    // takes bits 32 to 35 of the count, which are 0 for 110250; the next line stores the other 32
    // bits in bytes 22 to 25.
    claiming[21] = char((uchar(claiming[21]) & 0xF0) | (claimed >> 32));
    qToBigEndian(quint32(claimed), claiming.data() + 22);
    const QString claims = write("claims-5-s.flac", claiming);
    EXPECT_EQ(loadError(claims, 3), cannotRead(claims, "longer than 3 seconds"));
    EXPECT_EQ(loadError(claims, 5), "loaded 8000 samples") << "the claim within the cap, what is there loads";

    // 32001 floats, one sample more than 2 s at 16 kHz.
    QByteArray raw(32000 * 4 + 4, '\0');
    const QString rawPath = write("long.raw", raw);
    EXPECT_THROW(SpeechAudio::loadRaw(rawPath, 2), QuorinError);
    // 128003 bytes remain, which leaves 3 over after division by 4.
    raw.chop(1);
    const QString odd = write("odd.raw", raw);
    try {
        SpeechAudio::loadRaw(odd);
        FAIL() << "loaded";
    } catch (const QuorinError& e) {
        EXPECT_EQ(e.what(), cannotRead(odd, "not a whole number of float32 samples"));
    }
}

TEST_F(SpeechAudioHostile, DamagedFilesLoadOrFailCleanly)
{
    // The fixed seed makes the damage repeatable, as long as the order of the files and trials
    // stays the same: the loops draw from one generator.
    std::mt19937 random(11);
    for (const char* name :
         {"two-tone.flac", "two-tone.mp3", "two-tone.m4a", "two-tone.aiff", "two-tone.caf", "rate-change.mp3"}) {
        QFile file(testDataFile(QStringLiteral("speech/") + QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray whole = file.readAll();
        for (int trial = 0; trial < 24; ++trial) {
            // Trials 0 to 7 cut the file to trial / 8 of its length, beginning with an empty file.
            // Trials 8 to 23 keep the length and overwrite as many random bytes as the trial's
            // number; a position may be hit twice.
            QByteArray bytes = trial < 8 ? whole.first(whole.size() * trial / 8) : whole;
            if (trial >= 8)
                for (int k = 0; k < trial; ++k)
                    bytes[qsizetype(random() % uint32_t(bytes.size()))] = char(random());
            SCOPED_TRACE(std::string(name) + " trial " + std::to_string(trial));
            const QString path = write(QStringLiteral("damaged-") + QLatin1String(name), bytes);
            try {
                // Either outcome is accepted, since a cut file may still hold playable audio. What
                // is fixed is that loaded samples are finite and that a refusal, including one for
                // passing the 2 s cap, has the kind fileUnreadable.
                for (float s : SpeechAudio::load(path, 2))
                    ASSERT_TRUE(std::isfinite(s));
            } catch (const QuorinError& e) {
                EXPECT_EQ(e.kind(), QuorinError::Kind::fileUnreadable);
            }
        }
    }
}

} // namespace
