/*
 * These tests drive MemoryModel through edits, indexing, lookup, failed writes and export, on
 * files of a test environment that each test builds anew. An edit changes the list first; once the
 * model has an engine, a pass fills in the vectors while indexing() counts down to 0. The tests
 * therefore wait on that counter or on errorMessage() before they look at results. What reached
 * the disk is checked by opening a second MemoryStore on the same file, usually after flush().
 */
#include "AppTestSupport.h"
#include "assistant/Redor.h"
#include "models/AppSettings.h"
#include "models/Background.h"
#include "models/MemoryModel.h"

#include <QDir>
#include <QFile>

#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// The order of the members matters: env must exist before scripted asks for its path, and engine
// is built from scripted.
struct MemoryFixture : ::testing::Test {
    TestEnv env;
    std::shared_ptr<ScriptedEngine> scripted = std::make_shared<ScriptedEngine>(env.path() + QStringLiteral("/e"));
    // This shared_ptr points at the inner engine but shares ownership of the whole ScriptedEngine,
    // so whoever holds it also keeps the tokenizer and the scripted model alive.
    std::shared_ptr<Redor> engine{scripted, scripted->engine.get()};

    // Each call opens the same two default files, so a second model made in one test starts from
    // what the first one stored.
    std::unique_ptr<MemoryModel> make()
    {
        return std::make_unique<MemoryModel>(std::make_unique<MemoryStore>(MemoryStore::defaultURL()),
                                             std::make_unique<FeedbackLog>(FeedbackLog::defaultURL()));
    }
    static size_t withVectors(const MemoryModel& m)
    {
        return size_t(std::count_if(m.memories().begin(), m.memories().end(), [](const Memory& x) { return x.vector.has_value(); }));
    }
};

TEST_F(MemoryFixture, AddingTrimsAndWaitsForAnEngine)
{
    auto model = make();
    // Only white space is left with nothing after trimming: add() returns no memory and the list
    // stays empty.
    EXPECT_FALSE(model->add(QStringLiteral(" \n "), Memory::Kind::fact));
    EXPECT_TRUE(model->memories().empty());
    const auto added = model->add(QStringLiteral("  Jeg bor i Aarhus \n"), Memory::Kind::fact);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->text, QStringLiteral("Jeg bor i Aarhus"));
    // Without an engine the new memory waits and is not counted as being indexed.
    EXPECT_EQ(model->indexing(), 0);
    model->useEngine(engine);
    // The count is right as soon as useEngine() returns, before the test has waited for anything.
    EXPECT_EQ(model->indexing(), 1);
    ASSERT_TRUE(waitFor([&] { return model->indexing() == 0; }));
    EXPECT_EQ(withVectors(*model), 1u);
    // The store records which embedding its vectors belong to. That id is what later tells vectors
    // of one engine from those of another.
    EXPECT_EQ(model->store().embeddingID(), engine->embeddingID(EmbeddingStyle::chatTopic));
    // The vectors reached the file.
    model->flush();
    // A fresh store reads only the file, so a vector found here cannot come from the model's own
    // memory.
    MemoryStore reread(MemoryStore::defaultURL());
    EXPECT_TRUE(reread.memories()[0].vector);
}

TEST_F(MemoryFixture, APassSkipsChangedAndDeletedMemoriesAndPicksUpNewOnes)
{
    auto model = make();
    std::vector<QString> ids;
    for (int i = 0; i < 4; ++i)
        ids.push_back(model->add(QStringLiteral("minde %1").arg(i), Memory::Kind::fact)->id);
    model->useEngine(engine);
    ASSERT_EQ(model->indexing(), 4);
    // These edits land while the pass over four memories is under way: one text changes, one
    // memory goes, one comes. That leaves 4 - 1 + 1 = 4 memories, and each must end up with a
    // vector.
    model->store().update(ids[1], QStringLiteral("ændret"));
    model->store().remove(ids[2]);
    model->add(QStringLiteral("nyt minde"), Memory::Kind::fact);
    // The counter alone is not enough, as it can be 0 while a memory that the pass skipped still
    // needs its vector.
    ASSERT_TRUE(waitFor([&] { return model->indexing() == 0 && model->store().needingVectors().empty(); }));
    EXPECT_EQ(model->memories().size(), 4u);
    EXPECT_EQ(withVectors(*model), 4u);
    // The changed memory holds the vector of its new text.
    const auto& all = model->memories();
    const auto changed = std::find_if(all.begin(), all.end(), [&](const Memory& m) { return m.id == ids[1]; });
    // A vector computed from the old text "minde 1" and stored late would fail here.
    EXPECT_EQ(*changed->vector, engine->embed(QStringLiteral("ændret"), EmbeddingStyle::chatTopic));
}

