/*
 * Checks how long chats are folded into a summary so that the prompt and the reply fit the model's
 * window. A test queues replies in the scripted model, calls fitting on the engine, and then
 * compares the summary it returns and the prompts the model was given. The fixture builds messages
 * to an exact prompt length, so that limits are tried on both sides; the later tests make engines
 * with small windows of their own. The last two tests need no engine and check the text that goes
 * into the prompts.
 */
#include "assistant/ChatSummary.h"

#include "ScriptedEngine.h"
#include "TestEnv.h"
#include "assistant/Redor.h"
#include "base/StopFlag.h"

#include <gtest/gtest.h>

namespace {

const QString kSystem = QStringLiteral("Du er Redor.");
// Spelled out here, like the instruction below, because whole prompts are compared id for id: a
// changed word in either text makes the step prompts differ.
const QString kSummarySystem = QStringLiteral(
    "Du skriver korte, præcise resuméer af samtaler på dansk. Du svarer kun med resuméet, uden indledning, og "
    "tilføjer ikke oplysninger, der ikke står i samtalen.");
const QString kInstruction = QStringLiteral(
    "Skriv et kort resumé af denne samtale mellem en bruger og Redor. Begynd med alt, hvad brugeren har fortalt om "
    "sig selv (familie, arbejde, helbred, ting, datoer), skrevet som \"Brugeren …\". Skriv derefter kort, hvad "
    "samtalen ellers handlede om, med navne, tal og datoer:\n\n");

QString qs(qsizetype n)
{
    return QString(n, u'q');
}

std::vector<ChatTurn> slice(const std::vector<ChatTurn>& turns, size_t from, size_t to)
{
    return {turns.begin() + ptrdiff_t(from), turns.begin() + ptrdiff_t(to)};
}

// Window 4,096 and replies of up to 1,024 tokens: the reserve is 1,024, a
// summary is due above 3,686 tokens, a cut must leave at most 774, and a step's
// transcript stays under 1,365.
class ChatSummaryTest : public ::testing::Test {
protected:
    static constexpr int64_t kMaxTokens = 1024;

    // Resets starts first, so that the count read after a call belongs to that call alone. The
    // callback runs once for a whole fitting, not once per step: the two-step cases below still
    // expect 1.
    std::optional<ChatSummary> fit(const std::vector<ChatTurn>& history, const QString& message,
                                   const std::optional<ChatSummary>& summary, const StopFlag* stop = nullptr)
    {
        starts = 0;
        return s.engine->fitting(kSystem, history, message, summary, kMaxTokens, stop, [this] { ++starts; });
    }

    // A message of q's that makes the prompt exactly `length` ids long.
    QString messageFor(int64_t length, const QString& system, const std::vector<ChatTurn>& history)
    {
        // The base already holds one q, hence the + 1: with a base of 100 ids and a wanted length
        // of 2,662 the message gets 2,563 q's. This needs each further q to add exactly one id,
        // which the check below confirms.
        const int64_t base = s.engine->promptLength(system, history, qs(1));
        const QString message = qs(length - base + 1);
        EXPECT_EQ(s.engine->promptLength(system, history, message), length);
        return message;
    }

    // The prompt of a summarising step over `turns`, written out here in full.
    std::vector<int32_t> stepPrompt(const QString& previous, const std::vector<ChatTurn>& turns) const
    {
        QString text = Redor::transcript(turns);
        if (!previous.isEmpty())
            text = QStringLiteral("Tidligere i samtalen: ") + previous + QStringLiteral("\n\n") + text;
        return s.engine->chatTemplate().tokens(kSummarySystem, {}, kInstruction + text);
    }

    int64_t transcriptTokens(const std::vector<ChatTurn>& turns) const
    {
        return int64_t(s.tokenizer->encode(Redor::transcript(turns)).size());
    }

    // Declared before the engine, whose initialiser takes its path from here; members are
    // destroyed in reverse, so the environment also outlives the engine.
    TestEnv env;
    ScriptedEngine s{env.path()};
    int starts = 0;
};

} // namespace

