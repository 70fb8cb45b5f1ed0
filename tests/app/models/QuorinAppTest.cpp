/*
 * Checks what happens to text handed to the app while the agreement is still open. start() builds
 * a whole QuorinApp over a scripted engine and a stub model folder, and returns once the chat is
 * ready. The test hands over two texts, sees that nothing runs, then either accepts, which runs
 * the newer one, or quits and starts again.
 */
#include "AppTestSupport.h"
#include "models/Background.h"
#include "models/MemoryModel.h"
#include "models/NotesModel.h"
#include "models/QuorinApp.h"
#include "models/WriteModel.h"

#include <gtest/gtest.h>

namespace {

struct FirstStart : ::testing::Test {
    TestEnv env;
    std::shared_ptr<ScriptedEngine> scripted = std::make_shared<ScriptedEngine>(env.path() + QStringLiteral("/engine"));

    std::unique_ptr<QuorinApp> start()
    {
        qputenv("QUORIN_MODEL", (env.path() + QStringLiteral("/engine")).toUtf8());
        writeFile(env.path() + QStringLiteral("/engine/config.json"), "{}");
        writeFile(env.path() + QStringLiteral("/engine/model.safetensors"), "");
        // Shares ownership with scripted while pointing at its engine member, so the
        // ScriptedEngine lives as long as the app holds the engine.
        std::shared_ptr<Redor> engine(scripted, scripted->engine.get());
        auto app = std::make_unique<QuorinApp>([engine](const QString&, WeightFormat) { return engine; });
        app->windowShown();
        app->chat().memory().setEnabled(false);
        EXPECT_TRUE(waitFor([&] { return app->chat().phase().kind == ChatModel::Phase::Kind::ready; }));
        return app;
    }
    ~FirstStart() override { Background::waitForIdle(); }
};

// Behind the agreement nothing runs: the newest hand-over waits for Accept,
// and a quit instead drops it.
TEST_F(FirstStart, AHandOverWaitsForTheAgreement)
{
    for (const bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "accept" : "quit");
        writeAgreement(std::nullopt);
        auto app = start();
        const QString draft = app->write().input();
        const size_t prompts = scripted->prompts().size();
        // A single answer is scripted for two hand-overs, since just the newer one is to run.
        scripted->answer(QStringLiteral("Jeg bor i Aarhus."));
        EXPECT_TRUE(app->handOver(QStringLiteral("summarize"), QStringLiteral("en ældre tekst")));
        EXPECT_TRUE(app->handOver(QStringLiteral("proofread"), QStringLiteral("jeg bor i aarhus")));
        QCoreApplication::processEvents();
        EXPECT_FALSE(app->chat().isGenerating());
        EXPECT_FALSE(app->write().isRunning());
        EXPECT_FALSE(app->write().hasPending());
        EXPECT_EQ(app->write().input(), draft);
        EXPECT_EQ(scripted->prompts().size(), prompts);
        if (!accept) {
            app.reset();
            // The new start has an agreement value stored, unlike the first; finding the same
            // draft shows that the hand-over did not outlive the quit.
            writeAgreement(3);
            EXPECT_EQ(start()->write().input(), draft);
            continue;
        }
        app->updates().accept(false);
        EXPECT_EQ(app->write().input(), QStringLiteral("jeg bor i aarhus"));
        EXPECT_EQ(app->notes().selection()->kind, Destination::Kind::write);
        ASSERT_TRUE(waitFor([&] { return app->write().hasResult(); }));
        EXPECT_EQ(app->write().task(), WritingTask::proofread());
        EXPECT_EQ(app->write().output(), QStringLiteral("Jeg bor i Aarhus."));
    }
}

} // namespace
