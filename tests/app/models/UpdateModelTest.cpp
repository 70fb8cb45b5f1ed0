/*
 * Drives UpdateModel through its phases with its outside contacts (clock, feed address, key,
 * install root, hand-over, quitting) replaced by lambdas that read and write fields of one
 * fixture. A test sets those fields and the agreement file, makes a model, calls it, waits until
 * it is neither checking nor downloading, then compares the phase, the stored dates and the
 * recorded calls. A model starts from the saved agreement, so that file has to be written before
 * the model is made. The later tests use the real seams instead, set up through environment
 * variables, with a local server and separate processes.
 */
#include "AppTestSupport.h"
#include "GoneProcess.h"
#include "LocalHttpServer.h"
#include "ReleaseFeed.h"
#include "base/AppFolders.h"
#include "models/UpdateModel.h"
#include "update/QuorinVersion.h"
#include "update/SelfUpdate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

using Kind = UpdateModel::Phase::Kind;
using Phase = UpdateModel::Phase;

// The tests count on this being higher than QuorinVersion::current(): a feed with this version
// must lead to an offer, not to the phase current.
const QString newer = QStringLiteral("99.0.0");
// The seams report this name as the running platform, so a release counts as built for here only
// when publish() signs it for the same string.
const QString platform = QStringLiteral("test-platform");

LocalHttpServer::Reply reply(const QByteArray& body)
{
    // The other fields keep their defaults; a test that wants a late body changes the returned
    // copy.
    LocalHttpServer::Reply r;
    r.body = body;
    return r;
}

// A file that cannot be opened reads as empty. A missing file and an empty one therefore look the
// same, and a caller that polls sees a mismatch until the file is there.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One call of the apply seam, reduced to the two arguments the tests compare.
struct Applied {
    QString root;
    bool relaunch = false;
};

// The lambdas from seams() hold a pointer to the fixture, so changing a field also changes what an
// already made model sees. Tests use this to move the clock or take the install root away halfway
// through.
class UpdateModelFlow : public ::testing::Test {
protected:
    // The member initialisers have run before this body, so root is already set.
    UpdateModelFlow() { writeFile(root + QStringLiteral("/quorin"), "#!/bin/sh\n"); }

    // Lies in the same data folder as the staged updates, so removing that folder resets both.
    QString path() const { return env.path() + QStringLiteral("/data/agreement.json"); }

    // Writes the feed with one release signed for the platform and its archive beside it.
    void publish(const QString& version, const QString& forPlatform = platform)
    {
        // One name for the file on disk and for the signed entry, Quorin-99.0.0.zip for the newer
        // version; the two have to agree for the download to find its archive.
        const QString name = QStringLiteral("Quorin-") + version + QStringLiteral(".zip");
        const QByteArray zip = ReleaseFeed::archive(version);
        writeFile(site + u'/' + name, zip);
        // The entry is made from the very bytes written above, so the download can pass
        // verification. The case that must fail swaps the key, not the archive.
        const UpdateCheck::Release release = ReleaseFeed::release(
            version, forPlatform, ReleaseFeed::signedFile(signer, version, forPlatform, name, zip));
        writeFile(site + QStringLiteral("/version.json"), ReleaseFeed::json(release));
    }

