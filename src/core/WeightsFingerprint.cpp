/*
 * Hashes a file's size and then samples spread from its start to its end, so the cost stays the
 * same however large the file is.
 */
#include "WeightsFingerprint.h"

#include <QFile>
#include <cstdint>
#include <vector>

namespace {

constexpr uint64_t prime = 0x100000001b3ull;
constexpr int64_t sampleBytes = 4096;

void mix(uint64_t& hash, const uint8_t* bytes, int64_t count)
{
    for (int64_t i = 0; i < count; ++i)
        hash = (hash ^ bytes[i]) * prime;
}

} // namespace

QString weightsFingerprint(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    const uint64_t size = uint64_t(std::max<qint64>(file.size(), 0));
    uint64_t hash = 0xcbf29ce484222325ull;
    // Taken lowest byte first by shifting, so the result does not depend on the machine's byte
    // order.
    uint8_t sizeBytes[8];
    for (int i = 0; i < 8; ++i)
        sizeBytes[i] = uint8_t(size >> (8 * i));
    mix(hash, sizeBytes, 8);
    std::vector<uint8_t> sample(sampleBytes);
    for (uint64_t i = 0; i < 16; ++i) {
        // For 64096 bytes the offsets are 4000 apart, and the last sample ends at the file's end.
        // A file of up to 4096 bytes is read from 0 each time.
        const uint64_t offset = size <= uint64_t(sampleBytes) ? 0 : (size - sampleBytes) * i / 15;
        // A failed seek or read weakens this sample only; the name stays usable.
        file.seek(qint64(offset));
        const qint64 got = file.read(reinterpret_cast<char*>(sample.data()), sampleBytes);
        if (got > 0)
            mix(hash, sample.data(), got);
    }
    return QString::number(hash, 16);
}
