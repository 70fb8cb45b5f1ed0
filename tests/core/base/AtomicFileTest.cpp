#include "base/AtomicFile.h"

#include "TestEnv.h"
#include "base/QuorinError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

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
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    AtomicFile::write(path, "new");
    EXPECT_EQ(readAll(path), "new");
    EXPECT_EQ(QFileInfo(path).permissions(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    EXPECT_EQ(QDir(env.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("f.txt")});
}

TEST(AtomicFile, FailsWithoutLeavingAnything)
{
    TestEnv env;
    EXPECT_THROW(AtomicFile::write(env.path() + QStringLiteral("/missing/f.txt"), "x"), QuorinError);
    // A folder in the target's place: the rename fails and the temporary file goes.
    const QString folder = env.path() + QStringLiteral("/taken");
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/inside")));
    EXPECT_THROW(AtomicFile::write(folder, "x"), QuorinError);
    EXPECT_EQ(QDir(env.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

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
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(entries(env.path()), QStringList{QStringLiteral("big.bin")});
}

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
    EXPECT_THROW(AtomicFile::Writer(env.path() + QStringLiteral("/missing/file")), QuorinError);
}
