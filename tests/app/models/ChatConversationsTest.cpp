/*
 * Checks how a chat becomes a stored conversation and comes back: the mapping of turns, and then
 * saving, opening, renaming, deleting and rating. The fixture drives a real chat model over a
 * scripted engine, and the tests compare three views of the same conversation: the open chat, the
 * saved list and the file in the store. Storing happens as part of asking, so a finished question
 * is already on disk when ask returns. Failure tests hold a WriteLimit for a block and check that
 * neither turns nor titles are lost.
 */
#include "AppTestSupport.h"
#include "models/MemoryModel.h"

#include <gtest/gtest.h>

namespace {

using Source = StoredConversation::Source;

TEST(ChatTurnMapping, RoundTripKeepsSourcesInOrderWithNewIds)
{
    ChatTurnData question;
    Memory fact{QStringLiteral("m1"), QStringLiteral("fakta"), Memory::Kind::fact, QDateTime::currentDateTimeUtc(), true, std::vector<float>{1}};
    Memory correction{QStringLiteral("m2"), QStringLiteral("rettelse"), Memory::Kind::correction, QDateTime::currentDateTimeUtc(), false, {}};
    question.memories = {fact, correction};
    for (int i = 0; i < 3; ++i)
        question.notePassages.push_back({Source::Kind::note, QStringLiteral("p%1").arg(i), QStringLiteral("n%1.md").arg(i)});
    question.sent = QStringLiteral("sendt");
    const StoredConversation::Turn stored = question.stored();
    ASSERT_EQ(stored.sources.size(), 5u);
    // Memories come first and passages after, each in its own order: two plus three make five, so
    // index 4 is the third passage, n2.md.
    EXPECT_EQ(stored.sources[0], (Source{Source::Kind::fact, QStringLiteral("fakta"), std::nullopt}));
    EXPECT_EQ(stored.sources[1].kind, Source::Kind::correction);
    EXPECT_EQ(stored.sources[4].note, QStringLiteral("n2.md"));
    EXPECT_EQ(stored.unsure, std::nullopt);
    EXPECT_EQ(stored.rating, std::nullopt);

    const ChatTurnData back = ChatTurnData::fromStored(stored);
    EXPECT_NE(back.id, question.id);
    ASSERT_EQ(back.memories.size(), 2u);
    // The memory's id, pin and vector are not carried by the stored form. The fact went in pinned,
    // with a vector and the id m1, and returns unpinned, without a vector and under another id.
    EXPECT_NE(back.memories[0].id, QStringLiteral("m1"));
    EXPECT_EQ(back.memories[0].text, QStringLiteral("fakta"));
    EXPECT_FALSE(back.memories[0].pinned);
    EXPECT_FALSE(back.memories[0].vector);
    EXPECT_EQ(back.memories[1].kind, Memory::Kind::correction);
    EXPECT_EQ(back.notePassages, question.notePassages);
    EXPECT_EQ(back.sent, question.sent);
}

TEST(ChatTurnMapping, RatingsReadStrictly)
{
    struct Case {
        std::optional<QString> stored;
        std::optional<FeedbackLog::Rating> rating;
    };
    // Matching is exact, so "Good" with a capital reads as no rating.
    const Case cases[] = {{QStringLiteral("good"), FeedbackLog::Rating::good},
                          {QStringLiteral("bad"), FeedbackLog::Rating::bad},
                          {QStringLiteral("Good"), std::nullopt},
                          {std::nullopt, std::nullopt}};
    for (const Case& c : cases) {
        StoredConversation::Turn turn = storedTurn(false, QStringLiteral("svar"));
        turn.rating = c.stored;
        const ChatTurnData back = ChatTurnData::fromStored(turn);
        EXPECT_EQ(back.rating, c.rating);
        // An unknown rating is dropped and not passed through: "Good" is gone once the turn is
        // stored again.
        EXPECT_EQ(back.stored().rating, c.rating ? c.stored : std::nullopt);
    }
}

struct Conversations : ::testing::Test {
    TestEnv env;
    ScriptedChat s{env};

