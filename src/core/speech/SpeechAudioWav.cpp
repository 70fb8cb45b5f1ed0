/*
 * Builds the header in memory, then converts the samples to 16-bit in chunks of at most 65536, so
 * a long recording needs no second full copy. put16 and put32 append the little-endian header
 * fields. A failed write or flush removes the partial file before the throw.
 */
#include "speech/SpeechAudio.h"

#include "base/QuorinError.h"

#include <QFile>
#include <QtEndian>
#include <algorithm>
#include <cmath>

namespace {

void put16(QByteArray& bytes, uint16_t value)
{
    value = qToLittleEndian(value);
    bytes.append(reinterpret_cast<const char*>(&value), 2);
}

void put32(QByteArray& bytes, uint32_t value)
{
    value = qToLittleEndian(value);
    bytes.append(reinterpret_cast<const char*>(&value), 4);
}

} // namespace

namespace SpeechAudio {

void writeWav(const QString& path, std::span<const float> samples)
{
    // The RIFF sizes are 32-bit.
    const uint64_t dataBytes = uint64_t(samples.size()) * 2;
    // The RIFF size counts the data plus the 36 header bytes that follow it, so this sum must fit
    // in 32 bits too.
    if (dataBytes > 0xFFFFFFFFull - 36)
        throw QuorinError::fileUnwritable(path, QStringLiteral("too long for a WAV file"));
    QFile file(path);
    // NewOnly fails on an existing file, so the remove() below can only delete a file created
    // here.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw QuorinError::fileUnwritable(path, file.errorString());
    QByteArray header("RIFF", 4);
    put32(header, uint32_t(36 + dataBytes));
    header.append("WAVEfmt ", 8);
    put32(header, 16);
    put16(header, 1); // PCM
    put16(header, 1);
    put32(header, uint32_t(sampleRate));
    put32(header, uint32_t(sampleRate) * 2);
    put16(header, 2);
    put16(header, 16);
    header.append("data", 4);
    put32(header, uint32_t(dataBytes));
    bool written = file.write(header) == header.size();
    std::vector<int16_t> chunk;
    for (size_t at = 0; written && at < samples.size(); at += chunk.size()) {
        chunk.resize(std::min<size_t>(samples.size() - at, 1 << 16));
        for (size_t i = 0; i < chunk.size(); ++i) {
            const float sample = samples[at + i];
            const float scaled = std::isfinite(sample) ? std::round(sample * 32768.0f) : 0.0f;
            // A sample of 1.0 scales to 32768, one past int16_t, and becomes 32767; -1.0 fits as
            // -32768.
            chunk[i] = qToLittleEndian(int16_t(std::clamp(scaled, -32768.0f, 32767.0f)));
        }
        const qint64 bytes = qint64(chunk.size() * 2);
        written = file.write(reinterpret_cast<const char*>(chunk.data()), bytes) == bytes;
    }
    if (!written || !file.flush()) {
        // Read first, because closing the file resets its error text.
        const QString reason = file.errorString();
        file.close();
        file.remove();
        throw QuorinError::fileUnwritable(path, reason);
    }
}

} // namespace SpeechAudio
