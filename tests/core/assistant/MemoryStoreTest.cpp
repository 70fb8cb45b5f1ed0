/*
 * Tests the store that keeps memories in a file of JSON lines, with a header naming the embedding
 * that its vectors belong to. The first tests cover the vector encoding, the next ones loading,
 * saving and the handling of damaged files, and the last ones the search. Edits go through the
 * store and are checked by reading the raw file or by opening a second store on the same path. The
 * search tests share a fixture that fills a new store, and they check how keyword scores and
 * vector similarity decide which memories are found.
 */
#include "assistant/MemoryStore.h"

#include "TestEnv.h"
#include "base/QuorinError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <bit>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

namespace {

// A missing file gives empty bytes, so tests that must tell missing from empty ask QFile::exists
// instead.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString memoriesPath(const TestEnv& env) { return env.dataHome() + QStringLiteral("/Quorin/Memory/memories.jsonl"); }

// Reduces the hits to their texts and keeps their order, so that one comparison checks both the
// choice and the ranking.
std::vector<QString> texts(const std::vector<MemoryStore::Hit>& hits)
{
    std::vector<QString> out;
    for (const auto& h : hits)
        out.push_back(h.memory.text);
    return out;
}

} // namespace

TEST(MemoryStore, EncodesVectorsAsLittleEndianBFloat16InBase64)
{
    // Simply cutting off the lower half would leave 0x7F80, which is infinity, so the encoder has
    // to treat NaN as a case of its own.
    const float nan = std::bit_cast<float>(0x7F800001u); // fraction bits only in the lower half
    // A bfloat16 is the upper half of a float. 1.0f has the bits 0x3F800000, so 0x3F80 is stored
    // with the low byte first, as 80 3F, and that is "gD8=" in Base64.
    struct Case {
        float value;
        const char* text;
    } cases[] = {
        {1.0f, "gD8="},
        {1.00390625f, "gD8="},    // halfway: ties to the even 1.0
        {1.01171875f, "gj8="},    // halfway: ties to the even 1.015625
        {std::numeric_limits<float>::max(), "gH8="}, // beyond the largest bfloat16: infinity
        {std::numeric_limits<float>::infinity(), "gH8="},
        {-0.0f, "AIA="},
        {nan, "wH8="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const float v[] = {c.value};
        EXPECT_EQ(MemoryStore::encodeVector(v), QLatin1String(c.text));
    }
    EXPECT_EQ(MemoryStore::encodeVector({}), QString());
}

TEST(MemoryStore, DecodesOnlyStrictBase64OfWholeValues)
{
    const auto one = MemoryStore::decodeVector(u"gD8=");
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, std::vector<float>{1.0f});
    const auto nan = MemoryStore::decodeVector(u"wH8=");
    // The size is checked first, so that reading element 0 below is valid.
    ASSERT_TRUE(nan && nan->size() == 1);
    EXPECT_TRUE(std::isnan((*nan)[0]));
    const auto negativeZero = MemoryStore::decodeVector(u"AIA=");
    ASSERT_TRUE(negativeZero);
    // Negative zero equals zero in a comparison, so only the sign bit can show that it survived.
    EXPECT_TRUE(std::signbit((*negativeZero)[0]));
    // Empty text is a valid vector without values and differs from the empty optional that marks a
    // failure.
    const auto empty = MemoryStore::decodeVector(u"");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    // "AAEC" is valid Base64 but holds three bytes, one and a half values. "gD9=" sets bits that
    // the padding leaves unused. The others have missing, misplaced or repeated padding, white
    // space, or characters outside the standard alphabet.
    for (const char16_t* bad : {u"AAEC", u"gD8", u" gD8=", u"gD8=\n", u"gD9=", u"g=D8", u"gD8=gD8=", u"gD8-", u"gD8é"}) {
        SCOPED_TRACE(QString::fromUtf16(bad).toStdString());
        EXPECT_FALSE(MemoryStore::decodeVector(bad));
    }
}

TEST(MemoryStore, RoundTripsVectorsThroughBFloat16)
{
    // These values fit bfloat16 exactly, which the comparison needs: 1.00390625, for example,
    // would come back as 1.0.
    const std::vector<float> v{0.5f, -2.0f, 3.140625f, 0.0f};
    EXPECT_EQ(MemoryStore::decodeVector(MemoryStore::encodeVector(v)), v);
}

