#pragma once

#include <span>
#include <vector>

// The vector scaled to unit length (sum of squares in order, single precision);
// an empty vector, or one whose sum of squares is not above zero (all zeros, NaN),
// comes back unchanged.
std::vector<float> normalized(std::span<const float> vector);
