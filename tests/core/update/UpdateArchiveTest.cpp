/*
 * Builds ZIP archives in memory, some well formed and some bent by hand, unpacks them to disk and
 * checks both the failure's text and what is left in the folder. A test passes its ZipWriter calls
 * to zipOf, gives the finished bytes to unpack and compares the returned pair. Each unpack starts
 * from an empty output folder, so several archives can share one TestEnv. The files stay in place
 * after the call, which lets the mode test look at their permissions afterwards.
 */
#include "TestEnv.h"
#include "ZipWriter.h"
#include "base/QuorinError.h"
#include "update/UpdateArchive.h"
#include "update/UpdateFailure.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Unpacks the archive into a fresh folder; returns the failure's text, or
// empty, and the folder's files.
std::pair<QString, QStringList> unpack(const TestEnv& env, const QByteArray& archive)
{
    const QString path = env.path() + QStringLiteral("/release.zip");
    const QString folder = env.path() + QStringLiteral("/out");
    writeFile(path, archive);
    // The folder may hold files from an earlier call in the same test. They would show up in the
    // returned list and could clash with the new entries.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    QString error;
    try {
        UpdateArchive::unpack(path, folder);
    } catch (const UpdateFailure& e) {
        error = e.description();
    } catch (const QuorinError& e) {
        // One fixed word stands for this kind of error, so a test can tell it from a refused
        // archive without matching its text.
        error = QStringLiteral("unwritable");
    }
    QStringList files;
    // Hidden and System widen the listing to dot files, pipes, devices and dangling links, so an
    // entry of such a kind cannot go unnoticed. Folders are listed too, which matters where files
    // are counted.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    // Cutting the folder and one slash leaves names as in the archive, such as Quorin/a.
    while (it.hasNext())
        files << it.next().mid(folder.size() + 1);
    files.sort();
    return {error, files};
}

QByteArray zipOf(const std::function<void(ZipWriter&)>& add)
{
    ZipWriter zip;
    add(zip);
    return zip.finish();
}

} // namespace

