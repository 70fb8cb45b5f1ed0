#pragma once

#include <QByteArray>
#include <QString>
#include <random>
#include <span>

// Danish everyday words from which the benchmarks make texts of any size.
namespace BenchText {

std::span<const char* const> words();
// `count` words drawn from words(), separated by spaces.
QString sentence(std::mt19937& random, int count);
// `bytes` bytes of UTF-8 sentences (each ending in a full stop and a line
// feed), the same for the same seed; the last character may be cut.
QByteArray text(qsizetype bytes, uint32_t seed);
// A memories.jsonl of `count` memories of 8 words without vectors, in
// the memory store's format; every `pinEvery`-th is pinned (0: none).
QByteArray memories(int count, uint32_t seed, int pinEvery = 0);

} // namespace BenchText
