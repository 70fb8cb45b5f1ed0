#include "assistant/CentredSimilarity.h"

#include "assistant/Embedding.h"
#include "model/Kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr size_t kBlock = 256;

// The centred vector's squared length and its dot product with the query,
// summed in eight lanes of single precision.
struct Centred {
    float squares = 0;
    float dot = 0;
};

// Four lanes, as one SSE register holds them; two make the eight lanes.
typedef float Lanes __attribute__((vector_size(16)));

Lanes lanesAt(const float* p)
{
    Lanes l;
    std::memcpy(&l, p, sizeof l);
    return l;
}

Centred centred(const float* v, const float* mean, const float* q, size_t n)
{
    Lanes squaresLow = {}, squaresHigh = {}, dotLow = {}, dotHigh = {};
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const Lanes low = lanesAt(v + i) - lanesAt(mean + i);
        const Lanes high = lanesAt(v + i + 4) - lanesAt(mean + i + 4);
        squaresLow += low * low;
        squaresHigh += high * high;
        dotLow += low * lanesAt(q + i);
        dotHigh += high * lanesAt(q + i + 4);
    }
    float squares[8], dot[8];
    std::memcpy(squares, &squaresLow, sizeof squaresLow);
    std::memcpy(squares + 4, &squaresHigh, sizeof squaresHigh);
    std::memcpy(dot, &dotLow, sizeof dotLow);
    std::memcpy(dot + 4, &dotHigh, sizeof dotHigh);
    for (; i < n; ++i) {
        const float d = v[i] - mean[i];
        squares[0] += d * d;
        dot[0] += d * q[i];
    }
    const auto total = [](const float* l) { return ((l[0] + l[1]) + (l[2] + l[3])) + ((l[4] + l[5]) + (l[6] + l[7])); };
    return {total(squares), total(dot)};
}

// sum += v, component by component, in blocks of eight that the compiler
// turns into vector instructions.
void addInto(float* __restrict sum, const float* __restrict v, size_t n)
{
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (int k = 0; k < 8; ++k)
            sum[i + k] += v[i + k];
    for (; i < n; ++i)
        sum[i] += v[i];
}

} // namespace

namespace CentredSimilarity {

std::vector<float> mean(std::span<const float* const> vectors, size_t length)
{
    std::vector<float> out(length, 0.0f);
    const auto count = std::count_if(vectors.begin(), vectors.end(), [](const float* v) { return v != nullptr; });
    if (count == 0)
        return out;
    const size_t blocks = (vectors.size() + kBlock - 1) / kBlock;
    std::vector<std::vector<float>> partial(blocks);
    parallelRanges(int64_t(blocks), 1, [&](int64_t begin, int64_t end) {
        for (int64_t b = begin; b < end; ++b) {
            std::vector<float>& sum = partial[size_t(b)];
            sum.assign(length, 0.0f);
            for (size_t j = size_t(b) * kBlock; j < std::min(vectors.size(), size_t(b + 1) * kBlock); ++j)
                if (vectors[j])
                    addInto(sum.data(), vectors[j], length);
        }
    });
    for (const std::vector<float>& sum : partial)
        addInto(out.data(), sum.data(), length);
    for (float& x : out)
        x /= float(count);
    return out;
}

std::vector<std::optional<double>> similarities(std::span<const float* const> vectors, std::span<const float> query,
                                                std::span<const float> mean)
{
    const size_t n = query.size();
    std::vector<float> q(n);
    for (size_t i = 0; i < n; ++i)
        q[i] = query[i] - mean[i];
    q = normalized(q);
    std::vector<std::optional<double>> result(vectors.size());
    parallelRanges(int64_t(vectors.size()), int64_t(kBlock), [&](int64_t begin, int64_t end) {
        for (size_t j = size_t(begin); j < size_t(end); ++j) {
            // Each vector is an allocation of its own: start reading the next
            // one while this one is summed.
            if (j + 1 < size_t(end) && vectors[j + 1])
                for (size_t line = 0; line < n && line < 256; line += 16)
                    __builtin_prefetch(vectors[j + 1] + line);
            if (!vectors[j])
                continue;
            const Centred c = centred(vectors[j], mean.data(), q.data(), n);
            // Dividing the dot product once equals normalising first, up to rounding.
            result[j] = double(c.squares > 0 ? c.dot / std::sqrt(c.squares) : c.dot);
        }
    });
    return result;
}

} // namespace CentredSimilarity
