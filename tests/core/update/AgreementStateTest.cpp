/*
 * Checks the small JSON record of which agreement version was accepted, whether update checks are
 * allowed, and when the user was last asked and the last check ran. The tests load good and
 * damaged files, save and compare exact bytes and permissions, and work out when to ask again.
 * Dates are fixed and passed in, so no result depends on the clock. A file is taken whole or not
 * at all: one bad field gives the default state.
 */
#include "TestEnv.h"
#include "base/QuorinError.h"
#include "update/Agreement.h"
#include "update/AgreementState.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

QDateTime at(const char* text) { return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate); }

// Empty both for an unreadable file and for an empty one, so compare against expected contents.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Permission bits only, without the file type. The struct starts zeroed, so a path that does not
// exist gives 0.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 0777;
}

} // namespace

TEST(AgreementState, LoadsOnlyWholeValidFiles)
{
    AgreementState full;
    full.acceptedVersion = 3;
    full.acceptedAt = at("2025-03-01T09:30:00Z");
    full.updateChecks = true;
    full.lastAsked = at("2025-03-02T10:00:00Z");
    full.lastChecked = at("2025-03-03T11:00:00Z");
    AgreementState consentOnly;
    consentOnly.updateChecks = true;
    AgreementState version2;
    version2.acceptedVersion = 2;
    // Several broken cases carry a valid `updateChecks` of true beside one bad field, and still
    // expect the defaults: consent must not survive from a file that is otherwise damaged. Unknown
    // keys are ignored, as in the version 2 case. In the last case 10:30 at +01:00 is the same
    // instant as 09:30Z, so it equals `full`.
    struct Case {
        const char* what;
        std::optional<QByteArray> file; // none: no file at all
        AgreementState expected;
    } cases[] = {
        {"missing", std::nullopt, {}},
        {"empty", "", {}},
        {"not JSON", "updateChecks: true", {}},
        {"an array", "[true]", {}},
        {"without updateChecks", R"({"acceptedVersion": 3})", {}},
        {"updateChecks as a string", R"({"updateChecks": "true"})", {}},
        {"a date with a fraction", R"({"updateChecks": true, "acceptedAt": "2025-03-01T09:30:00.5Z"})", {}},
        {"a date as a number", R"({"updateChecks": true, "lastAsked": 1})", {}},
        {"a fractional version", R"({"updateChecks": true, "acceptedVersion": 3.5})", {}},
        {"consent only", R"({"updateChecks": true})", consentOnly},
        {"version 2", R"({"updateChecks": false, "acceptedVersion": 2, "other": [1]})", version2},
        {"every field, an offset date", R"({"acceptedAt": "2025-03-01T10:30:00+01:00", "acceptedVersion": 3,
            "lastAsked": "2025-03-02T10:00:00Z", "lastChecked": "2025-03-03T11:00:00Z", "updateChecks": true})",
            full},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestEnv env;
        const QString path = env.dataHome() + QStringLiteral("/Quorin/agreement.json");
        // With no value the file is never written, which keeps a missing file apart from an empty
        // one.
        if (c.file)
            writeFile(path, *c.file);
        EXPECT_EQ(AgreementState::load(path), c.expected);
    }
    EXPECT_FALSE(consentOnly.accepted());
    // Consent and a date years ahead are not enough to ask while the agreement is not accepted.
    EXPECT_FALSE(consentOnly.shouldAsk(at("2030-01-01T00:00:00Z")));
    EXPECT_FALSE(version2.accepted());
    // A version above the current 3 counts as accepted as well, while 2 does not.
    AgreementState version4;
    version4.acceptedVersion = 4;
    EXPECT_TRUE(full.accepted());
    EXPECT_TRUE(version4.accepted());
}

