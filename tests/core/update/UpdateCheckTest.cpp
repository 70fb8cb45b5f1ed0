/*
 * Tests the update check from the JSON text up to a whole run over a file or HTTP feed. Decoding,
 * version comparison and the choice of notes and page are called directly with literal values.
 * Whole runs mostly go through check, which turns the completion callback into a return value by
 * running an event loop. The network tests serve their replies from a LocalHttpServer, and the
 * last one also measures the memory of the test process.
 */
#include "LocalHttpServer.h"
#include "ProcessMemory.h"
#include "TestEnv.h"
#include "update/UpdateCheck.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QTimer>
#include <gtest/gtest.h>
#include <thread>

namespace {

// A file entry with the four fields that decode reads, for rows whose point lies elsewhere. The
// digest and signature are dummies: decoding looks at their types and does not compare them with a
// file.
const char* const goodFile = R"({"name": "Quorin-1.0.4.zip", "size": 12, "sha256": "ab", "signature": "c2ln"})";

// Takes the raw JSON value of the files key, so a row can also pass something that is not an
// object. The text is copied into the result, so a pointer into a temporary is enough.
QByteArray feedWith(const char* files) { return QByteArray(R"({"version": "1.0.4", "files": )") + files + "}"; }

// Runs the check to its completion on this thread's event loop.
UpdateCheck::Result check(const QUrl& feed)
{
    ensureCoreApplication();
    std::optional<UpdateCheck::Result> result;
    int calls = 0;
    QEventLoop loop;
    UpdateCheck::run(feed, [&](const UpdateCheck::Result& r) {
        result = r;
        ++calls;
        loop.quit();
    });
    // A file feed completes inside run, where quit has no effect because the loop is not running
    // yet. Entering the loop then would wait out the whole 20 seconds.
    if (!result) {
        // Ends the wait if the callback does not come, so the test fails with "no completion" and
        // does not hang.
        QTimer::singleShot(20'000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // Catches a callback that did not come as well as one that came twice.
    EXPECT_EQ(calls, 1);
    return result.value_or(UpdateCheck::Result{std::nullopt, QStringLiteral("no completion")});
}

} // namespace

TEST(UpdateCheck, DecodesOnlyWellTypedFeeds)
{
    // Wrong types are refused and not converted, but a whole number may be written 12.0, while 1.5
    // is refused. A version may have 128 characters and not 129. One bad entry spoils the whole
    // feed: the row without a signature has a good linux-x86_64 entry and fails because of
    // mac-arm64.
    struct Case {
        const char* what;
        QByteArray json;
        bool readable;
    } cases[] = {
        {"version only", R"({"version": "1.0.4"})", true},
        {"every field", QByteArray(R"({"version": "1.0.4", "date": "today", "notes": {"en": "x", "da": "y"},
            "url": "https://example.org/r", "other": 1, "files": {"linux-x86_64": )") + goodFile + "}}", true},
        {"a size written 12.0", feedWith(R"({"x": {"name": "a.zip", "size": 12.0, "sha256": "", "signature": ""}})"),
            true},
        {"not an object", R"(["1.0.4"])", false},
        {"not JSON", "version 1.0.4", false},
        {"no version", R"({"date": "today"})", false},
        {"empty version", R"({"version": ""})", false},
        {"version as a number", R"({"version": 1.4})", false},
        {"version with a slash", R"({"version": "1.0/4"})", false},
        {"version ..", R"({"version": ".."})", false},
        {"version of 129 characters", "{\"version\": \"" + QByteArray(129, '1') + "\"}", false},
        {"version of 128 characters", "{\"version\": \"" + QByteArray(128, '1') + "\"}", true},
        {"notes not strings", R"({"version": "1.0.4", "notes": {"en": 1}})", false},
        {"date as a number", R"({"version": "1.0.4", "date": 2025})", false},
        {"files as a list", feedWith("[]"), false},
        {"another platform without signature",
            feedWith((QByteArray(R"({"linux-x86_64": )") + goodFile
                + R"(, "mac-arm64": {"name": "a.zip", "size": 1, "sha256": "ab"}})").constData()),
            false},
        {"size as a string", feedWith(R"({"x": {"name": "a.zip", "size": "12", "sha256": "", "signature": ""}})"),
            false},
        {"size as a fraction", feedWith(R"({"x": {"name": "a.zip", "size": 1.5, "sha256": "", "signature": ""}})"),
            false},
        {"a name with a slash", feedWith(R"({"x": {"name": "a/b.zip", "size": 1, "sha256": "", "signature": ""}})"),
            false},
        {"a hidden name", feedWith(R"({"x": {"name": ".zip", "size": 1, "sha256": "", "signature": ""}})"), false},
        {"a name with a space", feedWith(R"({"x": {"name": "a b.zip", "size": 1, "sha256": "", "signature": ""}})"),
            false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.readable) {
            // Readable rows are only asked not to throw; the decoded values are checked in the
            // tests that follow.
            EXPECT_NO_THROW(UpdateCheck::decode(c.json));
        } else {
            try {
                UpdateCheck::decode(c.json);
                // Reached when decode returns normally. The try block is written out because the
                // text of the failure is checked too, and it is the same for every kind of bad
                // feed.
                ADD_FAILURE() << "decoded";
            } catch (const UpdateCheck::Failure& failure) {
                EXPECT_EQ(failure.description(), QStringLiteral("unreadable version.json"));
            }
        }
    }
}

TEST(UpdateCheck, OutcomeComparesWithTheInstalledVersion)
{
    const auto outcome = UpdateCheck::outcome(R"({"version": "1.0.4"})", QStringLiteral("1.0.3"));
    // An assertion, since the lines below read through the optional.
    ASSERT_TRUE(outcome.newer);
    EXPECT_EQ(outcome.newer->version, QStringLiteral("1.0.4"));
    // Keys missing from the feed stay unset and do not turn into empty values.
    EXPECT_FALSE(outcome.newer->notes || outcome.newer->files || outcome.newer->url || outcome.newer->date);
    // An equal or older version is a normal outcome without a newer release, not a failure.
    EXPECT_FALSE(UpdateCheck::outcome(R"({"version": "1.0.3"})", QStringLiteral("1.0.3")).newer);
    EXPECT_FALSE(UpdateCheck::outcome(R"({"version": "1.0.2"})", QStringLiteral("1.0.3")).newer);

    const UpdateCheck::Release full = UpdateCheck::decode(
        QByteArray(R"({"version": "1.0.4", "notes": {"en": "x"}, "files": {"linux-x86_64": )") + goodFile + "}}");
    // What toJson writes must decode to an equal release, so both have to use the same keys and
    // types.
    EXPECT_EQ(UpdateCheck::decode(QJsonDocument(full.toJson()).toJson()), full);
}

TEST(UpdateCheck, NotesFallBackToEnglishAndThePageToTheSite)
{
    UpdateCheck::Release release;
    // The order is the wanted language, then English, then an empty text. With German alone, a
    // Danish reader gets nothing rather than a third language.
    EXPECT_EQ(release.notesFor(QStringLiteral("da")), QString());
    release.notes = std::map<QString, QString>{{QStringLiteral("en"), QStringLiteral("English")}};
    EXPECT_EQ(release.notesFor(QStringLiteral("da")), QStringLiteral("English"));
    (*release.notes)[QStringLiteral("da")] = QStringLiteral("Dansk");
    EXPECT_EQ(release.notesFor(QStringLiteral("da")), QStringLiteral("Dansk"));
    release.notes = std::map<QString, QString>{{QStringLiteral("de"), QStringLiteral("Deutsch")}};
    EXPECT_EQ(release.notesFor(QStringLiteral("da")), QString());

    // The test build names no web host: no built-in page and no feed.
    EXPECT_EQ(release.page(), QString());
    release.url = QStringLiteral("https://example.org/1.0.4");
    EXPECT_EQ(release.page(), QStringLiteral("https://example.org/1.0.4"));
    // Only the https address above is passed through. Each of these falls back to the built-in
    // page, which is empty here.
    for (const char* unsafe : {"http://example.org/1.0.4", "file:///etc/passwd", "javascript:alert(1)", "relative"}) {
        release.url = QString::fromLatin1(unsafe);
        EXPECT_EQ(release.page(), QString()) << unsafe;
    }
}

TEST(UpdateCheck, FeedComesFromTheEnvironmentOrTheBuild)
{
    TestEnv env;
    EXPECT_FALSE(UpdateCheck::feed());
    // A value that is not an absolute address counts as no feed, just like an unset one.
    qputenv("QUORIN_UPDATE_FEED", "relative/version.json");
    EXPECT_FALSE(UpdateCheck::feed());
    qputenv("QUORIN_UPDATE_FEED", "file:///tmp/version.json");
    EXPECT_EQ(UpdateCheck::feed(), QUrl(QStringLiteral("file:///tmp/version.json")));
}

TEST(UpdateCheck, FileFeedCompletesBeforeRunReturns)
{
    TestEnv env;
    const QString path = env.path() + QStringLiteral("/version.json");
    writeFile(path, R"({"version": "1.0.4"})");
    bool called = false;
    // Calls run directly and without an event loop, so the flag can only be set if the callback
    // came before run returned.
    UpdateCheck::run(QUrl::fromLocalFile(path), [&](const UpdateCheck::Result& r) {
        called = true;
        // A failed assertion leaves only this lambda; the test itself goes on.
        ASSERT_TRUE(r.outcome && r.outcome->newer);
        EXPECT_EQ(r.outcome->newer->version, QStringLiteral("1.0.4"));
    });
    EXPECT_TRUE(called);

    // A file that cannot be read gives an error naming it, not the text used for bad JSON.
    const UpdateCheck::Result missing = check(QUrl::fromLocalFile(env.path() + QStringLiteral("/none.json")));
    EXPECT_FALSE(missing.outcome);
    EXPECT_TRUE(missing.error.contains(QStringLiteral("none.json"))) << missing.error.toStdString();

    writeFile(path, QByteArray(UpdateCheck::maxFeedBytes + 1, ' '));
    EXPECT_EQ(check(QUrl::fromLocalFile(path)).error, QStringLiteral("unreadable version.json"));
}

TEST(UpdateCheck, NetworkFeed)
{
    ensureCoreApplication();
    LocalHttpServer server;
    using Reply = LocalHttpServer::Reply;
    // Well-formed JSON with a valid version, so it can only be refused for its length: the date
    // alone fills the limit.
    const QByteArray big = R"({"version": "1.0.4", "date": ")" + QByteArray(UpdateCheck::maxFeedBytes, 'x') + "\"}";
    server.serve("GET", "/new.json", {200, R"({"version": "1.0.4"})", {}});
    server.serve("GET", "/same.json", {200, R"({"version": "1.0.3"})", {}});
    server.serve("GET", "/moved", {302, {}, {{"Location", "/new.json"}}});
    // The relative redirect of /moved is followed, while this one leads to plain HTTP on another
    // address and must be refused without a request.
    server.serve("GET", "/plain", {302, {}, {{"Location", "http://0.0.0.1/version.json"}}});
    server.serve("GET", "/empty", {204, {}, {}});
    server.serve("GET", "/broken", {200, "not json", {}});
    server.serve("GET", "/big", {200, big, {}});
    server.serve("GET", "/big-unstated", Reply{200, big, {}, false});
    // An empty error with no newer version means up to date. No installed version is passed to
    // run, so the rows hold only while the one it compares with is at least 1.0.3 and below 1.0.4.
    // The 204 reply is an error although its status is in the success range.
    struct Case {
        const char* path;
        std::optional<QString> newer;
        QString error;
    } cases[] = {
        {"/new.json", QStringLiteral("1.0.4"), {}},
        {"/same.json", std::nullopt, {}},
        {"/moved", QStringLiteral("1.0.4"), {}},
        {"/missing", std::nullopt, QStringLiteral("HTTP 404")},
        {"/empty", std::nullopt, QStringLiteral("HTTP 204")},
        {"/broken", std::nullopt, QStringLiteral("unreadable version.json")},
        {"/plain", std::nullopt, QStringLiteral("refused a redirect to http://0.0.0.1/version.json")},
        {"/big", std::nullopt, QStringLiteral("unreadable version.json")},
        {"/big-unstated", std::nullopt, QStringLiteral("unreadable version.json")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const UpdateCheck::Result result = check(server.url(c.path));
        EXPECT_EQ(result.error, c.error);
        if (c.error.isEmpty()) {
            ASSERT_TRUE(result.outcome);
            EXPECT_EQ(result.outcome->newer ? std::optional(result.outcome->newer->version) : std::nullopt, c.newer);
        }
    }
    // Covers the request made after the redirect as well.
    for (const auto& request : server.requests())
        EXPECT_EQ(request.userAgent, QByteArray("Quorin"));
    // The same address is refused as a starting point too, with a text that sets it apart from a
    // refused redirect.
    EXPECT_EQ(check(QUrl(QStringLiteral("http://0.0.0.1/version.json"))).error,
        QStringLiteral("refused the address http://0.0.0.1/version.json"));
}

// A feed that runs on for gigabytes while the thread that reads it is busy:
// what the client takes in meanwhile, and the process's memory, stay within a
// few MiB, and the feed is refused as too long, as before.
TEST(UpdateCheck, AFeedThatRunsOnWhileTheThreadIsBusyCostsFewMegabytes)
{
    ensureCoreApplication();
    LocalHttpServer server;
    LocalHttpServer::Reply endless{200, R"({"version": "1.0.4", "date": ")", {}, false};
    // 4 GiB, widened before the shift because the product does not fit in an int. The date string
    // is left open, so the body is not complete JSON at any point.
    endless.runOn = qint64(4) << 30;
    // The body starts 300 ms after the request, when the timer set for 100 ms already holds the
    // thread for two seconds. The data thus arrives while the event loop cannot read it.
    endless.bodyDelay = std::chrono::milliseconds(300);
    server.serve("GET", "/endless.json", endless);
    constexpr qint64 bound = qint64(48) << 20;
    // The peak is reset before the run, so memory used by earlier tests does not count. The growth
    // is then the new peak less the resident size at this point, turned from KiB into bytes and
    // held to 48 MiB.
    ProcessMemory::resetPeak();
    const long rssBefore = ProcessMemory::statusKB("VmRSS:");
    // Fires inside the check's event loop once the request is out, and holds
    // the thread while the body arrives.
    QTimer::singleShot(100, [] { std::this_thread::sleep_for(std::chrono::seconds(2)); });
    EXPECT_EQ(check(server.url("/endless.json")).error, QStringLiteral("unreadable version.json"));
    EXPECT_LT(server.bytesTaken(), bound);
    EXPECT_LT(qint64(ProcessMemory::statusKB("VmHWM:") - rssBefore) * 1024, bound);
}