    // With memory off, questions go to the engine as they stand, so the scripted answers are all
    // these tests need.
    void SetUp() override { s.chat->memory().setEnabled(false); }
    void ask(const QString& question, const QString& answer)
    {
        // The answer is scripted before the question is sent, so the engine has it when the reply
        // starts.
        s.scripted->answer(answer);
        s.send(question);
    }
    // Rows count questions and replies together: in a new chat row 0 is the first question and row
    // 1 its reply.
    QUuid reply(int row) { return s.chat->turns().at(row).id; }
};

TEST_F(Conversations, AnEmptyConversationIsNeverStoredAndTitlesComeFromTheFirstQuestion)
{
    // Storing an empty chat counts as success, yet it adds nothing to the list.
    EXPECT_TRUE(s.chat->persist());
    EXPECT_EQ(s.chat->saved().size(), 0);
    // Twenty times four characters, less the trailing space, is 79, so the title has to be cut.
    // The limit of 61 includes the ellipsis.
    const QString question = QStringLiteral("ord ").repeated(20).trimmed();
    ask(question, QStringLiteral("svar"));
    ASSERT_EQ(s.chat->saved().size(), 1);
    EXPECT_TRUE(s.chat->conversationTitle()->endsWith(QStringLiteral("…")));
    EXPECT_LE(s.chat->conversationTitle()->size(), 61);
    const QUuid id = *s.chat->conversationID();
    ask(QStringLiteral("andet spørgsmål"), QStringLiteral("svar"));
    EXPECT_EQ(*s.chat->conversationID(), id);
    EXPECT_EQ(s.chat->saved().size(), 1);
    // Two questions and two replies in the same stored conversation; the second question did not
    // start a new one.
    EXPECT_EQ(s.chat->store().load(id)->turns.size(), 4u);
}

TEST_F(Conversations, OpenRenameDeleteAndReset)
{
    ask(QStringLiteral("første samtale"), QStringLiteral("svar"));
    const QUuid first = *s.chat->conversationID();
    // Only the open chat is emptied; the conversation stays in the store and is opened again by
    // its id further down.
    s.chat->reset();
    EXPECT_EQ(s.chat->turns().size(), 0);
    EXPECT_FALSE(s.chat->conversationID());
    ask(QStringLiteral("anden samtale"), QStringLiteral("svar"));
    const QUuid second = *s.chat->conversationID();
    ASSERT_EQ(s.chat->saved().size(), 2);
    // The newest conversation is listed first.
    EXPECT_EQ(s.chat->saved().conversations()[0].id, second);

    s.chat->open(first);
    EXPECT_EQ(s.chat->conversationID(), first);
    EXPECT_EQ(s.chat->turns().at(0).text, QStringLiteral("første samtale"));

    // The conversation renamed here is not the open one. Blanks and the line break at the ends are
    // trimmed away.
    s.chat->rename(second, QStringLiteral("  Nyt navn \n"));
    EXPECT_EQ(s.chat->saved().conversations()[0].title, QStringLiteral("Nyt navn")); // in place
    EXPECT_EQ(s.chat->store().load(second)->title, QStringLiteral("Nyt navn"));
    // A title that is blank after trimming is ignored, so the earlier name stays.
    s.chat->rename(second, QStringLiteral("   "));
    EXPECT_EQ(s.chat->store().load(second)->title, QStringLiteral("Nyt navn"));

    s.chat->remove(second);
    EXPECT_EQ(s.chat->saved().size(), 1);
    EXPECT_EQ(s.chat->conversationID(), first); // another one: the open one stays
    // Deleting the open conversation empties the chat as well; otherwise its turns would be left
    // with nothing behind them.
    s.chat->remove(first);
    EXPECT_EQ(s.chat->saved().size(), 0);
    EXPECT_EQ(s.chat->turns().size(), 0);
}

TEST_F(Conversations, RatingAndCorrectingWriteFeedbackOnce)
{
    ask(QStringLiteral("hvad er klokken"), QStringLiteral("tolv"));
    const QUuid answer = reply(1);
    // Reads the log anew at each call, so every count below is the one after the latest step.
    const auto lines = [&] { return s.chat->memory().feedback().entries().size(); };
    s.chat->rate(reply(0), FeedbackLog::Rating::good); // the first turn answers nothing
    EXPECT_EQ(lines(), 0u);
    s.chat->rate(answer, FeedbackLog::Rating::good);
    // Giving the same rating again adds no line, while changing it to bad does: the count goes 1,
    // 1, 2.
    s.chat->rate(answer, FeedbackLog::Rating::good);
    EXPECT_EQ(lines(), 1u);
    s.chat->rate(answer, FeedbackLog::Rating::bad);
    EXPECT_EQ(lines(), 2u);
    // A correction that is blank after trimming writes nothing.
    s.chat->correct(answer, QStringLiteral("   "), true);
    EXPECT_EQ(lines(), 2u);
    s.chat->correct(answer, QStringLiteral(" et "), true);
    ASSERT_EQ(lines(), 3u);
    const FeedbackLog::Entry entry = s.chat->memory().feedback().entries().back();
    EXPECT_EQ(entry.question, QStringLiteral("hvad er klokken"));
    EXPECT_EQ(entry.answer, QStringLiteral("tolv"));
    EXPECT_EQ(entry.correction, QStringLiteral("et"));
    EXPECT_EQ(entry.system, s.chat->systemPrompt());
    EXPECT_TRUE(s.chat->turns().at(1).corrected);
    // The correction is kept as a memory even though SetUp turned memory off.
    ASSERT_EQ(s.chat->memory().memories().size(), 1u);
    EXPECT_EQ(s.chat->memory().memories()[0].kind, Memory::Kind::correction);
    const auto stored = s.chat->store().load(*s.chat->conversationID());
    // Correcting the answer leaves the rating given before it in place.
    EXPECT_EQ(stored->turns[1].rating, QStringLiteral("bad"));
    EXPECT_TRUE(stored->turns[1].corrected);
}

TEST_F(Conversations, AFailedFirstStoringLeavesNoEntryAndTheTurnsStay)
{
    // Stored while writing still works, to have a conversation to open later and a count of 1 that
    // must not change.
    ask(QStringLiteral("en anden samtale"), QStringLiteral("svar"));
    const QUuid other = *s.chat->conversationID();
    s.chat->reset();
    {
        // Writes fail while this object lives. The block ends before the last reset, which needs
        // the disk again.
        WriteLimit full;
        ask(QStringLiteral("gem mig"), QStringLiteral("svar"));
        ASSERT_TRUE(s.chat->errorMessage());
        EXPECT_TRUE(s.chat->errorMessage()->startsWith(QStringLiteral("The conversation could not be saved: ")));
        EXPECT_EQ(s.chat->saved().size(), 1);
        // Without a conversation id the chat still counts as not stored, which is why the next
        // reset tries to store it again.
        EXPECT_FALSE(s.chat->conversationID());
        // Starting afresh or opening another would lose the turns: storing is
        // tried first, fails, and the user is told why nothing changed.
        s.chat->setErrorMessage(std::nullopt);
        s.chat->reset();
        EXPECT_EQ(s.chat->turns().size(), 2);
        ASSERT_TRUE(s.chat->errorMessage());
        EXPECT_TRUE(s.chat->errorMessage()->startsWith(QStringLiteral("The conversation could not be saved, so it stays open: ")))
            << s.chat->errorMessage()->toStdString();
        // Cleared so that the message checked next can only come from open().
        s.chat->setErrorMessage(std::nullopt);
        s.chat->open(other);
        EXPECT_EQ(s.chat->turns().at(0).text, QStringLiteral("gem mig"));
        EXPECT_FALSE(s.chat->conversationID());
        ASSERT_TRUE(s.chat->errorMessage());
        EXPECT_TRUE(s.chat->errorMessage()->startsWith(QStringLiteral("The conversation could not be saved, so it stays open: ")));
    }
    s.chat->reset(); // now storing works, then the chat empties
    EXPECT_EQ(s.chat->turns().size(), 0);
    // The conversation stored at the start and the one that failed before, now saved and listed
    // first.
    ASSERT_EQ(s.chat->saved().size(), 2);
    EXPECT_EQ(s.chat->saved().conversations()[0].title, QStringLiteral("gem mig"));
}

TEST_F(Conversations, ARenameThatCannotBeWrittenIsReportedAndKeepsTheTitle)
{
    ask(QStringLiteral("gammel titel"), QStringLiteral("svar"));
    const QUuid id = *s.chat->conversationID();
    {
        WriteLimit full;
        // The list and the open chat may take the new title only after it is written, or they
        // would disagree with the file.
        s.chat->rename(id, QStringLiteral("ny titel"));
    }
    ASSERT_TRUE(s.chat->errorMessage());
    EXPECT_EQ(s.chat->conversationTitle(), QStringLiteral("gammel titel"));
    EXPECT_EQ(s.chat->saved().conversations()[0].title, QStringLiteral("gammel titel"));
    EXPECT_EQ(s.chat->store().load(id)->title, QStringLiteral("gammel titel"));
}

TEST_F(Conversations, OpeningOrDeletingTheOpenOneWaitsForTheReply)
{
    ask(QStringLiteral("en"), QStringLiteral("svar"));
    const QUuid first = *s.chat->conversationID();
    s.chat->reset();
    ask(QStringLiteral("to"), QStringLiteral("svar"));
    const QUuid second = *s.chat->conversationID();
    s.scripted->answer(QStringLiteral("langt svar her"));
    s.chat->setDraft(QStringLiteral("tre"));
    // Sent on the model directly and without waiting, so the reply is still running when the three
    // calls below are made.
    s.chat->send();
    ASSERT_TRUE(s.chat->isGenerating());
    s.chat->open(first);
    s.chat->remove(second);
    s.chat->reset();
    EXPECT_EQ(s.chat->conversationID(), second);
    // The two turns already stored, the new question and the reply under way.
    EXPECT_EQ(s.chat->turns().size(), 4);
    ASSERT_TRUE(waitFor([&] { return !s.chat->isGenerating(); }));
    // The refused delete is not carried out later either: both conversations are still there after
    // the reply.
    EXPECT_EQ(s.chat->saved().size(), 2);
}

} // namespace