TEST(AgreementState, SavesSortedPrettyJsonPrivately)
{
    TestEnv env;
    const QString folder = env.dataHome() + QStringLiteral("/Quorin");
    const QString path = folder + QStringLiteral("/agreement.json");
    // The folder must be absent at first, so that its mode below is the one `save` gave it.
    ASSERT_FALSE(QFileInfo::exists(folder));

    AgreementState fresh;
    fresh.save(path);
    // Dates and a version that were never set are left out instead of being written as null.
    EXPECT_EQ(readFile(path), QByteArray("{\n    \"updateChecks\": false\n}\n"));
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(path), 0600u);

    AgreementState state;
    // The dates are written in UTC and whole seconds: the .750 is dropped and 11:00 at +02:00
    // becomes 09:00Z. One call to accept fills version, consent and both `acceptedAt` and
    // `lastAsked`.
    state.accept(true, at("2025-03-01T09:30:00.750Z"));
    state.lastChecked = at("2025-03-03T11:00:00+02:00");
    state.save(path);
    EXPECT_EQ(readFile(path), QByteArray("{\n"
                                         "    \"acceptedAt\": \"2025-03-01T09:30:00Z\",\n"
                                         "    \"acceptedVersion\": 3,\n"
                                         "    \"lastAsked\": \"2025-03-01T09:30:00Z\",\n"
                                         "    \"lastChecked\": \"2025-03-03T09:00:00Z\",\n"
                                         "    \"updateChecks\": true\n"
                                         "}\n"));
    // A copy that a kill left beside the file goes when it is loaded.
    writeFile(folder + QStringLiteral("/.agreement.json.quorin-aB3xZ9"), "{}");
    const AgreementState loaded = AgreementState::load(path);
    EXPECT_TRUE(loaded.accepted());
    // This date has no fraction of a second, so it comes back equal after the trip through the
    // file.
    EXPECT_EQ(loaded.lastChecked, state.lastChecked);
    // The leftover's name starts with a dot, so without the Hidden filter this listing would miss
    // it.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("agreement.json")});
}

TEST(AgreementState, SaveFailsWhereAFileStandsForTheFolder)
{
    TestEnv env;
    // The path that should be a folder is a plain file, so the folder cannot be made. The save
    // must throw and leave that file's contents as they were.
    const QString blocker = env.dataHome() + QStringLiteral("/Quorin");
    writeFile(blocker, "a file");
    AgreementState state;
    EXPECT_THROW(state.save(blocker + QStringLiteral("/agreement.json")), QuorinError);
    EXPECT_EQ(readFile(blocker), QByteArray("a file"));
}

TEST(AgreementState, AcceptKeepsLastChecked)
{
    AgreementState state;
    // Starts from an older version with an earlier check, to show that accepting replaces the
    // version and renews two dates but leaves the time of the last check alone.
    state.acceptedVersion = 2;
    state.lastChecked = at("2024-01-01T00:00:00Z");
    state.accept(false, at("2025-01-01T00:00:00Z"));
    EXPECT_EQ(state.acceptedVersion, Agreement::version);
    EXPECT_EQ(state.acceptedAt, at("2025-01-01T00:00:00Z"));
    EXPECT_EQ(state.lastAsked, at("2025-01-01T00:00:00Z"));
    EXPECT_EQ(state.lastChecked, at("2024-01-01T00:00:00Z"));
    EXPECT_FALSE(state.updateChecks);
}

TEST(AgreementState, AsksEveryFourteenDaysFromTheLatestPastDate)
{
    const QDateTime now = at("2025-06-01T12:00:00Z");
    const auto ago = [&](qint64 seconds) { return now.addSecs(-seconds); };
    const qint64 interval = Agreement::askInterval;
    // The latest date that is not in the future decides, and asking is due once a full interval
    // has passed since then. With dates 30, 20 and 3 days back, the 3 days count and the answer is
    // no. A date a year ahead, as a wrong clock could leave, is skipped instead of silencing the
    // question until then. With no usable date at all the answer is yes, provided that the
    // agreement is accepted and consent is given.
    struct Case {
        const char* what;
        bool accepted;
        bool consent;
        std::optional<QDateTime> acceptedAt, lastAsked, lastChecked;
        bool ask;
    } cases[] = {
        {"exactly 14 days", true, true, ago(interval), std::nullopt, std::nullopt, true},
        {"one second short", true, true, ago(interval - 1), std::nullopt, std::nullopt, false},
        {"the latest date counts", true, true, ago(30 * 86400), ago(20 * 86400), ago(3 * 86400), false},
        {"no dates at all", true, true, std::nullopt, std::nullopt, std::nullopt, true},
        {"without consent", true, false, ago(interval * 3), std::nullopt, std::nullopt, false},
        {"not accepted", false, true, ago(interval * 3), std::nullopt, std::nullopt, false},
        {"a future date is passed over", true, true, ago(interval), now.addDays(365), std::nullopt, true},
        {"a future date with a recent one", true, true, ago(interval), now.addDays(365), ago(60), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AgreementState state;
        if (c.accepted)
            state.acceptedVersion = Agreement::version;
        state.updateChecks = c.consent;
        state.acceptedAt = c.acceptedAt;
        state.lastAsked = c.lastAsked;
        state.lastChecked = c.lastChecked;
        EXPECT_EQ(state.shouldAsk(now), c.ask);
    }
}
