/*
 * Compares CentredSimilarity, which takes the mean of a set of float vectors and the cosine of
 * each to a query after subtracting that mean, with a plain double-precision version written here.
 * A null pointer stands for a vector that takes no part: it does not count in the mean, and its
 * place in the results stays empty. A second test covers inputs for which the formulas would
 * divide by zero.
 */
#include "assistant/CentredSimilarity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// The size comes from vectors[0], so the list must not be empty, and at least one entry must be
// used, or the last step would divide by zero.
std::vector<double> referenceMean(const std::vector<std::vector<float>>& vectors, const std::vector<bool>& used)
{
    std::vector<double> mean(vectors[0].size(), 0.0);
    double count = 0;
    for (size_t j = 0; j < vectors.size(); ++j)
        if (used[j]) {
            count += 1;
            for (size_t i = 0; i < mean.size(); ++i)
                mean[i] += vectors[j][i];
        }
    for (double& x : mean)
        x /= count;
    return mean;
}

double referenceCosine(const std::vector<float>& v, const std::vector<float>& q, const std::vector<double>& mean)
{
    double dot = 0, vv = 0, qq = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        const double a = v[i] - mean[i], b = q[i] - mean[i];
        dot += a * b;
        vv += a * a;
        qq += b * b;
    }
    // Zero under the root if v or q equals the mean, so this reference cannot serve for such a
    // vector.
    return dot / std::sqrt(vv * qq);
}

} // namespace

TEST(CentredSimilarity, MatchesADoublePrecisionReference)
{
    std::mt19937 random(3);
    std::normal_distribution<float> gauss;
    // Sizes that leave a remainder past the lanes of eight, and more vectors
    // than one block, with a shared offset that centring must take away.
    for (const size_t length : {size_t(5), size_t(1536)}) {
        SCOPED_TRACE(length);
        std::vector<float> common(length);
        for (float& x : common)
            x = 3 * gauss(random);
        std::vector<std::vector<float>> vectors(700, std::vector<float>(length));
        std::vector<bool> used(vectors.size());
        std::vector<const float*> pointers(vectors.size(), nullptr);
        for (size_t j = 0; j < vectors.size(); ++j) {
            for (size_t i = 0; i < length; ++i)
                vectors[j][i] = common[i] + gauss(random);
            // Leaves out 3, 10, 17 and so on, 100 of the 700, so that there are gaps among the
            // pointers.
            used[j] = j % 7 != 3;
            if (used[j])
                pointers[j] = vectors[j].data();
        }
        std::vector<float> query(length);
        for (size_t i = 0; i < length; ++i)
            query[i] = common[i] + gauss(random);

        const std::vector<double> expectedMean = referenceMean(vectors, used);
        const std::vector<float> mean = CentredSimilarity::mean(pointers, length);
        for (size_t i = 0; i < length; ++i)
            ASSERT_NEAR(mean[i], expectedMean[i], 1e-4);
        const auto similarities = CentredSimilarity::similarities(pointers, query, mean);
        for (size_t j = 0; j < vectors.size(); ++j) {
            ASSERT_EQ(similarities[j].has_value(), used[j]);
            if (used[j]) {
                ASSERT_NEAR(*similarities[j], referenceCosine(vectors[j], query, expectedMean), 1e-4);
            }
        }
    }
}

TEST(CentredSimilarity, NothingToAverageGivesZerosAndAZeroVectorItsDot)
{
    const std::vector<const float*> none(3, nullptr);
    EXPECT_EQ(CentredSimilarity::mean(none, 4), std::vector<float>(4, 0.0f));
    const std::vector<float> zero(4, 0.0f), query = {1, 0, 0, 0};
    // This vector equals the mean, so its centred length is zero; the result must be present and
    // 0, not a NaN from 0 / 0.
    const std::vector<const float*> one = {zero.data()};
    const auto s = CentredSimilarity::similarities(one, query, zero);
    ASSERT_TRUE(s[0]);
    EXPECT_EQ(*s[0], 0.0);
}
