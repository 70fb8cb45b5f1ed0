#pragma once

#include <QChar>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <random>

// Seeds for property tests: QUORIN_PROPERTY_SEED picks other ones, and a
// failing case prints its own so that it can be run again.
inline uint32_t propertyBaseSeed()
{
    const char* given = std::getenv("QUORIN_PROPERTY_SEED");
    return given ? uint32_t(std::strtoul(given, nullptr, 10)) : 20261217u;
}

class SeededRandom {
public:
    explicit SeededRandom(uint32_t seed) : rng_(seed) {}
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    bool chance(int percent) { return below(100) < percent; }
    template <typename T>
    const T& pick(std::initializer_list<T> items)
    {
        return *(items.begin() + below(int(items.size())));
    }
    QChar from(const QString& set) { return set[below(int(set.size()))]; }

private:
    std::mt19937 rng_;
};
