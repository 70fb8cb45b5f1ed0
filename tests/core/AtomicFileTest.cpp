#include "AtomicFile.h"

#include "QuorinError.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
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