TEST_F(MemoryFixture, ANewEngineEndsThePassAndKeepsVectorsUnderItsOwnID)
{
    auto model = make();
    for (int i = 0; i < 6; ++i)
        model->add(QStringLiteral("minde %1").arg(i), Memory::Kind::fact);
    model->useEngine(engine);
    // The reload starts: the old engine is let go before the new one exists.
    model->useEngine(nullptr);
    // Letting go of the engine ends the pass at once: the count is 0 with no wait in between.
    EXPECT_EQ(model->indexing(), 0);
    EXPECT_FALSE(model->engine());
    // Other weights: another fingerprint, so another embedding id.
    auto next = std::make_shared<Redor>(std::make_unique<ScriptedModel>(scripted->tokenizer->vocabularySize()),
                                        scripted->tokenizer, QStringLiteral("def456"));
    // Were the two ids equal, the check of the stored id below would prove nothing about the
    // change of engine.
    ASSERT_NE(next->embeddingID(EmbeddingStyle::chatTopic), engine->embeddingID(EmbeddingStyle::chatTopic));
    model->useEngine(next);
    ASSERT_TRUE(waitFor([&] { return model->indexing() == 0 && model->store().needingVectors().empty(); }));
    EXPECT_EQ(model->store().embeddingID(), next->embeddingID(EmbeddingStyle::chatTopic));
    // Every vector must be the one the new engine gives for that text, including those of memories
    // the first pass may have reached.
    for (const Memory& m : model->memories())
        EXPECT_EQ(*m.vector, next->embed(m.text, EmbeddingStyle::chatTopic));
}

TEST_F(MemoryFixture, APassWritesTheFileAtMostOnceASecond)
{
    auto model = make();
    // The memories go in through the store, and refresh() and flush() follow, so that the file
    // holds all forty without vectors before its time is taken.
    for (int i = 0; i < 40; ++i)
        model->store().add(QStringLiteral("minde %1").arg(i), Memory::Kind::fact);
    model->refresh();
    model->flush();
    const QString file = MemoryStore::defaultURL();
    // Distinct modification times seen at each change of the counter. Equal times fall together in
    // the set, so its size tells how often the file was seen rewritten, not how often the signal
    // came.
    QSet<qint64> writes;
    QObject::connect(model.get(), &MemoryModel::indexingChanged, [&] {
        writes.insert(QFileInfo(file).lastModified().toMSecsSinceEpoch());
    });
    const QDateTime before = QFileInfo(file).lastModified();
    model->useEngine(engine);
    ASSERT_TRUE(waitFor([&] { return model->indexing() == 0; }));
    model->flush();
    // The scripted engine is quick: the whole pass fits in one interval.
    EXPECT_LE(writes.size(), 3);
    // The upper limit alone would also hold if nothing were written; this asks for at least one
    // write after the pass began.
    EXPECT_GT(QFileInfo(file).lastModified(), before);
    EXPECT_EQ(MemoryStore(file).needingVectors().size(), 0u);
}

TEST_F(MemoryFixture, RelevantIsEmptyWhileOffAndLeavesPinnedOut)
{
    auto model = make();
    // The pinned text shares "hedder" and "Bastian" with the question, so it would be a likely hit
    // if pinned memories were not left out.
    const auto pinned = model->add(QStringLiteral("hunden hedder Bastian"), Memory::Kind::fact);
    model->store().setPinned(true, pinned->id);
    model->add(QStringLiteral("katten hedder Bastian"), Memory::Kind::fact);
    model->add(QStringLiteral("jeg kan lide kaffe"), Memory::Kind::fact);
    const QString question = QStringLiteral("hvad hedder katten Bastian");
    // No engine was given, so this lookup has to work without any vectors.
    const auto found = model->relevant(question, std::nullopt);
    // An empty result would let the loop below pass without checking a memory.
    ASSERT_FALSE(found.empty());
    EXPECT_LE(found.size(), 4u);
    for (const Memory& m : found)
        EXPECT_FALSE(m.pinned);
    model->setEnabled(false);
    EXPECT_TRUE(model->relevant(question, std::nullopt).empty());
    // The fallback passed here is true, so reading false proves that setEnabled() stored the
    // setting. The next line checks that a new model starts from it.
    EXPECT_EQ(AppSettings::readBool(*AppSettings::open(), QStringLiteral("memoryEnabled"), true), false);
    EXPECT_FALSE(make()->enabled());
}