TEST_F(ChatSummaryTest, SummarisesOnlyAboveNinetyPercentOfTheWindow)
{
    const std::vector<ChatTurn> history = {{QStringLiteral("Jeg hedder Ole."), QStringLiteral("Hej Ole.")}};
    // Prompt plus reserve decides: 2,662 + 1,024 = 3,686 is still within the limit and calls no
    // model, while 2,663 + 1,024 = 3,687 is one over and starts a summary.
    struct Case {
        int64_t prompt;
        bool summarises;
    } cases[] = {{3686 - 1024, false}, {3686 - 1024 + 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prompt);
        s.model->calls.clear();
        s.answer(QStringLiteral("Brugeren hedder Ole."));
        const auto summary = fit(history, messageFor(c.prompt, kSystem, history), std::nullopt);
        if (!c.summarises) {
            // The answer queued above was not used and would otherwise be left in the script for
            // the next case.
            s.model->script.clear();
            EXPECT_EQ(summary, std::nullopt);
            EXPECT_EQ(starts, 0);
            EXPECT_TRUE(s.model->calls.empty());
            continue;
        }
        // The single uncovered exchange is summarised alone.
        EXPECT_EQ(summary, (ChatSummary{QStringLiteral("Brugeren hedder Ole."), 1}));
        EXPECT_EQ(starts, 1);
        ASSERT_EQ(s.prompts().size(), 1u);
        EXPECT_EQ(s.prompts()[0], stepPrompt({}, history));
    }
}

TEST_F(ChatSummaryTest, CutsAtTheFirstExchangeThatLeavesTheBudget)
{
    // Six exchanges of about 400 tokens: a step holds three of them.
    const std::vector<ChatTurn> history(6, ChatTurn{qs(200), qs(200)});
    ASSERT_LT(transcriptTokens(slice(history, 0, 3)), 1365);
    ASSERT_GE(transcriptTokens(slice(history, 0, 4)), 1365);
    const std::vector<ChatTurn> last = slice(history, 5, 6);
    // With 774 ids the last exchange can stay, so the cut is 5 and the second step takes exchanges
    // 3 and 4, counted from zero. One id more and that exchange must go too: the cut becomes 6 and
    // the second step takes 3, 4 and 5.
    struct Case {
        int64_t keptPrompt; // the last exchange and the message, with the bare system text
        size_t cut;
    } cases[] = {{774, 5}, {775, 6}}; // 775: no cut fits, everything is summarised
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keptPrompt);
        s.model->calls.clear();
        const QString message = messageFor(c.keptPrompt, kSystem, last);
        ASSERT_GT(s.engine->promptLength(kSystem, history, message) + kMaxTokens, 3686);
        s.answer(QStringLiteral("Først."));
        s.answer(QStringLiteral("Derefter."));
        const auto summary = fit(history, message, std::nullopt);
        // The second answer replaces the first, which lives on only as the previous summary in the
        // second prompt.
        EXPECT_EQ(summary, (ChatSummary{QStringLiteral("Derefter."), int(c.cut)}));
        EXPECT_EQ(starts, 1);
        const auto prompts = s.prompts();
        ASSERT_EQ(prompts.size(), 2u);
        EXPECT_EQ(prompts[0], stepPrompt({}, slice(history, 0, 3)));
        EXPECT_EQ(prompts[1], stepPrompt(QStringLiteral("Først."), slice(history, 3, c.cut)));
    }
}

TEST_F(ChatSummaryTest, StepTranscriptsStayUnderAThirdOfTheWindow)
{
    // Four exchanges and a message that alone is over the cut budget, so all
    // four are summarised; the third exchange's answer sets the first step's size.
    for (const int64_t firstThree : {1364, 1365}) {
        SCOPED_TRACE(firstThree);
        std::vector<ChatTurn> history(4, ChatTurn{qs(220), qs(220)});
        history[2].assistant = qs(1);
        while (transcriptTokens(slice(history, 0, 3)) < firstThree)
            history[2].assistant += u'q';
        // Each added q must raise the count by one; a jump past the target would end the loop
        // above with the wrong size and is caught here.
        ASSERT_EQ(transcriptTokens(slice(history, 0, 3)), firstThree);
        const QString message = qs(1200);
        ASSERT_GT(s.engine->promptLength(kSystem, history, message) + kMaxTokens, 3686);

        s.model->calls.clear();
        s.answer(QStringLiteral("Et."));
        s.answer(QStringLiteral("To."));
        const auto summary = fit(history, message, std::nullopt);
        EXPECT_EQ(summary, (ChatSummary{QStringLiteral("To."), 4}));
        // At 1,364 tokens the first step takes three exchanges and the second the fourth; at 1,365
        // the first step stops at two and the second takes the last two.
        const size_t firstStep = firstThree < 1365 ? 3 : 2;
        const auto prompts = s.prompts();
        ASSERT_EQ(prompts.size(), 2u);
        EXPECT_EQ(prompts[0], stepPrompt({}, slice(history, 0, firstStep)));
        EXPECT_EQ(prompts[1], stepPrompt(QStringLiteral("Et."), slice(history, firstStep, 4)));
    }
}

