// Refreshing the notes index against a real folder, with a counting fake embedding.
#include "TestEnv.h"
#include "TinyModel.h"
#include "assistant/MemoryStore.h"
#include "assistant/Redor.h"
#include "base/StopFlag.h"
#include "model/WeightFormat.h"
#include "notes/NoteIndex.h"
#include "notes/NoteIndexCache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <random>
#include <sys/stat.h>

namespace {

// Eight values that bfloat16 holds exactly, so that vectors read back from
// the cache equal the ones embedded.
std::vector<float> fakeVector(const QString& text)
{
    // Seeding with the hash of the text makes the vector depend on the text alone, so any index or
    // later check can work it out again. A draw of 3 gives (3 - 8) / 8 = -0.625, and all values
    // lie between -1 and 1 in steps of an eighth.
    std::mt19937_64 random(NoteIndexCache::fnv1a(text.toUtf8()));
    std::vector<float> v(8);
    for (float& x : v)
        x = float(int(random() % 17) - 8) / 8.0f;
    return v;
}

// Numbers the words from 0: words(3, "a") gives "a0 a1 a2".
QString words(int count, const QString& word)
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out << word + QString::number(i);
    return out.join(u' ');
}

struct stat statOf(const QString& path)
{
    struct stat st {};
    // Looks at a link itself and not at its target. If the call fails, the struct is returned with
    // its zeros.
    lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

void setModified(const QString& path, int64_t ns)
{
    // Splits the time into seconds and the rest: 1'600'000'001'500'000'000 becomes 1'600'000'001 s
    // and 500'000'000 ns. The same value is set as access time and as modification time.
    const timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

int64_t modifiedNs(const QString& path)
{
    const struct stat st = statOf(path);
    return int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// Rewrites a file in place, keeping its inode.
void overwrite(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // ReadWrite opens the file without emptying or replacing it. The resize further down cuts off
    // what is left of a longer old text.
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_EQ(f.write(bytes), bytes.size());
    ASSERT_TRUE(f.resize(bytes.size()));
}

class NoteIndexRefresh : public ::testing::Test {
protected:
    // Must stay ahead of notes and cache, whose initialisers call env.path(); members are set up
    // in the order of their declaration.
    TestEnv env;
    QString notes = env.path() + QStringLiteral("/Notes");
    QString cache = env.path() + QStringLiteral("/notes-cache");
    int embedCalls = 0;
    std::vector<std::pair<int64_t, int64_t>> progress;
    // Runs inside the embedding call, counted from 1 within each refresh, before that call's
    // vector is handed back. During call 10, nine vectors have been delivered.
    std::function<void(int call)> duringEmbed;
    int64_t clock = 1'600'000'000'000'000'000; // well in the past: notes are not young

    // Writes a note with a modification time of its own in the past.
    void note(const QString& relative, const QString& text)
    {
        writeFile(notes + u'/' + relative, text.toUtf8());
        // Each write gets a time one second later than the last, so writing a note again changes
        // its stamp even when the size is the same. The time must be set after the write, which
        // itself sets it to now.
        clock += 1'000'000'000;
        setModified(notes + u'/' + relative, clock);
    }

    void refresh(NoteIndex& index, const QString& id = QStringLiteral("e1"), const StopFlag* stop = nullptr)
    {
        // The counters start over each time, so what a test reads afterwards belongs to the latest
        // refresh, whichever index it was for.
        embedCalls = 0;
        progress.clear();
        index.refresh(
            id,
            [this](const QString& text) {
                ++embedCalls;
                if (duringEmbed)
                    duringEmbed(embedCalls);
                return fakeVector(text);
            },
            [this](int64_t done, int64_t total) { progress.emplace_back(done, total); }, stop);
        // Waits for pending saves, so that a test can look at the cache file as soon as this
        // returns.
        index.flush();
    }

    // A missing file gives an empty object, so vectorsInFile then reports 0 and does not fail by
    // itself.
    QJsonObject cacheJson(const NoteIndex& index)
    {
        QFile f(index.cacheFile());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(f.readAll()).object();
    }
    qsizetype vectorsInFile(const NoteIndex& index) { return cacheJson(index).value(u"vectors").toObject().size(); }

    // The progress expected when n texts need embedding: counting(3) is (1, 3), (2, 3), (3, 3).
    std::vector<std::pair<int64_t, int64_t>> counting(int64_t n)
    {
        std::vector<std::pair<int64_t, int64_t>> out;
        for (int64_t k = 1; k <= n; ++k)
            out.emplace_back(k, n);
        return out;
    }
};

} // namespace

TEST_F(NoteIndexRefresh, UnchangedFolderEmbedsAndWritesNothing)
{
    note(u"Plan.md"_qs, u"# Mål\n\nVi skal nå målet.\n\nOg mere."_qs);
    note(u"Mappe/Indkøb.txt"_qs, u"mælk og brød"_qs);
    NoteIndex index(notes, cache);
    EXPECT_EQ(index.cacheFile(), cache + u'/' + NoteIndexCache::fileName(notes));
    refresh(index);
    EXPECT_EQ(embedCalls, 2);
    EXPECT_EQ(progress, counting(2));
    EXPECT_EQ(index.count(), 2u);
    const QJsonObject json = cacheJson(index);
    EXPECT_EQ(json.value(u"format").toString(), u"quorin-note-index"_qs);
    EXPECT_EQ(json.value(u"version").toInt(), 1);
    EXPECT_EQ(json.value(u"embedding").toString(), u"e1"_qs);
    // A key is the note's title, the heading if there is one, and the text, joined by newlines.
    // The folder is not part of it, and QJsonObject returns its keys sorted.
    EXPECT_EQ(json.value(u"vectors").toObject().keys(),
              QStringList({u"Indkøb\nmælk og brød"_qs, u"Plan\nMål\nVi skal nå målet.\n\nOg mere."_qs}));
    EXPECT_EQ(statOf(index.cacheFile()).st_mode & 0777, 0600u);
    EXPECT_EQ(statOf(cache).st_mode & 0777, 0700u);

    // A save renames a new copy into place and so gives the file another inode. The same inode
    // therefore shows that no save took place.
    const ino_t inode = statOf(index.cacheFile()).st_ino;
    refresh(index);
    EXPECT_EQ(embedCalls, 0);
    EXPECT_TRUE(progress.empty());
    EXPECT_EQ(statOf(index.cacheFile()).st_ino, inode) << "nothing changed, nothing written";

    // Has nothing in memory, so its vectors can come from the file alone.
    NoteIndex later(notes, cache);
    refresh(later);
    EXPECT_EQ(embedCalls, 0) << "a new index finds the vectors in the cache";
    EXPECT_EQ(statOf(later.cacheFile()).st_ino, inode);
    EXPECT_EQ(later.passages(), index.passages());
}

TEST_F(NoteIndexRefresh, EditReadsOnlyTheChangedNoteAndEmbedsOnlyTheChangedPassage)
{
    // Paragraphs of 70 words become a passage each, unlike the short ones in the test above, which
    // were joined. So A gives three passages and B one.
    const QString a = words(70, u"a"_qs), b = words(70, u"b"_qs), c = words(70, u"c"_qs);
    note(u"A.md"_qs, a + u"\n\n"_qs + b + u"\n\n"_qs + c);
    note(u"B.md"_qs, u"uændret note"_qs);
    NoteIndex index(notes, cache);
    refresh(index);
    ASSERT_EQ(embedCalls, 4);

    // B changes behind a stamp that stays the same (size, time, inode): it is not read.
    const QString bPath = notes + u"/B.md"_qs;
    const int64_t bTime = modifiedNs(bPath);
    overwrite(bPath, u"ændret note!"_qs.toUtf8());
    // Both texts take 13 bytes, so the size in the stamp cannot give the edit away. The inode
    // stays because overwrite writes in place, and the time is put back below.
    ASSERT_EQ(QFileInfo(bPath).size(), u"uændret note"_qs.toUtf8().size());
    setModified(bPath, bTime);
    note(u"A.md"_qs, a + u"\n\n"_qs + words(70, u"x"_qs) + u"\n\n"_qs + c);
    refresh(index);
    // The first and last paragraphs of A are unchanged, and their vectors are found again by their
    // text.
    EXPECT_EQ(embedCalls, 1);
    EXPECT_EQ(progress, counting(1));
    ASSERT_EQ(index.count(), 4u);
    EXPECT_EQ(index.passages()[3].text, u"uændret note"_qs) << "B was not read again";
    EXPECT_EQ(index.vectorCount(), 4u) << "the old paragraph's vector is gone";
    EXPECT_EQ(vectorsInFile(index), 4);
}

TEST_F(NoteIndexRefresh, YoungNoteIsReadAgainEvenWithTheSameStamp)
{
    const QString path = notes + u"/Ny.md"_qs;
    // Written without note(), which would have moved the modification time into the past.
    writeFile(path, "alfa beta");
    const int64_t young = modifiedNs(path);
    NoteIndex index(notes, cache);
    refresh(index);
    overwrite(path, "gamma delt");
    setModified(path, young);
    refresh(index);
    ASSERT_EQ(index.count(), 1u);
    EXPECT_EQ(index.passages()[0].text, u"gamma delt"_qs);
    EXPECT_EQ(embedCalls, 1);
}

TEST_F(NoteIndexRefresh, DeletedNoteLeavesMemoryAndFile)
{
    note(u"A.md"_qs, u"første"_qs);
    note(u"B.md"_qs, u"anden"_qs);
    NoteIndex index(notes, cache);
    refresh(index);
    ASSERT_EQ(vectorsInFile(index), 2);
    ASSERT_TRUE(QFile::remove(notes + u"/B.md"_qs));
    refresh(index);
    // Nothing is embedded, yet the file must be written again: losing a text is a change too, and
    // the deleted note's text should not stay on disk.
    EXPECT_EQ(embedCalls, 0);
    EXPECT_EQ(index.vectorCount(), 1u);
    EXPECT_FALSE(index.vector(u"B\nanden"_qs));
    EXPECT_EQ(cacheJson(index).value(u"vectors").toObject().keys(), QStringList{u"A\nførste"_qs});
}

TEST_F(NoteIndexRefresh, ManyNewTextsAreSavedAsTheyComeAndAtTheEnd)
{
    for (int i = 0; i < 60; ++i)
        note(QStringLiteral("N%1.md").arg(i, 2, 10, QChar(u'0')), QStringLiteral("tekst nummer %1").arg(i));
    NoteIndex index(notes, cache);
    std::vector<std::pair<int, qsizetype>> seen;
    duringEmbed = [&](int call) {
        // Saves come after each 25 new vectors. At call 26 the first 25 are in the file, at call
        // 51 the first 50, and the last ten follow when the refresh ends. The flush waits for the
        // save before the file is counted.
        if (call == 26 || call == 51) {
            index.flush();
            seen.emplace_back(call, vectorsInFile(index));
        }
    };
    refresh(index);
    EXPECT_EQ(progress, counting(60));
    EXPECT_EQ(seen, (std::vector<std::pair<int, qsizetype>>{{26, 25}, {51, 50}}));
    EXPECT_EQ(vectorsInFile(index), 60);
}

TEST_F(NoteIndexRefresh, StopKeepsWhatWasMadeAndTheNextRefreshGoesOn)
{
    for (int i = 0; i < 30; ++i)
        note(QStringLiteral("N%1.md").arg(i), QStringLiteral("tekst %1").arg(i));
    NoteIndex index(notes, cache);
    StopFlag stop;
    duringEmbed = [&](int call) {
        // The flag is raised while the tenth text is being embedded. That vector is still kept and
        // reported, and no eleventh call is made.
        if (call == 10)
            stop.stop();
    };
    refresh(index, u"e1"_qs, &stop);
    EXPECT_EQ(embedCalls, 10);
    const auto all = counting(30);
    EXPECT_EQ(progress, decltype(progress)(all.begin(), all.begin() + 10));
    EXPECT_EQ(vectorsInFile(index), 10) << "what was made is saved";
    // All notes were read before the stop, so the passages are complete although 20 of them have
    // no vector yet.
    EXPECT_EQ(index.count(), 30u);

    // The same flag is passed again, and without the reset it would still be raised.
    stop.reset();
    duringEmbed = nullptr;
    refresh(index, u"e1"_qs, &stop);
    // The total counts the texts that still lack a vector, so it is 20 and not 30.
    EXPECT_EQ(progress, counting(20));
    EXPECT_EQ(vectorsInFile(index), 30);
}

TEST_F(NoteIndexRefresh, AnotherEmbeddingIdEmbedsEverythingAgain)
{
    note(u"A.md"_qs, u"en"_qs);
    note(u"B.md"_qs, u"to"_qs);
    NoteIndex index(notes, cache);
    refresh(index);
    // Vectors from different embeddings cannot be compared, so those in memory must go as well,
    // although no text has changed.
    refresh(index, u"e2"_qs);
    EXPECT_EQ(embedCalls, 2);
    EXPECT_EQ(cacheJson(index).value(u"embedding").toString(), u"e2"_qs);
    EXPECT_EQ(vectorsInFile(index), 2);
    NoteIndex back(notes, cache);
    refresh(back, u"e1"_qs);
    EXPECT_EQ(embedCalls, 2) << "the file holds only the vectors of e2";
}

TEST_F(NoteIndexRefresh, BadVectorsInTheCacheAreEmbeddedAgain)
{
    note(u"A.md"_qs, u"en"_qs);
    note(u"B.md"_qs, u"to"_qs);
    note(u"C.md"_qs, u"tre"_qs);
    NoteIndex first(notes, cache);
    refresh(first);
    // One vector of another length, one that does not decode, and one of a note that is gone.
    QFile::remove(first.cacheFile());
    // Written as indented JSON with the members in Qt's sorted order, which load has to accept
    // just as well as the layout that save makes.
    writeFile(first.cacheFile(), QJsonDocument(QJsonObject{{"format", "quorin-note-index"}, {"version", 1},
                                                           {"embedding", "e1"},
                                                           {"vectors", QJsonObject{
                                                                           {"A\nen", MemoryStore::encodeVector(fakeVector(u"A\nen"_qs))},
                                                                           {"B\nto", MemoryStore::encodeVector(std::vector<float>(3, 1.0f))},
                                                                           {"C\ntre", "!!"},
                                                                           {"D\nfire", MemoryStore::encodeVector(fakeVector(u"x"_qs))},
                                                                       }}})
                                         .toJson());
    NoteIndex index(notes, cache);
    refresh(index);
    // Just A's vector can be used. B's has three values where the embedding gives eight, and C's
    // does not decode. D has no note any more, so it is dropped without a call.
    EXPECT_EQ(embedCalls, 2);
    EXPECT_EQ(cacheJson(index).value(u"vectors").toObject().keys(), QStringList({u"A\nen"_qs, u"B\nto"_qs, u"C\ntre"_qs}));
    EXPECT_EQ(index.vector(u"B\nto"_qs)->size(), 8u);
}

TEST_F(NoteIndexRefresh, WithoutEmbedReadsPassagesOnly)
{
    note(u"A.md"_qs, u"kaffe"_qs);
    NoteIndex index(notes, cache);
    // With an empty embed function the notes are still read, but no vectors are made and no cache
    // file appears. Keyword search works all the same.
    index.refresh(QString(), {}, {});
    EXPECT_EQ(index.count(), 1u);
    EXPECT_EQ(index.vectorCount(), 0u);
    index.flush();
    EXPECT_FALSE(QFileInfo::exists(index.cacheFile()));
    EXPECT_EQ(index.search(u"kaffe"_qs, std::nullopt, 3, true).size(), 1u);
}

TEST_F(NoteIndexRefresh, IncrementalIndexEqualsAFreshOne)
{
    // The fixed seed repeats the same edits on each run, so the round named in a failure can be
    // reached again.
    std::mt19937 random(11);
    const QString vocabulary[] = {u"kaffe"_qs, u"møde"_qs, u"fredag"_qs, u"bog"_qs, u"cykel"_qs, u"have"_qs, u"tog"_qs};
    const auto text = [&] {
        QString out;
        // Notes without passages, as New Note makes them or only a heading,
        // still take a place among the notes.
        if (random() % 5 == 0)
            return random() % 2 ? out : u"# Tom\n"_qs;
        const int blocks = 1 + int(random() % 5);
        for (int b = 0; b < blocks; ++b) {
            // With three possible headings the same one often comes back within a note, so
            // passages cannot be told apart by their heading.
            if (random() % 4 == 0)
                out += u"## Afsnit "_qs + QString::number(random() % 3) + u"\n\n"_qs;
            const int count = 5 + int(random() % 70);
            for (int w = 0; w < count; ++w)
                out += vocabulary[random() % std::size(vocabulary)] + u' ';
            out += u"\n\n"_qs;
        }
        return out;
    };
    const QString folders[] = {QString(), u"Arbejde/"_qs, u"Arbejde/Gammelt/"_qs, u"Privat/"_qs};
    std::vector<QString> names;
    const auto newName = [&] {
        return folders[random() % std::size(folders)] + u"Note "_qs + QString::number(random() % 1000) + u".md"_qs;
    };
    for (int i = 0; i < 12; ++i) {
        names.push_back(newName());
        note(names.back(), text());
    }
    NoteIndex index(notes, cache);
    const std::vector<float> question = fakeVector(u"spørgsmål"_qs);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        // With no names left there is nothing to pick from. The switch below then takes case 0,
        // which does not use pick.
        const size_t pick = names.empty() ? 0 : random() % names.size();
        switch (names.empty() ? 0 : random() % 5) {
        case 0: // a new note
            names.push_back(newName());
            note(names.back(), text());
            break;
        case 1: // an edited one
            note(names[pick], text());
            break;
        case 2: // a deleted one
            QFile::remove(notes + u'/' + names[pick]);
            names.erase(names.begin() + qsizetype(pick));
            break;
        case 3: // an emptied one
            note(names[pick], QString());
            break;
        default: { // a moved one
            const QString to = newName();
            // A rename does not make folders, so the target's folder has to be there first.
            QDir().mkpath(QFileInfo(notes + u'/' + to).absolutePath());
            // The content and the modification time stay as they were. The title comes from the
            // file name, though, so a new number in the name gives the passages new keys.
            QFile::rename(notes + u'/' + names[pick], notes + u'/' + to);
            names[pick] = to;
        }
        }
        refresh(index);
        // Must come after index has been refreshed and flushed, because fresh takes its vectors
        // from the file that index wrote. The embedCalls checked below are those of fresh alone.
        NoteIndex fresh(notes, cache);
        refresh(fresh);
        EXPECT_EQ(embedCalls, 0) << "the cache holds every vector";
        ASSERT_EQ(index.passages(), fresh.passages());
        // Also compared with a plain read of the folder, in case both indexes made the same
        // mistake. The order of the passages counts too.
        ASSERT_EQ(index.passages(), NoteIndex::readNotes(notes));
        EXPECT_EQ(index.vectorCount(), fresh.vectorCount());
        for (const NoteIndex::Passage& p : index.passages()) {
            const auto v = index.vector(p.indexed());
            ASSERT_TRUE(v);
            // Exact equality works because the eighths in fakeVector lose nothing in the cache's
            // number format.
            EXPECT_EQ(std::vector<float>(v->begin(), v->end()), fakeVector(p.indexed()));
        }
        for (const QString& q : {u"kaffe på fredag"_qs, u"cykel"_qs}) {
            const auto a = index.search(q, question, 5, true);
            const auto b = fresh.search(q, question, 5, true);
            ASSERT_EQ(a.size(), b.size());
            for (size_t i = 0; i < a.size(); ++i) {
                EXPECT_EQ(a[i].passage, b[i].passage);
                // The scores are compared without a tolerance, so an index kept up by edits must
                // reach exactly the numbers of one built from the start.
                EXPECT_EQ(a[i].score, b[i].score);
            }
        }
    }
}

TEST_F(NoteIndexRefresh, SearchFindsKeywordsAndCentredSimilarity)
{
    note(u"A.md"_qs, u"kaffe om morgenen"_qs);
    note(u"B.md"_qs, u"cykeltur i skoven"_qs);
    note(u"C.md"_qs, u"regnvejr"_qs);
    note(u"D.md"_qs, u"solskin"_qs);
    NoteIndex index(notes, cache);
    refresh(index);
    // The question's vector is C's: C stands out, and A shares a keyword.
    const auto v = index.vector(u"C\nregnvejr"_qs);
    ASSERT_TRUE(v);
    // Copies the values out, so the question does not depend on the index's own storage.
    const std::vector<float> question(v->begin(), v->end());
    const auto hits = index.search(u"kaffe"_qs, question, 3, true);
    ASSERT_GE(hits.size(), 2u);
    // A matches the keyword and ranks above C, even though the question's vector is identical to
    // C's. C is found by its vector alone, as it does not contain the word.
    EXPECT_EQ(hits[0].passage.note, u"A.md"_qs);
    EXPECT_EQ(hits[1].passage.note, u"C.md"_qs);
    std::vector<float> nan = question;
    // One NaN would spread through any sum it enters, so the whole vector is set aside. What
    // remains is the keyword hit on A.
    nan[0] = std::numeric_limits<float>::quiet_NaN();
    const auto withNaN = index.search(u"kaffe"_qs, nan, 3, true);
    ASSERT_EQ(withNaN.size(), 1u) << "a question vector with a NaN counts as none";
    EXPECT_EQ(withNaN[0].score, 1.0);
    // A limit of zero gives no hits, even where a keyword matches.
    EXPECT_TRUE(index.search(u"kaffe"_qs, question, 0, true).empty());
}

TEST_F(NoteIndexRefresh, RefreshesAndSearchesWithATinyModel)
{
    const QString model = env.path() + u"/model"_qs;
    TinyModel::write(model, {});
    Redor engine(model, WeightFormat::bf16);
    note(u"Projekter/Plan.md"_qs, u"# Mål\n\nVi skal bygge et hus i haven.\n\n## Penge\n\nBudgettet er stramt."_qs);
    note(u"Indkøb.md"_qs, u"mælk, brød og kaffe"_qs);
    NoteIndex index(notes, cache);
    // The id goes with this engine and style and is stored in the cache, so vectors made in
    // another way are not taken for these.
    const QString id = engine.embeddingID(EmbeddingStyle::chatTopic);
    // Passages and question are embedded in the same style, as their vectors are compared with
    // each other.
    const auto embed = [&](const QString& text) { return engine.embed(text, EmbeddingStyle::chatTopic); };
    index.refresh(id, embed, [](int64_t, int64_t) {});
    index.flush();
    // The two headings split Plan.md into two passages, and the shopping list is the third.
    EXPECT_EQ(index.count(), 3u);
    EXPECT_EQ(index.vectorCount(), 3u);
    EXPECT_EQ(cacheJson(index).value(u"embedding").toString(), id);
    const QString question = u"Hvad koster huset?"_qs;
    const std::vector<float> vector = engine.embed(question, EmbeddingStyle::chatTopic);
    const auto hits = index.search(question, vector, 3, true);
    ASSERT_FALSE(hits.empty());
    // The question has "huset" while the passage has "hus", so comparing whole words for equality
    // would miss it.
    EXPECT_EQ(hits[0].passage.heading, u"Mål"_qs) << "the keyword hit ranks first";
    EXPECT_TRUE(NoteIndex::prompt(question, hits).startsWith(u"Her er uddrag fra brugerens egne noter:\n\n[1] Fra noten \"Plan\" (Mål):\n"_qs));

    // Counted here because this test calls index.refresh directly, past the fixture's refresh and
    // its embedCalls. Unchanged notes must not reach the real engine again.
    int calls = 0;
    index.refresh(id, [&](const QString& text) { ++calls; return embed(text); }, [](int64_t, int64_t) {});
    EXPECT_EQ(calls, 0);
}