TEST_F(MemoryFixture, EditsRepublishAndOnlyNewTextsStartAPass)
{
    auto model = make();
    const QString id = model->add(QStringLiteral("jeg er vegetar"), Memory::Kind::fact)->id;
    model->useEngine(engine);
    ASSERT_TRUE(waitFor([&] { return model->indexing() == 0; }));
    int published = 0;
    // Connected only after the first pass, so the counter sees nothing of the add or its vector.
    QObject::connect(model.get(), &MemoryModel::memoriesChanged, [&] { ++published; });

    // After trimming, this is the text already stored, so the vector still fits and no pass is
    // needed.
    model->update(id, QStringLiteral("  jeg er vegetar \n"));
    EXPECT_TRUE(model->memories()[0].vector) << "an unchanged text keeps its vector";
    EXPECT_EQ(model->indexing(), 0);
    model->setPinned(true, id);
    EXPECT_TRUE(model->memories()[0].pinned);
    EXPECT_EQ(model->indexing(), 0);
    // A text that really differs makes the old vector useless: the memory counts as one to index
    // again.
    model->update(id, QStringLiteral("jeg er veganer"));
    EXPECT_EQ(model->memories()[0].text, QStringLiteral("jeg er veganer"));
    EXPECT_EQ(model->indexing(), 1);
    ASSERT_TRUE(waitFor([&] { return model->indexing() == 0; }));
    EXPECT_EQ(*model->memories()[0].vector, engine->embed(QStringLiteral("jeg er veganer"), EmbeddingStyle::chatTopic));
    model->remove(id);
    EXPECT_TRUE(model->memories().empty());
    EXPECT_EQ(model->indexing(), 0);
    // The pin, the new text, its vector and the removal already make four. It is a lower limit
    // because further signals do no harm.
    EXPECT_GE(published, 4);
    EXPECT_FALSE(model->errorMessage());
}

TEST_F(MemoryFixture, AFailingEngineEndsThePassUntilTheNextEdit)
{
    auto model = make();
    const QString id = model->add(QStringLiteral("minde"), Memory::Kind::fact)->id;
    // failAt takes the number of calls made so far, so the next call to the scripted model is the
    // one that fails.
    scripted->model->failAt = scripted->model->calls.size();
    model->useEngine(engine);
    ASSERT_TRUE(waitFor([&] { return model->errorMessage().has_value(); }));
    EXPECT_EQ(model->indexing(), 0);
    // First the background work runs out, then the events it posted are handled. Only after both
    // could a pass that restarts by itself have shown up in the counter.
    Background::waitForIdle();
    QCoreApplication::processEvents();
    EXPECT_EQ(model->indexing(), 0) << "no pass restarts on its own";
    scripted->model->failAt.reset();
    // The engine works again, but it is this edit that starts a new pass, which then leaves no
    // memory without a vector.
    model->update(id, QStringLiteral("nyt minde"));
    ASSERT_TRUE(waitFor([&] { return model->indexing() == 0 && model->store().needingVectors().empty(); }));
}

TEST_F(MemoryFixture, EditsOfAStoreThatCannotWriteReportIt)
{
    // A file where the folder must be: no write can succeed, also as root.
    const QString folder = QFileInfo(MemoryStore::defaultURL()).absolutePath();
    // Only the parent is made. The folder's own name is then taken by a plain file, so the folder
    // cannot be created.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(folder).absolutePath()));
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto model = make();
    const auto added = model->add(QStringLiteral("minde"), Memory::Kind::fact);
    // The return value tells whether the memory was written, not whether it was listed: nothing
    // comes back here, yet the list below holds it.
    EXPECT_FALSE(added);
    EXPECT_EQ(model->memories().size(), 1u) << "the memory stays in the list until a write succeeds";
    EXPECT_TRUE(model->errorMessage());
    // Cleared before each further step, so that the next message must come from that step and not
    // from an earlier one.
    model->setErrorMessage(std::nullopt);
    model->setPinned(true, model->memories()[0].id);
    EXPECT_TRUE(model->errorMessage());
    EXPECT_TRUE(model->memories()[0].pinned);
    model->setErrorMessage(std::nullopt);
    // Asking for the folder fails for the same reason as the writes and is reported in the same
    // way.
    EXPECT_FALSE(model->memoryFolder());
    EXPECT_TRUE(model->errorMessage());
}