TEST(MemoryStore, WritesSortedCompactLinesWithPinnedAndVectorOnlyWhenPresent)
{
    TestEnv env;
    const QString path = memoriesPath(env);
    // The keys stand in alphabetical order and the slash is not escaped. Memory B is neither
    // pinned nor has a vector, so it shows that both keys are left out. Loading and saving must
    // give back these very bytes.
    const QByteArray expected =
        "{\"embedding\":\"dad-uviva/chatTopic/abc\",\"format\":\"quorin-memory\",\"version\":1}\n"
        "{\"created\":\"2026-03-01T09:30:00Z\",\"id\":\"A\",\"kind\":\"fact\",\"pinned\":true,\"text\":\"Jeg bor i Århus/Aarhus\",\"v\":\"gD8=\"}\n"
        "{\"created\":\"2026-03-02T10:00:05Z\",\"id\":\"B\",\"kind\":\"correction\",\"text\":\"Say \\\"hi\\\"\\nthen go\"}\n";
    writeFile(path, expected);
    MemoryStore store(path);
    ASSERT_EQ(store.memories().size(), 2u);
    EXPECT_EQ(store.memories()[0].vector, std::vector<float>{1.0f});
    store.setPinned(true, QStringLiteral("A")); // unchanged state still rewrites
    EXPECT_EQ(readAll(path), expected);

    // "pinned": false is read as unpinned and never written.
    writeFile(path, "{\"created\":\"2026-03-01T09:30:00Z\",\"id\":\"C\",\"kind\":\"fact\",\"pinned\":false,\"text\":\"x\"}\n");
    MemoryStore second(path);
    ASSERT_EQ(second.memories().size(), 1u);
    EXPECT_FALSE(second.memories()[0].pinned);
    second.save();
    // The planted file had no header; saving adds one, with an empty embedding because no id was
    // known.
    EXPECT_EQ(readAll(path), "{\"embedding\":\"\",\"format\":\"quorin-memory\",\"version\":1}\n"
                             "{\"created\":\"2026-03-01T09:30:00Z\",\"id\":\"C\",\"kind\":\"fact\",\"text\":\"x\"}\n");
}