    // The lambdas read their fields when called, not when the seams are built. The fixture must
    // outlive the models, which it does as long as they are locals of a test body.
    UpdateModel::Seams seams()
    {
        UpdateModel::Seams s;
        s.now = [this] { return now; };
        // Counts a call even when there is no address, so a test can tell a reused staged update
        // from a new look at the feed.
        s.feed = [this]() -> std::optional<QUrl> {
            ++feedCalls;
            if (!hasFeed)
                return std::nullopt;
            // The feed is a plain local file unless feedUrl is set, which a test does when it
            // needs a server whose timing it controls.
            return feedUrl.value_or(QUrl::fromLocalFile(site + QStringLiteral("/version.json")));
        };
        s.releaseKey = [this] { return key; };
        s.platform = [] { return platform; };
        // No root makes a check end in manual, and makes a restart fail if the root disappears
        // after staging.
        s.installRoot = [this]() -> std::optional<QString> {
            if (!hasRoot)
                return std::nullopt;
            return root;
        };
        // Records the call and starts nothing. The returned flag is what the model takes as the
        // success or failure of the hand-over.
        s.apply = [this](const SelfUpdate::Staged&, const QString& r, bool relaunch, qint64) {
            applied.push_back({r, relaunch});
            return applyWorks;
        };
        // Only counts, since really quitting would end the test process.
        s.quit = [this] { ++quits; };
        s.openUrl = [this](const QUrl& url) { opened.push_back(url); };
        // A plain value, fixed when the seams are built, unlike the lambdas above.
        s.updatesFolder = env.path() + QStringLiteral("/data/Updates");
        return s;
    }

    // Every model loads the agreement file anew, so making a second one shows what survives a
    // restart of the program.
    std::unique_ptr<UpdateModel> make() { return std::make_unique<UpdateModel>(path(), seams()); }

    // Accepted with updates on, long enough ago that a question is due.
    void acceptLongAgo()
    {
        AgreementState state;
        state.accept(true, now.addDays(-20));
        state.save(path());
    }

    // Idle and asking also count as settled. Call this only once a check is known to have begun,
    // or it returns at once and proves nothing.
    bool settled(UpdateModel& model)
    {
        return waitFor([&] {
            const Kind kind = model.phase().kind;
            return kind != Kind::checking && kind != Kind::downloading;
        });
    }

    // Members are initialised in the order they are declared: env must come before the paths built
    // from it, and signer before key.
    TestEnv env;
    ReleaseSigner signer;
    QString site = env.path() + QStringLiteral("/site");
    QString root = env.path() + QStringLiteral("/install/Quorin");
    // A clock that stands still unless a test moves it, so dates written by the model can be
    // compared for equality.
    QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    QString key = signer.publicKey();
    bool hasFeed = true;
    std::optional<QUrl> feedUrl;
    bool hasRoot = true;
    bool applyWorks = true;
    int feedCalls = 0;
    int quits = 0;
    std::vector<Applied> applied;
    std::vector<QUrl> opened;
};

TEST_F(UpdateModelFlow, AsksAtStartOnlyWhenAcceptedConsentingAndDue)
{
    // No agreement file exists yet; a first start must stay quiet instead of asking about updates.
    EXPECT_EQ(make()->phase().kind, Kind::idle);
    EXPECT_FALSE(make()->isAccepted());
    acceptLongAgo();
    EXPECT_EQ(make()->phase().kind, Kind::asking);
    // As old as the agreement above, so the missing consent alone keeps the model idle.
    AgreementState off;
    off.accept(false, now.addDays(-20));
    off.save(path());
    EXPECT_EQ(make()->phase().kind, Kind::idle);
}