TEST_F(ChatSummaryTest, ExtendsAnExistingSummaryByTheOneUncoveredExchange)
{
    // Covers the first two exchanges, so only the third goes to the model, together with this
    // text, and the count rises from 2 to 3. A prompt of 3,000 ids plus the reserve of 1,024 makes
    // 4,024, above the limit of 3,686.
    const ChatSummary old{QStringLiteral("Brugeren hedder Ole."), 2};
    const std::vector<ChatTurn> history = {{QStringLiteral("a"), QStringLiteral("b")},
                                           {QStringLiteral("c"), QStringLiteral("d")},
                                           {QStringLiteral("Jeg har en hund."), QStringLiteral("Hvad hedder den?")}};
    // Measured with the summary in the system text and without the covered exchanges.
    const QString message = messageFor(3000, Redor::system(kSystem, old), slice(history, 2, 3));
    s.answer(QStringLiteral("  Brugeren hedder Ole og har en hund.\n"));
    const auto summary = fit(history, message, old);
    EXPECT_EQ(summary, (ChatSummary{QStringLiteral("Brugeren hedder Ole og har en hund."), 3}));
    ASSERT_EQ(s.prompts().size(), 1u);
    EXPECT_EQ(s.prompts()[0], stepPrompt(old.text, slice(history, 2, 3)));
}

TEST_F(ChatSummaryTest, SummaryRepliesAreCutAtTwoHundredFiftyTokens)
{
    const std::vector<ChatTurn> history = {{QStringLiteral("Hej"), QStringLiteral("Hej")}};
    const int32_t a = s.tokenizer->encode(u"a").back();
    ASSERT_EQ(s.tokenizer->decode(std::vector<int32_t>{a}), QStringLiteral("a"));
    // The script is filled with ids rather than through answer, so that one id gives one letter
    // and the length of the text counts the tokens: 300 are on offer and 250 are kept.
    s.model->script.assign(300, a);
    const auto summary = fit(history, qs(3000), std::nullopt);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->text, QString(250, u'a'));
}

