/*
 * Checks a message's way through the chat model: what is put in front of the question, what prompt
 * the engine gets, how the reply streams back and what is stored at the end. The scripted engine
 * records its calls and decodes its prompts, so the tests can look at both ends. Replies, notes
 * and memory embeddings run off the GUI thread and report back through its event loop, so a test
 * must wait with events running before it reads results. Where a test needs a reply to be still
 * running, it calls the model's own send and returns to the event loop later. Writing tasks use
 * the same engine but leave the turns alone.
 */
#include "AppTestSupport.h"
#include "models/Background.h"
#include "assistant/MemoryPrompt.h"
#include "assistant/Redor.h"
#include "assistant/WritingTask.h"
#include "models/MemoryModel.h"

#include <QDir>
#include <atomic>
#include <gtest/gtest.h>

namespace {

// When sent is left out, the history falls back on the text.
ChatTurnData turn(bool user, const QString& text, std::optional<QString> sent = std::nullopt, bool isNote = false)
{
    ChatTurnData t;
    t.role = user ? ChatTurnData::Role::user : ChatTurnData::Role::assistant;
    t.text = text;
    t.sent = std::move(sent);
    t.isNote = isNote;
    return t;
}

TEST(ChatModelHistory, PairsQuestionsAsSentWithTheirReplies)
{
    struct Case {
        const char* name;
        std::vector<ChatTurnData> turns;
        std::vector<ChatTurn> expected;
    };
    const QString q1 = QStringLiteral("q1"), a1 = QStringLiteral("a1"), q2 = QStringLiteral("q2"), a2 = QStringLiteral("a2");
    // A question waits for the next reply, and a newer question takes its place: q1, q2, a2 gives
    // only the pair q2, a2. An empty reply also uses the question up, so in q1, empty, a2 the last
    // reply has nothing to pair with and the result is empty.
    const Case cases[] = {
        {"plain exchange", {turn(true, q1), turn(false, a1)}, {{q1, a1}}},
        {"sent is preferred", {turn(true, q1, QStringLiteral("notes+q1")), turn(false, a1)}, {{QStringLiteral("notes+q1"), a1}}},
        {"a failed reply leaves the question out", {turn(true, q1), turn(true, q2), turn(false, a2)}, {{q2, a2}}},
        {"an empty reply clears the question", {turn(true, q1), turn(false, QString()), turn(false, a2)}, {}},
        {"a reply without a question is skipped", {turn(false, a1), turn(true, q2), turn(false, a2)}, {{q2, a2}}},
        {"remember confirmations count", {turn(true, q1), turn(false, a1, std::nullopt, true)}, {{q1, a1}}},
        {"the last question waits", {turn(true, q1), turn(false, a1), turn(true, q2)}, {{q1, a1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChatModel::history(c.turns), c.expected);
    }
}

// Decodes the latest prompt's tokens back to text, so tests can search for words in what the model
// was given. The result is empty when nothing has been asked yet.
QString lastPrompt(const ScriptedChat& s)
{
    const auto prompts = s.scripted->prompts();
    return prompts.empty() ? QString() : s.scripted->tokenizer->decode(prompts.back());
}

TEST(ChatModelSend, AReplyStreamsIntoTheLastTurnAndIsStored)
{
    TestEnv env;
    ScriptedChat s(env);
    s.chat->memory().setEnabled(false);
    // Each piece is one change of the reply's row alone.
    int pieces = 0;
    // Connected before sending so that no piece is missed. Row 1 is the reply, and only its
    // changes are counted; the first check fails if one signal spans several rows.
    QObject::connect(&s.chat->turns(), &TurnList::dataChanged, [&](const QModelIndex& from, const QModelIndex& to) {
        EXPECT_EQ(from.row(), to.row());
        pieces += from.row() == 1;
    });
    s.scripted->answer(QStringLiteral("Hej med dig"));
    s.send(QStringLiteral("  Hvem er du?  "));
    ASSERT_EQ(s.chat->turns().size(), 2);
    const ChatTurnData& question = s.chat->turns().at(0);
    const ChatTurnData& answer = s.chat->turns().at(1);
    // The blanks around the draft are trimmed before the question is shown, sent or used as the
    // title.
    EXPECT_EQ(question.text, QStringLiteral("Hvem er du?"));
    EXPECT_EQ(question.sent, QStringLiteral("Hvem er du?"));
    EXPECT_EQ(answer.text, QStringLiteral("Hej med dig"));
    ASSERT_TRUE(answer.stats);
    EXPECT_TRUE(answer.stats->contains(QStringLiteral("prompt tokens")));
    // More than two changes show that the text arrived in parts and not once at the end.
    EXPECT_GT(pieces, 2);
    EXPECT_EQ(s.chat->draft(), QString());
    EXPECT_EQ(s.chat->saved().size(), 1);
    EXPECT_EQ(s.chat->saved().conversations()[0].title, QStringLiteral("Hvem er du?"));
    // The question does not hold these words, so they come from what the model puts in front of
    // it.
    EXPECT_TRUE(lastPrompt(s).contains(QStringLiteral("I dag er det")));
}

TEST(ChatModelSend, TheSecondQuestionSendsTheFirstExchangeAsSent)
{
    TestEnv env;
    ScriptedChat s(env);
    s.chat->memory().setEnabled(false);
    s.scripted->answer(QStringLiteral("svar et"));
    s.send(QStringLiteral("spørgsmål et"));
    s.scripted->answer(QStringLiteral("svar to"));
    s.send(QStringLiteral("spørgsmål to"));
    // The prompt is rebuilt from the turns for each question, so the second one must carry the
    // first exchange as well.
    const QString prompt = lastPrompt(s);
    EXPECT_TRUE(prompt.contains(QStringLiteral("spørgsmål et")));
    EXPECT_TRUE(prompt.contains(QStringLiteral("svar et")));
    EXPECT_TRUE(prompt.contains(QStringLiteral("spørgsmål to")));
}

TEST(ChatModelSend, RememberStoresTheFactWithoutAskingTheModel)
{
    TestEnv env;
    ScriptedChat s(env);
    // Counted before sending, so that only the calls made from here on are looked at below.
    const size_t runs = s.scripted->model->calls.size();
    s.chat->setDraft(QStringLiteral("Husk at kaffen står i skabet"));
    s.chat->send();
    // Checked with no waiting in between: the confirmation is made inside send(), not by a
    // background reply.
    EXPECT_FALSE(s.chat->isGenerating());
    ASSERT_EQ(s.chat->turns().size(), 2);
    // Nothing went to the model, so there is no sent text to record.
    EXPECT_EQ(s.chat->turns().at(0).sent, std::nullopt);
    EXPECT_EQ(s.chat->turns().at(1).text, QStringLiteral("I'll remember that: “Kaffen står i skabet.”"));
    EXPECT_TRUE(s.chat->turns().at(1).isNote);
    ASSERT_EQ(s.chat->memory().memories().size(), 1u);
    // The words after "Husk at" are kept as a sentence, with a capital first letter and a full
    // stop.
    EXPECT_EQ(s.chat->memory().memories()[0].text, QStringLiteral("Kaffen står i skabet."));
    EXPECT_EQ(s.chat->saved().size(), 1);
    // The new memory is embedded in the background; the list of calls is read only when that is
    // done.
    waitFor([&] { return s.chat->memory().indexing() == 0; });
    for (size_t i = runs; i < s.scripted->model->calls.size(); ++i)
        EXPECT_EQ(s.scripted->model->calls[i].kind, "hidden"); // embedding the memory only
}

TEST(ChatModelSend, RememberWithAFailingStoreKeepsOnlyTheQuestion)
{
    TestEnv env;
    // A memories "file" that cannot be read: the store refuses to write over it.
    QDir().mkpath(env.dataHome() + QStringLiteral("/Quorin/Memory/memories.jsonl"));
    // Made after the folder has taken the file's place, because the failing read happens as the
    // chat starts.
    ScriptedChat s(env);
    EXPECT_TRUE(s.chat->memory().errorMessage()); // reported from the start
    s.chat->setDraft(QStringLiteral("remember that the key is under the mat"));
    s.chat->send();
    // No confirmation follows, since nothing was remembered, but the question stays and its
    // conversation is stored.
    ASSERT_EQ(s.chat->turns().size(), 1);
    EXPECT_EQ(s.chat->saved().size(), 1);
}

// Notes through the seam: a fake index that reports progress, may stop the
// reply or hold it until released.
struct FakeNotes : NotesAnswering {
    // Atomic because the test changes it on the GUI thread while answer() polls it from the
    // background.
    std::atomic<bool> holding{false};
    // Read in the background too, but set before the question is sent and not changed after that.
    bool stopReply = false;
    std::atomic<bool> sawStop{false};
    Answer answer(const QString& question, Redor&, const StopFlag& stop, const Progress& progress) override
    {
        // Reported before the hold, so the status line can be seen while the notes are still being
        // read.
        progress(1, 2);
        while (holding)
            QThread::msleep(2);
        // The flag is handed over as const, so the cast is what lets the fake stop the reply from
        // inside, at a known moment: after the progress report and before the passages are
        // returned.
        if (stopReply)
            const_cast<StopFlag&>(stop).stop();
        sawStop = stop.isStopped();
        Answer a;
        a.message = QStringLiteral("NOTER: ") + question;
        a.passages.push_back({StoredConversation::Source::Kind::note, QStringLiteral("passage"), QStringLiteral("a.b/c.d.md")});
        return a;
    }
};

TEST(ChatModelSend, NotesPutThePassagesOnTheQuestionAndAreMadeOncePerFolder)
{
    TestEnv env;
    ScriptedChat s(env);
    auto notes = std::make_shared<FakeNotes>();
    QStringList made;
    // Records each folder an answerer is made for; the size of the list shows whether an earlier
    // one was used again.
    s.chat->setNotesAnsweringMaker([&](const QString& root) {
        made << root;
        return notes;
    });
    s.chat->setUseNotes(true);
    s.chat->setNotesRoot(env.path() + QStringLiteral("/Notes"));
    QStringList statuses;
    QObject::connect(s.chat.get(), &ChatModel::notesStatusChanged, [&] {
        // A cleared status is recorded as "-", which keeps it apart from any text.
        statuses << s.chat->notesStatus().value_or(QStringLiteral("-"));
    });
    s.scripted->answer(QStringLiteral("fra noterne"));
    s.send(QStringLiteral("hvad står der"));
    const ChatTurnData& question = s.chat->turns().at(0);
    EXPECT_EQ(question.sent, QStringLiteral("NOTER: hvad står der"));
    ASSERT_EQ(question.notePassages.size(), 1u);
    EXPECT_EQ(question.notePassages[0].note, QStringLiteral("a.b/c.d.md"));
    // The numbers are those of the fake's progress(1, 2).
    EXPECT_TRUE(statuses.contains(QStringLiteral("Reading your notes… 1 of 2")));
    // The status is taken away when the reply is done, or the chat would seem to go on reading.
    EXPECT_EQ(s.chat->notesStatus(), std::nullopt);

    // The path cleans to the same /Notes folder, so the answerer made for the first question must
    // serve again. Comparing the paths as plain text would make a second one and lose what the
    // first had read.
    s.chat->setNotesRoot(env.path() + QStringLiteral("/x/../Notes/."));
    s.scripted->answer(QStringLiteral("igen"));
    s.send(QStringLiteral("og nu"));
    EXPECT_EQ(made.size(), 1);
    s.chat->setNotesRoot(env.path() + QStringLiteral("/Other"));
    s.scripted->answer(QStringLiteral("andet"));
    s.send(QStringLiteral("og så"));
    // A different folder needs its own answerer, the second to be made.
    EXPECT_EQ(made.size(), 2);
}

TEST(ChatModelSend, TheDefaultNotesAnswererReadsTheNotesFolder)
{
    TestEnv env;
    ScriptedChat s(env);
    const QString notes = env.path() + QStringLiteral("/Notes");
    // The question shares the word "drivhus" with this note, while the other note is there to be
    // ranked below it.
    writeFile(notes + QStringLiteral("/Have/Plan.md"), "# Mål\n\nVi skal bygge et drivhus i haven.");
    writeFile(notes + QStringLiteral("/Indkøb.md"), "mælk, brød og kaffe");
    s.chat->setUseNotes(true);
    s.chat->setNotesRoot(notes);
    s.scripted->answer(QStringLiteral("om drivhuset"));
    s.send(QStringLiteral("hvornår bygger vi drivhus"));
    const ChatTurnData& question = s.chat->turns().at(0);
    ASSERT_TRUE(question.sent.has_value());
    EXPECT_TRUE(question.sent->startsWith(QStringLiteral("Her er uddrag fra brugerens egne noter:")));
    ASSERT_FALSE(question.notePassages.empty());
    EXPECT_EQ(question.notePassages[0].kind, StoredConversation::Source::Kind::note);
    // Notes are named by their path inside the notes folder, and the passage is the paragraph
    // without its heading.
    EXPECT_EQ(question.notePassages[0].note, QStringLiteral("Have/Plan.md"));
    EXPECT_EQ(question.notePassages[0].text, QStringLiteral("Vi skal bygge et drivhus i haven."));
}

TEST(ChatModelSend, WithoutNotesMemoriesOrNothingGoInFront)
{
    struct Case {
        const char* name;
        bool useNotes;
        bool memoryOn;
        bool pinnedOnly;
        bool expectMemoryPrompt;
    };
    // The first row turns notes on but sets no folder, so the question falls through to the
    // memories. In the other two the question is sent unchanged.
    const Case cases[] = {
        {"notes on but no folder: memories", true, true, false, true},
        {"memory off: the question alone", false, false, false, false},
        {"only pinned memories: the question alone", false, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnv env;
        ScriptedChat s(env);
        s.chat->setUseNotes(c.useNotes);
        s.chat->memory().setEnabled(c.memoryOn);
        const auto added = s.chat->memory().add(QStringLiteral("Min hund hedder Bastian"), Memory::Kind::fact);
        ASSERT_TRUE(added);
        if (c.pinnedOnly) {
            // The pin is set in the store behind the model's back, so the model has to read the
            // store again to see it.
            s.chat->memory().store().setPinned(true, added->id);
            s.chat->memory().refresh();
        }
        // A memory can be matched against the question only once it is embedded.
        waitFor([&] { return s.chat->memory().indexing() == 0; });
        s.scripted->answer(QStringLiteral("svar"));
        s.send(QStringLiteral("Hvad hedder min hund?"));
        const ChatTurnData& question = s.chat->turns().at(0);
        // Holds in all three rows, because with no memories the prompt is the question itself.
        EXPECT_EQ(question.sent, MemoryPrompt::prompt(question.text, question.memories));
        if (!c.expectMemoryPrompt) {
            EXPECT_EQ(question.sent, question.text);
            EXPECT_TRUE(question.memories.empty());
        }
        if (c.pinnedOnly) { // pinned memories ride in the system prompt
            EXPECT_TRUE(lastPrompt(s).contains(QStringLiteral("Min hund hedder Bastian")));
        }
    }
}

// The memory pass goes back to the GUI thread after every embedding, so a
// question that needs the engine gets it after at most the one in flight.
TEST(ChatModelSend, AQuestionWaitsForAtMostOneMemoryEmbedding)
{
    TestEnv env;
    ScriptedChat s(env);
    // Added to the store directly, so that no embedding starts yet. refresh() then shows them to
    // the model and indexPending() starts one pass over all thirty.
    for (int i = 0; i < 30; ++i)
        s.chat->memory().store().add(QStringLiteral("minde nummer %1").arg(i), Memory::Kind::fact);
    s.chat->memory().refresh();
    s.chat->memory().indexPending();
    // At most 25 of 30 left means the pass is well under way, with many embeddings still to come.
    ASSERT_TRUE(waitFor([&] { return s.chat->memory().indexing() <= 25; }));
    const size_t before = s.scripted->model->calls.size();
    s.scripted->answer(QStringLiteral("svar"));
    s.chat->setDraft(QStringLiteral("hvad husker du om kaffe"));
    s.chat->send();
    // Without the GUI thread neither the pass nor the message gets further
    // than its next embedding; then both wait for it.
    QThread::msleep(300);
    // The sleep ran no events, so a pass that needs the GUI thread between embeddings has come to
    // a stop by now.
    const auto& calls = s.scripted->model->calls;
    size_t passCalls = 0;
    bool asked = false;
    // The memories read "minde nummer" and a number, so the first call with "kaffe" is the
    // question's own. Calls before it belong to the pass, and only the one in flight when the
    // question was sent is allowed.
    for (size_t i = before; i < calls.size() && !asked; ++i) {
        asked = s.scripted->tokenizer->decode(calls[i].tokens).contains(QStringLiteral("kaffe"));
        passCalls += !asked;
    }
    EXPECT_TRUE(asked);
    EXPECT_LE(passCalls, 1u);
    // Lets the message and the rest of the pass finish before the chat and its folder are taken
    // down.
    ASSERT_TRUE(waitFor([&] { return !s.chat->isGenerating() && s.chat->memory().indexing() == 0; }));
}

TEST(ChatModelSend, EmptyRepliesReadStoppedOrNoReply)
{
    struct Case {
        bool stop;
        QString text;
    };
    // The stop comes from the fake notes while they are read, before any text is generated; the
    // other case is a reply that ends with no text.
    for (const Case& c : {Case{true, QStringLiteral("(stopped)")}, Case{false, QStringLiteral("(no reply)")}}) {
        SCOPED_TRACE(c.text.toStdString());
        TestEnv env;
        ScriptedChat s(env);
        auto notes = std::make_shared<FakeNotes>();
        notes->stopReply = c.stop;
        s.chat->setNotesAnsweringMaker([&](const QString&) { return notes; });
        s.chat->setUseNotes(true);
        s.chat->setNotesRoot(env.path());
        // If the stop were ignored, this text would show in the turn in place of "(stopped)".
        s.scripted->answer(c.stop ? QStringLiteral("never shown") : QString());
        s.send(QStringLiteral("noget"));
        ASSERT_EQ(s.chat->turns().size(), 2);
        EXPECT_EQ(s.chat->turns().at(1).text, c.text);
        // Even a reply without text gets its statistics line.
        EXPECT_TRUE(s.chat->turns().at(1).stats);
    }
}

TEST(ChatModelSend, APromptTooLongShowsTheErrorAndKeepsTheQuestion)
{
    TestEnv env;
    // The second argument is the size of the engine's window, the 48 named in the error below.
    ScriptedChat s(env, 48);
    s.chat->memory().setEnabled(false);
    s.send(QStringLiteral("meget ").repeated(60));
    ASSERT_TRUE(s.chat->errorMessage());
    EXPECT_TRUE(s.chat->errorMessage()->contains(QStringLiteral("window is 48"))) << s.chat->errorMessage()->toStdString();
    // The empty reply is taken away again, while the question stays and is stored, so the user
    // does not have to type it anew.
    ASSERT_EQ(s.chat->turns().size(), 1);
    EXPECT_EQ(s.chat->saved().size(), 1);
    EXPECT_FALSE(s.chat->isGenerating());
}

// An engine error while the question is embedded for the memories (a GPU
// failure, a window smaller than the embedding prompt) ends the message as a
// reply error does.
TEST(ChatModelSend, AFailedMemoryEmbeddingShowsTheErrorAndKeepsTheQuestion)
{
    TestEnv env;
    ScriptedChat s(env);
    ASSERT_TRUE(s.chat->memory().add(QStringLiteral("Min hund hedder Bastian"), Memory::Kind::fact));
    // The memory's own embedding must be over first, or it would be the call that fails.
    ASSERT_TRUE(waitFor([&] { return s.chat->memory().indexing() == 0; }));
    // Calls are numbered from zero, so the present count is the index of the next one: the
    // embedding of the question.
    s.scripted->model->failAt = s.scripted->model->calls.size();
    s.send(QStringLiteral("Hvad hedder min hund?"));
    ASSERT_TRUE(s.chat->errorMessage());
    EXPECT_TRUE(s.chat->errorMessage()->contains(QStringLiteral("scripted failure"))) << s.chat->errorMessage()->toStdString();
    ASSERT_EQ(s.chat->turns().size(), 1);
    EXPECT_EQ(s.chat->turns().at(0).text, QStringLiteral("Hvad hedder min hund?"));
    EXPECT_EQ(s.chat->saved().size(), 1);
    EXPECT_FALSE(s.chat->isGenerating());
}

TEST(ChatModelSend, ASummaryOfThreeExchangesLeavesTwoInTheHistory)
{
    TestEnv env;
    ScriptedChat s(env);
    s.chat->memory().setEnabled(false);
    StoredConversation c;
    c.id = QUuid::createUuid();
    c.title = QStringLiteral("fem");
    c.created = c.updated = QDateTime::currentDateTimeUtc();
    for (int i = 1; i <= 5; ++i) {
        c.turns.push_back(storedTurn(true, QStringLiteral("spørgsmål%1").arg(i)));
        c.turns.push_back(storedTurn(false, QStringLiteral("svar%1").arg(i)));
    }
    // The summary stands for the first three exchanges, so of the five only the fourth and fifth
    // are sent in full.
    c.summary = ChatSummary{QStringLiteral("RESUMÉ"), 3};
    // Goes through the store and open(), since the summary is read back with the conversation.
    s.chat->store().save(c);
    s.chat->open(c.id);
    s.scripted->answer(QStringLiteral("ok"));
    s.send(QStringLiteral("spørgsmål6"));
    const QString prompt = lastPrompt(s);
    EXPECT_TRUE(prompt.contains(QStringLiteral("RESUMÉ")));
    for (int i = 1; i <= 3; ++i)
        EXPECT_FALSE(prompt.contains(QStringLiteral("svar%1").arg(i))) << i;
    for (int i = 4; i <= 5; ++i)
        EXPECT_TRUE(prompt.contains(QStringLiteral("svar%1").arg(i))) << i;
}

TEST(ChatModelSend, NothingStartsWhileAReplyRuns)
{
    TestEnv env;
    ScriptedChat s(env);
    auto notes = std::make_shared<FakeNotes>();
    // Keeps the first message inside answer() until released, so everything up to there happens
    // while a reply is running.
    notes->holding = true;
    s.chat->setNotesAnsweringMaker([&](const QString&) { return notes; });
    s.chat->setUseNotes(true);
    s.chat->setNotesRoot(env.path());
    s.scripted->answer(QStringLiteral("svar"));
    s.chat->setDraft(QStringLiteral("første"));
    s.chat->send();
    ASSERT_TRUE(s.chat->isGenerating());
    bool called = false;
    // Both callbacks set the same flag: a refused task must report neither text nor a result.
    s.chat->runTask(WritingTask::proofread(), QStringLiteral("tekst"), [&](const ChatModel::TextEdit&) { called = true; },
                    [&](const ChatModel::TaskResult&) { called = true; });
    s.chat->setDraft(QStringLiteral("anden"));
    EXPECT_FALSE(s.chat->canSend());
    s.chat->send();
    // The refused draft stays in the field, so nothing typed is lost.
    EXPECT_EQ(s.chat->draft(), QStringLiteral("anden"));
    notes->holding = false;
    ASSERT_TRUE(waitFor([&] { return !s.chat->isGenerating(); }));
    // Checked after the reply has ended, so a task that was queued and not refused would have a
    // chance to show.
    EXPECT_FALSE(called);
    EXPECT_EQ(s.chat->turns().size(), 2);
}

// The text streams as edits; those made while the GUI thread is busy arrive
// as one, so a fast engine cannot flood it.
TEST(ChatModelSend, RunTaskStreamsEditsThatJoinWhileTheGuiThreadIsBusy)
{
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "busy" : "free");
        TestEnv env;
        ScriptedChat s(env);
        const QString answer = QStringLiteral("Et resumé af en lang tekst om vejret i dag og i morgen.");
        s.scripted->answer(answer);
        std::vector<ChatModel::TextEdit> seen;
        std::optional<ChatModel::TaskResult> result;
        s.chat->runTask(WritingTask::summarize(), QStringLiteral("Lang tekst."),
                        [&](const ChatModel::TextEdit& edit) { seen.push_back(edit); },
                        [&](const ChatModel::TaskResult& r) { result = r; });
        EXPECT_TRUE(s.chat->isGenerating());
        // Blocks the GUI thread until the engine is done, without running events. All edits are
        // then waiting together and must arrive as one; in the free case their number depends on
        // timing and is not checked.
        if (busy)
            Background::waitForIdle();
        ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
        EXPECT_FALSE(s.chat->isGenerating());
        EXPECT_FALSE(result->error);
        EXPECT_EQ(result->text, answer);
        // A writing task leaves no trace in the conversation.
        EXPECT_TRUE(s.chat->turns().turns().empty());
        QString streamed;
        // An edit keeps the first characters of the text so far and adds to them. Replaying them
        // in order has to give the whole answer.
        for (const ChatModel::TextEdit& edit : seen)
            streamed = streamed.left(edit.keep) + edit.added;
        EXPECT_EQ(streamed, answer);
        if (busy) {
            EXPECT_EQ(seen.size(), 1u);
        }
    }
}

TEST(ChatModelSend, EditsJoinIntoOne)
{
    using Edit = ChatModel::TextEdit;
    struct Case {
        const char* name;
        QString text;
        Edit first;
        Edit second;
    };
    // In the second row "ab" becomes "abcd", then three characters are kept and X added: "abcX".
    // In the third the later edit reaches back before the first: "abcde" is cut to "a" and becomes
    // "aY", so nothing of the first may remain.
    const Case cases[] = {
        {"two appends", QStringLiteral("ab"), {2, QStringLiteral("cd")}, {4, QStringLiteral("ef")}},
        {"an append, then a change inside it", QStringLiteral("ab"), {2, QStringLiteral("cd")}, {3, QStringLiteral("X")}},
        {"an append, then a change before it", QStringLiteral("abc"), {3, QStringLiteral("de")}, {1, QStringLiteral("Y")}},
        {"a cut, then an append", QStringLiteral("abcdef"), {2, QString()}, {2, QStringLiteral("Z")}},
    };
    const auto apply = [](const QString& text, const Edit& edit) { return text.left(edit.keep) + edit.added; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares the resulting texts, not the fields, as only the effect of a joined edit
        // matters.
        EXPECT_EQ(apply(c.text, c.first.then(c.second)), apply(apply(c.text, c.first), c.second));
    }
}

TEST(ChatModelSummary, TheStatisticsLineInEnglishAndDanish)
{
    // Cached tokens cost no prefill time, so they are left out of the speed: (812 - 640) / 0.25 is
    // 688 per second. Decoding gives 95 / 3.1, about 30.6.
    GenerationStats stats;
    stats.promptTokens = 812;
    stats.reusedTokens = 640;
    stats.prefillSeconds = 0.25;
    stats.generatedTokens = 95;
    stats.decodeSeconds = 3.1;
    {
        CatalogueScope english(QStringLiteral("en"));
        ASSERT_TRUE(english.isLoaded());
        EXPECT_EQ(ChatModel::summaryLine(stats, QLocale(QLocale::English)),
                  QStringLiteral("812 prompt tokens (640 cached) at 688/s · 95 generated at 30.6/s"));
        GenerationStats fresh;
        fresh.promptTokens = 1;
        // Zero seconds must read as a speed of 0 and not as a division by zero, and a single token
        // takes the singular.
        EXPECT_EQ(ChatModel::summaryLine(fresh, QLocale(QLocale::English)),
                  QStringLiteral("1 prompt token at 0/s · 0 generated at 0.0/s"));
    }
    // Loaded after the English scope has closed. The words come from the catalogue and the decimal
    // comma from the locale, so both have to be Danish.
    CatalogueScope danish(QStringLiteral("da"));
    ASSERT_TRUE(danish.isLoaded());
    EXPECT_EQ(ChatModel::summaryLine(stats, QLocale(QLocale::Danish)),
              QStringLiteral("812 prompt-tokens (640 genbrugt) med 688/s · 95 genereret med 30,6/s"));
}

} // namespace