TEST(MemoryStore, AddTrimsAndCreatesPrivateFolderAndFile)
{
    TestEnv env;
    MemoryStore store(MemoryStore::defaultURL());
    EXPECT_EQ(store.url(), memoriesPath(env));
    const Memory m = store.add(QStringLiteral("  \n Jeg er vegetar.\t\n"), Memory::Kind::fact);
    EXPECT_EQ(m.text, QStringLiteral("Jeg er vegetar."));
    EXPECT_FALSE(m.pinned);
    EXPECT_FALSE(m.vector);
    EXPECT_EQ(m.id.size(), 36);
    EXPECT_EQ(m.id, m.id.toUpper());
    EXPECT_EQ(QFileInfo(env.dataHome() + QStringLiteral("/Quorin/Memory")).permissions() & 0x0077, 0);
    EXPECT_EQ(QFileInfo(store.url()).permissions(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);

    // The second store gets its data from the file alone, which shows that add has already saved.
    MemoryStore reread(store.url());
    ASSERT_EQ(reread.memories().size(), 1u);
    EXPECT_EQ(reread.memories()[0].text, m.text);
    // The file keeps whole seconds while the memory returned by add may hold milliseconds, so only
    // the seconds are compared.
    EXPECT_EQ(reread.memories()[0].created.toSecsSinceEpoch(), m.created.toSecsSinceEpoch());
}

TEST(MemoryStore, LoadsByTheHeaderRules)
{
    const QByteArray memoryLine = "{\"created\":\"2026-03-01T09:30:00Z\",\"id\":\"A\",\"kind\":\"fact\",\"text\":\"t\",\"v\":\"gD8=\"}\n";
    // The vector stays only if the header names an embedding and the caller gives the same id or
    // none. With "e1" stored and "e2" given the store takes "e2" and drops the vector, because
    // vectors of different embeddings cannot be compared. Another format name or version is
    // tolerated, but a version of 1.5 keeps the line from counting as a header. The memory itself
    // loads in all the rows.
    struct Case {
        const char* name;
        QByteArray header;
        std::optional<QString> given;
        QString expectedID;
        bool vectorKept;
    } cases[] = {
        {"no header", "", std::nullopt, QString(), false},
        {"adopts the stored id", "{\"embedding\":\"e1\",\"format\":\"quorin-memory\",\"version\":1}\n", std::nullopt, "e1", true},
        {"same id given", "{\"embedding\":\"e1\",\"format\":\"quorin-memory\",\"version\":1}\n", QString("e1"), "e1", true},
        {"other id given", "{\"embedding\":\"e1\",\"format\":\"quorin-memory\",\"version\":1}\n", QString("e2"), "e2", false},
        {"other format and version", "{\"embedding\":\"e1\",\"format\":\"other\",\"version\":7,\"x\":1}\n", std::nullopt, "e1", true},
        {"header with fractional version", "{\"embedding\":\"e1\",\"format\":\"quorin-memory\",\"version\":1.5}\n", std::nullopt, QString(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets an environment of its own, so no file from an earlier row is read.
        TestEnv env;
        writeFile(memoriesPath(env), c.header + memoryLine);
        MemoryStore store(memoriesPath(env), c.given);
        EXPECT_EQ(store.embeddingID(), c.expectedID);
        ASSERT_EQ(store.memories().size(), 1u);
        EXPECT_EQ(store.memories()[0].vector.has_value(), c.vectorKept);
    }
}

TEST(MemoryStore, SkipsLinesThatAreNotMemoriesAndKeepsThemAside)
{
    TestEnv env;
    const QString path = memoriesPath(env);
    // Each line breaks one rule: it is not JSON, has an unknown kind, a date in another form,
    // fractions of a second, no id, or a "pinned" that is not a boolean.
    const QByteArray broken[] = {
        "not json",
        "{\"created\":\"2026-03-01T09:30:00Z\",\"id\":\"B\",\"kind\":\"note\",\"text\":\"t\"}",
        "{\"created\":\"2026-03-01 09:30:00\",\"id\":\"C\",\"kind\":\"fact\",\"text\":\"t\"}",
        "{\"created\":\"2026-03-01T09:30:00.5Z\",\"id\":\"D\",\"kind\":\"fact\",\"text\":\"t\"}",
        "{\"created\":\"2026-03-01T09:30:00Z\",\"kind\":\"fact\",\"text\":\"t\"}",
        "{\"created\":\"2026-03-01T09:30:00Z\",\"id\":\"E\",\"kind\":\"fact\",\"text\":\"t\",\"pinned\":\"yes\"}",
    };
    // An unreadable vector costs the memory only its vector. The unknown key and the blank line
    // are ignored, and neither sends anything to the file of unreadable lines.
    QByteArray file = "{\"embedding\":\"e\",\"format\":\"quorin-memory\",\"version\":1}\n"
                      "{\"created\":\"2026-03-01T09:30:00Z\",\"id\":\"A\",\"kind\":\"fact\",\"text\":\"good\",\"v\":\"bad vector\",\"extra\":1}\n\n";
    QByteArray aside;
    for (const QByteArray& line : broken) {
        file += line + '\n';
        aside += line + '\n';
    }
    writeFile(path, file);
    MemoryStore store(path);
    ASSERT_EQ(store.memories().size(), 1u);
    EXPECT_EQ(store.memories()[0].id, QStringLiteral("A"));
    EXPECT_FALSE(store.memories()[0].vector);
    EXPECT_EQ(readAll(path), file) << "loading never rewrites";
    EXPECT_FALSE(QFile::exists(store.unreadableURL()));

    store.add(QStringLiteral("new"), Memory::Kind::fact);
    // The first save rewrites the file from the loaded memories, which would lose the broken
    // lines, so they are copied to the other file unchanged and in order.
    EXPECT_EQ(readAll(store.unreadableURL()), aside);
    EXPECT_FALSE(readAll(path).contains("not json"));
    store.add(QStringLiteral("newer"), Memory::Kind::fact);
    EXPECT_EQ(readAll(store.unreadableURL()), aside) << "kept aside once";
}

TEST(MemoryStore, NeverOverwritesAFileItCouldNotRead)
{
    TestEnv env;
    const QString path = memoriesPath(env);
    // A folder in the file's place cannot be read (file permissions do not stop root).
    ASSERT_TRUE(QDir().mkpath(path));
    // Opening does not throw; the failure is kept in loadError() and blocks later saves.
    MemoryStore store(path);
    EXPECT_TRUE(store.memories().empty());
    ASSERT_TRUE(store.loadError());
    EXPECT_THROW(store.add(QStringLiteral("x"), Memory::Kind::fact), QuorinError);
    // The memory is added before the save is tried, so the exception does not undo it.
    EXPECT_EQ(store.memories().size(), 1u) << "the change stays in memory";
    EXPECT_TRUE(QFileInfo(path).isDir());
}

TEST(MemoryStore, OpeningRemovesCopiesLeftByKilledSaves)
{
    TestEnv env;
    const QString path = memoriesPath(env);
    {
        // This store ends with the block, before the leftover is planted, so it is the next
        // opening that has to remove the copy.
        MemoryStore store(path);
        store.add(QStringLiteral("Min kat hedder Mis."), Memory::Kind::fact);
    }
    const QString leftover = QFileInfo(path).absolutePath() + QStringLiteral("/.memories.jsonl.quorin-Q9w8E7");
    writeFile(leftover, readAll(path));
    const MemoryStore reopened(path);
    EXPECT_EQ(reopened.memories().size(), 1u);
    // The leftover's name starts with a dot. Without QDir::Hidden it would not be listed, and the
    // check would pass even if the file were still there.
    EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("memories.jsonl")});
}

TEST(MemoryStore, ChangesFollowTheFirstMemoryWithAnId)
{
    TestEnv env;
    const QString path = memoriesPath(env);
    // Two memories share the id "A", so each change shows whether it reaches the first one or
    // both.
    writeFile(path, "{\"embedding\":\"e\",\"format\":\"quorin-memory\",\"version\":1}\n"
                    "{\"created\":\"2026-03-01T09:30:00Z\",\"id\":\"A\",\"kind\":\"fact\",\"text\":\"one\",\"v\":\"gD8=\"}\n"
                    "{\"created\":\"2026-03-01T09:30:00Z\",\"id\":\"A\",\"kind\":\"fact\",\"text\":\"two\",\"v\":\"gD8=\"}\n");
    MemoryStore store(path);
    store.setPinned(true, QStringLiteral("A"));
    store.setVector({2.0f}, QStringLiteral("A"));
    EXPECT_TRUE(store.memories()[0].pinned);
    EXPECT_FALSE(store.memories()[1].pinned);
    EXPECT_EQ(store.memories()[0].vector, std::vector<float>{2.0f});
    EXPECT_EQ(store.memories()[1].vector, std::vector<float>{1.0f});
    EXPECT_EQ(store.pinned().size(), 1u);

    // Equal after trimming: nothing changes and nothing is written.
    QFile::remove(path);
    store.update(QStringLiteral("A"), QStringLiteral(" one\n"));
    // The file was deleted just before the update, so it would exist again if anything had been
    // written.
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(store.memories()[0].vector);

    store.update(QStringLiteral("A"), QStringLiteral("uno"));
    EXPECT_EQ(store.memories()[0].text, QStringLiteral("uno"));
    // The vector described the old text, so a new text drops it and the memory waits for another
    // one.
    EXPECT_FALSE(store.memories()[0].vector);
    // The second memory still has its own vector, so only the changed one is listed.
    EXPECT_EQ(store.needingVectors().size(), 1u);
    EXPECT_TRUE(QFile::exists(path));

    QFile::remove(path);
    store.remove(QStringLiteral("missing"));
    EXPECT_TRUE(QFile::exists(path)) << "delete always rewrites";
    store.remove(QStringLiteral("A"));
    // Unlike the other edits, remove takes out both memories with this id and not just the first.
    EXPECT_TRUE(store.memories().empty());
}

// Lines of unchanged memories are reused from the last write: after every
// kind of edit the file must still read back as the store holds it.
TEST(MemoryStore, EveryEditReachesTheFile)
{
    TestEnv env;
    const QString path = memoriesPath(env);
    MemoryStore store(path, QStringLiteral("e1"));
    const QString a = store.add(QStringLiteral("en"), Memory::Kind::fact).id;
    const QString b = store.add(QStringLiteral("to"), Memory::Kind::correction, std::vector<float>{1.0f, 0.5f}).id;
    store.add(QStringLiteral("tre"), Memory::Kind::fact);
    // The edits run in order, and each starts from the state that the one before it left. Setting
    // a vector with false is paired with a pin change in one step, so the file is compared only
    // after both calls.
    const std::function<void()> edits[] = {
        [&] { store.setVector({2.0f}, a); },
        [&] { store.setPinned(true, b); },
        [&] { store.update(a, QStringLiteral("et")); },
        [&] { store.setVector({0.25f}, a, false); store.setPinned(false, b); },
        [&] { store.remove(b); },
        [&] { store.add(QStringLiteral("fire"), Memory::Kind::fact); },
        [&] { store.useEmbedding(QStringLiteral("e2")); },
    };
    for (size_t i = 0; i < std::size(edits); ++i) {
        SCOPED_TRACE(i);
        edits[i]();
        // The file keeps whole seconds of the date.
        std::vector<Memory> expected = store.memories();
        for (Memory& m : expected)
            m.created = m.created.addMSecs(-m.created.time().msec());
        // The store is opened without an id and so adopts the one in the header; another id would
        // drop the vectors. The vectors used here are exact in bfloat16, which lets whole memories
        // be compared.
        EXPECT_EQ(MemoryStore(path).memories(), expected);
    }
}

TEST(MemoryStore, UseEmbeddingDropsVectorsOfAnotherId)
{
    TestEnv env;
    const QString path = memoriesPath(env);
    MemoryStore empty(path, QStringLiteral("e1"));
    // The return value tells whether vectors were dropped, not whether the id changed: the store
    // is on "e2" from here on, as the header written below shows.
    EXPECT_FALSE(empty.useEmbedding(QStringLiteral("e2")));
    EXPECT_FALSE(QFile::exists(path)) << "an empty store writes nothing";
    empty.add(QStringLiteral("x"), Memory::Kind::fact, std::vector<float>{1.0f});
    EXPECT_TRUE(readAll(path).startsWith("{\"embedding\":\"e2\""));

    // The id is the current one, so the vector stays.
    EXPECT_FALSE(empty.useEmbedding(QStringLiteral("e2")));
    EXPECT_TRUE(empty.useEmbedding(QStringLiteral("e3")));
    EXPECT_FALSE(empty.memories()[0].vector);
    EXPECT_TRUE(readAll(path).startsWith("{\"embedding\":\"e3\""));
    // The vector went with the change to "e3", so moving on to "e4" has none to drop.
    EXPECT_FALSE(empty.useEmbedding(QStringLiteral("e4"))) << "nothing left to drop";
}

// Search scenarios; the texts are built so that every text has the same number
// of terms, and the BM25 figures follow from N and the document frequencies.
class MemorySearch : public ::testing::Test {
protected:
    // Fills a new store through its public methods, so ids and dates are made by add and not taken
    // from the argument. A second call destroys the previous store, and the reference returned for
    // it must not be used after that.
    MemoryStore& store(std::vector<Memory> memories)
    {
        // The counter gives each store its own file, so a second store in the same test does not
        // load the memories of the first.
        store_.emplace(env_.dataHome() + QStringLiteral("/memories%1.jsonl").arg(++files_));
        for (Memory& m : memories) {
            const Memory added = store_->add(m.text, m.kind, m.vector);
            // The pin is set in a second step, under the id that add has just made.
            store_->setPinned(m.pinned, added.id);
        }
        return *store_;
    }
    // The id and the date stay empty because store() does not read them.
    static Memory memory(const char* text, std::optional<std::vector<float>> v = std::nullopt, bool pinned = false)
    {
        return Memory{{}, QString::fromUtf8(text), Memory::Kind::fact, {}, pinned, std::move(v)};
    }

    // Declared before store_ and so destroyed after it, which keeps the environment alive as long
    // as the store whose file lies in it.
    TestEnv env_;
    int files_ = 0;
    std::optional<MemoryStore> store_;
};

TEST_F(MemorySearch, KeywordsAloneAdmitAboveTheThreshold)
{
    // "kaffe" in 1 of 5 texts: idf = ln(4.5 / 1.5 + 1) = 1.386 >= 1.2.
    auto& s = store({memory("kaffe morgen"), memory("cykel tur"), memory("hund navn"), memory("bil farve"), memory("sko str")});
    // The last argument decides the admission: false returns only unpinned memories that pass a
    // threshold, true ranks all of them, pinned ones included. The number before it limits the
    // hits in both cases.
    const auto hits = s.search(QStringLiteral("kaffe"), std::nullopt, 4, false);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].memory.text, QStringLiteral("kaffe morgen"));
    // Each text has two terms, which is also the average, so the length factor is 2.2 / 2.2 = 1
    // and the score is the idf itself, ln 4.
    EXPECT_NEAR(hits[0].keyword, std::log(4.0), 1e-12);
    // The score is the keyword value divided by the best one, and this hit is the best.
    EXPECT_DOUBLE_EQ(hits[0].score, 1.0);
    EXPECT_FALSE(hits[0].similarity);
    EXPECT_EQ(hits[0].standout, 0);

    // In 1 of 3 texts: idf = ln(2.5 / 1.5 + 1) = 0.98, below the threshold.
    auto& few = store({memory("kaffe morgen"), memory("cykel tur"), memory("hund navn")});
    EXPECT_TRUE(few.search(QStringLiteral("kaffe"), std::nullopt, 4, false).empty());
    // The two texts without "kaffe" are listed as well, since nothing has to pass a threshold
    // here.
    EXPECT_EQ(few.search(QStringLiteral("kaffe"), std::nullopt, 4, true).size(), 3u);
    EXPECT_TRUE(few.search(QStringLiteral("kaffe"), std::nullopt, 0, true).empty());
}