TEST_F(UpdateModelFlow, TransitionsFromEachPhase)
{
    // Has no files to download, which is enough here: the phases only carry it and nothing is
    // fetched.
    const UpdateCheck::Release release = ReleaseFeed::release(newer, platform, {});
    struct Case {
        const char* name;
        Phase from;
        std::function<void(UpdateModel&)> act;
        Kind to;
        bool asked; // lastAsked becomes now
    };
    // notNow() and setUpdateChecks() both count as an answer and set lastAsked, even where the
    // phase stays, as with checks off while current. considerAsking() moves only from idle to
    // asking; the other phases tried here stay put, and lastAsked waits for the user's answer.
    const Case cases[] = {
        {"not now from asking", Phase::of(Kind::asking), [](UpdateModel& m) { m.notNow(); }, Kind::idle, true},
        {"not now from failed", Phase::of(Kind::failed), [](UpdateModel& m) { m.notNow(); }, Kind::idle, true},
        {"don't ask again", Phase::of(Kind::asking), [](UpdateModel& m) { m.setUpdateChecks(false); }, Kind::idle, true},
        {"checks off while current", Phase::of(Kind::current), [](UpdateModel& m) { m.setUpdateChecks(false); },
            Kind::current, true},
        {"checks on while asking", Phase::of(Kind::asking), [](UpdateModel& m) { m.setUpdateChecks(true); },
            Kind::asking, true},
        {"hourly from idle", Phase::of(Kind::idle), [](UpdateModel& m) { m.considerAsking(); }, Kind::asking, false},
        {"hourly from current", Phase::of(Kind::current), [](UpdateModel& m) { m.considerAsking(); }, Kind::current,
            false},
        {"hourly from failed", Phase::of(Kind::failed), [](UpdateModel& m) { m.considerAsking(); }, Kind::failed,
            false},
        {"hourly from manual", Phase::with(Kind::manual, release), [](UpdateModel& m) { m.considerAsking(); },
            Kind::manual, false},
        {"hourly from downloading", Phase::downloading(newer, 0.5), [](UpdateModel& m) { m.considerAsking(); },
            Kind::downloading, false},
        {"check while downloading", Phase::downloading(newer, 0.5), [](UpdateModel& m) { m.check(); },
            Kind::downloading, false},
        {"download page", Phase::with(Kind::manual, release),
            [&](UpdateModel& m) { m.openWebsite(release); }, Kind::idle, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case may have saved its own answer, so the file is written again before
        // each model is made.
        acceptLongAgo();
        auto model = make();
        // Jumps straight to the starting phase, so no feed or download is needed to get there.
        model->setPhase(c.from);
        // A minute passes after the model was made, so a date written at construction is not
        // mistaken for one written by the action.
        now = now.addSecs(60);
        c.act(*model);
        EXPECT_EQ(model->phase().kind, c.to);
        EXPECT_EQ(model->state().lastAsked == now, c.asked);
        // Memory and file must agree after each action, whether it had something to save or not.
        EXPECT_EQ(AgreementState::load(path()), model->state());
        // No check ran: a finished one would have left its date.
        QCoreApplication::processEvents();
        EXPECT_FALSE(model->state().lastChecked);
        // Turns the clock back so that every case starts from the same moment.
        now = now.addSecs(-60);
    }
}

// A build without an update address has nowhere to look, now or later: a
// consent stored by one that had an address is kept, but nothing asks, and a
// check neither starts nor ends in a failure.
TEST_F(UpdateModelFlow, WithoutAnUpdateAddressNothingAsksOrLooks)
{
    hasFeed = false;
    acceptLongAgo();
    // Kept as bytes, so the comparison at the end also notices a file rewritten in another form
    // with the same meaning.
    const QByteArray stored = readFile(path());
    auto model = make();
    EXPECT_EQ(model->phase().kind, Kind::idle);
    // The agreement is now fifty days old and a question more than due, which leaves the missing
    // address as the reason for the silence.
    now = now.addDays(30);
    model->considerAsking();
    EXPECT_EQ(model->phase().kind, Kind::idle);
    model->check();
    EXPECT_FALSE(model->isChecking());
    // Lets queued work run, in case a check was posted and not started at once.
    QCoreApplication::processEvents();
    EXPECT_EQ(model->phase().kind, Kind::idle);
    EXPECT_TRUE(model->state().updateChecks);
    EXPECT_FALSE(model->state().lastChecked);
    EXPECT_EQ(readFile(path()), stored);
}

TEST_F(UpdateModelFlow, CheckOutcomes)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        Kind to;
    };
    // Manual stands for a release that was found but cannot be installed by the model: no key, no
    // install root, or no file for this platform. A feed that cannot be read, or a key that does
    // not match the signature, is a failure instead.
    const Case cases[] = {
        {"unreadable feed", [&] { writeFile(site + QStringLiteral("/version.json"), "{"); }, Kind::failed},
        {"same version", [&] { publish(QuorinVersion::current()); }, Kind::current},
        {"no release key", [&] { publish(newer); key.clear(); }, Kind::manual},
        {"no install root", [&] { publish(newer); hasRoot = false; }, Kind::manual},
        {"no build here", [&] { publish(newer, QStringLiteral("other-platform")); }, Kind::manual},
        {"wrong key", [&] { publish(newer); key = ReleaseSigner().publicKey(); }, Kind::failed},
        {"verified", [&] { publish(newer); }, Kind::ready},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases change these fields, so each begins with working values. The feed file needs
        // no reset, because every arrange step writes it.
        hasFeed = hasRoot = true;
        key = signer.publicKey();
        // Takes away the agreement file and the updates folder together, so no case begins with
        // stored dates or an update staged before it.
        QDir(env.path() + QStringLiteral("/data")).removeRecursively();
        c.arrange();
        auto model = make();
        model->check();
        // Shows that a check really began. Without this, one that never started would pass
        // settled() at once.
        EXPECT_TRUE(model->isChecking());
        ASSERT_TRUE(settled(*model));
        EXPECT_EQ(model->phase().kind, c.to);
        // Both dates are recorded whatever the outcome.
        EXPECT_EQ(model->state().lastChecked, now);
        EXPECT_EQ(model->state().lastAsked, now);
        // Only these two of the expected phases carry a release, so only they may be dereferenced.
        if (c.to == Kind::manual || c.to == Kind::ready) {
            EXPECT_EQ(model->phase().release->version, newer);
        }
    }
}

