#pragma once

#include <QString>
#include <cstdint>
#include <span>
#include <vector>

// The audio front end of the speech path: stateless operations on 16 kHz mono
// float samples. Safe to call from any thread.
namespace SpeechAudio {

constexpr int sampleRate = 16000;
// The longest recording load() takes by default: 3 hours, 691 MB of samples.
constexpr int64_t maxLoadSeconds = 3 * 3600;

// A half-open range of sample indices.
struct Range {
    int64_t begin = 0;
    int64_t end = 0;
    bool operator==(const Range&) const = default;
};

// Decodes an audio file (WAV, AIFF, CAF, MP3, FLAC, AAC, MP4/M4A) into 16 kHz
// mono samples, the mean of its channels, as a stream. A non-finite sample
// becomes 0; a file without samples gives an empty array. Throws
// QuorinError::fileUnreadable: the path alone when the file is no audio file
// of those kinds, the path and the reason when reading or decoding fails or
// the audio runs past maxSeconds.
std::vector<float> load(const QString& path, int64_t maxSeconds = maxLoadSeconds);
// Reads raw 16 kHz mono float32 little-endian samples under load()'s rules.
std::vector<float> loadRaw(const QString& path, int64_t maxSeconds = maxLoadSeconds);

// Writes samples as a 16 kHz mono 16-bit WAV file that only its owner may
// read (0600), never over an existing file. Throws QuorinError::fileUnwritable.
void writeWav(const QString& path, std::span<const float> samples);

// The ranges whose frames' RMS lies above topDB below the loudest frame's:
// frames of `frame` samples centred every `hop` samples, clipped at the ends
// and always divided by the full frame length.
std::vector<Range> voicedRanges(std::span<const float> samples, float topDB, int64_t frame, int64_t hop);
// Cuts a recording longer than trigger seconds into pieces of at most
// maxSeconds, ending each at the last silence that keeps it that short (or
// hard at maxSeconds where there is none). The pieces cover the recording.
// Throws std::invalid_argument when maxSeconds is shorter than one sample.
std::vector<Range> pieces(std::span<const float> samples, double maxSeconds, double trigger);
// Whether a piece holds sound that is loud enough and varies enough to be speech.
bool hasSpeech(std::span<const float> samples);

// The speech encoder's input: `mels` bands of 10 ms frames, band-major (band m
// of frame t at m * frames + t), from a 400-sample Hann window and a direct
// 400-point transform, Slaney mel filters up to 8 kHz, log10 floored 8 below
// the maximum, then (x + 4) / 4. Samples past frames * 160 are ignored; fewer
// are padded with zeros.
std::vector<float> logMel(std::span<const float> samples, int64_t frames, int64_t mels);
// The Slaney-normalised mel filters over the 201 bins of 0 to 8 kHz, band-major.
std::vector<float> melFilters(int64_t mels);
// The number of feature frames the recognizer gives a piece of this many
// samples: whole seconds from 2 s to 30 s, enough to cover it.
int64_t frameCount(int64_t samples);

} // namespace SpeechAudio