TEST_F(ChatSummaryTest, GivesTheSummaryBackWhenNothingCanBeSummarised)
{
    // Claims five exchanges although the history below has three, so a count past the end must be
    // taken as everything covered.
    const ChatSummary old{QStringLiteral("Brugeren hedder Ole."), 5};
    const std::vector<ChatTurn> three(3, ChatTurn{QStringLiteral("Hej"), QStringLiteral("Hej")});
    // The first two cases are over the limit but have no uncovered exchange; the third has three
    // of them but is short enough.
    struct Case {
        const char* name;
        std::vector<ChatTurn> history;
        std::optional<ChatSummary> summary;
        QString message;
    } cases[] = {
        {"empty history", {}, std::nullopt, qs(3000)},
        {"every exchange covered", three, old, qs(3000)},
        {"fits", three, std::nullopt, qs(100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fit(c.history, c.message, c.summary), c.summary);
        EXPECT_EQ(starts, 0);
        EXPECT_TRUE(s.model->calls.empty());
    }
}

TEST_F(ChatSummaryTest, StopBeforeTheFirstStepKeepsTheGivenSummary)
{
    const ChatSummary old{QStringLiteral("Brugeren hedder Ole."), 1};
    const std::vector<ChatTurn> history(3, ChatTurn{QStringLiteral("Hej"), QStringLiteral("Hej")});
    StopFlag stop;
    stop.stop();
    EXPECT_EQ(fit(history, qs(3000), old, &stop), old);
    // The start callback has already run when the stop is noticed, so the count is 1 even though
    // the model was never called.
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(s.model->calls.empty());
}

// A window of 1,024 with replies of up to 1,024 tokens: the reserve is 256 and
// no cut fits the budget, so every exchange is summarised in its own step.
TEST(ChatSummaryWindow, AStepLongerThanTheWindowIsShortenedInTheMiddle)
{
    TestEnv env;
    ScriptedEngine s(env.path(), 1024);
    // 900 characters stay whole in the transcript: this exchange alone is
    // longer than the window.
    const std::vector<ChatTurn> history = {{QStringLiteral("Start") + qs(895), qs(896) + QStringLiteral("Slut")},
                                           {QStringLiteral("Hej"), QStringLiteral("Hej")}};
    s.answer(QStringLiteral("Et."));
    s.answer(QStringLiteral("To."));
    const auto summary = s.engine->fitting(kSystem, history, QStringLiteral("Hej"), std::nullopt, 1024, nullptr, [] {});
    EXPECT_EQ(summary, (ChatSummary{QStringLiteral("To."), 2}));
    const auto prompts = s.prompts();
    ASSERT_EQ(prompts.size(), 2u);
    // Each step leaves 250 ids for the summary it writes, so a prompt may hold at most 1,024 - 250
    // = 774.
    for (const auto& prompt : prompts)
        EXPECT_LE(int64_t(prompt.size()) + 250, 1024);
    // The instruction and both ends of the exchange survive, with the mark in between. Neither
    // text is over 900 characters, so the mark cannot come from the transcript's own clipping.
    const QString first = s.tokenizer->decode(prompts[0]);
    EXPECT_TRUE(first.contains(kInstruction + QStringLiteral("Bruger: Start")));
    EXPECT_TRUE(first.contains(QStringLiteral(" […] ")));
    EXPECT_TRUE(first.contains(QStringLiteral("Slut")));
    // The second step keeps its whole text: the previous summary and the exchange.
    EXPECT_EQ(prompts[1], s.engine->chatTemplate().tokens(kSummarySystem, {},
                                                          kInstruction + QStringLiteral("Tidligere i samtalen: Et.\n\n")
                                                              + Redor::transcript(std::span(history).subspan(1))));
}

// A window too small for the instruction: nothing is summarised and the reply
// leaves out the oldest exchanges instead of failing.
TEST(ChatSummaryWindow, WithoutRoomForTheInstructionTheReplyDropsTurns)
{
    TestEnv env;
    ScriptedEngine s(env.path(), 128);
    const std::vector<ChatTurn> history(3, ChatTurn{QStringLiteral("Hej"), qs(40)});
    const ChatSummary old{QStringLiteral("Brugeren hedder Ole."), 0};
    for (const std::optional<ChatSummary>& given : {std::optional<ChatSummary>{}, std::optional<ChatSummary>{old}}) {
        s.model->calls.clear();
        EXPECT_EQ(s.engine->fitting(kSystem, history, QStringLiteral("Hej"), given, 1024, nullptr, [] {}), given);
        EXPECT_TRUE(s.model->calls.empty());
    }
    GenerationSettings settings;
    settings.maxTokens = 1024;
    s.answer(QStringLiteral("Ja."));
    // The same history goes in unsummarised, and the engine makes it fit by leaving out exchanges,
    // which it reports in droppedTurns.
    const Redor::Reply reply = s.engine->reply(kSystem, history, QStringLiteral("Hej"), settings, nullptr, std::nullopt,
                                               [](const QString&) {});
    EXPECT_EQ(reply.text, QStringLiteral("Ja."));
    EXPECT_GT(reply.droppedTurns, 0);
}

// A summary that reads back longer than the window (a stored one, or one the
// model wrote with ids that encode back to many) is cut at its end, so that
// the reply has room; a summary that fits, or that nothing could make fit,
// stays whole.
TEST(ChatSummaryWindow, ASummaryTooLongForTheWindowIsCutAtItsEnd)
{
    TestEnv env;
    ScriptedEngine s(env.path(), 1024);
    const std::vector<ChatTurn> history(2, ChatTurn{QStringLiteral("Hej"), QStringLiteral("Hej")});
    const QString message = QStringLiteral("Hej");
    // Both exchanges are covered, so there is nothing to summarise, and no answer is queued: the
    // shortening has to happen without the model.
    const ChatSummary tooLong{QStringLiteral("Brugeren hedder Ole. ") + qs(2000), 2};
    const auto fitted = s.engine->fitting(kSystem, history, message, tooLong, 1024, nullptr, [] {});
    ASSERT_TRUE(fitted);
    EXPECT_EQ(fitted->turns, 2);
    EXPECT_TRUE(fitted->text.startsWith(QStringLiteral("Brugeren hedder Ole. qqq")));
    EXPECT_TRUE(fitted->text.endsWith(QStringLiteral("q…")));
    const int64_t prompt = s.engine->promptLength(Redor::system(kSystem, fitted), {}, message);
    // With a reserve of 256 the prompt may hold 768 ids. The two checks together put it between
    // 761 and 768.
    EXPECT_LE(prompt + 256, 1024);
    EXPECT_GT(prompt + 256 + 8, 1024); // cut no more than needed
    GenerationSettings settings;
    settings.maxTokens = 1024;
    s.answer(QStringLiteral("Ja."));
    EXPECT_EQ(s.engine->reply(Redor::system(kSystem, fitted), {}, message, settings, nullptr, std::nullopt,
                              [](const QString&) {})
                  .text,
              QStringLiteral("Ja."));

    const ChatSummary fits{QStringLiteral("Brugeren hedder Ole."), 2};
    EXPECT_EQ(s.engine->fitting(kSystem, history, message, fits, 1024, nullptr, [] {}), fits);
    // A message of 2,000 q's overflows the window by itself, so cutting the summary could not help
    // and it comes back whole.
    EXPECT_EQ(s.engine->fitting(kSystem, history, qs(2000), tooLong, 1024, nullptr, [] {}), tooLong);
}

TEST(ChatSummaryText, TranscriptClipsTextsOverNineHundredCharacters)
{
    const QString e = QStringLiteral("e\u0301"); // one character, two UTF-16 units
    const auto repeat = [](const QString& text, int n) { return text.repeated(n); };
    // Of a text over 900 characters the first 300 and the last 500 stay. In the 901 case the 101
    // b's drop out. The trimmed case has 904 units but only 900 after trimming, so it is left
    // alone. The last case has 901 characters in 1,802 units and is cut between whole characters,
    // so that no letter loses its accent.
    struct Case {
        const char* name;
        QString text;
        QString clipped;
    } cases[] = {
        {"900 stay", QString(900, u'a'), QString(900, u'a')},
        {"901 are clipped", QString(300, u'a') + QString(101, u'b') + QString(500, u'c'),
         QString(300, u'a') + QStringLiteral(" […] ") + QString(500, u'c')},
        {"trimmed before counting", QStringLiteral("  \n") + QString(900, u'a') + QStringLiteral("\t"),
         QString(900, u'a')},
        {"characters, not units", repeat(e, 901), repeat(e, 300) + QStringLiteral(" […] ") + repeat(e, 500)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Redor::transcript(std::vector<ChatTurn>{{c.text, c.text}}),
                  QStringLiteral("Bruger: ") + c.clipped + QStringLiteral("\nRedor: ") + c.clipped);
    }
    // A blank line parts the exchanges, and an empty answer still gets its label, so the second
    // exchange keeps its two lines.
    const std::vector<ChatTurn> two = {{QStringLiteral(" Hej "), QStringLiteral("Hej.")},
                                       {QStringLiteral("Tak"), QString()}};
    EXPECT_EQ(Redor::transcript(two), QStringLiteral("Bruger: Hej\nRedor: Hej.\n\nBruger: Tak\nRedor: "));
    EXPECT_EQ(Redor::transcript({}), QString());
}

TEST(ChatSummaryText, SystemPromptCarriesTheSummaryUnderItsHeader)
{
    const QString header = QStringLiteral("Resumé af samtalen indtil nu (de ældste beskeder er ikke med her):");
    const ChatSummary summary{QStringLiteral("Brugeren hedder Ole."), 2};
    // A summary with empty text adds no header, even with a turn count of 3, and an empty system
    // prompt leaves no blank lines in front of the header.
    struct Case {
        QString prompt;
        std::optional<ChatSummary> summary;
        QString expected;
    } cases[] = {
        {kSystem, std::nullopt, kSystem},
        {kSystem, ChatSummary{QString(), 3}, kSystem},
        {QString(), summary, header + QStringLiteral("\nBrugeren hedder Ole.")},
        {kSystem, summary, kSystem + QStringLiteral("\n\n") + header + QStringLiteral("\nBrugeren hedder Ole.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        EXPECT_EQ(Redor::system(c.prompt, c.summary), c.expected);
    }
}
