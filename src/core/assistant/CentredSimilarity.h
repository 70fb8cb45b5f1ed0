#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

// Similarity of embedding vectors measured against their common part: the
// mean of a collection is subtracted before the cosine, so that what all
// texts share (language, style, the embedding prompt) does not make every
// pair look alike. Shared by the memory store and the notes index; both run
// the passes on the worker pool and get results that do not depend on the
// number of cores.
namespace CentredSimilarity {

// The element-wise mean of the vectors that are not null, each of `length`
// values, in single precision; zeros when there are none. Blocks of the list
// are summed on the cores and the block sums added in list order.
std::vector<float> mean(std::span<const float* const> vectors, size_t length);

// For each vector that is not null (each of the query's length): the cosine
// of (vector - mean) and (query - mean), summed in single precision and
// given as a double; nothing for a null one. A centred vector without
// length gives its plain dot product with the centred query, as normalized()
// leaves a zero vector as it is.
std::vector<std::optional<double>> similarities(std::span<const float* const> vectors, std::span<const float> query,
                                                std::span<const float> mean);

} // namespace CentredSimilarity
