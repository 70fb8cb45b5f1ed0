#pragma once

#include <QByteArray>
#include <cstdint>
#include <vector>

// Copies of sample with one to four bytes set to random values, half of them
// also cut short at a random place: inputs for parsers that must survive
// damaged files. The same seed gives the same copies.
std::vector<QByteArray> damagedCopies(const QByteArray& sample, int count, uint32_t seed);
