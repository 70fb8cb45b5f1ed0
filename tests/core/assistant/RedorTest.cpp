/*
 * Tests a chat engine against a scripted model, covering how it splits the context window between
 * prompt and reply, drops old exchanges, reuses cached ids, stops, streams text, scores words and
 * makes embeddings. The fixture builds engine, model and tokenizer together and keeps a raw
 * pointer to the model. A test scripts the next tokens or logits through that pointer, asks a
 * question, then checks the reply against the calls the model recorded. Rebuilding the fixture
 * replaces the model, so scripts, failures and formats must be set after the rebuild, not before.
 * One test without the fixture checks the text of the statistics line.
 */
#include "assistant/Redor.h"

#include "FixtureTokenizer.h"
#include "ScriptedModel.h"
#include "TestEnv.h"
#include "base/QuorinError.h"
#include "base/StopFlag.h"
#include "model/Tokenizer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// These must match the ids the fixture tokenizer gives its control tokens, or scripted replies
// would not end or hide text where the tests expect.
constexpr int32_t kPad = 0, kEos = 1, kTurnClose = 4, kChannelOpen = 5, kChannelClose = 6;

// Taking an unsigned char keeps UTF-8 bytes above 127 positive: 0xC3 becomes an offset of 195 from
// the first byte token, even where plain char is signed.
int32_t byteToken(unsigned char b)
{
    return FixtureTokenizer::firstByteToken + b;
}

// An engine over a scripted model with the fixture tokenizer.
class RedorTest : public ::testing::Test {
protected:
    void SetUp() override { make(4096); }

    // Replaces tokenizer, model and engine, so a test can pick another window and start with an
    // empty cache. Anything set on the previous model is lost.
    void make(int64_t window, bool prefixLM = false)
    {
        writeFixtureTokenizer(env.path());
        tokenizer = std::make_shared<RedorTokenizer>(env.path());
        auto scripted = std::make_unique<ScriptedModel>(tokenizer->vocabularySize(), window);
        scripted->settings.prefixLM = prefixLM;
        // The pointer has to be taken before the move on the next line, which hands ownership to
        // the engine and leaves the local pointer null.
        model = scripted.get();
        engine = std::make_unique<Redor>(std::move(scripted), tokenizer, QStringLiteral("abc123"));
    }

    // Temperature 0 picks the highest logit at each step, so scripted logits give the same reply
    // on every run.
    GenerationSettings greedy(int64_t maxTokens = 1024) const
    {
        GenerationSettings s;
        s.temperature = 0;
        s.maxTokens = maxTokens;
        return s;
    }

    // Sends one message with an empty system text and collects the streamed pieces. They are
    // cleared first, so afterwards they belong to this reply alone.
    Redor::Reply ask(const QString& message, const GenerationSettings& settings,
                     std::optional<Redor::Attention> attention = std::nullopt, const StopFlag* stop = nullptr,
                     std::vector<ChatTurn> history = {})
    {
        streamed.clear();
        return engine->reply({}, std::move(history), message, settings, stop, attention,
                             [this](const QString& piece) { streamed.push_back(piece); });
    }

    // A message whose prompt has exactly `length` ids (one id per "q").
    QString messageOfLength(int64_t length) const
    {
        // The template adds a fixed number of ids around the message, so one measured prompt gives
        // the rest. If "q" makes a prompt of 20 ids, a length of 283 needs 283 - 20 + 1 = 264
        // letters. The length must be at least the base.
        const int64_t base = engine->promptLength({}, {}, QStringLiteral("q"));
        // Guards the one id per letter rule; if the tokenizer merged neighbouring letters, the
        // computed lengths would be wrong.
        EXPECT_EQ(engine->promptLength({}, {}, QStringLiteral("qq")), base + 1);
        return QString(qsizetype(length - base + 1), u'q');
    }

    TestEnv env;
    std::shared_ptr<RedorTokenizer> tokenizer;
    // Not owned: it points into the current engine and is valid until that engine is replaced or
    // destroyed.
    ScriptedModel* model = nullptr;
    std::unique_ptr<Redor> engine;
    std::vector<QString> streamed;
};

} // namespace