TEST_F(MemorySearch, PinnedMemoriesCountButAreNotFound)
{
    // The pinned text scores highest, so the best score K comes from it; "kaffe"
    // in 2 of 8 texts gives idf = ln(6.5 / 2.5 + 1) = 1.28 for the unpinned one.
    auto& s = store({memory("kaffe kaffe", std::nullopt, true), memory("kaffe morgen"), memory("cykel tur"), memory("hund navn"),
                     memory("bil farve"), memory("sko str"), memory("tog regn"), memory("kat have")});
    const auto hits = s.search(QStringLiteral("kaffe"), std::nullopt, 4, false);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].memory.text, QStringLiteral("kaffe morgen"));
    const auto all = s.search(QStringLiteral("kaffe"), std::nullopt, 10, true);
    ASSERT_EQ(all.size(), 8u);
    EXPECT_EQ(all[0].memory.text, QStringLiteral("kaffe kaffe"));
    EXPECT_LT(hits[0].score, 1.0);
    // The pinned text holds the word twice and gets 1.28 * 2 * 2.2 / (2 + 1.2) = 1.76. Divided by
    // that, the unpinned 1.28 gives a score of 0.73, which shows that the pinned text sets the
    // scale although the first search does not return it.
    EXPECT_NEAR(hits[0].score, hits[0].keyword / all[0].keyword, 1e-12);
}

