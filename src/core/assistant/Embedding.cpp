/*
 * Divides a copy of the values by their Euclidean length: [3, 4] has the sum 25 and becomes [0.6,
 * 0.8].
 */
#include "assistant/Embedding.h"

#include <cmath>

std::vector<float> normalized(std::span<const float> vector)
{
    std::vector<float> out(vector.begin(), vector.end());
    float sum = 0;
    for (float x : vector)
        sum += x * x;
    if (!(sum > 0))
        return out;
    const float length = std::sqrt(sum);
    for (float& x : out)
        x /= length;
    return out;
}