// The error names what the user can shorten: the message, or the system text
// (prompt, pinned memories, summary) in front of a message that fits alone.
TEST_F(RedorTest, APromptTooLongNamesWhatIsTooLong)
{
    make(300);
    using TooLong = QuorinError::TooLong;
    // In the last case the message's 290 letters alone exceed what a window of 300 accepts, so the
    // message is blamed even though the system text adds 100 more.
    struct Case {
        const char* name;
        QString system;
        QString message;
        TooLong expected;
    } cases[] = {
        {"a long message", {}, QString(400, u'q'), TooLong::message},
        {"a long system text", QString(400, u'q'), QStringLiteral("Hej"), TooLong::withSystem},
        {"both long, the message alone too", QString(100, u'q'), QString(290, u'q'), TooLong::message},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            engine->reply(c.system, {}, c.message, greedy(100), nullptr, std::nullopt, [](const QString&) {});
            FAIL() << "expected promptTooLong";
        } catch (const QuorinError& e) {
            EXPECT_EQ(e.kind(), QuorinError::Kind::promptTooLong);
            EXPECT_EQ(e.tooLong(), c.expected) << e.description().toStdString();
            // The reported count covers the whole prompt, system text included, whichever part is
            // named as too long.
            EXPECT_EQ(e.tokens(), engine->promptLength(c.system, {}, c.message));
        }
    }
}

// With no history to drop, a prompt may eat into the reserve of 75. At 283 ids there are 17
// positions left and the reply gets exactly those; at 284 only 16 remain and the prompt is
// refused. At 200 both the window and the token limit allow 100.
TEST_F(RedorTest, WindowEdgeDecidesBudgetAndRefusal)
{
    make(300); // reserve min(300 / 4, maxTokens) = 75
    struct Case {
        int64_t prompt;
        bool tooLong;
        int64_t generated; // uniform logits: greedy pads until the budget ends
    } cases[] = {{283, false, 17}, {284, true, 0}, {200, false, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prompt);
        model->calls.clear();
        if (c.tooLong) {
            try {
                ask(messageOfLength(c.prompt), greedy(100));
                FAIL() << "expected promptTooLong";
            } catch (const QuorinError& e) {
                EXPECT_EQ(e.kind(), QuorinError::Kind::promptTooLong);
                EXPECT_EQ(e.tokens(), c.prompt);
                EXPECT_EQ(e.limit(), 300);
            }
            // The refusal must come before the model runs, so a prompt that is too long costs no
            // work and leaves the cache alone.
            EXPECT_TRUE(model->calls.empty());
            continue;
        }
        const auto reply = ask(messageOfLength(c.prompt), greedy(100));
        EXPECT_EQ(reply.stats.promptTokens, c.prompt);
        EXPECT_EQ(reply.stats.generatedTokens, c.generated);
        EXPECT_LE(model->cachedLength(), 300);
    }
}

// Six exchanges of 60 letters make at least 360 ids, while a window of 300 less the reserve of 75
// leaves 225 for the prompt. The loop works out the expected result on its own, removing whole
// exchanges from the front until the prompt fits.
TEST_F(RedorTest, DropsOldestExchangesToKeepTheReserve)
{
    make(300);
    const std::vector<ChatTurn> history(6, ChatTurn{QString(30, u'q'), QString(30, u'q')});
    const QString message = QStringLiteral("Hej");
    int64_t expectedDrops = 0;
    auto remaining = history;
    while (300 < engine->promptLength({}, remaining, message) + 75 && !remaining.empty()) {
        remaining.erase(remaining.begin());
        ++expectedDrops;
    }
    // Without at least one drop the comparisons below would pass while testing nothing.
    ASSERT_GT(expectedDrops, 0);
    const auto reply = ask(message, greedy(100), std::nullopt, nullptr, history);
    EXPECT_EQ(reply.droppedTurns, expectedDrops);
    EXPECT_EQ(reply.stats.promptTokens, engine->promptLength({}, remaining, message));
}

