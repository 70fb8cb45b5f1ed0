/*
 * Checks where the two model stores look for a model folder and how they download one, against
 * real folders, links, environment variables and local HTTP servers. The search tests build a
 * small tree under a TestEnv, call locate, candidates or isComplete, and compare the path or
 * answer that comes back. The download tests share a fixture with two servers, a hub and a storage
 * host: a test publishes replies, runs the download through inBackground, then compares the error
 * text, the files on disk and the requests the servers saw. The order matters throughout: the
 * environment and the replies have to be in place before the store is called, and a later reply
 * for the same path takes over from an earlier one.
 */
#include "LocalHttpServer.h"
#include "ProcessMemory.h"
#include "TestEnv.h"
#include "base/AppFolders.h"
#include "base/QuorinError.h"
#include "base/SHA256.h"
#include "base/StopFlag.h"
#include "model/ModelStore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

using namespace std::chrono_literals;

namespace {

// A file that cannot be opened reads as empty, just like a file without content. FetchOfOneFile
// uses this to check a failed fetch and a whole one with the same comparison.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sets access and modification time to the same whole second. The ASSERT leaves only this helper,
// so on failure the calling test is marked as failed but runs on.
void setModified(const QString& path, qint64 secondsSinceEpoch)
{
    const timespec times[2] = {{secondsSinceEpoch, 0}, {secondsSinceEpoch, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// A model folder holding the given files (empty ones: only their presence counts).
void makeModel(const QString& folder, const QStringList& files = {"config.json", "tokenizer.json", "model.safetensors"})
{
    // mkpath also makes the parents and accepts a folder that is already there, so callers need
    // not prepare anything.
    QDir().mkpath(folder);
    for (const QString& file : files)
        writeFile(folder + u'/' + file, {});
}

// A snapshot as the hub's client leaves it: links into the repository's blobs.
// A file listed in `broken` links to a blob that is not there.
QString makeSnapshot(const QString& root, QStringView repository, const QString& revision, qint64 modified,
    const QStringList& broken = {})
{
    // The hub's cache flattens a repository name into one folder name, so "a/b" becomes
    // "models--a--b". toString() makes a copy first, which leaves the caller's constant untouched.
    const QString repo = root + QStringLiteral("/models--") + repository.toString().replace(u'/', QStringLiteral("--"));
    const QString snapshot = repo + QStringLiteral("/snapshots/") + revision;
    QDir().mkpath(snapshot);
    for (const QString file : {"config.json", "tokenizer.json", "model.safetensors"}) {
        // The revision is part of the blob's name, so two snapshots of one repository share no
        // blobs. A blob left out for "newest" therefore does not damage "older" beside it.
        const QString blob = revision + u'-' + file;
        if (!broken.contains(file))
            writeFile(repo + QStringLiteral("/blobs/") + blob, "x");
        // The link text is relative to the snapshot folder: two steps up lead from
        // snapshots/<revision> to the repository, then down into blobs. A link can be made without
        // its target, which is how a broken file comes about.
        EXPECT_TRUE(QFile::link(QStringLiteral("../../blobs/") + blob, snapshot + u'/' + file));
    }
    // This has to come last: making the links changes the folder's modification time, so a time
    // set earlier would be replaced by the current one.
    setModified(snapshot, modified);
    return snapshot;
}

// The root that is searched after those named by HF_HUB_CACHE and HF_HOME. Tests put the newer
// snapshot here to show that the order of the roots outweighs age.
QString homeCache(const TestEnv& env) { return env.home() + QStringLiteral("/.cache/huggingface/hub"); }

} // namespace

TEST(ModelStoreLocate, SearchOrderOfTheLanguageModel)
{
    struct Case {
        const char* what;
        // Builds the tree; returns the folder expected (empty for none) and sets the explicit path.
        std::function<QString(const TestEnv&, std::optional<QString>&)> setup;
    } cases[] = {
        {"an explicit folder without model.safetensors gives none, though the download folder is complete",
            [](const TestEnv& env, std::optional<QString>& explicitPath) {
                // A complete folder further down the search order. If the search went on after the
                // explicit folder failed, it would return this one instead of none.
                makeModel(ModelStore::downloadDirectory());
                explicitPath = env.path() + QStringLiteral("/mine");
                makeModel(*explicitPath, {"config.json", "tokenizer.json"});
                return QString();
            }},
        {"an explicit folder comes before QUORIN_MODEL",
            [](const TestEnv& env, std::optional<QString>& explicitPath) {
                explicitPath = env.path() + QStringLiteral("/mine");
                makeModel(*explicitPath);
                makeModel(env.path() + QStringLiteral("/env"));
                // The variable takes bytes, so the path goes through encodeName, the same
                // conversion Qt uses when it hands file names to the system.
                qputenv("QUORIN_MODEL", QFile::encodeName(env.path() + QStringLiteral("/env")));
                return *explicitPath;
            }},
        {"an incomplete QUORIN_MODEL is passed over for the download folder",
            [](const TestEnv& env, std::optional<QString>&) {
                // Two of the three required files are missing, so the variable names a folder that
                // exists but does not count. Unlike an explicit path, it does not end the search.
                makeModel(env.path() + QStringLiteral("/env"), {"config.json"});
                qputenv("QUORIN_MODEL", QFile::encodeName(env.path() + QStringLiteral("/env")));
                makeModel(ModelStore::downloadDirectory());
                return ModelStore::downloadDirectory();
            }},
        {"the download folder comes before the caches",
            [](const TestEnv& env, std::optional<QString>&) {
                // The time lies far ahead of the download folder's own, so the download folder can
                // win only by its place in the order, not by being newer.
                makeSnapshot(homeCache(env), ModelStore::repository, "aaaa", 2'000'000'000);
                makeModel(ModelStore::downloadDirectory());
                return ModelStore::downloadDirectory();
            }},
        {"the newest snapshot of a root wins",
            [](const TestEnv& env, std::optional<QString>&) {
                // Names and times disagree on purpose: sorting by name would put "aaaa" or "cccc"
                // at an end, while the latest modification time belongs to "bbbb".
                makeSnapshot(homeCache(env), ModelStore::repository, "aaaa", 1'600'000'000);
                makeSnapshot(homeCache(env), ModelStore::repository, "cccc", 1'500'000'000);
                return makeSnapshot(homeCache(env), ModelStore::repository, "bbbb", 1'700'000'000);
            }},
        {"HF_HUB_CACHE is searched before a newer snapshot in the home folder's cache",
            [](const TestEnv& env, std::optional<QString>&) {
                const QString hubCache = env.path() + QStringLiteral("/hubcache");
                // The two snapshots differ in root and in age. The one from 1'500'000'000 is
                // expected although the other is 200'000'000 seconds newer, so times are compared
                // only within a root.
                qputenv("HF_HUB_CACHE", QFile::encodeName(hubCache));
                makeSnapshot(homeCache(env), ModelStore::repository, "newer", 1'700'000'000);
                return makeSnapshot(hubCache, ModelStore::repository, "older", 1'500'000'000);
            }},
        {"HF_HOME/hub is searched before the home folder's cache",
            [](const TestEnv& env, std::optional<QString>&) {
                // HF_HOME names the parent folder. The search has to add "/hub" itself, which is
                // why the snapshot below is made one level deeper.
                qputenv("HF_HOME", QFile::encodeName(env.path() + QStringLiteral("/hfhome")));
                makeSnapshot(homeCache(env), ModelStore::repository, "newer", 1'700'000'000);
                return makeSnapshot(env.path() + QStringLiteral("/hfhome/hub"), ModelStore::repository, "older",
                    1'500'000'000);
            }},
        {"HF_HUB_CACHE and HF_HOME naming one place: an interrupted newest snapshot is passed over",
            [](const TestEnv& env, std::optional<QString>&) {
                const QString home = env.path() + QStringLiteral("/hf");
                qputenv("HF_HOME", QFile::encodeName(home));
                qputenv("HF_HUB_CACHE", QFile::encodeName(home + QStringLiteral("/hub")));
                // The newest snapshot has all three names, but its model.safetensors links to
                // nothing. A dangling link has to count as missing, and the search has to go on to
                // the next snapshot of the same root rather than give the root up.
                makeSnapshot(home + QStringLiteral("/hub"), ModelStore::repository, "newest", 1'700'000'000,
                    {"model.safetensors"});
                return makeSnapshot(home + QStringLiteral("/hub"), ModelStore::repository, "older", 1'500'000'000);
            }},
        {"another repository's snapshots do not count",
            [](const TestEnv& env, std::optional<QString>&) {
                // The snapshot is complete and in the right root; only the repository part of the
                // folder name differs, so that part has to be matched.
                makeSnapshot(homeCache(env), SpeechModelStore::repository, "aaaa", 1'500'000'000);
                return QString();
            }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestEnv env;
        std::optional<QString> explicitPath;
        // setup has to run before locate, since it creates the folders, sets the variables and
        // fills explicitPath, which stays unset in most cases.
        const QString expected = c.setup(env, explicitPath);
        const std::optional<QString> found = ModelStore::locate(explicitPath);
        // value_or turns "nothing found" into an empty string, the same value that setup returns
        // when it expects none.
        EXPECT_EQ(found.value_or(QString()), expected);
    }
}

TEST(ModelStoreLocate, SearchOrderOfTheSpeechModel)
{
    TestEnv env;
    EXPECT_FALSE(SpeechModelStore::locate());

    // The sources are added from the last in the search order to the first: cache, download
    // folder, variable. Each new one has to take over from those already there, so nothing needs
    // removing between the steps, but the steps cannot be reordered.
    const QString snapshot = makeSnapshot(homeCache(env), SpeechModelStore::repository, "aaaa", 1'500'000'000);
    EXPECT_EQ(SpeechModelStore::locate(), snapshot);

    makeModel(SpeechModelStore::downloadDirectory());
    EXPECT_EQ(SpeechModelStore::locate(), SpeechModelStore::downloadDirectory());
    // The download folder sits directly inside the data folder, with no level between them.
    EXPECT_EQ(QFileInfo(SpeechModelStore::downloadDirectory()).dir().path(), AppFolders::dataDirectory());

    const QString environment = env.path() + QStringLiteral("/speech");
    makeModel(environment);
    qputenv("QUORIN_SPEECH_MODEL", QFile::encodeName(environment));
    EXPECT_EQ(SpeechModelStore::locate(), environment);
}

TEST(ModelStoreLocate, CandidatesIgnoreEmptyVariablesAndListSharedRootsTwice)
{
    TestEnv env;
    // Set but empty has to count as unset. Otherwise the expected list would start with an entry
    // for an empty path.
    qputenv("QUORIN_MODEL", "");
    qputenv("HF_HUB_CACHE", QFile::encodeName(env.path() + QStringLiteral("/hf/hub")));
    qputenv("HF_HOME", QFile::encodeName(env.path() + QStringLiteral("/hf")));
    // With a single snapshot there is nothing to compare its time with, so any value would do.
    const QString snapshot = makeSnapshot(env.path() + QStringLiteral("/hf/hub"), ModelStore::repository, "aaaa", 1);
    // The download folder is listed although no model was put there: candidates are places to
    // look, and completeness is judged apart. The snapshot comes up twice because HF_HUB_CACHE and
    // HF_HOME plus "/hub" lead to the same folder, and the list is not cleared of duplicates.
    const QStringList expected{ModelStore::downloadDirectory(), snapshot, snapshot};
    EXPECT_EQ(ModelStore::candidates(), expected);
}

TEST(ModelStoreLocate, CompletenessLooksOnlyAtNames)
{
    TestEnv env;
    // The rows mark what completeness rests on: the three names have to exist, whatever their size
    // or kind, and optional files neither help nor replace them.
    struct Case {
        const char* what;
        std::function<void(const QString&)> make;
        bool complete;
    } cases[] = {
        {"empty files", [](const QString& f) { makeModel(f); }, true},
        {"a folder named config.json",
            [](const QString& f) {
                makeModel(f, {"tokenizer.json", "model.safetensors"});
                // A folder takes the place of the file, and the answer is still true: existence is
                // tested, not whether the entry is a regular file.
                QDir().mkpath(f + QStringLiteral("/config.json"));
            },
            true},
        {"links to files elsewhere",
            [&](const QString& f) {
                // The links lead to files that exist, in contrast to the broken ones of
                // makeSnapshot, so they count as present.
                makeModel(env.path() + QStringLiteral("/real"));
                QDir().mkpath(f);
                for (const char* name : {"config.json", "tokenizer.json", "model.safetensors"})
                    QFile::link(env.path() + QStringLiteral("/real/") + name, f + u'/' + name);
            },
            true},
        {"no tokenizer.json", [](const QString& f) { makeModel(f, {"config.json", "model.safetensors"}); }, false},
        {"optional files only",
            [](const QString& f) { makeModel(f, {"tokenizer_config.json", "chat_template.jinja"}); }, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one environment, so each gets a folder of its own, "/m0", "/m1" and so
        // on. Files left by an earlier case could otherwise complete a later one.
        const QString folder = env.path() + QStringLiteral("/m%1").arg(n++);
        c.make(folder);
        EXPECT_EQ(ModelStore::isComplete(folder), c.complete);
        // Both stores ask for the same three names, so one table serves for both.
        EXPECT_EQ(SpeechModelStore::isComplete(folder), c.complete);
    }
}

TEST(ModelStoreLocate, DisplayName)
{
    // The rows fix the rule. The name is looked for in the path's folders, also above a
    // "snapshots" or "local" folder, and what stands before it in that folder's name is dropped.
    // The hyphen right after the name becomes a space while later ones stay: "DAD-Uviva-v1.5-q4"
    // gives "DAD-Uviva v1.5-q4". Letter case counts, and a path without the name gives the bare
    // "DAD-Uviva".
    struct Case {
        const char* folder;
        const char* name;
    } cases[] = {
        {"/home/u/.local/share/Quorin/DAD-Uviva-v1.5", "DAD-Uviva v1.5"},
        {"/c/hub/models--danish-foundation-models--DAD-Uviva-v1.5/snapshots/521b40b3", "DAD-Uviva v1.5"},
        {"/c/hub/models--danish-foundation-models--DAD-Uviva-v1.5/snapshots/521b40b3/", "DAD-Uviva v1.5"},
        {"/somewhere/my-model", "DAD-Uviva"},
        {"/models/DAD-Uviva-v1.5-q4", "DAD-Uviva v1.5-q4"},
        {"/models/DAD-Uviva-v1.5/local", "DAD-Uviva v1.5"},
        {"/models/DAD-Uviva", "DAD-Uviva"},
        {"/models/x--y--DAD-Uviva-DAD-Uviva-2", "DAD-Uviva DAD-Uviva 2"},
        {"/models/dad-uviva-v1.5", "DAD-Uviva"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(ModelStore::displayName(QString::fromUtf8(c.folder)), QString::fromUtf8(c.name));
    }
}

TEST(ModelStoreLocate, DataFolderFollowsXdgDataHome)
{
    TestEnv env;
    EXPECT_EQ(AppFolders::dataDirectory(), env.dataHome() + QStringLiteral("/Quorin"));
    EXPECT_EQ(ModelStore::downloadDirectory(), env.dataHome() + QStringLiteral("/Quorin/DAD-Uviva-v1.5"));
    // Neither an empty value nor a relative path is usable as a base folder, so both have to give
    // the same result as an unset variable, which is tested after the loop.
    for (const char* value : {"", "relative/data"}) {
        SCOPED_TRACE(value);
        qputenv("XDG_DATA_HOME", value);
        EXPECT_EQ(AppFolders::dataDirectory(), env.home() + QStringLiteral("/.local/share/Quorin"));
    }
    qunsetenv("XDG_DATA_HOME");
    EXPECT_EQ(AppFolders::dataDirectory(), env.home() + QStringLiteral("/.local/share/Quorin"));

    // makeDataDirectory returns the same path that dataDirectory names, and has to run before the
    // stat below, which needs the folder to exist.
    EXPECT_EQ(AppFolders::makeDataDirectory(), env.home() + QStringLiteral("/.local/share/Quorin"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(AppFolders::dataDirectory()).constData(), &info), 0);
    // The mask drops the file type bits, leaving the permissions: full access for the owner and
    // none for anyone else.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

namespace {

// Bytes that differ from piece to piece, so a lost or repeated piece changes the digest.
QByteArray pattern(qsizetype size, int seed)
{
    // The bytes can start uninitialized because the loop writes each of them.
    QByteArray bytes(size, Qt::Uninitialized);
    // The values repeat after 251 bytes, a prime, so pieces of the usual buffer sizes do not line
    // up with the pattern: 65536 bytes leave a remainder of 25. With seed 1 the first bytes are 1,
    // 32 and 63; another seed shifts the sequence.
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + seed) % 251);
    return bytes;
}

QString gitBlobId(const QByteArray& content)
{
    // Git hashes a header before the content, so "{}" is hashed as "blob 2", a zero byte, then
    // "{}". The zero is added as a single char because inside the string literal it would end the
    // text early.
    return QString::fromLatin1(QCryptographicHash::hash(
        "blob " + QByteArray::number(content.size()) + '\0' + content, QCryptographicHash::Sha1).toHex());
}

// The time is taken when the handler is called, so that a test can check how often reports come as
// well as what they say.
struct Report {
    ModelStore::Progress progress;
    std::chrono::steady_clock::time_point time;
};

// An empty error means the run ended without an exception. The reports collected before a failure
// are kept as well.
struct Outcome {
    QString error;
    std::vector<Report> reports;
};

// Runs a download on a thread of its own, as the app does.
Outcome inBackground(const std::function<void(const ModelStore::ProgressHandler&)>& run)
{
    // Written on the other thread and read here without a lock. The get() at the end waits for
    // that thread, so the reference stays valid and the result is complete before it is returned.
    Outcome outcome;
    std::async(std::launch::async, [&] {
        try {
            run([&](const ModelStore::Progress& p) { outcome.reports.push_back({p, std::chrono::steady_clock::now()}); });
        } catch (const QuorinError& e) {
            // Caught ahead of the general handler so that the text comes from description(), the
            // wording the tests compare. An exception of a type not caught here would pass through
            // get() to the caller.
            outcome.error = e.description();
        } catch (const std::exception& e) {
            outcome.error = QString::fromUtf8(e.what());
        }
    }).get();
    return outcome;
}

QString arrivedShort(const QString& name, qint64 received, qint64 total)
{
    // For "model.safetensors", 5000 and 100000 the text ends in "(arrived short: 5000 of 100000
    // bytes)". sameFailure looks for a phrase from this sentence, so the two have to change
    // together.
    return QStringLiteral("Download failed: ") + name
        + QStringLiteral(": the connection closed before the whole file arrived (arrived short: %1 of %2 bytes)")
              .arg(received)
              .arg(total);
}

// Qt itself notices most connections that close in the middle of a body
// ("Connection closed"); the rest finish as if whole, and the length check
// names the counts.
bool sameFailure(const QString& got, const QString& expected)
{
    // For "Download failed: f: the connection closed before…" the cut keeps "Download failed: f:
    // ", to which Qt's own words are added. Errors without the phrase give -1 and have to match
    // exactly, as does the empty text of a success.
    const qsizetype cut = expected.indexOf(QStringLiteral("the connection closed before"));
    return got == expected || (cut > 0 && got == expected.left(cut) + QStringLiteral("Connection closed"));
}

// Wraps the call in a constructor so that it can run as part of building the fixture's members,
// ahead of those declared after it.
struct CoreApplication {
    CoreApplication() { ensureCoreApplication(); }
};

// A hub on 127.0.0.1 that answers as the public one does: a large file's
// HEAD and GET redirect to a storage host, the HEAD stating the SHA-256 in
// X-Linked-Etag, the GET's redirect carrying a short body of its own; a small
// file's redirect to the same host, whose final answer carries the git blob
// id as ETag. Both hosts keep their connections open between answers.
class ModelStoreDownload : public ::testing::Test {
protected:
    ModelStoreDownload()
    {
        // The hub's address is known only once the member has been built, so the endpoint is set
        // in the constructor's body.
        qputenv("HF_ENDPOINT", hub.url().toEncoded());
        hub.setKeepAlive(true);
        storage.setKeepAlive(true);
    }

    static QByteArray resolvePath(QStringView repository, QStringView revision, QStringView file)
    {
        return (u'/' + repository.toString() + QStringLiteral("/resolve/") + revision.toString() + u'/'
            + file.toString()).toUtf8();
    }

    // redirectBodyDelay: the redirect's body follows its head after this pause.
    void publishLarge(const QByteArray& path, const QByteArray& content, const QString& statedSha256,
        std::chrono::milliseconds redirectBodyDelay = 0ms)
    {
        // The prefix tells the two servers' requests apart in requests(): the same file shows up
        // as its plain path on the hub and under "/blobs" on the storage host.
        const QByteArray stored = "/blobs" + path;
        const QByteArray location = storage.url(stored).toEncoded();
        // The digest is handed in rather than worked out from the content, so a test can state a
        // wrong one.
        const QList<std::pair<QByteArray, QByteArray>> headers{{"Location", location},
            {"X-Linked-Etag", '"' + statedSha256.toLatin1() + '"'}, {"X-Linked-Size", QByteArray::number(content.size())}};
        // About 200 bytes, as the hub sends.
        const QByteArray note = "Found. Redirecting to " + location + QByteArray(200, ' ');
        // The note is padded by 200 spaces and then cut, so the body is exactly 200 bytes whatever
        // the length of the address.
        LocalHttpServer::Reply redirect{302, note.left(200), headers};
        redirect.bodyDelay = redirectBodyDelay;
        hub.serve("HEAD", path, redirect);
        hub.serve("GET", path, redirect);
        // Only GET is served here, as the digest has to come from the hub's own redirect and not
        // from a HEAD to the storage host. The ETag given here is no digest, so a client that
        // checked against it would refuse the file.
        storage.serve("GET", stored, {200, content, {{"ETag", "\"storage-tag\""}}});
    }

    void publishSmall(const QByteArray& path, const QByteArray& content, const QString& statedBlob)
    {
        // The Location is relative, so the client has to resolve it against the hub's address.
        const QByteArray cached = "/api/resolve-cache/models" + path;
        hub.serve("HEAD", path, {307, {}, {{"Location", cached}}});
        // The redirect carries no ETag, so the HEAD has to be followed to its end to learn the
        // blob id. Here the tag is marked weak with W/, which has to be taken off along with the
        // quotes before the id can be compared.
        hub.serve("HEAD", cached, {200, content, {{"ETag", "W/\"" + statedBlob.toLatin1() + '"'}}});
        hub.serve("GET", path, {307, {}, {{"Location", cached}}});
        hub.serve("GET", cached, {200, content, {{"ETag", '"' + statedBlob.toLatin1() + '"'}}});
    }

    // Publishes every download file of a model; the files in `large` (name and
    // size) are stored as large files, the others as small ones.
    std::map<QString, QByteArray> publish(QStringView repository, QStringView revision,
        std::span<const QStringView> files, int seed = 1,
        const std::map<QStringView, qsizetype>& large = {{u"model.safetensors", 6 * 1024 * 1024 + 17}},
        std::chrono::milliseconds redirectBodyDelay = 0ms)
    {
        std::map<QString, QByteArray> contents;
        for (QStringView file : files) {
            // By default only model.safetensors is large, at 6291473 bytes; the odd 17 bytes make
            // sure that the last piece read is not a full buffer.
            const auto size = large.find(file);
            // The seed grows with each file, so files differ in content, and small ones in length
            // too: seed 1 gives 101 bytes, seed 2 gives 102. A file saved under another's name
            // would be noticed.
            const QByteArray content = pattern(size != large.end() ? size->second : 100 + seed, seed);
            ++seed;
            contents[file.toString()] = content;
            const QByteArray path = resolvePath(repository, revision, file);
            if (size != large.end())
                publishLarge(path, content, SHA256::hex(content), redirectBodyDelay);
            else
                publishSmall(path, content, gitBlobId(content));
        }
        return contents;
    }

    std::map<QString, QByteArray> publishLanguageModel()
    {
        return publish(ModelStore::repository, ModelStore::revision, ModelStore::downloadFiles);
    }

    QByteArray languagePath(QStringView file) const
    {
        return resolvePath(ModelStore::repository, ModelStore::revision, file);
    }

    // "METHOD path" of every request to either server.
    QStringList requests() const
    {
        // The hub's requests come first, then the storage host's, so the list is in order of time
        // only within one server. Tests that span several files have to sort it.
        QStringList lines;
        for (const LocalHttpServer* server : {&hub, &storage})
            for (const auto& r : server->requests())
                lines << QString::fromLatin1(r.method + ' ' + r.path);
        return lines;
    }

    // Members are built in the order they are declared, so this one has to stay first: the
    // application object then exists before the servers are made.
    CoreApplication app_;
    TestEnv env;
    LocalHttpServer hub;
    LocalHttpServer storage;
};

} // namespace

TEST_F(ModelStoreDownload, FetchesAndChecksEveryFileOfBothModels)
{
    // Both models are published while this table is being built, so both are on the servers before
    // the first download starts. The speech model's seed of 7 gives its files other contents.
    struct Case {
        const char* what;
        std::function<QString(const ModelStore::ProgressHandler&)> download;
        QString folder;
        std::span<const QStringView> files;
        std::map<QString, QByteArray> contents;
    } cases[] = {
        {"language model", [](const auto& p) { return ModelStore::download(ModelStore::downloadDirectory(), p); },
            ModelStore::downloadDirectory(), ModelStore::downloadFiles, publishLanguageModel()},
        {"speech model",
            [](const auto& p) { return SpeechModelStore::download(SpeechModelStore::downloadDirectory(), p); },
            SpeechModelStore::downloadDirectory(), SpeechModelStore::downloadFiles,
            publish(SpeechModelStore::repository, SpeechModelStore::revision, SpeechModelStore::downloadFiles, 7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString returned;
        const Outcome outcome = inBackground([&](const auto& progress) { returned = c.download(progress); });
        ASSERT_EQ(outcome.error, QString());
        EXPECT_EQ(returned, c.folder);

        // Reports in a row for one file are folded into one entry, so A, A, B becomes A, B. A file
        // that came up again later would add a second entry and fail the comparison, which shows
        // that files are fetched one after another in the listed order.
        QStringList order, expectedOrder;
        for (const Report& report : outcome.reports)
            if (order.isEmpty() || order.last() != report.progress.file)
                order << report.progress.file;
        for (QStringView file : c.files)
            expectedOrder << file.toString();
        EXPECT_EQ(order, expectedOrder);

        for (const auto& [name, content] : c.contents) {
            SCOPED_TRACE(name.toStdString());
            EXPECT_EQ(readFile(c.folder + u'/' + name), content);
            // The partial file has to be gone once the content stands under its final name.
            EXPECT_FALSE(QFileInfo::exists(c.folder + u'/' + name + QStringLiteral(".partial")));
            std::vector<Report> reports;
            std::copy_if(outcome.reports.begin(), outcome.reports.end(), std::back_inserter(reports),
                [&](const Report& r) { return r.progress.file == name; });
            ASSERT_FALSE(reports.empty());
            const ModelStore::Progress& last = reports.back().progress;
            EXPECT_EQ(last.received, content.size());
            EXPECT_EQ(last.expected, content.size());
            EXPECT_EQ(last.fraction(), 1.0);
            // Starts at 1 because each report is compared with the one before it; the count of
            // received bytes may stand still but not fall.
            for (size_t k = 1; k < reports.size(); ++k)
                EXPECT_LE(reports[k - 1].progress.received, reports[k].progress.received);
            // At most one report per 0.2 s, plus the final one.
            const std::chrono::duration<double> span = reports.back().time - reports.front().time;
            // Reports 0.2 s apart number span / 0.2 + 1, and the final one may follow at once,
            // hence + 2. Over 1 s that allows 7.
            EXPECT_LE(double(reports.size()), span.count() / 0.2 + 2);
        }
    }
    // Covers the requests that follow a redirect as well, since the header has to be set again on
    // each of them.
    for (const LocalHttpServer* server : {&hub, &storage})
        for (const auto& request : server->requests())
            EXPECT_EQ(request.userAgent, "Quorin") << request.path.toStdString();
    struct stat info {};
    // Here the download has to see to the data folder's permissions itself, as the test does not
    // call makeDataDirectory.
    ASSERT_EQ(::stat(QFile::encodeName(AppFolders::dataDirectory()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// Through the hub's redirects on kept-alive connections a download once
// failed in about one run of three, though every byte had arrived: Qt sent
// the redirected request a second time and mixed that answer's headers into
// the file's. Many fresh runs in a row, with the redirect's body following
// its head a moment later, as it does from the real hub; each must bring the
// right bytes and ask for each file exactly once.
TEST_F(ModelStoreDownload, RepeatedDownloadsThroughKeptAliveRedirects)
{
    constexpr int kRuns = 40; // a fault in one run of three hides from all of them once in 10^7
    const auto contents = publish(ModelStore::repository, ModelStore::revision, ModelStore::downloadFiles, 1,
        {{u"tokenizer.json", 199'637}, {u"model.safetensors", 300'001}}, 5ms);
    // A large file costs three requests, since its HEAD ends at the redirect. A small one costs
    // four, since HEAD and GET are both followed to the cached path.
    QStringList expected;
    for (QStringView file : ModelStore::downloadFiles) {
        const QString path = QString::fromLatin1(languagePath(file));
        // These two names have to match the files given as large in the publish call above, or the
        // wrong requests are expected.
        if (file == u"tokenizer.json" || file == u"model.safetensors")
            expected << "HEAD " + path << "GET " + path << "GET /blobs" + path;
        else
            expected << "HEAD " + path << "HEAD /api/resolve-cache/models" + path << "GET " + path
                     << "GET /api/resolve-cache/models" + path;
    }
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE(run);
        // The servers keep their lists across runs, so both are emptied to make the comparison
        // below count this run alone.
        hub.clearRequests();
        storage.clearRequests();
        // A new folder for each run, because files already present are skipped and would cause no
        // requests.
        const QString folder = env.path() + QStringLiteral("/run%1").arg(run);
        const Outcome outcome = inBackground([&](const auto& p) { ModelStore::download(folder, p); });
        ASSERT_TRUE(outcome.error.isEmpty()) << outcome.error.toStdString();
        for (const auto& [name, content] : contents)
            ASSERT_EQ(readFile(folder + u'/' + name), content) << name.toStdString();
        // Both lists are sorted because requests() groups by server while expected goes file by
        // file. Repeated lines stay in, so a request sent twice makes the lists differ.
        QStringList sorted = requests(), wanted = expected;
        sorted.sort();
        wanted.sort();
        ASSERT_EQ(sorted.join(u'\n').toStdString(), wanted.join(u'\n').toStdString());
        // HEAD then GET of a file share the hub's connection.
        const QList<LocalHttpServer::Request> asked = hub.requests();
        // Compares the very first request of the run with the very last one on the hub, so the
        // span reaches across all the files. The list cannot be empty here, as it has just matched
        // the expected one.
        EXPECT_EQ(asked.first().connection, asked.last().connection);
    }
}

TEST_F(ModelStoreDownload, SkipsPresentFilesAndStartsALeftoverPartialAfresh)
{
    const auto contents = publishLanguageModel();
    const QString folder = ModelStore::downloadDirectory();
    // A truncated file under its final name counts as present and is not checked.
    writeFile(folder + QStringLiteral("/config.json"), "{");
    for (const char* name : {"tokenizer.json", "tokenizer_config.json", "chat_template.jinja"})
        writeFile(folder + u'/' + QLatin1String(name), contents.at(QLatin1String(name)));
    // If the download went on from these bytes instead of starting over, the digest would not
    // match and the file would be refused.
    writeFile(folder + QStringLiteral("/model.safetensors.partial"), "left over from before");

    const Outcome outcome = inBackground([&](const auto& p) { ModelStore::download(folder, p); });
    ASSERT_EQ(outcome.error, QString());
    EXPECT_EQ(readFile(folder + QStringLiteral("/config.json")), "{");
    EXPECT_EQ(readFile(folder + QStringLiteral("/model.safetensors")), contents.at("model.safetensors"));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/model.safetensors.partial")));
    const QString path = QString::fromLatin1(languagePath(u"model.safetensors"));
    const QStringList expected{QStringLiteral("HEAD ") + path, QStringLiteral("GET ") + path,
        QStringLiteral("GET /blobs") + path};
    // No sorting is needed: one large file gives HEAD and GET on the hub, then GET on the storage
    // host, just as requests() lists them. No line for the four present files means they were not
    // even checked with a HEAD.
    EXPECT_EQ(requests(), expected);
    EXPECT_TRUE(ModelStore::isComplete(folder));
}

TEST_F(ModelStoreDownload, AFailureStopsTheDownloadAndKeepsEarlierFiles)
{
    // Has the form of a SHA-256 but belongs to none of the contents; its first 40 digits serve as
    // a blob id in the same way.
    const QString other = QString::fromLatin1(QByteArray(64, 'a'));
    struct Case {
        const char* what;
        const char* file; // the file that fails; nothing after it is fetched
        // Runs after the whole model has been published, so it replaces just the replies that are
        // to fail.
        std::function<void()> spoil;
        QString error;
    } cases[] = {
        {"404", "tokenizer.json",
            [&] {
                hub.serve("HEAD", languagePath(u"tokenizer.json"), {404, "Entry not found", {}});
            },
            "Download failed: tokenizer.json: HTTP 404"},
        {"404 after the HEAD", "tokenizer.json",
            [&] {
                // The HEAD still succeeds and states a blob id, so the failure comes at the second
                // stage, when the content itself is asked for.
                hub.serve("GET", "/api/resolve-cache/models" + languagePath(u"tokenizer.json"), {404, "", {}});
            },
            "Download failed: tokenizer.json: HTTP 404"},
        {"wrong SHA-256", "model.safetensors",
            [&] {
                // The content arrives whole, so only the comparison of digests can fail. The
                // message quotes the first 12 digits of the digest found and of the one stated.
                publishLarge(languagePath(u"model.safetensors"), pattern(1000, 3), other);
            },
            "Download failed: model.safetensors is not the file Quorin was checked against (SHA-256 "
                + SHA256::hex(pattern(1000, 3)).left(12)
                + "…, expected aaaaaaaaaaaa…). It was deleted; try again. If it keeps happening, "
                  "the file on Hugging Face has changed."},
        {"wrong git blob id", "tokenizer.json",
            [&] {
                publishSmall(languagePath(u"tokenizer.json"), "{}", other.left(40));
            },
            "Download failed: tokenizer.json is not the file Quorin was checked against (git blob "
                + gitBlobId("{}").left(12)
                + "…, expected aaaaaaaaaaaa…). It was deleted; try again. If it keeps happening, "
                  "the file on Hugging Face has changed."},
        {"no ETag", "tokenizer.json",
            [&] {
                hub.serve("HEAD", languagePath(u"tokenizer.json"), {200, "{}", {}});
            },
            "Download failed: tokenizer.json: Hugging Face states no checksum for this file, so Quorin cannot "
            "check it"},
        {"a redirect to another host without X-Linked-Etag", "model.safetensors",
            [&] {
                // The redirect does carry an ETag, and its 40 digits look like a blob id. It must
                // not be used: for a file stored on another host only X-Linked-Etag counts.
                hub.serve("HEAD", languagePath(u"model.safetensors"),
                    {302, {}, {{"Location", storage.url("/blobs/x").toEncoded()}, {"ETag", '"' + QByteArray(40, 'a') + '"'}}});
            },
            "Download failed: model.safetensors: Hugging Face states no checksum for this file, so Quorin cannot "
            "check it"},
        {"the connection closes early", "model.safetensors",
            [&] {
                const QByteArray content = pattern(100000, 5);
                publishLarge(languagePath(u"model.safetensors"), content, SHA256::hex(content));
                // Replaces the storage host's reply with one that states the full 100000 bytes but
                // closes after 5000. The digest stated by the hub stays right, so the length is
                // what gives the failure away.
                storage.serve("GET", "/blobs" + languagePath(u"model.safetensors"), {200, content, {}, true, 5000});
            },
            arrivedShort("model.safetensors", 5000, 100000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestEnv env; // a fresh data folder for each case
        // Set again once the inner env, which hides the fixture's own, has been built, so that the
        // download asks the local hub.
        qputenv("HF_ENDPOINT", hub.url().toEncoded());
        // Puts back the replies that the previous case spoiled. It has to come before spoil, which
        // it would otherwise undo.
        publishLanguageModel();
        c.spoil();
        const QString folder = ModelStore::downloadDirectory();
        const Outcome outcome = inBackground([&](const auto& p) { ModelStore::download(folder, p); });
        EXPECT_TRUE(sameFailure(outcome.error, c.error)) << outcome.error.toStdString();
        // config.json comes before each of the failing files in the download order, so it has to
        // survive their failure.
        EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/config.json")));
        // The filter matches parts of names, so it finds "tokenizer.json.partial" as well as
        // "tokenizer.json"; neither may be left. "tokenizer_config.json" does not contain the text
        // and is not caught.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files).filter(QLatin1String(c.file)), QStringList());
        bool after = false;
        for (QStringView file : ModelStore::downloadFiles) {
            if (after) {
                EXPECT_FALSE(QFileInfo::exists(folder + u'/' + file.toString())) << file.toString().toStdString();
            }
            // Switched on after the check above, so the failing file itself is left out and only
            // those listed after it have to be absent.
            after = after || file == QLatin1String(c.file);
        }
    }
}

TEST_F(ModelStoreDownload, FetchOfOneFile)
{
    const QByteArray content = pattern(300000, 9);
    const QString good = SHA256::hex(content);
    using Reply = LocalHttpServer::Reply;
    // The rows run in order on one server, and "/d" redirects to "/a", which the first row has put
    // there. That row has to stay ahead of it.
    struct Case {
        const char* what;
        QByteArray path;
        Reply reply;
        // Without a digest the content is accepted unchecked, so those rows depend on the length
        // and the status alone.
        std::optional<QString> sha256;
        QString error; // empty: the file arrives
        // Applies where a row names no timeout. The stalled row shortens it to 300 ms, as it has
        // to wait for the timeout to run out.
        std::chrono::milliseconds timeout = 60s;
    } cases[] = {
        {"with a length", "/a", {200, content, {}}, good, {}},
        {"without a digest", "/b", {200, content, {}}, std::nullopt, {}},
        {"without a length", "/c", {200, content, {}, false}, good, {}},
        {"after a redirect", "/d", {302, {}, {{"Location", "/a"}}}, good, {}},
        {"wrong digest", "/e", {200, content, {}}, QString(64, u'0'),
            "Download failed: update.bin is not the file Quorin was checked against (SHA-256 " + good.left(12)
                + "…, expected 000000000000…). It was deleted; try again. If it keeps happening, "
                  "the file on Hugging Face has changed."},
        {"404", "/f", {404, "no", {}}, std::nullopt, "Download failed: update.bin: HTTP 404"},
        {"a stall", "/g", {200, content, {}, true, 1000, true}, std::nullopt,
            "Download failed: update.bin: The request timed out.", 300ms},
        {"the connection closes early", "/i", {200, content, {}, true, 1000}, std::nullopt,
            arrivedShort("update.bin", 1000, content.size())},
        {"a redirect to plain http elsewhere", "/h", {302, {}, {{"Location", "http://192.0.2.1/x"}}}, std::nullopt,
            "Download failed: update.bin: refused a redirect to http://192.0.2.1/x"},
        {"a redirect to itself", "/j", {302, "again", {{"Location", "/j"}}}, std::nullopt,
            "Download failed: update.bin: too many redirects"},
        {"a redirect without a Location", "/k", {302, "nowhere", {}}, std::nullopt,
            "Download failed: update.bin: HTTP 302"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hub.serve("GET", c.path, c.reply);
        const QString target = env.path() + QStringLiteral("/update.bin");
        // Removes what an earlier row fetched, so that the content read below can come only from
        // this one.
        QFile::remove(target);
        const Outcome outcome = inBackground([&](const auto& p) {
            ModelStore::fetch(hub.url(c.path), target, QStringLiteral("update.bin"), c.sha256, p, c.timeout);
        });
        EXPECT_TRUE(sameFailure(outcome.error, c.error)) << outcome.error.toStdString();
        // After a failure there must be no target at all; readFile then gives the empty array that
        // is compared here.
        EXPECT_EQ(readFile(target), c.error.isEmpty() ? content : QByteArray());
        EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".partial")));
        if (c.error.isEmpty()) {
            ASSERT_FALSE(outcome.reports.empty());
            // While a transfer runs, the expected size is known only if the answer states it, and
            // is -1 otherwise, as for "/c". For the redirected row it comes from the answer at
            // "/a", not from the redirect.
            const qint64 length = c.reply.sendLength || c.reply.status == 302 ? content.size() : -1;
            // Leaves out the last report, which is checked below. Writing k + 1 on the left avoids
            // subtracting from an unsigned size.
            for (size_t k = 0; k + 1 < outcome.reports.size(); ++k)
                EXPECT_EQ(outcome.reports[k].progress.expected, length);
            EXPECT_EQ(outcome.reports.back().progress.received, content.size());
            // At the end the size is known even if no length was stated, so the last report gives
            // 300000 for both counts and the progress ends as complete.
            EXPECT_EQ(outcome.reports.back().progress.expected, content.size());
        }
    }
}

TEST_F(ModelStoreDownload, RefusesAddressesThatAreNotHttpsOrLoopback)
{
    const QString target = env.path() + QStringLiteral("/f");
    const Outcome fetched = inBackground([&](const auto& p) {
        ModelStore::fetch(QUrl(QStringLiteral("http://192.0.2.1/f")), target, QStringLiteral("f"), std::nullopt, p);
    });
    EXPECT_EQ(fetched.error, QStringLiteral("Download failed: f: refused the address http://192.0.2.1/f"));

    // The endpoint ends in a slash, yet the address in the expected message has just one before
    // the repository: the joining has to cope with both forms. The refusal names config.json
    // because it is the first file asked for.
    qputenv("HF_ENDPOINT", "http://192.0.2.1/");
    const Outcome downloaded = inBackground([&](const auto& p) { ModelStore::download(ModelStore::downloadDirectory(), p); });
    EXPECT_EQ(downloaded.error,
        QStringLiteral("Download failed: config.json: refused the address http://192.0.2.1/")
            + ModelStore::repository.toString() + QStringLiteral("/resolve/") + ModelStore::revision.toString()
            + QStringLiteral("/config.json"));
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST_F(ModelStoreDownload, ASecondDownloadIntoTheSameFolderIsRefused)
{
    publishLanguageModel();
    // The first download hangs in config.json until the server lets it go.
    hub.serve("GET", "/api/resolve-cache/models" + languagePath(u"config.json"), {200, "{}", {}, true, 1, true});
    const QString folder = ModelStore::downloadDirectory();
    std::promise<void> started;
    auto first = std::async(std::launch::async, [&] {
        // A promise can be set only once, and a second report would make set_value throw, so
        // exchange lets just the first one through.
        bool once = true;
        return inBackground([&](const auto&) {
            ModelStore::download(folder, [&](const ModelStore::Progress&) {
                if (std::exchange(once, false))
                    started.set_value();
            });
        });
    });
    // Waits for the first report, so the first download is known to be in the middle of a file
    // when the second one starts.
    started.get_future().wait();
    const Outcome second = inBackground([&](const auto& p) { ModelStore::download(folder, p); });
    EXPECT_EQ(second.error, QStringLiteral("Download failed: another download into ") + folder
        + QStringLiteral(" is already running"));
    // Comes after the second download has been refused, as the first has to hold the folder until
    // then. Once let go, its file ends after one of two bytes and the first download fails.
    hub.endStalls();
    const QString firstError = first.get().error;
    // Only the start is compared, because the words for a closed connection can come from Qt or
    // from the length check.
    EXPECT_TRUE(firstError.startsWith(QStringLiteral("Download failed: config.json: "))) << firstError.toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/config.json")));

    // Once the first has ended, the folder is free again.
    publishLanguageModel();
    // Succeeds only if a download gives up its hold on the folder when it fails, too. The fresh
    // publish has replaced the stalling reply.
    EXPECT_EQ(inBackground([&](const auto& p) { ModelStore::download(folder, p); }).error, QString());
}

TEST_F(ModelStoreDownload, FetchStopsAtItsByteCapAndItsStopFlag)
{
    const QByteArray content = pattern(200000, 3);
    const QString target = env.path() + QStringLiteral("/capped.bin");
    const QString tooLong = QStringLiteral("Download failed: capped.bin: longer than the %1 bytes expected");
    using Reply = LocalHttpServer::Reply;
    // The rows stand on both sides of the limit: 200000 bytes pass a cap of 200000 and are refused
    // at 199999. Without a stated length the cap of 1000 can be noticed only while the bytes come
    // in.
    struct Case {
        const char* what;
        Reply reply;
        int64_t cap;
        QString error;
    } cases[] = {
        {"exactly the cap", {200, content, {}}, content.size(), {}},
        {"a stated length over the cap", {200, content, {}}, content.size() - 1, tooLong.arg(content.size() - 1)},
        {"a body without a length that runs on", {200, content, {}, false}, 1000, tooLong.arg(1000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hub.serve("GET", "/capped", c.reply);
        const Outcome outcome = inBackground([&](const auto& p) {
            // The last argument holds the byte cap and the stop flag. A null pointer means there
            // is no flag to watch, and the -1 used further down means no cap.
            ModelStore::fetch(hub.url("/capped"), target, QStringLiteral("capped.bin"), std::nullopt, p,
                ModelStore::transferTimeout, {c.cap, nullptr});
        });
        EXPECT_EQ(outcome.error.toStdString(), c.error.toStdString());
        EXPECT_EQ(QFileInfo::exists(target), c.error.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".partial")));
        // The first row leaves a file behind, which would make the later rows' check for a missing
        // target fail.
        QFile::remove(target);
    }

    // A stalled transfer ends soon after the flag is set, long before its timeout.
    hub.serve("GET", "/stall", {200, content, {}, true, 1000, true});
    // Declared before the thread that refers to it and joined before it goes out of scope, so the
    // flag outlives its use.
    StopFlag stop;
    std::thread stopper([&] {
        // Gives the transfer time to receive its 1000 bytes and stall, so that the flag is set
        // while fetch is waiting for data.
        std::this_thread::sleep_for(300ms);
        stop.stop();
    });
    const auto start = std::chrono::steady_clock::now();
    const Outcome stopped = inBackground([&](const auto& p) {
        ModelStore::fetch(hub.url("/stall"), target, QStringLiteral("capped.bin"), std::nullopt, p,
            ModelStore::transferTimeout, {-1, &stop});
    });
    // A thread has to be joined before it is destroyed, or the program is terminated.
    stopper.join();
    hub.endStalls();
    EXPECT_EQ(stopped.error, QStringLiteral("Download failed: capped.bin: stopped"));
    // Counts from before the fetch and so includes the 300 ms pause; the rest of the 10 s is room
    // for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".partial")));
}

// A body without a length that runs on for gigabytes while the reading thread
// is held up: what the client takes in meanwhile, and the process's memory,
// stay within a few MiB, and the download is refused at its cap as before.
TEST_F(ModelStoreDownload, ABodyThatRunsOnWhileTheReaderIsSlowCostsFewMegabytes)
{
    // The cap is 1 MiB and the bound 48 MiB. The bound leaves room for socket and reading buffers,
    // yet is a small part of the 4 GiB on offer.
    constexpr qint64 cap = 1 << 20, bound = qint64(48) << 20;
    LocalHttpServer::Reply endless{200, pattern(65536, 5), {}, false};
    // The cast comes before the shift because 4 << 30 does not fit into 32 bits.
    endless.runOn = qint64(4) << 30;
    hub.serve("GET", "/endless", endless);
    const QString target = env.path() + QStringLiteral("/endless.bin");
    // The counter covers the server's whole life, so the amount for this transfer is the
    // difference from this value.
    const qint64 takenBefore = hub.bytesTaken();
    // VmHWM is the highest resident size reached, so it has to be reset here; an earlier test's
    // peak would otherwise be counted. The difference from the current size read next is the
    // growth during the download.
    ProcessMemory::resetPeak();
    const long rssBefore = ProcessMemory::statusKB("VmRSS:");
    bool first = true;
    const Outcome outcome = inBackground([&](const auto&) {
        ModelStore::fetch(hub.url("/endless"), target, QStringLiteral("endless.bin"), std::nullopt,
            [&](const ModelStore::Progress&) {
                // The handler runs on the reading thread, so sleeping in it holds up the reads
                // while the server goes on sending. Doing it once is enough to let data pile up.
                if (std::exchange(first, false))
                    std::this_thread::sleep_for(2s); // the reader, busy elsewhere
            },
            ModelStore::transferTimeout, {cap, nullptr});
    });
    EXPECT_EQ(outcome.error, QStringLiteral("Download failed: endless.bin: longer than the %1 bytes expected").arg(cap));
    // Counts what was taken from the server, which can exceed the cap by what was buffered during
    // the pause.
    EXPECT_LT(hub.bytesTaken() - takenBefore, bound);
    // The status values are in units of 1024 bytes, so the difference is multiplied to compare it
    // with the bound in bytes.
    EXPECT_LT(qint64(ProcessMemory::statusKB("VmHWM:") - rssBefore) * 1024, bound);
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".partial")));
}
