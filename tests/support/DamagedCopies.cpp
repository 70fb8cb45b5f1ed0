#include "DamagedCopies.h"

#include <QRandomGenerator>

std::vector<QByteArray> damagedCopies(const QByteArray& sample, int count, uint32_t seed)
{
    QRandomGenerator random(seed);
    std::vector<QByteArray> copies;
    copies.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        QByteArray damaged = sample;
        for (int flips = 1 + int(random.bounded(4)); flips > 0; --flips)
            damaged[qsizetype(random.bounded(quint32(damaged.size())))] = char(random.bounded(256));
        if (random.bounded(2))
            damaged.truncate(qsizetype(random.bounded(quint32(damaged.size()))));
        copies.push_back(std::move(damaged));
    }
    return copies;
}