// A quarter of 200 is 50, but the reserve does not go below 64 here even though it is smaller than
// the token limit.
TEST_F(RedorTest, SmallWindowReservesSixtyFour)
{
    make(200);
    // 200 - 64 = 136: a prompt of 136 keeps its one exchange, one of 137 loses it.
    const std::vector<ChatTurn> history{{QStringLiteral("a"), QStringLiteral("b")}};
    // Measured with a one-letter message, so adding 136 - withHistory letters to that one lands
    // exactly on the limit, and one more letter crosses it.
    const int64_t withHistory = engine->promptLength({}, history, QStringLiteral("q"));
    const QString keeps(qsizetype(136 - withHistory + 1), u'q');
    EXPECT_EQ(ask(keeps, greedy(1024), std::nullopt, nullptr, history).droppedTurns, 0);
    const QString drops(qsizetype(136 - withHistory + 2), u'q');
    EXPECT_EQ(ask(drops, greedy(1024), std::nullopt, nullptr, history).droppedTurns, 1);
}

TEST_F(RedorTest, ReusesTheCacheByAttentionMode)
{
    const QString first = QStringLiteral("Hej");
    const int64_t firstLength = engine->promptLength({}, {}, first);
    // Repeating a causal prompt reuses all but its last id, which must run again to give logits
    // for the first new token. In prefix mode a repeated prompt reuses nothing. Mixed mode keeps
    // the whole first prompt when the conversation continues, but the earlier reply is run again
    // as part of the new chunk. Changing mode between the two asks, as two cases do, reuses
    // nothing.
    struct Case {
        Redor::Attention before;
        Redor::Attention now;
        bool continued; // second prompt continues the first conversation
        int64_t reused;
        const char* runKind;
    } cases[] = {
        {Redor::Attention::causal, Redor::Attention::causal, false, firstLength - 1, "forward"},
        {Redor::Attention::prefix, Redor::Attention::causal, false, 0, "forward"},
        {Redor::Attention::prefix, Redor::Attention::prefix, false, 0, "chunkPrefix"},
        {Redor::Attention::mixed, Redor::Attention::mixed, true, firstLength, "chunkPrefix"},
        {Redor::Attention::causal, Redor::Attention::mixed, true, 0, "chunkPrefix"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.now));
        make(4096);
        model->script = {byteToken('o'), byteToken('k'), kTurnClose};
        const auto a = ask(first, greedy(), c.before);
        EXPECT_EQ(a.text, QStringLiteral("ok"));
        model->calls.clear();
        std::vector<ChatTurn> history;
        if (c.continued)
            history.push_back({first, a.text});
        const auto b = ask(c.continued ? QStringLiteral("Tak") : first, greedy(1), c.now, nullptr, history);
        EXPECT_EQ(b.stats.reusedTokens, c.reused);
        ASSERT_FALSE(model->calls.empty());
        EXPECT_EQ(model->calls.front().kind, c.runKind);
        EXPECT_EQ(model->calls.front().start, c.reused);
        // The first call must carry the entire rest of the prompt, so the reused ids and the ids
        // run add up to it with no gap or overlap.
        EXPECT_EQ(int64_t(model->calls.front().tokens.size()) + c.reused, b.stats.promptTokens);
    }
}

