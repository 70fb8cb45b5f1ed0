#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Longest common subsequences of two sequences of item ids, in bounded memory:
// the table of suffix lengths is kept as one bit per cell and, for long
// inputs, recomputed block by block instead of held whole.
namespace CommonSubsequence {

enum class Step : std::uint8_t {
    both,   // the two current items are equal and are taken together
    column, // the column item is taken alone
    row,    // the row item is taken alone
};

// Walks from the start of both sequences to their ends. At equal items both
// are taken; otherwise the column item is taken whenever that keeps the
// longest common subsequence of what is left (so ties go to the column), else
// the row item. Past the end of one sequence the other's items are taken
// alone. Ids must be non-negative.
// rowBudgetBytes caps the memory of the bit table (tests lower it to force
// the recomputing path).
std::vector<Step> walk(std::span<const int> rows, std::span<const int> columns,
                       std::size_t rowBudgetBytes = std::size_t(64) << 20);

// Length of a longest common subsequence.
std::size_t length(std::span<const int> a, std::span<const int> b);

} // namespace CommonSubsequence
