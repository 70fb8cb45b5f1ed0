/*
 * Checks the calibration that weighs the input columns of a model's matrices by running token
 * sequences through it on the GPU backend. The fixture writes a tiny model, loads it and passes
 * its parts on. The tests then follow the path of the data: conversations become token sequences,
 * sequences become one list of weights per matrix, and the last list is recomputed from the final
 * states of a plain run. Two more tests cover the refusals, for a tokenizer without turn markers
 * and for a machine without a GPU.
 */
#include "gpu/Calibration.h"

#include "FixtureTokenizer.h"
#include "TestEnv.h"
#include "TinyModel.h"
#include "base/QuorinError.h"
#include "model/ChatTemplate.h"
#include "model/HrmTextModel.h"
#include "model/Tokenizer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <numeric>

namespace {

class CalibrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = env_.path() + QStringLiteral("/model");
        TinyModelOptions o;
        o.hidden = 64;
        o.heads = 1;
        // One head of 128 over a hidden size of 64 gives one matrix in four 128 input columns, so
        // lists in the wrong order show up by their size.
        o.headDim = 128;
        o.intermediate = 64;
        o.layers = 1;
        o.highCycles = 1;
        o.lowCycles = 1;
        TinyModel::write(dir_, o);
        // The model only lends its views; calibration makes a backend of its own.
        qputenv("QUORIN_CPU", "1");
        model_ = std::make_unique<HrmTextModel>(dir_);
        // Cleared once the model is built, so that it does not reach the backends made later.
        qunsetenv("QUORIN_CPU");
        // Stays set through the test body; the test of the refusal clears it first.
        qputenv("QUORIN_OPENCL_CPU", "1");
    }

    // The list is filled by position, and it points into model_, so the result must not be used
    // after the model is gone.
    GpuBackend::Model parts() const
    {
        return {&model_->file(), model_->config(), model_->embed(), model_->lmHead(), model_->lowStack(),
            model_->highStack(), model_->zLInit(), model_->ropeCos(), model_->ropeSin()};
    }

    std::vector<std::vector<float>> importance(const std::vector<std::vector<int32_t>>& sequences) const
    {
        return Calibration::importance(parts(), sequences);
    }

    static std::vector<int32_t> tokens(int32_t count)
    {
        std::vector<int32_t> ids(static_cast<size_t>(count));
        // Gives 11, 48, 85 and so on, always below 512. As 37 is odd, no id repeats within the
        // first 512.
        for (int32_t i = 0; i < count; ++i)
            ids[size_t(i)] = (i * 37 + 11) % 512;
        return ids;
    }

    // Declared before model_ and so destroyed after it: the folder outlives the model loaded from
    // it.
    TestEnv env_;
    QString dir_;
    std::unique_ptr<HrmTextModel> model_;
};

TEST_F(CalibrationTest, EveryConversationBecomesAPromptFollowedByItsReply)
{
    const auto tokenizer = std::make_shared<const RedorTokenizer>(dir_);
    const std::vector<std::vector<int32_t>> sequences = Calibration::tokenSequences(tokenizer, 2);
    const auto& conversations = Calibration::conversations();
    // These counts pin the calibration text: thirteen sequences from twenty exchanges, so some
    // conversations have earlier turns.
    ASSERT_EQ(sequences.size(), 13u);
    EXPECT_EQ(std::accumulate(conversations.begin(), conversations.end(), size_t(0),
                  [](size_t sum, const auto& c) { return sum + c.size(); }),
        20u);
    EXPECT_EQ(Calibration::systemPrompt().toUtf8().size(), 103);
    const ChatTemplate chat(tokenizer, 2);
    for (size_t i = 0; i < sequences.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& exchanges = conversations[i];
        std::vector<ChatTurn> history;
        // Takes all exchanges but the last, whose question ends the prompt and whose reply is
        // added below.
        for (size_t j = 0; j + 1 < exchanges.size(); ++j)
            history.push_back({QString::fromUtf8(exchanges[j].user), QString::fromUtf8(exchanges[j].reply)});
        std::vector<int32_t> want =
            chat.tokens(Calibration::systemPrompt(), history, QString::fromUtf8(exchanges.back().user));
        // The last reply is encoded apart from the prompt and then closed with the turn marker,
        // which the prompt does not contain for it.
        const std::vector<int32_t> reply = tokenizer->encode(std::string_view(exchanges.back().reply));
        want.insert(want.end(), reply.begin(), reply.end());
        want.push_back(chat.turnClose());
        EXPECT_EQ(sequences[i], want);
    }
}