TEST_F(UpdateModelFlow, AStagedUpdateIsShownAgainNotFetchedAgain)
{
    publish(newer);
    auto model = make();
    model->check();
    ASSERT_TRUE(settled(*model));
    ASSERT_EQ(model->phase().kind, Kind::ready);
    // Puts the phase back while the staged update stays in the model.
    model->setPhase(Phase::of(Kind::idle));
    const int calls = feedCalls;
    model->check();
    // Ready comes within the same call, with no waiting in between, and the unchanged count shows
    // that the feed address was not asked for again.
    EXPECT_EQ(model->phase().kind, Kind::ready);
    EXPECT_EQ(feedCalls, calls);
}

// Two paths lead to the apply seam: install(true) hands over with relaunch and then quits, and
// aboutToQuit() hands over without relaunch if nothing went before it. The applies column counts
// both together, so 1 in the restart row means the quit after it added nothing.
TEST_F(UpdateModelFlow, RestartAndQuitHandTheStagedUpdateOverOnce)
{
    struct Case {
        const char* name;
        bool relaunch;
        bool root;
        bool works;
        size_t applies;
        int quits;
        Kind after;
    };
    // A failing script is still one apply, but the model must not quit after it. With no root the
    // restart fails before apply is reached, hence 0.
    const Case cases[] = {
        {"quit", false, true, true, 1, 0, Kind::ready},
        {"restart", true, true, true, 1, 1, Kind::ready},
        {"restart, script fails", true, true, false, 1, 0, Kind::failed},
        {"restart, no root any more", true, false, true, 0, 0, Kind::failed},
    };
    publish(newer);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed before the check: without a root it would end in manual and there would be
        // nothing staged to hand over.
        hasRoot = true;
        applyWorks = c.works;
        applied.clear();
        quits = 0;
        auto model = make();
        model->check();
        ASSERT_TRUE(settled(*model));
        ASSERT_EQ(model->phase().kind, Kind::ready);
        // The root may disappear only now, after the update has been staged.
        hasRoot = c.root;
        if (c.relaunch)
            model->install(true);
        // Quitting afterwards finds nothing more to hand over.
        model->aboutToQuit();
        EXPECT_EQ(applied.size(), c.applies);
        // The row without a root leaves the list empty, and front() needs an element.
        if (!applied.empty()) {
            EXPECT_EQ(applied.front().relaunch, c.relaunch);
            EXPECT_EQ(applied.front().root, root);
        }
        EXPECT_EQ(quits, c.quits);
        EXPECT_EQ(model->phase().kind, c.after);
    }
    // A model that has not checked hands nothing over, whatever earlier models left in the updates
    // folder.
    applied.clear();
    make()->aboutToQuit();
    EXPECT_TRUE(applied.empty());
}

