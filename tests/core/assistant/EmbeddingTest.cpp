/*
 * Checks that normalized scales a vector to length one, and that zero, empty and NaN input comes
 * back with its values as they were.
 */
#include "assistant/Embedding.h"

#include <cmath>
#include <gtest/gtest.h>

TEST(Embedding, NormalizesToUnitLengthOrLeavesAlone)
{
    EXPECT_EQ(normalized(std::vector<float>{3, 4}), (std::vector<float>{0.6f, 0.8f}));
    EXPECT_EQ(normalized(std::vector<float>{0, 0}), (std::vector<float>{0, 0}));
    EXPECT_TRUE(normalized(std::vector<float>{}).empty());
    const auto nan = normalized(std::vector<float>{NAN, 1});
    EXPECT_TRUE(std::isnan(nan[0]));
    EXPECT_EQ(nan[1], 1.0f);
}