TEST_F(MemorySearch, MeaningAloneAdmitsOnceThreeVectorsCompare)
{
    // Three vectors around the origin; the query points at the first.
    const std::vector<float> a{1, 0}, b{-0.5f, 0.8660254f}, c{-0.5f, -0.8660254f}, q{1, 0};
    auto& s = store({memory("alfa", a), memory("beta", b, true), memory("gamma", c), memory("delta", std::vector<float>{1, 0, 0})});
    // The query consists of stop words, so no keyword can admit anything and the vectors decide
    // alone.
    const auto hits = s.search(QStringLiteral("hvad er det"), std::span<const float>(q), 4, false);
    ASSERT_EQ(hits.size(), 1u) << "the pinned vector makes the third similarity";
    EXPECT_EQ(hits[0].memory.text, QStringLiteral("alfa"));
    EXPECT_NEAR(*hits[0].similarity, 1.0, 1e-5);
    EXPECT_EQ(hits[0].keyword, 0);
    EXPECT_GT(hits[0].standout, 1.0);

    const auto all = s.search(QStringLiteral("hvad er det"), std::span<const float>(q), 10, true);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].memory.text, QStringLiteral("alfa"));
    // Searched by text, because the test says nothing about the rank of this memory.
    const auto delta = std::find_if(all.begin(), all.end(), [](const auto& h) { return h.memory.text == QStringLiteral("delta"); });
    EXPECT_FALSE(delta->similarity) << "a vector of another length is not compared";
    EXPECT_EQ(delta->standout, 0);
}

