/*
 * Runs the shell script that replaces an install folder with a staged update, first by itself and
 * then through SelfUpdate::apply and the whole path from a signed feed. Each test builds an old
 * install marked 1.0.3 and a new one marked 1.0.4, so the VERSION file at the root tells which
 * folder is in place. The fake program touches a mark beside itself, which shows that it was
 * relaunched from the root. Since apply and the relaunched program go on in the background, their
 * effects are polled for.
 */
#include "GoneProcess.h"
#include "ReleaseFeed.h"
#include "TestEnv.h"
#include "update/SelfUpdate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <chrono>
#include <functional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <gtest/gtest.h>

namespace {

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, so a comparison with a version line fails for a
    // missing file as well.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeProgram(const QString& folder, const QByteArray& version)
{
    // The relaunched program leaves a mark beside itself.
    writeFile(folder + QStringLiteral("/quorin"), "#!/bin/sh\ntouch \"$0.ran\"\n");
    // The owner needs the execute bit, or the script's relaunch could not start the program.
    QFile::setPermissions(folder + QStringLiteral("/quorin"),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup);
    writeFile(folder + QStringLiteral("/VERSION"), version + '\n');
}

bool waitFor(const std::function<bool()>& done)
{
    // Polls 100 times at 50 ms, about five seconds in all. The condition is evaluated once more
    // after the loop, so a change during the last sleep still counts.
    for (int i = 0; i < 100 && !done(); ++i)
        QThread::msleep(50);
    return done();
}

// An install root and a staged update beside it in a data folder's Updates.
struct Swap {
    // The place is the name of the folder that holds the install root. Tests pass awkward names
    // here to see that the script handles its arguments as plain paths.
    explicit Swap(const TestEnv& env, const QString& place = QStringLiteral("opt"))
        : root(env.path() + u'/' + place + QStringLiteral("/Quorin"))
    {
        staged.folder = env.dataHome() + QStringLiteral("/Quorin/Updates/1.0.4");
        staged.installFolder = staged.folder + QStringLiteral("/unpacked/Quorin");
        writeProgram(root, "1.0.3");
        writeProgram(staged.installFolder, "1.0.4");
    }

