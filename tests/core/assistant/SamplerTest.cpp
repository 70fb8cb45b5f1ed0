/*
 * Pins down how a token id is chosen from a row of logits: greedy choice, top-k and top-p cuts,
 * repetition penalty and seeded draws. Settings go into a sampler, and its sample call takes the
 * logits and the recent ids and may rewrite the logits in place, so the loops build a new row for
 * each call. Most random cases run over a fixed range of seeds, which makes their counts
 * repeatable. A short test of the stop flag sits among them.
 */
#include "assistant/Sampler.h"
#include "base/StopFlag.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace {

// The fixed seed keeps a test repeatable; tests that sweep seeds overwrite it after this call.
GenerationSettings settings(float temperature, int64_t topK = 64, float topP = 0.95f)
{
    GenerationSettings s;
    s.temperature = temperature;
    s.topK = topK;
    s.topP = topP;
    s.seed = 42;
    return s;
}

// The draw the sampler makes for a given state, written out from the
// generator's definition.
float drawAfter(uint64_t state)
{
    // The state came in by value, so the caller's copy stays where it was and must be advanced
    // separately.
    const uint64_t x = Sampler::next(state);
    // The shift leaves 53 bits, which a double holds exactly, and the factor 2^-53 scales them
    // into the range from 0 up to but not including 1 before the narrowing to float.
    return float(double(x >> 11) * 0x1.0p-53);
}

} // namespace

TEST(Sampler, Splitmix64MatchesPublishedSequence)
{
    uint64_t state = 0;
    EXPECT_EQ(Sampler::next(state), 0xE220A8397B1DCDAFull);
    EXPECT_EQ(Sampler::next(state), 0x6E789E6AA1B965F4ull);
    EXPECT_EQ(Sampler::next(state), 0x06C45D188009454Full);
}

TEST(Sampler, GreedyTakesLowestIdAmongLargest)
{
    // Ids 1 and 2 tie at 3, so a search that replaced its best on equality would give 2.
    std::vector<float> logits{1, 3, 3, 2};
    Sampler sampler(settings(0));
    EXPECT_EQ(sampler.sample(logits, {}), 1);
}

TEST(Sampler, TopKOneTakesLargestLowestId)
{
    // With a single candidate left the draw cannot matter, so every seed must give the same id.
    for (uint64_t seed = 0; seed < 20; ++seed) {
        GenerationSettings s = settings(0.7f, 1);
        s.seed = seed;
        std::vector<float> logits{0.5f, 2, 2, 1};
        EXPECT_EQ(Sampler(s).sample(logits, {}), 1);
    }
}

TEST(Sampler, DrawsOneGeneratorOutputPerToken)
{
    // Equal probabilities: the token is the quarter that the draw falls in.
    GenerationSettings s = settings(1.0f, 0, 1.0f);
    Sampler sampler(s);
    uint64_t state = *s.seed;
    for (int t = 0; t < 20; ++t) {
        std::vector<float> flat(4, 0.0f);
        // Predict first, then advance once. A sampler that used two outputs per token would fall
        // out of step from the second token on.
        const float u = drawAfter(state);
        Sampler::next(state);
        // With four equal quarters a draw of 0.6 gives 0.6 * 4 = 2.4, hence id 2.
        EXPECT_EQ(sampler.sample(flat, {}), int32_t(u * 4)) << "token " << t;
    }
}

TEST(Sampler, TopKZeroOrTooLargeMeansWholeVocabulary)
{
    for (int64_t k : {int64_t(0), int64_t(-3), int64_t(100)}) {
        SCOPED_TRACE(k);
        // Each of the 8 ids expects about 50 of the 400 draws, so a count of zero means that the
        // id was cut off.
        std::vector<int> seen(8, 0);
        GenerationSettings s = settings(1.0f, k, 1.0f);
        for (uint64_t seed = 0; seed < 400; ++seed) {
            s.seed = seed;
            std::vector<float> logits(8, 0.0f);
            ++seen[size_t(Sampler(s).sample(logits, {}))];
        }
        for (int count : seen)
            EXPECT_GT(count, 0);
    }
}

TEST(Sampler, TopPKeepsCandidatesUntilTheMassIsReached)
{
    // ln-probabilities giving 0.5, 0.25, 0.25.
    const std::vector<float> base{std::log(0.5f), std::log(0.25f), std::log(0.25f)};
    // Candidates are taken until their sum reaches topP: 0.5 + 0.25 meets 0.75, so id 2 is left
    // out although it is as likely as id 1. Zero still keeps one candidate, and 2 acts like 1.
    struct Case {
        float topP;
        std::vector<int> allowed;
    } cases[] = {{0.75f, {0, 1}}, {0.0f, {0}}, {1.0f, {0, 1, 2}}, {2.0f, {0, 1, 2}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.topP);
        std::vector<int> seen(3, 0);
        for (uint64_t seed = 0; seed < 300; ++seed) {
            GenerationSettings s = settings(1.0f, 0, c.topP);
            s.seed = seed;
            std::vector<float> logits = base;
            ++seen[size_t(Sampler(s).sample(logits, {}))];
        }
        for (int id = 0; id < 3; ++id) {
            const bool allowed = std::find(c.allowed.begin(), c.allowed.end(), id) != c.allowed.end();
            // Checks both directions: an allowed id must turn up in the 300 draws, and a cut one
            // must not.
            EXPECT_EQ(seen[size_t(id)] > 0, allowed) << "id " << id;
        }
    }
}

