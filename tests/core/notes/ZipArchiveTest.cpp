/*
 * Builds small ZIP archives in memory with ZipWriter, opens them with ZipArchive and checks what
 * each entry gives back. readEntry and openFailure turn exceptions into plain values, so success
 * and failure can sit side by side in one table of expectations. The damaged archives start from
 * twoFiles: bent hands the bytes and the writer's Layout to a small change that overwrites a field
 * in place. Opening and reading are judged separately, because some damage only shows once an
 * entry is read.
 */
#include "notes/ZipArchive.h"

#include "base/QuorinError.h"
#include "SampleText.h"
#include "TestEnv.h"
#include "ZipWriter.h"

#include <gtest/gtest.h>

#include <QDir>
#include <functional>
#include <variant>

namespace {

using Kind = ZipArchive::Failure::Kind;

// What reading one entry gave: its bytes or how it failed.
using Outcome = std::variant<QByteArray, Kind, std::string>;

// Folds both failure types into one comparable value. Inflate::Failure is represented by the
// string "inflate", which keeps a decompression error apart from a Kind reported by the archive
// itself. Other exceptions pass through and fail the calling test.
Outcome readEntry(const ZipArchive& archive, const QString& name, qsizetype cap = Inflate::defaultCap)
{
    try {
        return archive.read(name, cap);
    } catch (const ZipArchive::Failure& f) {
        return f.kind();
    } catch (const Inflate::Failure&) {
        return std::string("inflate");
    }
}

// Only the constructor runs here, so nullopt means that the archive opened, not that its entries
// can be read.
std::optional<Kind> openFailure(const QByteArray& bytes)
{
    try {
        ZipArchive archive(bytes);
        return std::nullopt;
    } catch (const ZipArchive::Failure& f) {
        return f.kind();
    }
}

// The order matters to the callers: index 0 in the layout's local and central offsets is the
// deflated document, index 1 the stored mimetype. A non-null layout receives the offsets of the
// finished bytes.
QByteArray twoFiles(ZipWriter::Layout* layout = nullptr, const QByteArray& comment = {})
{
    ZipWriter zip;
    zip.addFile(QStringLiteral("word/document.xml"), sampleText(5000, 1));
    zip.addFile(QStringLiteral("mimetype"), "application/zip", 0);
    return zip.finish(comment, layout);
}

TEST(ZipArchive, ReadsStoredAndDeflatedEntries)
{
    ZipWriter zip;
    const QByteArray text = sampleText(300000, 2);
    zip.addFile(QStringLiteral("deflated.txt"), text);
    zip.addFile(QStringLiteral("stored.txt"), text.left(1000), 0);
    // An entry without data must read as empty bytes, which is a different Outcome from
    // Kind::missing for a name that is not there.
    zip.addFile(QStringLiteral("empty"), {});
    zip.addFile(QStringLiteral("æøå/ü.xml"), "<x/>");
    const ZipArchive archive(zip.finish());
    EXPECT_EQ(archive.entries().size(), 4u);
    EXPECT_EQ(readEntry(archive, QStringLiteral("deflated.txt")), Outcome(text));
    EXPECT_EQ(readEntry(archive, QStringLiteral("stored.txt")), Outcome(text.left(1000)));
    EXPECT_EQ(readEntry(archive, QStringLiteral("empty")), Outcome(QByteArray()));
    EXPECT_EQ(readEntry(archive, QStringLiteral("æøå/ü.xml")), Outcome(QByteArray("<x/>")));
    EXPECT_EQ(readEntry(archive, QStringLiteral("other")), Outcome(Kind::missing));
    const ZipArchive::Entry& entry = archive.entries().at(QStringLiteral("deflated.txt"));
    // No method was passed for this file, so addFile's default is 8, DEFLATE.
    EXPECT_EQ(entry.method, 8);
    EXPECT_EQ(entry.size, text.size());
    EXPECT_LT(entry.compressed, text.size());
}

TEST(ZipArchive, EntriesCarryTheirUnixMode)
{
    ZipWriter zip;
    zip.addFile(QStringLiteral("Quorin/VERSION"), "1.0", 8, 0100644);
    // The literal is split because E is a hex digit: written as one, the escape would swallow it
    // and no longer be the byte 0x7f.
    zip.addFile(QStringLiteral("Quorin/quorin"), "\x7f" "ELF", 8, 0100755);
    zip.addSymlink(QStringLiteral("Quorin/link"), QStringLiteral("/etc/passwd"));
    zip.addFolder(QStringLiteral("Quorin"));
    // The false flag is what sets this entry apart: although 0100644 is passed in, its mode must
    // read back as 0.
    zip.add({"made-elsewhere.txt", "x", 0, 0, 0100644, false, std::nullopt});
    const ZipArchive archive(zip.finish());
    const struct {
        const char* name;
        uint32_t mode;
    } cases[] = {{"Quorin/VERSION", 0100644}, {"Quorin/quorin", 0100755}, {"Quorin/link", 0120777},
                 {"Quorin/", 040755}, {"made-elsewhere.txt", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stops before at() is asked for a name the archive lacks.
        ASSERT_TRUE(archive.entries().contains(QString::fromUtf8(c.name)));
        EXPECT_EQ(archive.entries().at(QString::fromUtf8(c.name)).mode, c.mode);
    }
    // A symlink's data is its target path; reading the entry returns that text and follows
    // nothing.
    EXPECT_EQ(readEntry(archive, QStringLiteral("Quorin/link")), Outcome(QByteArray("/etc/passwd")));
}

TEST(ZipArchive, OpensFilesAndRefusesWhatIsNotOne)
{
    TestEnv env;
    const QString path = env.path() + QStringLiteral("/a.zip");
    writeFile(path, twoFiles());
    EXPECT_EQ(ZipArchive::open(path).entries().size(), 2u);
    // A folder whose name looks like an archive exists but cannot be read as one, and must give
    // the same error type as a missing path.
    QDir(env.path()).mkdir(QStringLiteral("folder.zip"));
    for (const QString& bad : {env.path() + QStringLiteral("/missing.zip"), env.path() + QStringLiteral("/folder.zip")}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_THROW(ZipArchive::open(bad), QuorinError);
    }
}

// An archive bent at one place, and what opening it, then reading its first
// entry, gives.
struct Bent {
    const char* name;
    std::function<QByteArray()> make;
    // The failure expected from the constructor, or nullopt if the archive must open.
    std::optional<Kind> opening;
    // Left out when opening already fails, as there is then no archive to read from.
    std::optional<Outcome> reading = std::nullopt;
};

// The change must only overwrite bytes. Inserting or removing some would shift everything after
// them away from the offsets in layout.
QByteArray bent(const std::function<void(QByteArray&, const ZipWriter::Layout&)>& change)
{
    ZipWriter::Layout layout;
    QByteArray bytes = twoFiles(&layout);
    change(bytes, layout);
    return bytes;
}

// The second entry uses an ordinary method, to show that one unsupported entry does not spoil its
// neighbours.
QByteArray withMethod(int method)
{
    ZipWriter zip;
    zip.add({"packed", "abc", method, 0, 0100644, true, std::nullopt});
    zip.addFile(QStringLiteral("plain"), "def");
    return zip.finish();
}

TEST(ZipArchiveHostile, EachFaultIsRefusedWhereItShows)
{
    using L = ZipWriter::Layout;
    const QByteArray first = sampleText(5000, 1);
    // A fake end record in the comment: the one nearest the end wins.
    QByteArray fakeEnd("PK\x05\x06", 4);
    // 4 signature bytes and 18 zeros make a complete 22-byte end record that lists no entries. The
    // archive therefore opens, but the document is missing.
    fakeEnd.append(18, '\0');
    // Offsets from l.end are end record fields: 10 the entry count, 16 the directory offset, 20
    // the comment length. From l.central[i] they are 20 the compressed size, 24 the full size, 28
    // the name length and 42 the local header offset. In l.local[0] + 30 + 17, 30 is the fixed
    // local header and 17 the length of "word/document.xml", so the first data byte is hit; 0xFF
    // there selects DEFLATE's reserved block type. A comment holds at most 65535 bytes, so 65536
    // trailing spaces put the end record one byte out of reach.
    const Bent cases[] = {
        {"intact", [] { return twoFiles(); }, std::nullopt, Outcome(first)},
        {"fewer than 22 bytes", [] { return QByteArray("PK\x05\x06", 4) + QByteArray(17, '\0'); }, Kind::notZip},
        {"no end record", [] { return QByteArray(5000, 'x'); }, Kind::notZip},
        {"end record beyond the longest comment",
         [] { return twoFiles() + QByteArray(65536, ' '); }, Kind::notZip},
        {"end record within the longest comment",
         [] { return bent([](QByteArray& b, const L& l) { putU16(b, l.end + 20, 65535); }) + QByteArray(65535, ' '); },
         std::nullopt, Outcome(first)},
        {"a comment with its own end record", [&] { return twoFiles(nullptr, fakeEnd); }, std::nullopt,
         Outcome(Kind::missing)},
        {"directory offset past the end",
         [] { return bent([](QByteArray& b, const L& l) { putU32(b, l.end + 16, uint32_t(b.size())); }); },
         Kind::corrupt},
        {"more entries than the directory holds",
         [] { return bent([](QByteArray& b, const L& l) { putU16(b, l.end + 10, 3); }); }, Kind::corrupt},
        {"a header with another signature",
         [] { return bent([](QByteArray& b, const L& l) { b[l.central[1] + 3] = 3; }); }, Kind::corrupt},
        {"a name running past the end",
         [] { return bent([](QByteArray& b, const L& l) { putU16(b, l.central[1] + 28, 60000); }); }, Kind::corrupt},
        {"a local header within 30 bytes of the end",
         [] { return bent([](QByteArray& b, const L& l) { putU32(b, l.central[0] + 42, uint32_t(b.size() - 29)); }); },
         Kind::corrupt},
        {"a local header offset of 4 GiB",
         [] { return bent([](QByteArray& b, const L& l) { putU32(b, l.central[0] + 42, 0xFFFFFFFF); }); },
         Kind::corrupt},
        {"data running past the end",
         [] { return bent([](QByteArray& b, const L& l) { putU32(b, l.central[0] + 20, uint32_t(b.size())); }); },
         std::nullopt, Outcome(Kind::corrupt)},
        {"local name and extra lengths pointing past the end",
         [] { return bent([](QByteArray& b, const L& l) { putU16(b, l.local[0] + 28, 65535); }); }, std::nullopt,
         Outcome(Kind::corrupt)},
        {"deflated data that is not DEFLATE",
         [] { return bent([](QByteArray& b, const L& l) { b[l.local[0] + 30 + 17] = char(0xFF); }); }, std::nullopt,
         Outcome(std::string("inflate"))},
        {"a recorded size of 4 GiB",
         [] { return bent([](QByteArray& b, const L& l) { putU32(b, l.central[0] + 24, 0xFFFFFFFF); }); },
         std::nullopt, Outcome(first)},
        {"method 12", [] { return withMethod(12); }, std::nullopt, Outcome(Kind::unsupported)},
        {"method 14", [] { return withMethod(14); }, std::nullopt, Outcome(Kind::unsupported)},
    };
    for (const Bent& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = c.make();
        ASSERT_EQ(openFailure(bytes), c.opening);
        if (!c.reading)
            continue;
        const ZipArchive archive(bytes);
        // Only withMethod makes an entry called "packed"; the other archives are read through
        // their document.
        const QString name = archive.entries().contains(QStringLiteral("packed")) ? QStringLiteral("packed")
                                                                                  : QStringLiteral("word/document.xml");
        EXPECT_EQ(readEntry(archive, name), *c.reading);
        if (name == u"packed") { // the other entries still read
            EXPECT_EQ(readEntry(archive, QStringLiteral("plain")), Outcome(QByteArray("def")));
        }
    }
}

TEST(ZipArchiveHostile, OddDirectoriesStillOpen)
{
    ZipWriter zip;
    // With two entries of one name, the later one in the directory wins.
    zip.add({"same", "first", 0, 0, 0100644, true, std::nullopt});
    zip.add({"same", "second", 0, 0, 0100644, true, std::nullopt});
    // 0xC3 opens a two-byte UTF-8 sequence that "(" cannot complete, so the byte becomes U+FFFD
    // and the bracket stays.
    zip.add({"bad \xC3(", "x", 0, 0, 0100644, true, std::nullopt});
    // The recorded size of 1000 disagrees with the 4 bytes of data; the read must return the real
    // data.
    zip.add({"sized", "four", 0, 0, 0100644, true, 1000u});
    const ZipArchive archive(zip.finish());
    EXPECT_EQ(readEntry(archive, QStringLiteral("same")), Outcome(QByteArray("second")));
    EXPECT_TRUE(archive.entries().contains(QStringLiteral("bad \uFFFD(")));
    EXPECT_EQ(readEntry(archive, QStringLiteral("sized")), Outcome(QByteArray("four")));
    EXPECT_TRUE(ZipArchive(ZipWriter().finish()).entries().empty());
    EXPECT_TRUE(ZipArchive(ZipWriter().finish("a comment")).entries().empty());
}

TEST(ZipArchiveHostile, AnEntryStopsAtTheCap)
{
    ZipWriter zip;
    zip.addFile(QStringLiteral("bomb"), QByteArray(1 << 20, '\0'));
    const ZipArchive archive(zip.finish());
    // The cap is inclusive: 1048576 bytes pass a cap of 1048576, and a cap of 1048575 makes the
    // same entry fail.
    EXPECT_EQ(readEntry(archive, QStringLiteral("bomb"), 1 << 20), Outcome(QByteArray(1 << 20, '\0')));
    EXPECT_EQ(readEntry(archive, QStringLiteral("bomb"), (1 << 20) - 1), Outcome(std::string("inflate")));
}

} // namespace
