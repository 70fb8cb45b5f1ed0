/*
 * Runs WriteModel against a scripted chat engine: a test queues an answer, starts a writing task
 * and checks the text the model holds and the result it offers. A run goes on after run() or
 * receive() has returned, so its outcome may be read only after a wait. Text comes in by typing,
 * from a document or by a hand-over, and the tests settle which one wins when they overlap.
 */
#include "AppTestSupport.h"
#include "models/Background.h"
#include "models/MemoryModel.h"
#include "models/WriteModel.h"

#include <gtest/gtest.h>

namespace {

struct WriteFixture : ::testing::Test {
    // The chat is built from env and the model points to the chat. Declared in this order, the
    // model is destroyed first and the environment last.
    TestEnv env;
    ScriptedChat s{env};
    WriteModel model;
    int replaced = 0;

    WriteFixture()
    {
        // Switched off so that the memory plays no part in these runs.
        s.chat->memory().setEnabled(false);
        model.chat = s.chat.get();
        QObject::connect(&model, &WriteModel::inputReplaced, [this] { ++replaced; });
    }
    // The body runs while the members still exist, so background work ends before anything it
    // might use is gone.
    ~WriteFixture() override { Background::waitForIdle(); }

    bool finished()
    {
        // Waits for both the model and the chat, so that a following run finds the engine free.
        return waitFor([&] { return !model.isRunning() && !s.chat->isGenerating(); });
    }
};

TEST_F(WriteFixture, TheDraftOutlivesTheModel)
{
    model.setInput(QStringLiteral("e"));
    // The second model is new and can only know the text from something kept outside the first.
    EXPECT_EQ(WriteModel().input(), QStringLiteral("e"));
    EXPECT_EQ(replaced, 0) << "typing is no replacement";
}

TEST_F(WriteFixture, AProofreadingKeepsEveryChangeUntilToggled)
{
    const QString text = QStringLiteral("jeg bor i aarhus");
    model.setInput(text);
    s.scripted->answer(QStringLiteral("Jeg bor i Aarhus."));
    model.run(WritingTask::proofread());
    // Read before any events are handled: the run shows at once, and there is no result until it
    // has ended.
    EXPECT_TRUE(model.isRunning());
    EXPECT_FALSE(model.hasResult());
    ASSERT_TRUE(finished());
    ASSERT_TRUE(model.diff());
    const auto changes = model.diff()->changes();
    ASSERT_FALSE(changes.empty());
    // Every change starts out accepted, which is why the result equals the whole output.
    EXPECT_EQ(model.accepted().size(), qsizetype(changes.size()));
    EXPECT_EQ(model.result(), model.output());
    EXPECT_TRUE(model.hasResult());

    // Rejecting a change and accepting it again must lead back to the same result.
    model.toggle(changes[0].id);
    model.toggle(changes[0].id);
    EXPECT_EQ(model.result(), model.output());
    for (const auto& change : changes)
        model.toggle(change.id);
    // With every change rejected, the original text is left.
    EXPECT_EQ(model.result(), text);

    // One change is accepted again, and useResult() must take exactly that result, not the full
    // output. It also clears the task and the diff and signals one replacement.
    model.toggle(changes[0].id);
    const QString kept = model.result();
    model.useResult();
    EXPECT_EQ(model.input(), kept);
    EXPECT_FALSE(model.task());
    EXPECT_FALSE(model.diff());
    EXPECT_EQ(replaced, 1);
}

TEST_F(WriteFixture, ASummaryHasNoDiff)
{
    model.setInput(QStringLiteral("En lang tekst om vejret."));
    s.scripted->answer(QStringLiteral("Vejret."));
    model.run(WritingTask::summarize());
    ASSERT_TRUE(finished());
    EXPECT_FALSE(model.diff());
    EXPECT_EQ(model.result(), model.output());
    EXPECT_FALSE(model.output().isEmpty());
}

TEST_F(WriteFixture, NothingRunsOnABlankTextOrABusyEngine)
{
    model.setInput(QStringLiteral(" \n\t"));
    model.run(WritingTask::proofread());
    EXPECT_FALSE(model.isRunning());
    EXPECT_FALSE(model.task());

    // Has no chat at all; run() must return without starting anything.
    WriteModel alone;
    alone.setInput(QStringLiteral("tekst"));
    alone.run(WritingTask::proofread());
    EXPECT_FALSE(alone.isRunning());
}

TEST_F(WriteFixture, AHandOverWaitsForTheEngineAndReplacesTheInputOnce)
{
    // Without a chat the text shows at once and the task stays pending. Setting the chat does not
    // start it; runPending() does.
    WriteModel waiting;
    waiting.receive(QStringLiteral("tekst uden punktum"), WritingTask::proofread());
    EXPECT_EQ(waiting.input(), QStringLiteral("tekst uden punktum"));
    EXPECT_TRUE(waiting.hasPending());
    waiting.chat = s.chat.get();
    waiting.runPending();
    EXPECT_FALSE(waiting.hasPending());
    EXPECT_TRUE(waiting.isRunning());
    ASSERT_TRUE(waitFor([&] { return !waiting.isRunning(); }));

    // During a run: the run is stopped, the new text shows at once, and the
    // new task starts when the stopped one has ended.
    model.setInput(QStringLiteral("første tekst"));
    // Fourteen characters repeated 200 times, 2799 after trimming, so the first run has a long
    // answer to be stopped in.
    s.scripted->answer(QStringLiteral("et langt svar ").repeated(200).trimmed());
    model.run(WritingTask::summarize());
    model.receive(QStringLiteral("anden tekst"), WritingTask::summarize());
    EXPECT_EQ(model.input(), QStringLiteral("anden tekst"));
    EXPECT_FALSE(model.task());
    // The hand-over counts as one replacement and setInput() as none. The model called waiting is
    // not connected to the counter.
    EXPECT_EQ(replaced, 1);
    // Right after receive() the task is empty and the new one pending, so only the three
    // conditions together say that the second run has come and gone.
    ASSERT_TRUE(waitFor([&] { return !model.hasPending() && !model.isRunning() && model.task(); }));
    EXPECT_TRUE(model.task()->kind() == WritingTask::Kind::summarize);

    // An open hand-over puts the text in and runs nothing.
    model.receive(QStringLiteral("bare tekst"), std::nullopt);
    EXPECT_FALSE(model.isRunning());
    EXPECT_FALSE(model.task());
}

TEST_F(WriteFixture, ADocumentIsReadOffTheGuiThread)
{
    const QString good = env.path() + QStringLiteral("/brev.txt");
    writeFile(good, "Kære Anna");
    struct Case {
        const char* name;
        QString path;
        bool read;
    };
    const Case cases[] = {
        {"a text file", good, true},
        {"a missing file", env.path() + QStringLiteral("/mangler.txt"), false},
        {"an unsupported kind", env.path() + QStringLiteral("/x.xyz"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A known text and no error before each case, so a failed read can be seen to leave the
        // input alone.
        model.setInput(QStringLiteral("før"));
        model.setErrorMessage(std::nullopt);
        model.openDocument(c.path);
        // Even a missing file is reported later and not within the call.
        EXPECT_TRUE(model.isOpening());
        ASSERT_TRUE(waitFor([&] { return !model.isOpening(); }));
        EXPECT_EQ(model.input(), c.read ? QStringLiteral("Kære Anna") : QStringLiteral("før"));
        EXPECT_EQ(model.errorMessage().has_value(), !c.read);
    }
}

// The newest request wins: a document still being read when text is handed
// over is dropped when it ends, its text and its failure alike.
TEST_F(WriteFixture, AReadThatEndsAfterAHandOverIsDropped)
{
    const QString good = env.path() + QStringLiteral("/brev.txt");
    writeFile(good, "Kære Anna");
    struct Case {
        const char* name;
        QString path;
        std::optional<WritingTask> task;
        QString answer;
    };
    const Case cases[] = {
        {"a text file, then an open", good, std::nullopt, {}},
        {"a missing file, then an open", env.path() + QStringLiteral("/mangler.txt"), std::nullopt, {}},
        {"a text file, then a proofreading", good, WritingTask::proofread(), QStringLiteral("Jeg bor i Aarhus.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.setInput(QStringLiteral("før"));
        // Only a case that runs a task queues an answer; a plain open would leave it over for a
        // later case.
        if (!c.answer.isEmpty())
            s.scripted->answer(c.answer);
        model.openDocument(c.path);
        // No events are handled between the two calls, so the end of the read reaches the model
        // only after the hand-over.
        model.receive(QStringLiteral("jeg bor i aarhus"), c.task);
        ASSERT_TRUE(waitFor([&] { return !model.isOpening(); }));
        ASSERT_TRUE(finished());
        EXPECT_EQ(model.input(), QStringLiteral("jeg bor i aarhus"));
        EXPECT_FALSE(model.errorMessage());
        EXPECT_EQ(model.task(), c.task);
        if (c.task) {
            EXPECT_EQ(model.output(), c.answer);
        }
    }
}

} // namespace