TEST_F(UpdateModelFlow, ProgressCountsOnlyWhileTheDownloadIsShown)
{
    const QString name = QStringLiteral("Quorin-") + newer + QStringLiteral(".zip");
    const QByteArray zip = ReleaseFeed::archive(newer);
    LocalHttpServer server;
    server.serve("GET", "/version.json",
        reply(ReleaseFeed::json(
            ReleaseFeed::release(newer, platform, ReleaseFeed::signedFile(signer, newer, platform, name, zip)))));
    // The body comes late, so its progress reports come after the test has acted.
    LocalHttpServer::Reply archive = reply(zip);
    archive.bodyDelay = std::chrono::milliseconds(300);
    server.serve("GET", "/" + name.toUtf8(), archive);
    // Takes the place of the local file, as only the server can hold the body back.
    feedUrl = server.url("/version.json");

    for (const bool movedOn : {false, true}) {
        SCOPED_TRACE(movedOn ? "moved on" : "shown");
        auto model = make();
        std::vector<Phase> seen;
        QObject::connect(model.get(), &UpdateModel::phaseChanged, [&] { seen.push_back(model->phase()); });
        model->check();
        ASSERT_TRUE(waitFor([&] { return model->phase().kind == Kind::downloading; }));
        // notNow() hides the download without stopping it: the phase goes to idle and the transfer
        // runs on to ready.
        if (movedOn)
            model->notNow();
        // Forgets the phases signalled so far, so the checks below see only what came after the
        // choice was made.
        seen.clear();
        ASSERT_TRUE(waitFor([&] { return model->phase().kind == Kind::ready; }));
        // A fraction of 1.0 is the report of the complete archive.
        const auto shown = std::find(seen.begin(), seen.end(), Phase::downloading(newer, 1.0));
        if (movedOn) {
            // The reports arrived while idle and changed nothing; the verified update is kept.
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen.front().kind, Kind::ready);
        } else {
            EXPECT_NE(shown, seen.end());
        }
        EXPECT_EQ(model->phase().release->version, newer);
    }
}

TEST_F(UpdateModelFlow, AFailedSaveKeepsTheStateForTheNextSave)
{
    auto model = make();
    {
        // The limit lasts until the end of the block, so only the save made by accept() runs into
        // it.
        WriteLimit full;
        model->accept(true);
    }
    EXPECT_TRUE(model->isAccepted());
    // The model already counts as accepted while the file does not.
    EXPECT_FALSE(AgreementState::load(path()).accepted());
    // Saves the whole state, so the acceptance that missed the disk goes out together with the new
    // lastAsked.
    model->notNow();
    EXPECT_EQ(AgreementState::load(path()), model->state());
    EXPECT_TRUE(AgreementState::load(path()).accepted());
}

TEST_F(UpdateModelFlow, OpensOnlyAnHttpsPage)
{
    UpdateCheck::Release release = ReleaseFeed::release(newer, platform, {});
    release.url = QStringLiteral("https://example.org/quorin");
    auto model = make();
    model->openWebsite(release);
    release.url = QStringLiteral("file:///etc/passwd");
    model->openWebsite(release);
    // front() needs an element. For the second call the loop only forbids other schemes: opening
    // nothing and opening some other https page both pass.
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened.front(), QUrl(QStringLiteral("https://example.org/quorin")));
    for (const QUrl& url : opened)
        EXPECT_EQ(url.scheme(), QStringLiteral("https"));
}

