#include "base/CommonSubsequence.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using CommonSubsequence::Step;

// The plain (n + 1) x (m + 1) table of suffix lengths and the walk over it.
std::vector<Step> plainWalk(const std::vector<int>& a, const std::vector<int>& b)
{
    const std::size_t n = a.size(), m = b.size();
    std::vector<std::vector<int>> L(n + 1, std::vector<int>(m + 1, 0));
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            L[i][j] = a[i] == b[j] ? L[i + 1][j + 1] + 1 : std::max(L[i + 1][j], L[i][j + 1]);
    std::vector<Step> steps;
    std::size_t i = 0, j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && a[i] == b[j]) {
            steps.push_back(Step::both);
            ++i, ++j;
        } else if (i == n || (j < m && L[i][j + 1] >= L[i + 1][j])) {
            steps.push_back(Step::column);
            ++j;
        } else {
            steps.push_back(Step::row);
            ++i;
        }
    }
    return steps;
}

std::size_t matches(const std::vector<Step>& steps)
{
    return std::size_t(std::count(steps.begin(), steps.end(), Step::both));
}

std::vector<int> randomIds(std::mt19937& rng, std::size_t maxSize, int alphabet)
{
    std::vector<int> out(std::uniform_int_distribution<std::size_t>(0, maxSize)(rng));
    for (int& id : out)
        id = std::uniform_int_distribution<int>(0, alphabet - 1)(rng);
    return out;
}

// A copy with a few items replaced, dropped or added, as a revision would be.
std::vector<int> edited(std::mt19937& rng, std::vector<int> ids, int alphabet)
{
    const int edits = std::uniform_int_distribution<int>(0, 6)(rng);
    for (int e = 0; e < edits; ++e) {
        const std::size_t at = std::uniform_int_distribution<std::size_t>(0, ids.size())(rng);
        const int id = std::uniform_int_distribution<int>(0, alphabet - 1)(rng);
        switch (std::uniform_int_distribution<int>(0, 2)(rng)) {
        case 0: ids.insert(ids.begin() + std::ptrdiff_t(at), id); break;
        case 1: if (at < ids.size()) ids.erase(ids.begin() + std::ptrdiff_t(at)); break;
        default: if (at < ids.size()) ids[at] = id; break;
        }
    }
    return ids;
}

} // namespace

TEST(CommonSubsequence, WalkEqualsThePlainTable)
{
    std::mt19937 rng(7);
    // Budgets from ample down to one row at a time exercise the recomputed
    // blocks; long rows (over 64 items) exercise the carry between words.
    const std::size_t budgets[] = {std::size_t(64) << 20, 512, 64, 1};
    for (int round = 0; round < 400; ++round) {
        // Large alphabets give rare ids (built bit by bit), small ones
        // frequent ids (kept as whole masks).
        const int alphabet = round % 3 ? std::uniform_int_distribution<int>(1, 12)(rng)
                                       : std::uniform_int_distribution<int>(50, 400)(rng);
        const std::size_t maxSize = round % 4 == 0 ? 300 : 40;
        const std::vector<int> a = randomIds(rng, maxSize, alphabet);
        const std::vector<int> b = round % 2 ? edited(rng, a, alphabet) : randomIds(rng, maxSize, alphabet);
        const std::vector<Step> expected = plainWalk(a, b);
        for (std::size_t budget : budgets) {
            SCOPED_TRACE(testing::Message() << "round " << round << " budget " << budget);
            ASSERT_EQ(CommonSubsequence::walk(a, b, budget), expected);
        }
        ASSERT_EQ(CommonSubsequence::length(a, b), matches(expected));
    }
}

TEST(CommonSubsequence, EdgeCases)
{
    struct Case {
        std::vector<int> rows, columns;
        std::vector<Step> steps;
    } cases[] = {
        {{}, {}, {}},
        {{1, 2}, {}, {Step::row, Step::row}},
        {{}, {3}, {Step::column}},
        // A tie at the start takes the column item first.
        {{1, 2}, {2, 1}, {Step::column, Step::both, Step::row}},
        // Ids that only one side has.
        {{1000}, {0, 5}, {Step::column, Step::column, Step::row}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.rows) + " / " + ::testing::PrintToString(c.columns));
        EXPECT_EQ(CommonSubsequence::walk(c.rows, c.columns), c.steps);
        EXPECT_EQ(CommonSubsequence::length(c.rows, c.columns), matches(c.steps));
    }
}
