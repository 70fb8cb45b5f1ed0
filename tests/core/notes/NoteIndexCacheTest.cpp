/*
 * Checks the cache file that keeps passage texts with their vectors: its name, its round trip, and
 * what loading does with damaged or hostile content. Most tests write bytes to a file and look at
 * the optional that NoteIndexCache::load returns, where nullopt means that the file as a whole is
 * unusable. Two tests use child processes: one kills savers midway and expects a whole file
 * afterwards, the other loads a huge unfinished file under an address space limit. Loading also
 * removes copies left by dead saves, so the kill test checks the folder after a load and not
 * before.
 */
#include "KilledChild.h"
#include "TestEnv.h"
#include "assistant/MemoryStore.h"
#include "notes/NoteIndexCache.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <limits>
#include <random>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Loaded = std::optional<std::vector<std::pair<QString, std::vector<float>>>>;

// Writes over the same path on each call, so cases in a loop replace one another. The id defaults
// to the one in the head that file() gives, and the filter accepts every text.
Loaded loadBytes(const TestEnv& env, const QByteArray& bytes, const QString& id = QStringLiteral("e"))
{
    const QString path = env.path() + QStringLiteral("/notes-x.json");
    writeFile(path, bytes);
    return NoteIndexCache::load(path, id, [](const QString&) { return true; });
}

QByteArray encoded(std::vector<float> v) { return MemoryStore::encodeVector(v).toLatin1(); }

// Joins raw JSON text without checking it, so that a case can spoil the head or the vectors alone.
// The vectors argument is what goes between the inner braces, so an empty one gives an empty
// object.
QByteArray file(const QByteArray& vectors, const QByteArray& head = R"("format":"quorin-note-index","version":1,"embedding":"e")")
{
    return "{" + head + R"(,"vectors":{)" + vectors + "}}";
}

} // namespace

