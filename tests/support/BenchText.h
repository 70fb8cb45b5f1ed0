#pragma once

#include <QString>
#include <random>
#include <span>

// Danish everyday words from which the benchmarks make texts of any size.
namespace BenchText {

std::span<const char* const> words();
// `count` words drawn from words(), separated by spaces.
QString sentence(std::mt19937& random, int count);

} // namespace BenchText