    // Runs the script to its end; returns its exit status.
    int run(qint64 pid, bool relaunch, int pollLimit = 600) const
    {
        // The script is written into the folder with the awkward name too, so its own path is as
        // odd as the ones it receives.
        const QString script = QFileInfo(root).absolutePath() + QStringLiteral("/swap.sh");
        writeFile(script, SelfUpdate::script);
        QProcess process;
        // The arguments go as a list without a shell in between, so quotes, line breaks and
        // command marks reach the script unchanged. Their order is the script's interface: pid,
        // root, new folder, work folder, relaunch flag, poll limit.
        process.start(QStringLiteral("/bin/sh"), {script, QString::number(pid), root, staged.installFolder,
            staged.folder, relaunch ? QStringLiteral("1") : QStringLiteral("0"), QString::number(pollLimit)});
        EXPECT_TRUE(process.waitForFinished(30'000));
        // Removed before the caller looks at beside(), which would otherwise list the script as a
        // leftover.
        QFile::remove(script);
        // A script ended by a signal gives -1, which no normal exit status can equal.
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    QStringList beside() const
    {
        // Hidden entries are listed too, so a backup of the old folder left under a dotted name is
        // noticed.
        return QDir(QFileInfo(root).absolutePath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    QString root;
    SelfUpdate::Staged staged;
};

} // namespace

TEST(SelfUpdateSwap, SwapsOnceTheProgramHasEnded)
{
    struct Case {
        const char* what;
        QString place;
        bool relaunch;
    } cases[] = {
        {"without relaunch", QStringLiteral("opt"), false},
        {"with relaunch", QStringLiteral("opt"), true},
        {"a path with spaces and quotes", QStringLiteral("my \"odd\" 'place'"), true},
        {"a path with a command", QStringLiteral("$(touch pwned) `touch pwned2`"), true},
        {"a path with a line break", QStringLiteral("two\nlines"), true},
        {"a path that looks like an option", QStringLiteral("-rf"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestEnv env;
        const Swap swap(env, c.place);
        EXPECT_EQ(swap.run(goneProcess(), c.relaunch), 0);
        EXPECT_EQ(readFile(swap.root + QStringLiteral("/VERSION")), QByteArray("1.0.4\n"));
        EXPECT_FALSE(QFileInfo::exists(swap.staged.folder));
        // Nothing but the install folder may remain: the old version must be gone from its parent
        // folder.
        EXPECT_EQ(swap.beside(), QStringList{QStringLiteral("Quorin")});
        const QString mark = swap.root + QStringLiteral("/quorin.ran");
        if (c.relaunch)
            EXPECT_TRUE(waitFor([&] { return QFileInfo::exists(mark); }));
        else
            EXPECT_FALSE(QFileInfo::exists(mark));
        // If a shell evaluated the name with the command in it, touch would leave this file in the
        // script's current folder. The likely places are checked.
        EXPECT_FALSE(QFileInfo::exists(env.path() + QStringLiteral("/pwned")));
        EXPECT_FALSE(QFileInfo::exists(QDir::currentPath() + QStringLiteral("/pwned")));
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/pwned")));
    }
}

TEST(SelfUpdateSwap, WaitsForTheProgramAndGivesUpAfterTheLimit)
{
    TestEnv env;
    const Swap swap(env);
    QProcess program;
    // Thirty seconds far outlast the limit of two polls, so the script has to give up while this
    // program still runs.
    program.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(program.waitForStarted());
    // Giving up means exit status 1 with both folders where they were, so the staged update can
    // still be applied later.
    EXPECT_EQ(swap.run(program.processId(), true, 2), 1);
    EXPECT_EQ(readFile(swap.root + QStringLiteral("/VERSION")), QByteArray("1.0.3\n"));
    EXPECT_EQ(readFile(swap.staged.installFolder + QStringLiteral("/VERSION")), QByteArray("1.0.4\n"));
    EXPECT_EQ(swap.beside(), QStringList{QStringLiteral("Quorin")});

    // A program that ends while the script polls is swapped.
    // Not a QProcess: it may be waited for only on its own thread, and its
    // notifiers would be left on descriptors the reaper closes.
    pid_t pid = 0;
    // posix_spawnp takes pointers to writable characters, which string literals do not convert to.
    char sleep[] = "sleep", half[] = "0.5";
    char* argv[] = {sleep, half, nullptr};
    ASSERT_EQ(posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ), 0);
    // Reaped by a thread of its own so that the pid goes away.
    std::thread reaper([pid] { ::waitpid(pid, nullptr, 0); });
    // The clock starts after the child does, so the measured wait can be a little under its 0.5 s.
    // A bound of 300 ms allows for that and still proves that the script waited.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(swap.run(pid, false), 0);
    // A thread destroyed while joinable ends the whole process, so no ASSERT may return between
    // its start and this line.
    reaper.join();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(readFile(swap.root + QStringLiteral("/VERSION")), QByteArray("1.0.4\n"));
    program.kill();
    program.waitForFinished();
}

TEST(SelfUpdateSwap, AMissingNewFolderTouchesNothing)
{
    TestEnv env;
    const Swap swap(env);
    // Only the new install folder goes. The work folder around it stays and must survive the
    // failed run.
    QDir(swap.staged.installFolder).removeRecursively();
    EXPECT_EQ(swap.run(goneProcess(), true), 1);
    EXPECT_EQ(readFile(swap.root + QStringLiteral("/VERSION")), QByteArray("1.0.3\n"));
    EXPECT_TRUE(QFileInfo::exists(swap.staged.folder));
    EXPECT_EQ(swap.beside(), QStringList{QStringLiteral("Quorin")});
    EXPECT_FALSE(QFileInfo::exists(swap.root + QStringLiteral("/quorin.ran")));
}

TEST(SelfUpdateSwap, ApplyWritesTheScriptAndStartsIt)
{
    TestEnv env;
    const Swap swap(env);
    EXPECT_TRUE(SelfUpdate::apply(swap.staged, swap.root, true, goneProcess()));
    // apply returns before the swap is finished. The mark is written next to the program in the
    // root, so once it is there the new folder is in place and VERSION can be read without
    // polling.
    EXPECT_TRUE(waitFor([&] { return QFileInfo::exists(swap.root + QStringLiteral("/quorin.ran")); }));
    EXPECT_EQ(readFile(swap.root + QStringLiteral("/VERSION")), QByteArray("1.0.4\n"));
    EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(swap.staged.folder); }));

    // Without its work folder nothing is started.
    const Swap gone(env, QStringLiteral("other"));
    QDir(gone.staged.folder).removeRecursively();
    // The refusal must come from apply itself, as false, with the old install untouched.
    EXPECT_FALSE(SelfUpdate::apply(gone.staged, gone.root, true, goneProcess()));
    EXPECT_EQ(readFile(gone.root + QStringLiteral("/VERSION")), QByteArray("1.0.3\n"));
}

TEST(SelfUpdateSwap, AnUpdateFromALocalSignedFeedReplacesTheInstallFolder)
{
    TestEnv env;
    // This one key signs the feed's file entry, and its public half is what the download is
    // checked against.
    const ReleaseSigner signer;
    const QString site = env.path() + QStringLiteral("/site");
    // The packed program leaves the same mark as the fake one, so a relaunch after the swap can be
    // seen.
    const QByteArray zip = ReleaseFeed::archive(QStringLiteral("1.0.4"), "#!/bin/sh\ntouch \"$0.ran\"\n");
    writeFile(site + QStringLiteral("/Quorin-1.0.4.zip"), zip);
    writeFile(site + QStringLiteral("/version.json"),
        ReleaseFeed::json(ReleaseFeed::release(QStringLiteral("1.0.4"), SelfUpdate::platform(),
            ReleaseFeed::signedFile(signer, QStringLiteral("1.0.4"), SelfUpdate::platform(),
                QStringLiteral("Quorin-1.0.4.zip"), zip))));
    const QString root = env.path() + QStringLiteral("/opt/Quorin");
    writeProgram(root, "1.0.3");
    // The variable has to win over the path /usr/bin/quorin passed to installRoot below.
    qputenv("QUORIN_INSTALL_ROOT", QFile::encodeName(root));

    std::optional<UpdateCheck::Result> result;
    UpdateCheck::run(QUrl::fromLocalFile(site + QStringLiteral("/version.json")),
        [&](const UpdateCheck::Result& r) { result = r; });
    // Reading the result right after run relies on a file feed calling back before run returns.
    // The checks go from the outside in, as each one guards the next access.
    ASSERT_TRUE(result && result->outcome && result->outcome->newer);
    const auto installRoot = SelfUpdate::installRoot(QStringLiteral("/usr/bin/quorin"));
    ASSERT_EQ(installRoot, root);
    // The feed's address is passed along because the archive's relative name is resolved against
    // it. The null pointer means that no progress is reported.
    const SelfUpdate::Staged staged = SelfUpdate::download(*result->outcome->newer,
        QUrl::fromLocalFile(site + QStringLiteral("/version.json")),
        env.dataHome() + QStringLiteral("/Quorin/Updates"), SelfUpdate::platform(), signer.publicKey(), nullptr);
    ASSERT_TRUE(SelfUpdate::apply(staged, *installRoot, true, goneProcess()));
    EXPECT_TRUE(waitFor([&] { return QFileInfo::exists(root + QStringLiteral("/quorin.ran")); }));
    EXPECT_EQ(readFile(root + QStringLiteral("/VERSION")), QByteArray("1.0.4\n"));
    EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(staged.folder); }));
}