TEST_F(MemorySearch, TwoSimilaritiesStandOutByOneAndAdmitNothing)
{
    const std::vector<float> q{1, 0};
    auto& s = store({memory("alfa", std::vector<float>{0, 1}), memory("beta", std::vector<float>{1, 0})});
    // With two different similarities the better one is always exactly one deviation above the
    // mean, however close they are, so this must not admit it.
    EXPECT_TRUE(s.search(QString(), std::span<const float>(q), 4, false).empty());
    const auto all = s.search(QString(), std::span<const float>(q), 4, true);
    ASSERT_EQ(texts(all), (std::vector<QString>{QStringLiteral("beta"), QStringLiteral("alfa")}));
    // The similarities are 1 and 0, with mean 0.5 and deviation 0.5, so they stand out by 1 and
    // -1. The first counts as a score of 0.5, the negative one as 0.
    EXPECT_DOUBLE_EQ(all[0].standout, 1.0);
    EXPECT_DOUBLE_EQ(all[1].standout, -1.0);
    EXPECT_DOUBLE_EQ(all[0].score, 0.5);
    EXPECT_DOUBLE_EQ(all[1].score, 0.0);
}

TEST_F(MemorySearch, EqualScoresKeepStoreOrder)
{
    auto& s = store({memory("en"), memory("to"), memory("tre")});
    // An empty query without a vector gives each memory the same score, so the sorting has to be
    // stable to keep this order.
    EXPECT_EQ(texts(s.search(QString(), std::nullopt, 3, true)),
              (std::vector<QString>{QStringLiteral("en"), QStringLiteral("to"), QStringLiteral("tre")}));
    // A store whose file does not exist is empty, and searching it gives no hits even when all
    // memories are asked for.
    EXPECT_TRUE(MemoryStore(env_.dataHome() + QStringLiteral("/none.jsonl")).search(QStringLiteral("x"), std::nullopt, 4, true).empty());
}