// The whole way with the real parts: a release signed with a key made here,
// served from this machine, found, downloaded, verified, staged and swapped
// into the install folder at quit, or on "Restart Now", which starts it.
TEST(UpdateModelSwap, AServedReleaseReplacesTheInstallFolder)
{
    struct Case {
        const char* name;
        bool restart;
    };
    // Both ways run in full, each with its own folder, key, server and install root.
    for (const Case& c : {Case{"at quit", false}, Case{"restart now", true}}) {
        SCOPED_TRACE(c.name);
        TestEnv env;
        const ReleaseSigner signer;
        const QString name = QStringLiteral("Quorin-") + newer + QStringLiteral(".zip");
        // The new program leaves a mark beside itself when it starts.
        const QByteArray zip = ReleaseFeed::archive(newer, "#!/bin/sh\ntouch \"$0.ran\"\n");
        LocalHttpServer server;
        // Signed for the real platform name, since the platform seam is not replaced in this test.
        server.serve("GET", "/version.json",
            reply(ReleaseFeed::json(ReleaseFeed::release(
                newer, SelfUpdate::platform(), ReleaseFeed::signedFile(signer, newer, SelfUpdate::platform(), name, zip)))));
        server.serve("GET", "/" + name.toUtf8(), reply(zip));
        const QString root = env.path() + QStringLiteral("/opt/Quorin");
        writeFile(root + QStringLiteral("/quorin"), "#!/bin/sh\n");
        QFile::setPermissions(root + QStringLiteral("/quorin"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // VERSION tells whether the swap has happened: the current version now, 99.0.0 once the
        // new folder is in place.
        writeFile(root + QStringLiteral("/VERSION"), QuorinVersion::current().toUtf8() + '\n');
        // The real seams find the install folder and the feed through these variables, so both are
        // set before the seams and the model are made.
        qputenv("QUORIN_INSTALL_ROOT", QFile::encodeName(root));
        qputenv("QUORIN_UPDATE_FEED", server.url("/version.json").toEncoded());

        UpdateModel::Seams seams = UpdateModel::realSeams();
        // Without the key made here, the archive signed above could not be verified.
        seams.releaseKey = [key = signer.publicKey()] { return key; };
        std::vector<bool> relaunches;
        // The test process lives on: the script waits for one that has ended.
        seams.apply = [&relaunches, apply = seams.apply](
                          const SelfUpdate::Staged& staged, const QString& at, bool relaunch, qint64) {
            // Notes the flag and goes on to the real function, which was copied into the lambda
            // before the assignment replaced it.
            relaunches.push_back(relaunch);
            return apply(staged, at, relaunch, goneProcess());
        };
        // The test never calls aboutToQuit() itself. In the quit case the hand-over has to come
        // from the application ending its event loop while this model is alive.
        UpdateModel model(UpdateModel::dataFolder() + QStringLiteral("/agreement.json"), seams);
        model.check();
        ASSERT_TRUE(waitFor([&] { return model.phase().kind == Kind::ready; }));
        // Staging must leave the install folder alone; the old version stands until the hand-over.
        ASSERT_EQ(readFile(root + QStringLiteral("/VERSION")), QuorinVersion::current().toUtf8() + '\n');

        // Both ways end the event loop; a run that does not is ended by the safety net.
        QTimer safety;
        safety.setSingleShot(true);
        QObject::connect(&safety, &QTimer::timeout, qApp, &QCoreApplication::quit);
        safety.start(10000);
        // Posted, so that it runs once exec() has started. A quit() called earlier would find no
        // loop to end.
        QTimer::singleShot(0, &model, [&] {
            if (c.restart)
                model.install(true);
            else
                QCoreApplication::quit();
        });
        QCoreApplication::exec();
        // Still counting down means the loop ended by itself and not after the ten seconds.
        EXPECT_TRUE(safety.isActive());
        // Exactly one hand-over, with the flag of the way taken: false at quit, true on restart.
        EXPECT_EQ(relaunches, std::vector<bool>{c.restart});

        // The script works on its own after the loop has ended, so its results are polled for.
        EXPECT_TRUE(waitFor([&] { return readFile(root + QStringLiteral("/VERSION")) == newer.toUtf8() + '\n'; }));
        EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(UpdateModel::dataFolder() + QStringLiteral("/Updates/") + newer); }));
        // That nothing starts at quit can only be shown by waiting in vain, here half a second,
        // with false as the expected answer. A start that should come gets up to twenty seconds.
        EXPECT_EQ(waitFor([&] { return QFileInfo::exists(root + QStringLiteral("/quorin.ran")); }, c.restart ? 20000 : 500),
            c.restart);
    }
}

