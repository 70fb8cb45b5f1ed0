/*
 * Builds WAV files in memory: pcm16() and float32() start with header() and append each sample in
 * little-endian order, whatever the host's byte order.
 */
#include "WavFile.h"

#include <QtEndian>
#include <cstring>

namespace WavFile {

namespace {

void put16(QByteArray& out, uint16_t value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

void put32(QByteArray& out, uint32_t value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

} // namespace

QByteArray header(Format format, int channels, int rate, uint32_t dataBytes)
{
    const uint16_t sampleBytes = format == Format::pcm16 ? 2 : 4;
    QByteArray out("RIFF");
    // The RIFF size leaves out its own 8 bytes, so 36 of the 44 header bytes count. Near the
    // 32-bit limit it is held at the maximum, since the sum would wrap to a tiny size.
    put32(out, dataBytes > 0xFFFFFFFFu - 36 ? 0xFFFFFFFFu : 36 + dataBytes);
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, uint16_t(format));
    put16(out, uint16_t(channels));
    put32(out, uint32_t(rate));
    put32(out, uint32_t(rate) * uint32_t(channels) * sampleBytes);
    put16(out, uint16_t(channels * sampleBytes));
    put16(out, uint16_t(sampleBytes * 8));
    out += "data";
    put32(out, dataBytes);
    return out;
}

QByteArray pcm16(int channels, int rate, std::span<const int16_t> samples)
{
    QByteArray out = header(Format::pcm16, channels, rate, uint32_t(samples.size() * 2));
    for (int16_t s : samples)
        put16(out, uint16_t(s));
    return out;
}

QByteArray float32(int channels, int rate, std::span<const float> samples)
{
    QByteArray out = header(Format::float32, channels, rate, uint32_t(samples.size() * 4));
    for (float s : samples) {
        uint32_t bits;
        // Copies the float's bit pattern; a cast would convert the value instead, turning 0.5 into
        // 0.
        std::memcpy(&bits, &s, 4);
        put32(out, bits);
    }
    return out;
}

} // namespace WavFile
