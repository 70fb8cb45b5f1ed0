#include "ScriptedSpeechEngine.h"
#include "TinySpeechModel.h"
#include "speech/SpeechEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

SpeechConfig tinyConfig()
{
    return TinySpeechModel::config(TinySpeechOptions {});
}

// A row of scores: every id at `base`, the listed ids at their values.
std::vector<float> scores(std::initializer_list<std::pair<int32_t, float>> values, float base = 0.0f)
{
    std::vector<float> row(size_t(tinyConfig().vocab), base);
    for (const auto& [id, value] : values)
        row[size_t(id)] = value;
    return row;
}

struct LoopCase {
    const char* name;
    std::vector<std::vector<float>> rows;
    int64_t limit;
    int cancelAt; // the cancel call (from 1) that answers true; 0 for never
    std::vector<int32_t> expected;
    size_t cancelCalls;
    size_t steps;
};

} // namespace

TEST(SpeechEngine, GreedyLoopFollowsTheContract)
{
    const SpeechConfig c = tinyConfig();
    const auto pick = [&](int32_t id) { return scores({{id, 5.0f}}); };
    const LoopCase cases[] = {
        {"end token first", {pick(c.eosToken)}, 10, 0, {}, 0, 0},
        {"pad first", {pick(c.padToken)}, 10, 0, {}, 0, 0},
        {"pad later", {pick(7), pick(8), pick(c.padToken)}, 10, 0, {7, 8}, 2, 2},
        {"limit 0", {pick(7)}, 0, 0, {}, 0, 0},
        {"limit below 0", {pick(7)}, -3, 0, {}, 0, 0},
        {"limit 1", {pick(7), pick(8)}, 1, 0, {7}, 1, 0},
        {"limit n", {pick(7), pick(8), pick(9), pick(10)}, 3, 0, {7, 8, 9}, 3, 2},
        {"end after tokens", {pick(7), pick(c.eosToken)}, 10, 0, {7}, 1, 1},
        {"cancel on its first call", {pick(7)}, 10, 1, {}, 1, 0},
        {"cancel later", {pick(7), pick(8), pick(9)}, 10, 3, {7, 8}, 3, 2},
        {"style ids never picked", {scores({{c.casedToken, 9}, {c.noCaseToken, 9}, {c.punctuatedToken, 9},
                                            {c.noPunctuationToken, 9}, {12, 1}}),
                                    pick(c.eosToken)},
         10, 0, {12}, 1, 1},
        {"ties to the lower id", {scores({{40, 3}, {20, 3}, {30, 3}}), pick(c.eosToken)}, 10, 0, {20}, 1, 1},
        {"NaN never chosen", {scores({{3, notANumber}, {4, 2}, {5, notANumber}}), pick(c.eosToken)}, 10, 0, {4}, 1, 1},
        {"all -inf gives 0", {scores({}, -inf), pick(c.eosToken)}, 10, 0, {0}, 1, 1},
        {"NaN and -inf give 0", {scores({{9, notANumber}}, -inf), pick(c.eosToken)}, 10, 0, {0}, 1, 1},
    };
    const std::vector<float> mel(size_t(c.melBins * 200));
    for (const LoopCase& t : cases) {
        SCOPED_TRACE(t.name);
        ScriptedSpeechEngine engine(c);
        engine.script(t.rows);
        int calls = 0;
        std::vector<int32_t> seen;
        const auto ids = speechGenerate(engine, mel, 200, 100, {}, t.limit,
                                        [&] { return ++calls == t.cancelAt; },
                                        [&](int32_t id) { seen.push_back(id); });
        EXPECT_EQ(ids, t.expected);
        EXPECT_EQ(seen, ids);
        EXPECT_EQ(size_t(calls), t.cancelCalls);
        EXPECT_EQ(engine.steps.size(), t.steps);
    }
}

TEST(SpeechEngine, PromptAndPositions)
{
    const SpeechConfig c = tinyConfig();
    const std::vector<float> mel(size_t(c.melBins * 3000));
    const std::vector<int32_t> control {c.casedToken, c.punctuatedToken};
    const struct {
        const char* name;
        int64_t frames;
        int64_t audioTokens;
        int64_t rows;
    } cases[] = {
        {"fewer audio tokens than rows", 3000, 300, 300},
        {"all rows", 3000, 375, 375},
        {"more audio tokens than rows", 200, 99, 25},
        {"210 frames", 210, 1000, 26},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        ScriptedSpeechEngine engine(c);
        engine.script({scores({{7, 5}}), scores({{8, 5}}), scores({{c.eosToken, 5}})});
        const std::span<const float> input(mel.data(), size_t(c.melBins * t.frames));
        EXPECT_EQ(speechGenerate(engine, input, t.frames, t.audioTokens, control, 10, {}, {}),
                  (std::vector<int32_t> {7, 8}));
        ASSERT_EQ(engine.prompts.size(), 1u);
        EXPECT_EQ(engine.prompts[0].audioRows, t.rows);
        EXPECT_EQ(engine.prompts[0].ids, (std::vector<int32_t> {c.bosToken, c.casedToken, c.punctuatedToken}));
        // The first generated token sits right after the prompt.
        const std::vector<std::pair<int32_t, int64_t>> steps {{7, t.rows + 3}, {8, t.rows + 4}};
        EXPECT_EQ(engine.steps, steps);
    }
}

TEST(SpeechEngine, StopsAtTheCachesEnd)
{
    const SpeechConfig c = tinyConfig();
    const std::vector<float> mel(size_t(c.melBins * 3000));
    ScriptedSpeechEngine engine(c);
    engine.script({scores({{7, 5}})});
    const auto ids = speechGenerate(engine, mel, 3000, 375, {}, 1000, {}, {});
    // 376 prompt rows leave 648 positions; the token picked at the last one is still emitted.
    EXPECT_EQ(ids.size(), 649u);
    ASSERT_FALSE(engine.steps.empty());
    EXPECT_EQ(engine.steps.back().second, SpeechEngine::cachePositions - 1);
}

TEST(SpeechEngine, RefusesArgumentsOutsideTheContract)
{
    const SpeechConfig c = tinyConfig();
    ScriptedSpeechEngine engine(c);
    const std::vector<float> mel(size_t(c.melBins * 3001));
    const std::vector<int32_t> three {c.casedToken, c.punctuatedToken, c.casedToken};
    const auto run = [&](int64_t frames, size_t melSize, std::span<const int32_t> control) {
        speechGenerate(engine, std::span(mel.data(), melSize), frames, 10, control, 5, {}, {});
    };
    EXPECT_THROW(run(0, 0, {}), std::invalid_argument);
    EXPECT_THROW(run(3001, mel.size(), {}), std::invalid_argument);
    EXPECT_THROW(run(200, size_t(c.melBins * 200 - 1), {}), std::invalid_argument);
    EXPECT_THROW(run(200, size_t(c.melBins * 200), three), std::invalid_argument);
    const std::vector<int32_t> outside {int32_t(c.vocab)};
    EXPECT_THROW(run(200, size_t(c.melBins * 200), outside), std::invalid_argument);
    EXPECT_NO_THROW(run(3000, size_t(c.melBins * 3000), {}));
    EXPECT_EQ(engine.prompts.size(), 1u);
}
