#include "model/WeightsFingerprint.h"

#include <QFile>
#include <cstdint>

namespace {

constexpr uint64_t kOffsetBasis = 0xcbf29ce484222325ull;
constexpr uint64_t kPrime = 0x100000001b3ull;
constexpr qint64 kSample = 4096;

uint64_t mix(uint64_t hash, const char* bytes, qint64 count)
{
    for (qint64 i = 0; i < count; ++i)
        hash = (hash ^ uint8_t(bytes[i])) * kPrime;
    return hash;
}

} // namespace

QString weightsFingerprint(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    const uint64_t size = uint64_t(std::max<qint64>(file.size(), 0));
    uint64_t hash = kOffsetBasis;
    char sizeBytes[8];
    for (int i = 0; i < 8; ++i)
        sizeBytes[i] = char(size >> (8 * i));
    hash = mix(hash, sizeBytes, 8);
    char sample[kSample];
    for (uint64_t i = 0; i < 16; ++i) {
        const uint64_t offset = size <= uint64_t(kSample) ? 0 : (size - uint64_t(kSample)) * i / 15;
        // A failed seek is ignored: the sample is read from where the file
        // stands, which degrades it but keeps it. A device that cannot seek at
        // all is not asked to (Qt would warn on every sample).
        if (!file.isSequential())
            file.seek(qint64(offset));
        const qint64 got = file.read(sample, kSample);
        if (got > 0)
            hash = mix(hash, sample, got);
    }
    return QString::number(hash, 16);
}