TEST(Sampler, RepetitionPenaltyOncePerDistinctIdInWindow)
{
    GenerationSettings s = settings(0);
    s.repetitionPenalty = 2;
    std::vector<float> logits(10, 0.0f);
    logits[7] = 4.0f;
    logits[5] = -1.0f;
    logits[6] = 0.0f;
    const std::vector<int32_t> recent{7, 7, 5, 7, 6};
    // The returned id is ignored; the penalty is read from the logits that the call changed. A
    // positive value is divided (4 / 2 = 2) and a negative one multiplied (-1 * 2 = -2), so both
    // become less likely. Id 7 occurs three times but is halved once, not down to 0.5.
    Sampler(s).sample(logits, recent);
    EXPECT_EQ(logits[7], 2.0f);
    EXPECT_EQ(logits[5], -2.0f);
    EXPECT_EQ(logits[6], 0.0f);

    struct Case {
        int64_t window;
        std::vector<float> expected;
    } cases[] = {{3, {1, 0.5f, 0.5f, 0.5f}}, {0, {0.5f, 0.5f, 0.5f, 0.5f}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window);
        // A window of 3 over 5, 6, 7, 8 reaches the last three, so id 5 keeps its 1. A window of 0
        // penalizes all four and thus sets no limit.
        s.repetitionWindow = c.window;
        std::vector<float> row(9, 0.0f);
        for (int id = 5; id <= 8; ++id)
            row[size_t(id)] = 1.0f;
        Sampler(s).sample(row, std::vector<int32_t>{5, 6, 7, 8});
        EXPECT_EQ(std::vector<float>(row.begin() + 5, row.end()), c.expected);
    }
}

TEST(Sampler, SameSeedSameChoicesAndNoSeedVaries)
{
    std::vector<float> base(50);
    for (size_t i = 0; i < base.size(); ++i)
        base[i] = float(i % 7) * 0.3f;
    // One sampler serves all 40 tokens, and the ids chosen so far are fed back as the recent ones,
    // so an early difference can carry on into later tokens.
    auto run = [&](std::optional<uint64_t> seed) {
        GenerationSettings s = settings(1.0f, 0, 1.0f);
        s.seed = seed;
        Sampler sampler(s);
        std::vector<int32_t> ids;
        for (int t = 0; t < 40; ++t) {
            std::vector<float> logits = base;
            ids.push_back(sampler.sample(logits, ids));
        }
        return ids;
    };
    EXPECT_EQ(run(9), run(9));
    // Two unseeded runs could agree by chance, but over 40 draws from 50 ids of similar weight
    // that is practically impossible.
    EXPECT_NE(run(std::nullopt), run(std::nullopt));
}

TEST(StopFlag, StaysSetUntilReset)
{
    StopFlag flag;
    EXPECT_FALSE(flag.isStopped());
    flag.stop();
    EXPECT_TRUE(flag.isStopped());
    // The second read shows that asking does not clear the flag.
    EXPECT_TRUE(flag.isStopped());
    flag.reset();
    EXPECT_FALSE(flag.isStopped());
}

TEST(SamplerHostile, EmptyLogitsGiveIdZeroWithoutReadingPastThem)
{
    for (float temperature : {0.0f, 0.7f}) {
        SCOPED_TRACE(temperature);
        GenerationSettings s = settings(temperature);
        s.repetitionPenalty = 1.3f;
        std::vector<float> none;
        // Both ids lie outside the empty row, so the penalty has to check its range too, in the
        // greedy and in the drawing case.
        const std::vector<int32_t> recent{0, 3};
        EXPECT_EQ(Sampler(s).sample(none, recent), 0);
    }
}

TEST(Sampler, AllCandidatesKeepTheLowestIdFirstAmongEqualLargest)
{
    // Top-p 0 keeps the first candidate alone: the same whether the list is
    // built by insertion (small k) or by sorting the whole vocabulary.
    std::vector<float> base(262144);
    // Scatters values from 0 to 9.99 over the ids, all well below the two peaks of 50.
    for (size_t i = 0; i < base.size(); ++i)
        base[i] = float((i * 2654435761u) % 1000) / 100.0f;
    base[70000] = 50.0f;
    base[30000] = 50.0f;
    // 300000 is more than the 262144 ids, so it stands for a limit larger than the vocabulary.
    for (int64_t k : {int64_t(64), int64_t(0), int64_t(300000)}) {
        SCOPED_TRACE(k);
        std::vector<float> logits = base;
        EXPECT_EQ(Sampler(settings(0.7f, k, 0.0f)).sample(logits, {}), 30000);
    }
}