TEST_F(RedorTest, AReplyThatFailsHalfWayLeavesNothingToReuse)
{
    // A first reply fills the cache; a second, unrelated one fails after its
    // prompt has run (a failed GPU run); the first conversation then goes on.
    // The model's cache now holds the failed prompt, so none of it may be
    // taken for the first conversation's ids.
    const QString first = QStringLiteral("Hej");
    for (const Redor::Attention mode : {Redor::Attention::causal, Redor::Attention::mixed}) {
        SCOPED_TRACE(int(mode));
        make(4096);
        model->script = {byteToken('o'), byteToken('k'), kTurnClose};
        const auto a = ask(first, greedy(), mode);
        const std::vector<ChatTurn> history{{first, a.text}};
        // Each mode gets the follow-up that could reuse the most: causal repeats the first prompt,
        // mixed continues the conversation.
        const QString next = mode == Redor::Attention::causal ? first : QStringLiteral("Tak");
        const auto nextPrompt = engine->chatTemplate().tokens(
            {}, mode == Redor::Attention::causal ? std::vector<ChatTurn>{} : history, next);

        const QString other = QStringLiteral("Noget helt andet, og meget længere end det første spørgsmål");
        const auto otherPrompt = engine->chatTemplate().tokens({}, {}, other);
        model->calls.clear();
        model->failAt = 1; // the prompt runs, the first generated token fails
        EXPECT_THROW(ask(other, greedy(), mode), QuorinError);
        model->failAt.reset();

        model->calls.clear();
        const auto b = ask(next, greedy(1), mode, nullptr,
                           mode == Redor::Attention::causal ? std::vector<ChatTurn>{} : history);
        // The two prompts agree only up to where their messages differ. Reuse beyond that point
        // would mean the engine still trusted its record of the first conversation while the model
        // held the failed prompt's state. The check is an upper bound, so reusing nothing passes
        // too.
        size_t shared = 0;
        while (shared < nextPrompt.size() && shared < otherPrompt.size() && nextPrompt[shared] == otherPrompt[shared])
            ++shared;
        EXPECT_LE(b.stats.reusedTokens, int64_t(shared));
        ASSERT_FALSE(model->calls.empty());
        EXPECT_EQ(model->calls.front().start, b.stats.reusedTokens);
    }
}

// The first token is chosen from the prompt's own logits. With a budget of one, no further logits
// are needed, so running that token would be wasted work.
TEST_F(RedorTest, LastTokenOfTheBudgetIsNeverFed)
{
    model->script = {byteToken('a'), byteToken('b')};
    const auto reply = ask(QStringLiteral("Hej"), greedy(1));
    EXPECT_EQ(reply.text, QStringLiteral("a"));
    EXPECT_EQ(reply.stats.generatedTokens, 1);
    ASSERT_EQ(model->calls.size(), 1u); // the prompt only
    // The cached ids are the prompt: asking again reuses all but its last id.
    EXPECT_EQ(ask(QStringLiteral("Hej"), greedy(1)).stats.reusedTokens, reply.stats.promptTokens - 1);
}

TEST_F(RedorTest, StopsOnFlagOrStopTokenWithoutText)
{
    // The flag is raised before the reply starts, so the scripted letter must not appear although
    // the prompt has been run.
    StopFlag stop;
    stop.stop();
    model->script = {byteToken('a')};
    auto reply = ask(QStringLiteral("Hej"), greedy(), std::nullopt, &stop);
    EXPECT_TRUE(reply.text.isEmpty());
    EXPECT_EQ(reply.stats.generatedTokens, 0);
    EXPECT_EQ(model->cachedLength(), reply.stats.promptTokens); // the prompt still ran

    for (int32_t stopToken : {kEos, kTurnClose}) {
        SCOPED_TRACE(stopToken);
        model->script = {stopToken};
        reply = ask(QStringLiteral("Hej"), greedy());
        EXPECT_TRUE(reply.text.isEmpty());
        EXPECT_EQ(reply.stats.generatedTokens, 0);
        EXPECT_TRUE(reply.stats.words.empty());
        EXPECT_TRUE(streamed.empty());
    }
}

// The count of 4 is the opening marker, the hidden letter, the closing marker and the visible
// letter; the end token is not counted. The hidden letter must be missing from the text, the
// stream and the word scores alike.
TEST_F(RedorTest, HidesChannelSpansButCountsTheirTokens)
{
    model->script = {kChannelOpen, byteToken('x'), kChannelClose, byteToken('y'), kEos};
    const auto reply = ask(QStringLiteral("Hej"), greedy());
    EXPECT_EQ(reply.text, QStringLiteral("y"));
    EXPECT_EQ(reply.stats.generatedTokens, 4);
    EXPECT_EQ(streamed, std::vector<QString>{QStringLiteral("y")});
    ASSERT_EQ(reply.stats.words.size(), 1u);
    EXPECT_EQ(reply.stats.words[0].word, QStringLiteral("y"));
}

