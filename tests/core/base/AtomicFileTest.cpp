/*
 * Checks that a file is replaced as a whole or not at all, on success, on errors and when the
 * process is killed in the middle of a save. New content goes to a hidden temporary file in the
 * target's folder, which is renamed over the target on commit. AtomicFile::write does this in one
 * call, and Writer takes the content in pieces. A killed save can leave its temporary file behind,
 * and removeLeftovers sweeps those up but passes over files that a running save still holds
 * locked.
 */
#include "base/AtomicFile.h"

#include "KilledChild.h"
#include "TestEnv.h"
#include "base/QuorinError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives an empty array for a missing file as well as an empty one, so it cannot tell the two
// apart.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Includes hidden files, so a forgotten temporary file shows up. Folders are left out, and the
// names come sorted, which lets the tests compare with a fixed list.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

} // namespace

TEST(AtomicFile, ReplacesTheWholeFileWithAPrivateOne)
{
    TestEnv env;
    const QString path = env.path() + QStringLiteral("/f.txt");
    writeFile(path, "old content that is longer");
    // Lets others read the old file, so the check below shows that the new one does not inherit
    // this.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    AtomicFile::write(path, "new");
    EXPECT_EQ(readAll(path), "new");
    // Qt reports the rights of the owner and of the current user separately. Both sets appear
    // because the test owns the file.
    EXPECT_EQ(QFileInfo(path).permissions(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    EXPECT_EQ(QDir(env.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("f.txt")});
}

TEST(AtomicFile, FailsWithoutLeavingAnything)
{
    TestEnv env;
    // The temporary file belongs beside the target, so a missing folder is an error and is not
    // created.
    EXPECT_THROW(AtomicFile::write(env.path() + QStringLiteral("/missing/f.txt"), "x"), QuorinError);
    // A folder in the target's place: the rename fails and the temporary file goes.
    const QString folder = env.path() + QStringLiteral("/taken");
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/inside")));
    EXPECT_THROW(AtomicFile::write(folder, "x"), QuorinError);
    // Lists files only, so the folder "taken" does not count and the list must be empty.
    EXPECT_EQ(QDir(env.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// A last line without its line end, as a broken-off write leaves it, is closed first, so the new
// line never runs on from it: "a\ntor" becomes "a\ntor\nnew\n". A missing file is created.
TEST(AtomicFile, AppendsAfterEndingATornLine)
{
    TestEnv env;
    const QString path = env.path() + QStringLiteral("/log");
    struct Case {
        QByteArray before; // empty: no file
        QByteArray after;
    } cases[] = {
        {"", "new\n"},
        {"a\n", "a\nnew\n"},
        {"a\r\n", "a\r\nnew\n"},
        {"a\ntor", "a\ntor\nnew\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before.toStdString());
        QFile::remove(path);
        if (!c.before.isEmpty())
            writeFile(path, c.before);
        AtomicFile::appendLine(path, "new\n");
        EXPECT_EQ(readAll(path), c.after);
    }
}

TEST(AtomicFile, WriterPutsItsPiecesInPlaceOnCommitOnly)
{
    const TestEnv env;
    const QString path = env.path() + QStringLiteral("/big.bin");
    writeFile(path, "old");
    {
        AtomicFile::Writer writer(path);
        writer.append("first ");
        writer.append(QByteArray(100000, 'x'));
        EXPECT_EQ(readAll(path), QByteArray("old")); // untouched until committed
        writer.commit();
    }
    EXPECT_EQ(readAll(path), QByteArray("first ") + QByteArray(100000, 'x'));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The mask strips the file type from st_mode and leaves the permission bits: read and write
    // for the owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(entries(env.path()), QStringList{QStringLiteral("big.bin")});
}

// commitNew returns false when the name is taken and leaves that file alone. The writer keeps its
// bytes, so the caller can try the next name with the same one.
TEST(AtomicFile, NewFileTakesAFreeNameOnlyAndKeepsModesWhenAsked)
{
    const TestEnv env;
    const auto at = [&](const char* name) { return env.path() + u'/' + QLatin1String(name); };
    writeFile(at("taken.md"), "old");
    AtomicFile::Writer writer(at("taken.md"), AtomicFile::Access::asBefore);
    writer.append("copy");
    EXPECT_FALSE(writer.commitNew(at("taken.md")));
    EXPECT_TRUE(writer.commitNew(at("free.md")));
    EXPECT_EQ(readAll(at("taken.md")), "old");
    EXPECT_EQ(readAll(at("free.md")), "copy");
    EXPECT_EQ(entries(env.path()), (QStringList{QStringLiteral("free.md"), QStringLiteral("taken.md")}));

    // A replaced file keeps its mode when asked, and becomes private otherwise.
    ASSERT_EQ(::chmod(QFile::encodeName(at("taken.md")).constData(), 0640), 0);
    AtomicFile::write(at("taken.md"), "new", AtomicFile::Access::asBefore);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(at("taken.md")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    AtomicFile::write(at("taken.md"), "newer");
    ASSERT_EQ(::stat(QFile::encodeName(at("taken.md")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A writer that goes out of scope without a commit removes its temporary file and leaves the
// target as it was.
TEST(AtomicFile, DroppedWriterLeavesNothingBehind)
{
    const TestEnv env;
    const QString path = env.path() + QStringLiteral("/big.bin");
    writeFile(path, "old");
    {
        AtomicFile::Writer writer(path);
        writer.append("half of it");
    }
    EXPECT_EQ(readAll(path), QByteArray("old"));
    EXPECT_EQ(entries(env.path()), QStringList{QStringLiteral("big.bin")});

    // A target that cannot be replaced: the error comes at commit, and the
    // written bytes go away with the writer.
    const QString folder = env.path() + QStringLiteral("/taken");
    QDir().mkpath(folder + QStringLiteral("/inside"));
    {
        AtomicFile::Writer writer(folder);
        writer.append("bytes");
        EXPECT_THROW(writer.commit(), QuorinError);
    }
    EXPECT_EQ(entries(env.path()), QStringList{QStringLiteral("big.bin")});
    // Here the error already comes from the constructor, before there is anything to append.
    EXPECT_THROW(AtomicFile::Writer(env.path() + QStringLiteral("/missing/file")), QuorinError);
}

// Kills a child process at a random moment while it saves over and over. After each kill the
// target must be one of the two versions in full, and one sweep must remove whatever else was
// left.
TEST(AtomicFile, KilledSavesLeaveOldOrNewAndNothingOnceSwept)
{
    const TestEnv env;
    // In memory where there is such a folder: without waits for the disk the
    // moment between naming and renaming is a larger share of each save, and
    // kills land in it far more often.
    const QTemporaryDir memory(QStringLiteral("/dev/shm/quorin-test-XXXXXX"));
    const QString folder = memory.isValid() ? memory.path() : env.path();
    const QString path = folder + QStringLiteral("/memories.jsonl");
    // The versions differ in both letter and length, so a cut-off or mixed file equals neither.
    const QByteArray versions[] = {QByteArray(40000, 'a'), QByteArray(60000, 'b')};
    writeFile(path, versions[0]);
    std::mt19937 random(31);
    int left = 0;
    for (int round = 0; round < 300; ++round) {
        // Saves take from tens of microseconds to milliseconds; the kill lands anywhere among them.
        const auto save = [&] {
            // Starts at 1 and switches version each time, so saves go b, a, b and so on. The loop
            // has no end, and the child can only stop by being killed or by failing.
            for (int i = 1;; ++i)
                AtomicFile::write(path, versions[i % 2]);
        };
        ASSERT_TRUE(killMidway(save, random, 2000)) << "the saving child stopped by itself";
        const QByteArray now = readAll(path);
        ASSERT_TRUE(now == versions[0] || now == versions[1]) << "round " << round << ": " << now.size() << " bytes";
        // Less one for the target itself. The folder is swept in each round, so nothing is counted
        // twice.
        left += int(entries(folder).size()) - 1;
        // The kill also ends the child's lock, because the system closes its files, so the sweep
        // is free to take the file.
        AtomicFile::removeLeftovers(folder);
        ASSERT_EQ(entries(folder), QStringList{QStringLiteral("memories.jsonl")}) << "round " << round;
    }
    // Printed and not checked, since the number depends on timing.
    std::printf("hidden files left by 300 kills before sweeping: %d\n", left);
}

TEST(AtomicFile, RemovesOnlyItsOwnUnheldLeftovers)
{
    const TestEnv env;
    const QString folder = env.path();
    const auto at = [&](const char* name) { return folder + u'/' + QLatin1String(name); };
    writeFile(at("memories.jsonl"), "data");
    // A save in progress elsewhere holds its file locked.
    writeFile(at(".memories.jsonl.quorin-Held01"), "running");
    // A flock belongs to the opened file, not to the process, so this lock also holds against the
    // sweep although both run in the same process.
    const int held = ::open(QFile::encodeName(at(".memories.jsonl.quorin-Held01")).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // A leftover's name is a dot, the target's name, ".quorin-" and exactly six letters or digits.
    // Anything that misses one of these parts must stay.
    struct Case {
        const char* name;
        bool removed;
    } cases[] = {
        {".memories.jsonl.quorin-aB3xZ9", true},
        {".6F1C2B9A-0D3E-4C5B-8A7F-1E2D3C4B5A69.json.quorin-000000", true},
        {".memories.jsonl.quorin-aB3xZ", false}, // five letters
        {".memories.jsonl.quorin-aB3xZ9z", false},
        {".memories.jsonl.quorin-aB3-Z9", false},
        {"memories.jsonl.quorin-aB3xZ9", false}, // not hidden
        {"..quorin-aB3xZ9x", false},
        {".quorin-aB3xZ9", false},
        {".memories.jsonl.backup", false},
        {".memories.jsonl.aB3xZ9", false},
        {".memories.jsonl.quorin-Held01", false},
    };
    // Skips the locked file, which already exists with its own content.
    for (const Case& c : cases)
        if (!QFileInfo::exists(at(c.name)))
            writeFile(at(c.name), "x");
    // Links and folders of that name are never ours.
    ASSERT_TRUE(QFile::link(at("memories.jsonl"), at(".link.quorin-Link01")));
    ASSERT_TRUE(QDir().mkpath(at(".folder.quorin-Fold01")));

    AtomicFile::removeLeftovers(folder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QFileInfo::exists(at(c.name)), !c.removed);
    }
    EXPECT_TRUE(QFileInfo(at(".link.quorin-Link01")).isSymLink());
    EXPECT_TRUE(QFileInfo(at(".folder.quorin-Fold01")).isDir());
    EXPECT_EQ(readAll(at("memories.jsonl")), "data");
    ::close(held);
    // With the descriptor closed the lock is gone, and the same file that was passed over before
    // is now removed.
    AtomicFile::removeLeftovers(folder);
    EXPECT_FALSE(QFileInfo::exists(at(".memories.jsonl.quorin-Held01")));
    AtomicFile::removeLeftovers(folder + QStringLiteral("/missing")); // nothing to do, no error
}
