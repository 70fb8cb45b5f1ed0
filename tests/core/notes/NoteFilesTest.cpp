/*
 * Checks how note files are listed, sorted and read, against real files under the path that
 * TestEnv gives. Each test builds its own folder with writeFile and POSIX calls, then compares
 * what NoteFiles or NoteIndex::readNotes returns with a full expected list. The tests lean on
 * writeFile making missing parent folders, since none is made first.
 */
#include "TestEnv.h"
#include "notes/NoteFiles.h"
#include "notes/NoteIndex.h"

#include <QFile>
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QStringList notesIn(const QString& folder)
{
    QStringList out;
    for (const NoteFiles::Entry& e : NoteFiles::list(folder))
        out << e.note;
    return out;
}

} // namespace

TEST(NoteFiles, ListsNoteFilesInCodePointOrder)
{
    TestEnv env;
    const QString root = env.path() + u"/Notes"_qs;
    const QString outside = env.path() + u"/outside"_qs;
    for (const char* name : {"B.md", "a.md", "Folder/x.md", "Folder/y.markdown", "Folder/Z.TXT", "doc.pdf", "md",
                             ".hidden.md", ".Hidden/inside.md", "Folder/.git/config.md", "Big.md", "Æble.md",
                             "\xF0\x9F\x93\x9D.md", "\xEE\x80\x80.md"})
        writeFile(root + u'/' + QString::fromUtf8(name), "tekst");
    writeFile(outside + u"/linked.md"_qs, "udefra");
    const QByteArray base = QFile::encodeName(root);
    ASSERT_EQ(symlink(QFile::encodeName(outside + u"/linked.md"_qs).constData(), (base + "/Linked.md").constData()), 0);
    ASSERT_EQ(symlink(QFile::encodeName(outside).constData(), (base + "/LinkedFolder").constData()), 0);
    // The link points back to the root, so a listing that followed folder links would go round in
    // circles.
    ASSERT_EQ(symlink(base.constData(), (base + "/Folder/loop").constData()), 0);
    // The FIFO has a note's extension, so its type has to keep it out of the list.
    ASSERT_EQ(mkfifo((base + "/Pipe.md").constData(), 0600), 0);
    // One byte over the limit is left out, while Exact.md below, right at maxBytes, is listed: the
    // limit is inclusive.
    writeFile(root + u"/Big.md"_qs, QByteArray(NoteFiles::maxBytes + 1, 'x'));
    writeFile(root + u"/Exact.md"_qs, QByteArray(NoteFiles::maxBytes, 'x'));
    // A name that is not UTF-8, and a folder of one.
    const auto rawFile = [](const QByteArray& path) {
        std::FILE* f = std::fopen(path.constData(), "w");
        ASSERT_TRUE(f);
        std::fclose(f);
    };
    rawFile(base + "/bad\xFF.md");
    ASSERT_EQ(mkdir((base + "/dir\xFE").constData(), 0700), 0);
    rawFile(base + "/dir\xFE/inside.md");

    // Capitals come before small letters (B 0x42, a 0x61), then U+00C6, U+E000 and U+1F4DD. The
    // extension matches in either case, as Z.TXT shows.
    EXPECT_EQ(notesIn(root), QStringList({u"B.md"_qs, u"Exact.md"_qs, u"Folder/Z.TXT"_qs, u"Folder/x.md"_qs,
                                          u"Folder/y.markdown"_qs, u"a.md"_qs, u"Æble.md"_qs, u"\uE000.md"_qs,
                                          QString::fromUtf8("\xF0\x9F\x93\x9D.md")}));
    // Qt cannot remove names that are not UTF-8.
    unlink((base + "/bad\xFF.md").constData());
    unlink((base + "/dir\xFE/inside.md").constData());
    rmdir((base + "/dir\xFE").constData());
    // Comparing UTF-16 units would turn this round: the emoji starts with the surrogate 0xD83D,
    // which is below 0xFFFF, yet its code point U+1F4DD is above.
    EXPECT_TRUE(NoteFiles::lessByCodePoints(u"\uFFFF"_qs, QString::fromUtf8("\xF0\x9F\x93\x9D")));
    EXPECT_FALSE(NoteFiles::lessByCodePoints(u"b"_qs, u"b"_qs));
    EXPECT_TRUE(NoteFiles::lessByCodePoints(u"b"_qs, u"b/"_qs));
}

TEST(NoteFiles, ReadsOnlyWholeValidUtf8)
{
    TestEnv env;
    struct Case {
        const char* name;
        QByteArray bytes;
        bool readable;
    } cases[] = {
        {"plain", "Hej med dig", true},
        {"Danish", "bl\xC3\xA5" "b\xC3\xA6r", true},
        {"replacement character spelled out", "a\xEF\xBF\xBD" "b", true},
        {"stray continuation byte", "a\x80" "b", false},
        {"overlong", "\xC0\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"cut short", "bl\xC3", false},
        {"empty", "", true},
    };
    // A U+FFFD that the file really spells out must be read, so looking for that character in
    // decoded text cannot serve as the validity check.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = env.path() + u"/n.md"_qs;
        writeFile(path, c.bytes);
        const auto read = NoteFiles::read(QFile::encodeName(path));
        EXPECT_EQ(read.has_value(), c.readable);
        if (read) {
            EXPECT_EQ(read->text, QString::fromUtf8(c.bytes));
        }
    }
    const QByteArray fifo = QFile::encodeName(env.path() + u"/p.md"_qs);
    ASSERT_EQ(mkfifo(fifo.constData(), 0600), 0);
    // Nothing has the other end open, so a plain blocking open for reading would hang the test
    // here.
    EXPECT_FALSE(NoteFiles::read(fifo)) << "a FIFO is never opened for reading";
    EXPECT_FALSE(NoteFiles::read(QFile::encodeName(env.path() + u"/missing.md"_qs)));
}

TEST(NoteFiles, ReadNotesSkipsWhatCannotBeRead)
{
    TestEnv env;
    const QString root = env.path() + u"/Notes"_qs;
    writeFile(root + u"/a.md"_qs, "første");
    writeFile(root + u"/b.md"_qs, "\xFF");
    writeFile(root + u"/c.txt"_qs, "tredje\r\n\r\nfjerde");
    const auto passages = NoteIndex::readNotes(root);
    // The bad byte in b.md costs that note alone. In c.txt, CRLF becomes LF and the two short
    // paragraphs stay one passage.
    ASSERT_EQ(passages.size(), 2u);
    EXPECT_EQ(passages[0], (NoteIndex::Passage{u"a.md"_qs, u"a"_qs, std::nullopt, u"første"_qs}));
    EXPECT_EQ(passages[1], (NoteIndex::Passage{u"c.txt"_qs, u"c"_qs, std::nullopt, u"tredje\n\nfjerde"_qs}));
}