TEST_F(RedorTest, StreamsWholeCharactersAndScoresWords)
{
    // Each row peaks at the wanted id with its own height, so every token has
    // its own probability; "æ" arrives in two byte tokens.
    const std::string text = " Hej Aarhus! 19" "98 \xC3\xA6";
    std::vector<float> probability;
    for (size_t i = 0; i < text.size(); ++i) {
        std::vector<float> row(size_t(tokenizer->vocabularySize()), 0.0f);
        // Heights cycle from 8 to 12 by position, so tokens within a word differ in probability
        // and a wrong choice of token shows up in the score.
        row[size_t(byteToken(uint8_t(text[i])))] = 8.0f + float(i % 5);
        // This is the softmax probability of the peak. Subtracting the peak first keeps each
        // exponential at or below 1.
        double sum = 0;
        for (float l : row)
            sum += std::exp(double(l) - row[size_t(byteToken(uint8_t(text[i])))]);
        probability.push_back(float(1.0 / sum));
        model->rows.push_back(std::move(row));
    }
    std::vector<float> end(size_t(tokenizer->vocabularySize()), 0.0f);
    end[kEos] = 30;
    model->rows.push_back(end);

    const auto reply = ask(QStringLiteral("Hej"), greedy());
    EXPECT_EQ(reply.text, QString::fromUtf8(text));
    // A replacement character would show that a piece was sent after the first byte of "æ" without
    // waiting for the second.
    for (const QString& piece : streamed)
        EXPECT_FALSE(piece.contains(QChar::ReplacementCharacter));
    EXPECT_EQ(streamed.back(), QStringLiteral("æ"));

    // A word scores as its least likely token, over a half-open range that leaves out the spaces.
    // "1998" sits at positions 13 to 16 with heights 11, 12, 8 and 9, so its third digit decides.
    auto lowest = [&](size_t from, size_t to) {
        return *std::min_element(probability.begin() + ptrdiff_t(from), probability.begin() + ptrdiff_t(to));
    };
    const std::vector<WordProbability> expected{
        {QStringLiteral("Hej"), lowest(1, 4)},
        {QStringLiteral("Aarhus!"), lowest(5, 12)},
        {QStringLiteral("1998"), lowest(13, 17)},
        {QStringLiteral("æ"), lowest(18, 20)},
    };
    ASSERT_EQ(reply.stats.words.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].word.toStdString());
        EXPECT_EQ(reply.stats.words[i].word, expected[i].word);
        EXPECT_NEAR(reply.stats.words[i].probability, expected[i].probability, 2e-5f); // single-precision sums
    }
}

TEST_F(RedorTest, AttentionDefaultFollowsEnvironmentThenConfiguration)
{
    // The variable wins over the model's setting when its value is recognised. Matching is
    // case-sensitive: "Mixed" is ignored and the setting gives prefix.
    struct Case {
        const char* env;
        bool prefixLM;
        Redor::Attention expected;
    } cases[] = {
        {nullptr, false, Redor::Attention::causal}, {nullptr, true, Redor::Attention::prefix},
        {"mixed", false, Redor::Attention::mixed},  {"Mixed", true, Redor::Attention::prefix},
        {"causal", true, Redor::Attention::causal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env ? c.env : "unset");
        if (c.env)
            qputenv("QUORIN_ATTENTION", c.env);
        else
            qunsetenv("QUORIN_ATTENTION");
        // The engine is built after the variable is set, so that its default can reflect it.
        make(4096, c.prefixLM);
        EXPECT_EQ(engine->attention, c.expected);
    }
}

TEST(GenerationStats, SummaryLine)
{
    GenerationStats s;
    s.promptTokens = 312;
    s.reusedTokens = 280;
    s.generatedTokens = 57;
    s.prefillSeconds = 0.5;
    s.decodeSeconds = 2.0;
    // Cached ids are left out of the prompt rate: (312 - 280) / 0.5 = 64 per second, and 57 / 2.0
    // = 28.5.
    EXPECT_EQ(s.summary(), QStringLiteral("312 prompt tokens (280 cached) at 64/s · 57 generated at 28.5/s"));
    s.reusedTokens = 0;
    s.prefillSeconds = 0;
    // With nothing reused the bracket disappears, and zero seconds prints a rate of 0 instead of
    // dividing by zero.
    EXPECT_EQ(s.summary(), QStringLiteral("312 prompt tokens at 0/s · 57 generated at 28.5/s"));
}

