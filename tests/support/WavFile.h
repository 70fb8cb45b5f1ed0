#pragma once

#include <QByteArray>
#include <cstdint>
#include <span>

// Canonical WAV files for the audio tests and benchmarks. Samples are
// interleaved by channel.
namespace WavFile {

enum class Format : uint16_t { pcm16 = 1, float32 = 3 };

// The 44-byte header; dataBytes is what the data chunk claims, so a test can
// make it lie.
QByteArray header(Format format, int channels, int rate, uint32_t dataBytes);
QByteArray pcm16(int channels, int rate, std::span<const int16_t> samples);
QByteArray float32(int channels, int rate, std::span<const float> samples);

} // namespace WavFile