// Edits are written off the GUI thread: every one reaches the file by the
// quit's flush or the model's end, and a write that fails there still
// reaches errorMessage.
TEST_F(MemoryFixture, EditsReachTheFileInTheBackground)
{
    const QString file = MemoryStore::defaultURL();
    // What an edit changes; the file keeps dates to the second.
    const auto stored = [](const std::vector<Memory>& list) {
        QStringList out;
        for (const Memory& m : list)
            out.append(m.id + u' ' + m.text + (m.pinned ? QStringLiteral(" pinned") : QString()));
        return out;
    };
    // A copy of the list, as the model it comes from is gone when the file is compared.
    std::vector<Memory> expected;
    {
        auto model = make();
        const QString id = model->add(QStringLiteral("minde"), Memory::Kind::fact)->id;
        EXPECT_EQ(stored(MemoryStore(file).memories()), stored(model->memories())) << "an add is written at once";
        // Twenty updates in a row and a pin: after the flush the file must show the last text,
        // "rettet 19", and the pin, not some state in between.
        for (int i = 0; i < 20; ++i)
            model->update(id, QStringLiteral("rettet %1").arg(i));
        model->setPinned(true, id);
        model->flush();
        EXPECT_EQ(stored(MemoryStore(file).memories()), stored(model->memories()));
        // No flush follows these two edits. The closing brace destroys the model, and that alone
        // must bring them to the file.
        model->add(QStringLiteral("andet"), Memory::Kind::fact);
        model->remove(id);
        expected = model->memories();
    }
    EXPECT_EQ(stored(MemoryStore(file).memories()), stored(expected)) << "the model's end waits for its writes";

    auto model = make();
    // The file's place taken by a folder: the write fails, not the edit.
    ASSERT_TRUE(QFile::remove(file));
    // Done after make(), so the model has loaded its list before the file is replaced.
    ASSERT_TRUE(QDir().mkdir(file));
    model->update(expected[0].id, QStringLiteral("ny tekst"));
    EXPECT_EQ(model->memories()[0].text, QStringLiteral("ny tekst"));
    ASSERT_TRUE(waitFor([&] { return model->errorMessage().has_value(); }));
    model->setErrorMessage(std::nullopt);
    // The failed write is not dropped: flush() tries it again, fails again because the folder is
    // still there, and sets the message anew.
    model->flush();
    EXPECT_TRUE(model->errorMessage()) << "the quit's flush tries again and reports";
    model->setErrorMessage(std::nullopt);
    ASSERT_TRUE(QDir().rmdir(file));
    // With the folder gone the same pending write succeeds, although no new edit was made.
    model->flush();
    EXPECT_FALSE(model->errorMessage());
    EXPECT_EQ(MemoryStore(file).memories()[0].text, QStringLiteral("ny tekst")) << "nothing lost";
}

TEST_F(MemoryFixture, ExportCopiesTheLogWholeOrNotAtAll)
{
    auto model = make();
    const QString target = env.path() + QStringLiteral("/quorin-feedback.jsonl");
    // With no feedback recorded there is no log to copy: the user gets a message and no empty file
    // is left at the target.
    model->exportFeedback(target);
    EXPECT_EQ(model->errorMessage(), QStringLiteral("There is no feedback to export yet."));
    EXPECT_FALSE(QFileInfo::exists(target));

    model->feedback().record(QStringLiteral("q"), QStringLiteral("a"), QStringLiteral("s"), FeedbackLog::Rating::good, std::nullopt);
    QFile log(model->feedback().url());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // The log's exact bytes after one entry, the measure for every copy below.
    const QByteArray bytes = log.readAll();
    log.close();

    struct Case {
        const char* name;
        QString target;
        QByteArray before; // empty: no file there
        bool copied;
    };
    // Two exports must succeed and two must fail. In the failing ones, whatever was at the target
    // has to stay as it was; for the log itself, that is its full content.
    const Case cases[] = {
        {"a new file", target, {}, true},
        {"a file replaced", target, "old\n", true},
        {"the log itself", model->feedback().url(), bytes, false},
        {"a folder that does not exist", env.path() + QStringLiteral("/missing/f.jsonl"), {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first two cases share this path, so a copy left by one must not count as the next
        // one's old file.
        QFile::remove(target);
        // Only the replaced file is set up here. The log already holds its content and must not be
        // rewritten by the test.
        if (!c.before.isEmpty() && c.target == target) {
            QFile f(target);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.before);
        }
        model->setErrorMessage(std::nullopt);
        model->exportFeedback(c.target);
        EXPECT_EQ(model->errorMessage().has_value(), !c.copied);
        QFile out(c.target);
        // Nothing is read for the missing folder, where no file existed before and none was made.
        if (c.copied || !c.before.isEmpty()) {
            ASSERT_TRUE(out.open(QIODevice::ReadOnly));
            EXPECT_EQ(out.readAll(), c.copied ? bytes : c.before);
        }
    }
}

} // namespace