TEST(NoteIndexCache, NamesTheFileByTheFolderPathsHash)
{
    // Known FNV-1a values pin the hash. If it changed, folders would get other file names and
    // their existing caches would no longer be found.
    EXPECT_EQ(NoteIndexCache::fnv1a("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(NoteIndexCache::fnv1a(""), 0xcbf29ce484222325ull);
    // The path is tidied before hashing: a trailing slash or a dot segment leads to the same file,
    // while a change of case leads to another.
    EXPECT_EQ(NoteIndexCache::fileName(u"/tmp/Notes"_qs), u"notes-56d07c965106d421.json"_qs);
    EXPECT_EQ(NoteIndexCache::fileName(u"/tmp/Notes/"_qs), u"notes-56d07c965106d421.json"_qs);
    EXPECT_EQ(NoteIndexCache::fileName(u"/tmp/./Notes"_qs), u"notes-56d07c965106d421.json"_qs);
    EXPECT_NE(NoteIndexCache::fileName(u"/tmp/notes"_qs), u"notes-56d07c965106d421.json"_qs);
}

TEST(NoteIndexCache, SavesWhatLoadsBack)
{
    TestEnv env;
    const QString path = env.path() + u"/Cache/sub/notes-1.json"_qs;
    // Quotes, a backslash, control characters and a character outside the BMP must all survive the
    // JSON escaping, in a key and not just in a value.
    const QString tricky = u"Titel \"citat\"\nMål\\n\ttab \u0001 \U0001F4DD / slut"_qs;
    const auto vector = [](std::vector<float> v) { return std::make_shared<const std::vector<float>>(std::move(v)); };
    const auto first = std::make_shared<const NoteIndexCache::Block>(
        NoteIndexCache::Block{{tricky, vector({1.5f, -2.0f})}, {u"tom"_qs, vector({})}});
    // The text "tom" is in both blocks but must come back once, which makes two entries below and
    // not three. Its empty vector counts as valid.
    const auto second = std::make_shared<const NoteIndexCache::Block>(NoteIndexCache::Block{{u"tom"_qs, vector({})}});
    const NoteIndexCache::Snapshot s{path, u"dad/\"id\""_qs, {first, second}};
    NoteIndexCache::save(s);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().startsWith(R"({"format":"quorin-note-index","version":1,"embedding":"dad/\"id\"","vectors":{")"));
    const Loaded loaded = NoteIndexCache::load(path, s.embeddingID, [](const QString&) { return true; });
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->size(), 2u);
    EXPECT_EQ((*loaded)[0].first, tricky);
    EXPECT_EQ((*loaded)[0].second, (std::vector<float>{1.5f, -2.0f}));
    EXPECT_EQ((*loaded)[1].first, u"tom"_qs);
    EXPECT_TRUE((*loaded)[1].second.empty());
    // The predicate chooses by text which entries are kept, so the one it turns down is missing
    // from the result without making the load fail.
    const Loaded some = NoteIndexCache::load(path, s.embeddingID, [](const QString& t) { return t == u"tom"_qs; });
    ASSERT_TRUE(some);
    EXPECT_EQ(some->size(), 1u);
}

TEST(NoteIndexCache, KilledSavesLeaveAWholeFileAndLoadingSweepsTheirCopies)
{
    const TestEnv env;
    // In memory where there is such a folder, so that kills land between
    // naming and renaming more often.
    const QTemporaryDir memory(QStringLiteral("/dev/shm/quorin-test-XXXXXX"));
    const QString folder = memory.isValid() ? memory.path() : env.path();
    const QString path = folder + u"/notes-1.json"_qs;
    const auto snapshot = [&](int passages) {
        auto block = std::make_shared<NoteIndexCache::Block>();
        for (int k = 0; k < passages; ++k)
            block->emplace_back(u"passage %1 of a note"_qs.arg(k), std::make_shared<const std::vector<float>>(16, float(k)));
        return NoteIndexCache::Snapshot{path, u"e"_qs, {block}};
    };
    // The two versions differ in size, so the count after a kill tells which one is on disk. A
    // mixture or a cut file would give neither 300 nor 500.
    const NoteIndexCache::Snapshot versions[] = {snapshot(300), snapshot(500)};
    // There must be a whole file before the first kill, as a child may die before it has finished
    // any save of its own.
    NoteIndexCache::save(versions[0]);
    // A copy of a save killed by an earlier run, and one held by a save still running.
    writeFile(folder + u"/.notes-1.json.quorin-aB3xZ9"_qs, "text of a note");
    writeFile(folder + u"/.notes-2.json.quorin-Held01"_qs, "running");
    const int held = ::open(QFile::encodeName(folder + u"/.notes-2.json.quorin-Held01"_qs).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // A flock belongs to the open file, not to the process, so load meets this lock even though
    // the same process holds it. That is how a copy in use is told from an abandoned one.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const auto load = [&] { return NoteIndexCache::load(path, u"e"_qs, [](const QString&) { return true; }); };
    ASSERT_TRUE(load());
    // Hidden is needed for the copies to show up, as their names start with a dot. Loading notes-1
    // swept its abandoned copy and left the locked one of notes-2.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), (QStringList{u".notes-2.json.quorin-Held01"_qs, u"notes-1.json"_qs}));
    ::close(held);

    // The fixed seed gives the same random numbers on each run, though where a kill lands still
    // depends on timing. The lock is gone by now, so the first load below must sweep the copy of
    // notes-2 as well.
    std::mt19937 random(41);
    for (int round = 0; round < 150; ++round) {
        const auto save = [&] {
            // Has no end, so that the child is still saving whenever the kill comes. It starts
            // with versions[1] and then alternates, so each save changes the content.
            for (int i = 1;; ++i)
                NoteIndexCache::save(versions[i % 2]);
        };
        ASSERT_TRUE(killMidway(save, random, 4000)) << "the saving child stopped by itself";
        const Loaded loaded = load();
        ASSERT_TRUE(loaded && (loaded->size() == 300 || loaded->size() == 500)) << "round " << round;
        ASSERT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{u"notes-1.json"_qs}) << "round " << round;
    }
}

TEST(NoteIndexCacheHostile, LoadsOnlyTheFixedShape)
{
    TestEnv env;
    const QByteArray v = encoded({1, 2}), nan = encoded({std::numeric_limits<float>::quiet_NaN(), 1});
    const QByteArray one = R"("a":")" + v + '"';
    struct Case {
        const char* name;
        QByteArray bytes;
        int vectors; // -1: nothing usable
    } cases[] = {
        {"valid", file(one), 1},
        {"members in another order with white space", "{ \"vectors\" : {" + one + "} ,\n\"embedding\":\"e\",\"version\":1,\"format\":\"q\"}", 1},
        {"unknown members skipped", file(one, R"("format":"f","x":[{"y":[1,-2.5e3,true,null,"s"]}],"version":1,"embedding":"e")"), 1},
        {"other format and version", file(one, R"("format":"x","version":7,"embedding":"e")"), 1},
        {"empty vectors", file(""), 0},
        {"other embedding", file(one, R"("format":"f","version":1,"embedding":"e2")"), -1},
        {"embedding a prefix", file(one, R"("format":"f","version":1,"embedding":"")"), -1},
        {"no version", file(one, R"("format":"f","embedding":"e")"), -1},
        {"version as text", file(one, R"("format":"f","version":"1","embedding":"e")"), -1},
        {"version not whole", file(one, R"("format":"f","version":1.5,"embedding":"e")"), -1},
        {"format a number", file(one, R"("format":1,"version":1,"embedding":"e")"), -1},
        {"no vectors", R"({"format":"f","version":1,"embedding":"e"})", -1},
        {"vectors an array", R"({"format":"f","version":1,"embedding":"e","vectors":[]})", -1},
        {"vector a number", file(R"("a":1)"), -1},
        {"invalid JSON", "{format: 1}", -1},
        {"not an object", "[]", -1},
        {"trailing junk", file(one) + "x", -1},
        {"trailing comma", file(one + ","), -1},
        {"raw control character", file("\"a\tb\":\"" + v + '"'), -1},
        {"bad escape", file("\"a\\qb\":\"" + v + '"'), -1},
        {"lone surrogate escape", file("\"a\\ud800\":\"" + v + '"'), -1},
        {"escaped key", file("\"\\u00e6\\n\\ud83d\\udcdd\":\"" + v + '"'), 1},
        {"one bad vector", file(one + R"(,"b":"!!","c":"AA==","d":")" + v + '"'), 2},
        {"a NaN vector", file(one + R"(,"b":")" + nan + '"'), 1},
        {"mixed lengths are the index's business", file(one + R"(,"b":")" + encoded({1}) + '"'), 2},
        {"empty file", "", -1},
        {"nesting of 100", file(one, R"("format":"f","version":1,"embedding":"e","x":)" + QByteArray(100, '[') + QByteArray(100, ']')), 1},
        {"deep nesting", file(one, R"("format":"f","version":1,"embedding":"e","x":)" + QByteArray(100000, '[') + QByteArray(100000, ']')), -1},
        {"leading zero", file(one, R"("format":"f","version":01,"embedding":"e")"), -1},
    };
    // Damage to a single vector drops that entry, while damage to the JSON or the head drops the
    // file. In "one bad vector" b and c go, a and d stay, hence 2.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Loaded loaded = loadBytes(env, c.bytes);
        // Turns nullopt into -1, to keep it apart from a valid file with no vectors, which gives
        // 0.
        EXPECT_EQ(loaded ? int(loaded->size()) : -1, c.vectors);
    }
}

TEST(NoteIndexCacheHostile, EveryTruncationLoadsNothing)
{
    TestEnv env;
    // The second key has an escaped quote, so some of the cuts fall inside an escape.
    const QByteArray whole = file(R"("a":")" + encoded({1, 2}) + R"(","b\"":")" + encoded({3}) + '"');
    ASSERT_TRUE(loadBytes(env, whole));
    // Runs from the empty file to the one that lacks just its last brace. Entries already read
    // must not be returned when the end is missing.
    for (qsizetype n = 0; n < whole.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(loadBytes(env, whole.first(n)));
    }
}

TEST(NoteIndexCacheHostile, JunkLoadsNothingUnderAMemoryLimit)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
    TestEnv env;
    // A key of 128 MiB in an unfinished file: it must be read as a stream.
    const QString path = env.path() + u"/notes-junk.json"_qs;
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"format":"f","version":1,"embedding":"e","vectors":{")");
        const QByteArray block(1 << 20, 'k');
        for (int i = 0; i < 128; ++i)
            f.write(block);
        f.write(R"(":"AAAA)");
    }
    // VmSize is given in kB, hence the factor 1024. Zero stands for a failed lookup, which the
    // assertion below catches.
    const auto addressSpace = [] {
        QFile status(u"/proc/self/status"_qs);
        if (!status.open(QIODevice::ReadOnly))
            return rlim_t(0);
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmSize:"))
                return rlim_t(line.mid(7).trimmed().split(' ').first().toULongLong()) * 1024;
        return rlim_t(0);
    };
    const rlim_t now = addressSpace();
    ASSERT_GT(now, 0u);
    // The limit is set in a child, as it would otherwise stay in force for the tests that follow.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Leaves 64 MiB on top of what is already mapped, half of the 128 MiB key, so a load that
        // kept the whole key in memory would run out.
        const rlimit limit{now + (rlim_t(64) << 20), now + (rlim_t(64) << 20)};
        setrlimit(RLIMIT_AS, &limit);
        const Loaded loaded = NoteIndexCache::load(path, u"e"_qs, [](const QString&) { return true; });
        // Leaves at once, so that the child does not go on into the test runner or run its exit
        // handlers. Status 0 means that nothing was loaded, as it should be.
        _exit(loaded ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
#endif
}