TEST(UpdateArchiveHostile, RefusesBeforeWritingAnything)
{
    // The error is compared as a prefix, so text after it is left open. In the first row the name
    // is given with its length, 10, because a plain C string would end at the NUL and lose the
    // last two bytes.
    struct Case {
        const char* what;
        std::function<void(ZipWriter&)> add;
        QString error;
    } cases[] = {
        {"a NUL in a name", [](ZipWriter& z) { z.add({QByteArray("Quorin/a\0b", 10), "x", 8, 6, 0100644, true, std::nullopt}); },
            QStringLiteral("the archive is unsafe: the name Quorin/a")},
        {"a . part", [](ZipWriter& z) { z.addFile(QStringLiteral("Quorin/./a"), "x"); },
            QStringLiteral("the archive is unsafe: the name Quorin/./a")},
        {"an empty part", [](ZipWriter& z) { z.addFile(QStringLiteral("Quorin//a"), "x"); },
            QStringLiteral("the archive is unsafe: the name Quorin//a")},
        {"only ..", [](ZipWriter& z) { z.addFile(QStringLiteral(".."), "x"); },
            QStringLiteral("the archive is unsafe: an entry outside Quorin/: ..")},
        {"a device", [](ZipWriter& z) { z.addFile(QStringLiteral("Quorin/dev"), "", 0, 0020644); },
            QStringLiteral("the archive is unsafe: not a plain file or folder: Quorin/dev")},
        {"a named pipe", [](ZipWriter& z) { z.addFile(QStringLiteral("Quorin/fifo"), "", 0, 0010644); },
            QStringLiteral("the archive is unsafe: not a plain file or folder: Quorin/fifo")},
        {"a link after good files",
            [](ZipWriter& z) {
                // The good file comes first, so the empty file list expected below shows that the
                // link is found before the first entry is written.
                z.addFile(QStringLiteral("Quorin/a"), "x");
                z.addSymlink(QStringLiteral("Quorin/b"), QStringLiteral("a"));
            },
            QStringLiteral("the archive is unsafe: not a plain file or folder: Quorin/b")},
        {"not a ZIP", [](ZipWriter&) {}, QStringLiteral("the archive is damaged")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestEnv env;
        // This row is picked by its label, so the two texts must stay equal. Its empty function is
        // not called, since zipOf would return a finished archive without entries and not junk.
        const QByteArray archive = std::string_view(c.what) == "not a ZIP" ? QByteArray("PK junk") : zipOf(c.add);
        const auto [error, files] = unpack(env, archive);
        EXPECT_TRUE(error.startsWith(c.error)) << error.toStdString();
        EXPECT_EQ(files, QStringList());
    }
}

TEST(UpdateArchiveHostile, DamageAndClashesFailTheUnpacking)
{
    // Here the clash shows up while writing: Quorin/a becomes a file first, and Quorin/a/b then
    // needs a folder of that name.
    TestEnv env;
    // A file where a folder must be.
    EXPECT_EQ(unpack(env, zipOf([](ZipWriter& z) {
        z.addFile(QStringLiteral("Quorin/a"), "x");
        z.addFile(QStringLiteral("Quorin/a/b"), "y");
    })).first,
        QStringLiteral("unwritable"));

    // Entry data running past the end of the archive.
    ZipWriter::Layout layout;
    ZipWriter zip;
    zip.addFile(QStringLiteral("Quorin/a"), QByteArray(1000, 'a'), 0);
    QByteArray bent = zip.finish({}, &layout);
    // The compressed size lies 20 bytes into an entry's central directory record. It now claims 1
    // GiB for 1000 stored bytes, which is under the 2 GiB limit but far past the end of the
    // archive.
    putU32(bent, layout.central[0] + 20, 1u << 30);
    EXPECT_EQ(unpack(env, bent).first, QStringLiteral("the archive is damaged or unpacks to more than 2 GiB"));

    // A deflated entry that does not inflate.
    ZipWriter broken;
    broken.addFile(QStringLiteral("Quorin/a"), QByteArray(5000, 'a'));
    bent = broken.finish({}, &layout);
    // A local header has 30 fixed bytes and the name Quorin/a takes 8, so this is the first byte
    // of the deflate data. The low three bits of 0xFF mark a last block of type 3, which the
    // format reserves. Another name length would need another offset.
    bent[layout.local[0] + 30 + 8] = char(0xFF); // block type 3
    EXPECT_EQ(unpack(env, bent).first, QStringLiteral("the archive is damaged or unpacks to more than 2 GiB"));
}

TEST(UpdateArchiveHostile, EntryCountIsCapped)
{
    TestEnv env;
    const auto many = [](int count) {
        return zipOf([count](ZipWriter& z) {
            for (int i = 0; i < count; ++i)
                z.addFile(QStringLiteral("Quorin/%1").arg(i), {}, 0);
        });
    };
    EXPECT_EQ(unpack(env, many(UpdateArchive::maxEntries + 1)).first,
        QStringLiteral("the archive is unsafe: more than 20000 entries"));
    // Exactly the limit still unpacks, while one entry more is refused above. The archive has no
    // entry for Quorin itself, yet the folder is created and listed, which gives 20001 names.
    const auto [error, files] = unpack(env, many(UpdateArchive::maxEntries));
    EXPECT_EQ(error, QString());
    EXPECT_EQ(files.size(), UpdateArchive::maxEntries + 1); // with the folder Quorin
}

TEST(UpdateArchiveHostile, ModesComeFromTheExecBitsOnly)
{
    TestEnv env;
    // One exec bit for anybody gives the full exec set: 0610 has only the group's and still ends
    // as 0755. Without one the result is 0644, so 0666 loses its write bits for group and others,
    // and setuid is dropped from 04755.
    const auto [error, files] = unpack(env, zipOf([](ZipWriter& z) {
        z.addFile(QStringLiteral("Quorin/setuid"), "x", 8, 0104755);
        z.addFile(QStringLiteral("Quorin/group-exec"), "x", 8, 0100610);
        z.addFile(QStringLiteral("Quorin/world-writable"), "x", 8, 0100666);
        z.add({"Quorin/dos", "x", 8, 6, 0, false, std::nullopt});
        z.addFolder(QStringLiteral("Quorin/empty"));
    }));
    ASSERT_EQ(error, QString());
    const QString out = env.path() + QStringLiteral("/out/Quorin/");
    const auto mode = [&](const char* file) {
        return QFileInfo(out + QString::fromLatin1(file)).permissions();
    };
    // Qt reports the rights of the current user in the User flags beside those of the owner, so
    // both sets must be listed for the comparison to be exact.
    const auto exec = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
        | QFile::ReadOther | QFile::ExeOther | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;
    const auto plain = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther | QFile::ReadUser
        | QFile::WriteUser;
    EXPECT_EQ(mode("setuid"), exec);
    EXPECT_EQ(mode("group-exec"), exec);
    EXPECT_EQ(mode("world-writable"), plain);
    EXPECT_EQ(mode("dos"), plain);
    EXPECT_TRUE(QFileInfo(out + QStringLiteral("empty")).isDir());
}