TEST_F(RedorTest, EmbeddingsAreUnitVectorsOfTrimmedCappedText)
{
    const auto a = engine->embed(QStringLiteral("Min hund hedder Bob"), EmbeddingStyle::chatTopic);
    const auto b = engine->embed(QStringLiteral("\n  Min hund hedder Bob \t"), EmbeddingStyle::chatTopic);
    // Surrounding white space must not change the vector, or the same text would embed differently
    // depending on how it was pasted.
    EXPECT_EQ(a, b);
    float sum = 0;
    for (float v : a)
        sum += v * v;
    EXPECT_NEAR(sum, 1.0f, 1e-5f);

    // 300 ids of text: the question frames only the first 256, decoded again.
    const QString longText(300, u'q');
    ASSERT_EQ(tokenizer->encode(longText).size(), 300u);
    model->calls.clear();
    engine->embed(longText, EmbeddingStyle::chatTopic);
    const auto framed = engine->chatTemplate().tokens(
        {}, {}, QStringLiteral("Hvad er emnet for denne tekst? Svar med ét ord.\n\n") + QString(256, u'q'));
    ASSERT_EQ(model->calls.size(), 1u);
    EXPECT_EQ(model->calls[0].tokens, framed);

    model->calls.clear();
    engine->embed(longText, EmbeddingStyle::mean);
    EXPECT_EQ(model->calls[0].tokens.size(), 257u); // the beginning-of-text id and 256 ids
    EXPECT_EQ(model->cachedLength(), 0);           // the chat's cache is untouched
}

// The weight format enters the id only for quantised weights on the GPU. The format is changed on
// a live engine, so the id must be worked out at each call.
TEST_F(RedorTest, EmbeddingIdNamesStyleWeightsAndFormat)
{
    EXPECT_EQ(engine->embeddingID(EmbeddingStyle::chatTopic), QStringLiteral("dad-uviva/chatTopic/abc123"));
    model->format = WeightFormat::q4;
    EXPECT_EQ(engine->embeddingID(EmbeddingStyle::mean), QStringLiteral("dad-uviva/mean/abc123"));
    model->gpu = true;
    EXPECT_EQ(engine->embeddingID(EmbeddingStyle::chatTopic), QStringLiteral("dad-uviva/chatTopic/abc123/q4b32"));
    model->format = WeightFormat::q4mix;
    EXPECT_EQ(engine->embeddingID(EmbeddingStyle::promptLast), QStringLiteral("dad-uviva/promptLast/abc123/q4mix"));
    model->format = WeightFormat::bf16;
    EXPECT_EQ(engine->embeddingID(EmbeddingStyle::chatTopic), QStringLiteral("dad-uviva/chatTopic/abc123"));
}

TEST_F(RedorTest, AnswerLossScoresAnswerAndClosingMarker)
{
    const auto loss = engine->answerLoss({}, {}, QStringLiteral("Hej"), QString());
    EXPECT_EQ(loss.tokens, 1); // the closing turn marker alone
    // Equal logits give each id a probability of 1 / V for a vocabulary of V, so the loss of one
    // token is ln V.
    EXPECT_NEAR(loss.nll, std::log(double(tokenizer->vocabularySize())), 1e-6); // uniform logits
    EXPECT_EQ(model->cachedLength(), 0);
}

class RedorHostile : public RedorTest {};

TEST_F(RedorHostile, AnswerLossRefusesIdsTheModelHasNoLogitsFor)
{
    // A model folder whose tokenizer knows more ids than the network's vocabulary.
    auto small = std::make_unique<ScriptedModel>(kChannelClose + 1);
    model = small.get();
    // The new model has logits for ids 0 to 6 only, while the tokenizer is still the full one. An
    // id beyond the row must raise an error rather than index past its end.
    engine = std::make_unique<Redor>(std::move(small), tokenizer, QStringLiteral("abc123"));
    try {
        engine->answerLoss({}, {}, QStringLiteral("Hej"), QStringLiteral("a"));
        FAIL() << "expected badTokenizer";
    } catch (const QuorinError& e) {
        EXPECT_EQ(e.kind(), QuorinError::Kind::badTokenizer);
    }
}