TEST(UpdateModel, EmptyQuorinDataIsIgnored)
{
    TestEnv env;
    // Set but empty must lead to the default folder, not to an empty path.
    qputenv("QUORIN_DATA", "");
    EXPECT_EQ(UpdateModel::dataFolder(), AppFolders::dataDirectory());
    qputenv("QUORIN_DATA", (env.path() + QStringLiteral("/elsewhere")).toUtf8());
    EXPECT_EQ(UpdateModel::dataFolder(), env.path() + QStringLiteral("/elsewhere"));
    // The environment belongs to the whole process, so the variable is taken out again for the
    // tests that follow.
    qunsetenv("QUORIN_DATA");
}

// Run by the test below as "quorin" in an install folder: writes down the
// install root the update model finds for the running program.
TEST(UpdateModelInstallRoot, Report)
{
    const QString report = qEnvironmentVariable("QUORIN_TEST_REPORT");
    if (report.isEmpty())
        GTEST_SKIP() << "run by StartedByItsBareNameFromAnotherFolder";
    // The answer goes through a file, apart from what the test framework prints. The word none
    // cannot equal the expected path, so a root that was not found fails the comparison.
    writeFile(report, UpdateModel::realSeams().installRoot().value_or(QStringLiteral("none")).toUtf8());
}

// The .desktop file starts "quorin" by its bare name, from the home folder:
// the first argument then names no file, but the running program still has one.
TEST(UpdateModelInstallRoot, StartedByItsBareNameFromAnotherFolder)
{
    TestEnv env;
    const QString root = env.path() + QStringLiteral("/opt/Quorin");
    const QString elsewhere = env.path() + QStringLiteral("/elsewhere");
    const QString report = env.path() + QStringLiteral("/root.txt");
    ASSERT_TRUE(QDir().mkpath(root) && QDir().mkpath(elsewhere));
    // A copy of this test program plays the installed one, so the child reports from the same
    // code.
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), root + QStringLiteral("/quorin")));
    writeFile(root + QStringLiteral("/VERSION"), QuorinVersion::current().toUtf8() + '\n');

    QProcess quorin;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Placed first, so the shell finds this copy before any other quorin on the machine.
    environment.insert(QStringLiteral("PATH"), root + u':' + environment.value(QStringLiteral("PATH")));
    environment.insert(QStringLiteral("QUORIN_TEST_REPORT"), report);
    // The child needs no display this way.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    quorin.setProcessEnvironment(environment);
    quorin.setWorkingDirectory(elsewhere);
    // The shell passes the bare name on as the first argument.
    quorin.start(QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"), QStringLiteral("exec quorin --gtest_filter=UpdateModelInstallRoot.Report")});
    // exec puts quorin in the place of the shell, so the process waited for and the exit code
    // below are those of the test program.
    ASSERT_TRUE(quorin.waitForFinished(60000));
    EXPECT_EQ(quorin.exitCode(), 0) << quorin.readAll().toStdString();
    // The expected root has its symbolic links resolved, as the temporary folder may be reached
    // through one.
    EXPECT_EQ(QString::fromUtf8(readFile(report)), QFileInfo(root).canonicalFilePath());
}

} // namespace