TEST_F(CalibrationTest, ATokenizerWithoutTurnMarkersIsRefused)
{
    QByteArray json = FixtureTokenizer::json();
    // The new name has the same length and leaves the JSON well formed, so the error comes from
    // the absent marker and not from parsing.
    json.replace("<|turn>", "<|tern>");
    writeFile(dir_ + QStringLiteral("/tokenizer.json"), json);
    try {
        Calibration::activationImportance(dir_, parts());
        FAIL() << "no error";
    } catch (const QuorinError& e) {
        EXPECT_EQ(e.kind(), QuorinError::Kind::badTokenizer);
        EXPECT_EQ(e.text(), QStringLiteral("no <|turn> / <turn|> tokens; is this DAD-Uviva?"));
    }
}

TEST_F(CalibrationTest, OnlyRunsOfTwoOrMoreRowsCount)
{
    const std::vector<std::vector<float>> untouched = importance({tokens(1), {}});
    // Four matrices in the single layer of each of the two stacks, plus the output head: 4 * 2 + 1
    // = 9.
    ASSERT_EQ(untouched.size(), 4u * 2 + 1);
    for (const auto& list : untouched)
        for (float value : list)
            ASSERT_EQ(value, 0.001f) << "a matrix whose inputs never ran gets the floor";

    // 257 tokens run as 256 rows and then one, which adds nothing.
    const auto first256 = importance({tokens(256)});
    EXPECT_EQ(importance({tokens(257)}), first256);
    // 258 tokens leave a second run of two rows, which is enough to count.
    EXPECT_NE(importance({tokens(258)}), first256);
}

TEST_F(CalibrationTest, ImportanceIsEachColumnsShareOfItsMatrixsSquaredInputs)
{
    const std::vector<int32_t> sequence = tokens(40);
    const std::vector<std::vector<float>> lists = importance({sequence});
    const int64_t columns[] = {64, 128, 64, 64};
    for (size_t i = 0; i < lists.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(int64_t(lists[i].size()), i + 1 == lists.size() ? 64 : columns[i % 4]);
        // Each weight is a column's sum divided by the mean of all sums, so a list averages 1; the
        // tolerance leaves room for the floor of 0.001.
        EXPECT_NEAR(std::accumulate(lists[i].begin(), lists[i].end(), 0.0) / double(lists[i].size()), 1.0, 1e-3);
    }
    // The output head's inputs are the final states, which a plain run gives.
    std::unique_ptr<GpuBackend> backend = GpuBackend::create(parts(), 256, std::nullopt, true);
    ASSERT_TRUE(backend);
    const auto cache = backend->makeCache(40);
    backend->run(sequence, 0, *cache, false, false);
    std::vector<float> states(40 * 64);
    backend->readStates(40, states.data());
    std::vector<double> sums(64, 0.0);
    for (size_t r = 0; r < 40; ++r)
        for (size_t k = 0; k < 64; ++k)
            sums[k] += double(states[r * 64 + k]) * states[r * 64 + k];
    const double mean = std::accumulate(sums.begin(), sums.end(), 0.0) / 64;
    // A column with three times the mean sum should weigh 3, give or take 1e-4 * (1 + 3) = 0.0004;
    // one near zero is raised to the floor.
    for (size_t k = 0; k < 64; ++k)
        EXPECT_NEAR(lists.back()[k], std::max(sums[k] / mean, 0.001), 1e-4 * (1 + sums[k] / mean));
}

TEST_F(CalibrationTest, WithoutAGpuItRefuses)
{
    // Undoes what SetUp left in place. With a real GPU there is nothing to refuse, hence the skip.
    qunsetenv("QUORIN_OPENCL_CPU");
    if (GpuDevice::shared())
        GTEST_SKIP() << "this machine has a GPU";
    try {
        importance({tokens(4)});
        FAIL() << "no error";
    } catch (const QuorinError& e) {
        EXPECT_EQ(e.description(), QStringLiteral("config.json: the GPU is needed to calibrate 4-bit weights"));
    }
}

} // namespace