TEST_F(MemorySearch, SeesEveryChangeOfTheMemories)
{
    const std::vector<float> q{1, 0};
    auto& s = store({memory("kaffe morgen", std::vector<float>{1, 0}), memory("cykel tur", std::vector<float>{0, 1}),
                     memory("hund navn", std::vector<float>{0, 1}), memory("bil farve"), memory("sko str")});
    // This search runs before the edits, so an index or vectors kept from it would show up as
    // stale results below.
    EXPECT_EQ(texts(s.search(QStringLiteral("kaffe"), std::span<const float>(q), 4, false)), std::vector<QString>{QStringLiteral("kaffe morgen")});
    // The id is copied out first, because the edits that follow change the memories it is read
    // from.
    const QString hund = s.memories()[2].id;
    s.update(hund, QStringLiteral("hund kaffe"));
    // The vector of "cykel tur" now equals the query; before this it was at a right angle to it,
    // with similarity 0.
    s.setVector({1, 0}, s.memories()[1].id);
    const auto hits = s.search(QStringLiteral("kaffe"), std::span<const float>(q), 4, true);
    // The text asked for must be among the hits, since the iterator is dereferenced directly. The
    // limit of 4 leaves out one of the five memories, but not the two looked up here.
    const auto hit = [&](const QString& text) {
        return *std::find_if(hits.begin(), hits.end(), [&](const auto& h) { return h.memory.text == text; });
    };
    EXPECT_GT(hit(QStringLiteral("hund kaffe")).keyword, 0) << "the new text is indexed";
    EXPECT_FALSE(hit(QStringLiteral("hund kaffe")).similarity) << "its vector went with the old text";
    EXPECT_NEAR(*hit(QStringLiteral("cykel tur")).similarity, 1.0, 1e-6) << "the new vector counts";
    s.remove(hund);
    // The limit lies above the number of memories, so the count shows that the removed one is
    // gone.
    EXPECT_EQ(s.search(QStringLiteral("kaffe"), std::span<const float>(q), 10, true).size(), 4u);
}
