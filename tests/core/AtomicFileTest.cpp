/*
 * Checks that a file written in pieces replaces its target on commit and otherwise leaves the
 * folder as it was. Each test writes through a scoped writer, then reads the target and lists the
 * folder once the writer is gone, because cleanup is tied to its destruction.
 */
#include "AtomicFile.h"

#include "QuorinError.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Hidden and system entries are included so that a leftover temporary file shows up under a dotted
// name too. Folders are left out.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

} // namespace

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
    // The mask drops the file type bits, leaving the permissions: read and write for the owner
    // alone.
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
    // The inner folder makes the target a non-empty directory, which a rename cannot replace with
    // a file.
    QDir().mkpath(folder + QStringLiteral("/inside"));
    {
        AtomicFile::Writer writer(folder);
        writer.append("bytes");
        EXPECT_THROW(writer.commit(), QuorinError);
    }
    EXPECT_EQ(entries(env.path()), QStringList{QStringLiteral("big.bin")});
    EXPECT_THROW(AtomicFile::Writer(env.path() + QStringLiteral("/missing/file")), QuorinError);
}
