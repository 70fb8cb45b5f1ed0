/*
 * Runs a NoteStore on real files below a TestEnv's folder and checks the paths it returns, the
 * failures it throws and what is left on disk. Most tests lay out files with the fixture's
 * helpers, which bypass the store, then call an operation and look at the folder directly or
 * through tree(). Requests that break a rule of the store are expected as NoteStore::Failure with
 * a kind, while missing or unreadable files are expected as QuorinError. The later tests cover
 * file modes under several umasks and child processes killed in the middle of a save or an import.
 */
#include "notes/NoteStore.h"

#include "KilledChild.h"
#include "TestEnv.h"
#include "base/QuorinError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSet>
#include <functional>
#include <gtest/gtest.h>
#include <QTemporaryDir>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Kind = NoteStore::Failure::Kind;

// A notes root inside a TestEnv, with helpers to lay out files.
class NoteStoreTest : public ::testing::Test {
protected:
    // The order of these three members matters: root is built from env and store from root, and
    // C++ initialises members in the order they are declared.
    TestEnv env;
    QString root = env.path() + QStringLiteral("/Notes");
    NoteStore store{root};

    void SetUp() override { store.ensureRoot(); }

    QString at(const QString& relative) const { return root + u'/' + relative; }
    void file(const QString& relative, const QByteArray& bytes = {}) const { writeFile(at(relative), bytes); }
    // A failed ASSERT returns from this helper only; the test that called it is marked as failed
    // but runs on.
    void folder(const QString& relative) const { ASSERT_TRUE(QDir().mkpath(at(relative))); }
    QByteArray bytesOf(const QString& relative) const
    {
        QFile f(at(relative));
        // The marker keeps a missing file apart from an empty one, which a new note is expected to
        // be.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // Every name in the root's folder, hidden ones included.
    QStringList allNames(const QString& relative = {}) const
    {
        // Hidden shows dot files, and System shows FIFOs and dangling links, so a leftover
        // temporary copy cannot escape a check. The relative path may also climb out, as
        // "../Notes2" does.
        return QDir(relative.isEmpty() ? root : at(relative)).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }
};

// The tree as "name/" for folders (children in brackets) and "file name" for notes.
QString shape(const std::vector<NoteNode>& nodes)
{
    QStringList parts;
    for (const NoteNode& node : nodes) {
        const QString file = QFileInfo(node.path).fileName();
        // A folder must carry children, even if empty, as they are dereferenced here; an empty one
        // prints as "Zeta/[]". The name comes from the path rather than from name(), so extensions
        // stay visible.
        parts << (node.isFolder ? file + QStringLiteral("/[") + shape(*node.children) + u']' : file);
    }
    return parts.join(QStringLiteral(", "));
}

// Returns the kind of the NoteStore::Failure that the call throws. Any other exception passes
// through to the test. If nothing is thrown, the test is already marked as failed and the returned
// kind only satisfies the signature.
template <typename Call>
Kind failureOf(Call call)
{
    try {
        call();
    } catch (const NoteStore::Failure& f) {
        return f.kind();
    }
    ADD_FAILURE() << "no NoteStore::Failure";
    return Kind::alreadyExists;
}

} // namespace

TEST_F(NoteStoreTest, ListsFoldersFirstThenNotesByName)
{
    file(QStringLiteral("b.md"));
    file(QStringLiteral("A.txt"));
    file(QStringLiteral("notes.pdf"));
    file(QStringLiteral(".hidden.md"));
    folder(QStringLiteral("Zeta"));
    file(QStringLiteral("alpha/Note 10.md"));
    file(QStringLiteral("alpha/Note 2.markdown"));
    file(QStringLiteral("alpha/note 2.md"));
    folder(QStringLiteral("x.md"));
    folder(QStringLiteral(".git/objects"));
    // Case is ignored and digits count by value, so "Note 2.markdown" comes before "note 2.md" and
    // both before "Note 10.md". A folder called x.md is still a folder, and the PDF and the dot
    // names are left out.
    EXPECT_EQ(shape(store.tree()), QStringLiteral("alpha/[Note 2.markdown, note 2.md, Note 10.md], x.md/[], Zeta/[], A.txt, b.md"));

    const std::vector<NoteNode> tree = store.tree();
    EXPECT_EQ(tree[0].path, at(QStringLiteral("alpha")));
    EXPECT_EQ(tree[0].name(), QStringLiteral("alpha"));
    EXPECT_EQ(tree[0].children->at(2).name(), QStringLiteral("Note 10"));
    // The last entry is the note b.md: a note has no children at all, which is not the same as an
    // empty list.
    EXPECT_FALSE(tree.back().children.has_value());
    EXPECT_EQ(tree, store.tree());
}

TEST_F(NoteStoreTest, OrdersDigitsByValueInTheCLocale)
{
    const QLocale saved;
    // The default locale belongs to the whole process, so it is put back as soon as the listing is
    // taken. Plain character order would give "Note 10.md", "Note 2.md", "note 9.md".
    QLocale::setDefault(QLocale::c());
    file(QStringLiteral("Note 10.md"));
    file(QStringLiteral("note 9.md"));
    file(QStringLiteral("Note 2.md"));
    const QString listed = shape(store.tree());
    QLocale::setDefault(saved);
    EXPECT_EQ(listed, QStringLiteral("Note 2.md, note 9.md, Note 10.md"));
}

TEST_F(NoteStoreTest, LeavesOutLinksAndSpecialFiles)
{
    const QString outside = env.path() + QStringLiteral("/Elsewhere");
    writeFile(outside + QStringLiteral("/secret.md"), "x");
    file(QStringLiteral("real.md"));
    // The links and the FIFO have names or targets that would otherwise qualify, so only their
    // file type can keep them out. The link to the root would also lead a walk that follows links
    // round in circles.
    ASSERT_TRUE(QFile::link(outside, at(QStringLiteral("linked"))));
    ASSERT_TRUE(QFile::link(at(QStringLiteral("real.md")), at(QStringLiteral("alias.md"))));
    ASSERT_TRUE(QFile::link(root, at(QStringLiteral("loop"))));
    ASSERT_EQ(::mkfifo(QFile::encodeName(at(QStringLiteral("pipe.md"))).constData(), 0600), 0);
    EXPECT_EQ(shape(store.tree()), QStringLiteral("real.md"));
}

TEST_F(NoteStoreTest, ListsAMissingRootAsEmpty)
{
    // A root that was never created counts as having no notes; it is not an error.
    EXPECT_TRUE(NoteStore(env.path() + QStringLiteral("/none")).tree().empty());
}

TEST_F(NoteStoreTest, NormalisesPaths)
{
    EXPECT_EQ(NoteStore(root + u'/').root(), root);
    // The folder sub does not exist, so the step back has to be resolved in the text of the path,
    // not on disk.
    EXPECT_EQ(NoteStore(root + QStringLiteral("/sub/../")).root(), root);
    // The file system root is the one path whose trailing slash must stay, and paths below it must
    // still count as contained.
    EXPECT_EQ(NoteStore(QStringLiteral("/")).root(), QStringLiteral("/"));
    EXPECT_TRUE(NoteStore(QStringLiteral("/")).contains(QStringLiteral("/etc")));
}

TEST_F(NoteStoreTest, ContainsByPlainText)
{
    EXPECT_TRUE(store.contains(root));
    EXPECT_TRUE(store.contains(at(QStringLiteral("a/b.md"))));
    // "Notes2" begins with the same text as the root, so a bare prefix test would accept it. The
    // next path also begins with the root but steps out of it.
    EXPECT_FALSE(store.contains(root + QStringLiteral("2/b.md")));
    EXPECT_FALSE(store.contains(at(QStringLiteral("../b.md"))));
    EXPECT_FALSE(store.contains(env.path()));
}

TEST_F(NoteStoreTest, CreatesNotesUnderTheFirstFreeName)
{
    file(QStringLiteral("Plan.md"), "keep");
    file(QStringLiteral("Plan 2.md"), "keep too");
    // Numbering starts at 2 and takes the first gap: "Plan" and "Plan 2" are taken, so this
    // becomes "Plan 3".
    EXPECT_EQ(store.createNote(std::nullopt, QStringLiteral("Plan")), at(QStringLiteral("Plan 3.md")));
    EXPECT_EQ(bytesOf(QStringLiteral("Plan 3.md")), QByteArray());
    EXPECT_EQ(bytesOf(QStringLiteral("Plan.md")), "keep");
    // Outer spaces are trimmed, and the slash, colon and backslash each become a dash. In the next
    // case the leading dot is dropped; with it, the note would be hidden and tree() would leave it
    // out.
    EXPECT_EQ(store.createNote(std::nullopt, QStringLiteral("  a/b:c\\d  ")), at(QStringLiteral("a-b-c-d.md")));
    EXPECT_EQ(store.createNote(std::nullopt, QStringLiteral(".env")), at(QStringLiteral("env.md")));
    folder(QStringLiteral("Sub"));
    EXPECT_EQ(store.createNote(at(QStringLiteral("Sub/")), QStringLiteral("x")), at(QStringLiteral("Sub/x.md")));
    // A dangling link holds its name too.
    ASSERT_TRUE(QFile::link(at(QStringLiteral("gone")), at(QStringLiteral("Link.md"))));
    // QFile::exists() follows links and reports a dangling one as absent, so that check alone
    // would take this name for free.
    EXPECT_EQ(store.createNote(std::nullopt, QStringLiteral("Link")), at(QStringLiteral("Link 2.md")));
}

TEST_F(NoteStoreTest, RefusesNamesThatSanitiseToNothing)
{
    // The names cover a null string, dots only, white space only, and dots that come first only
    // after trimming.
    for (const QString& name : {QString(), QStringLiteral("..."), QStringLiteral(" \n\t "), QStringLiteral(" ..")}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(failureOf([&] { store.createNote(std::nullopt, name); }), Kind::emptyName);
        EXPECT_EQ(failureOf([&] { store.createFolder(std::nullopt, name); }), Kind::emptyName);
    }
    // Trimming comes before the leading dots are dropped and is not repeated, so the space behind
    // the dot stays.
    EXPECT_EQ(NoteStore::sanitized(QStringLiteral(". x")), QStringLiteral(" x"));
    // The length is passed because the string would otherwise end at the null character, which
    // becomes a dash like a separator does.
    EXPECT_EQ(NoteStore::sanitized(QString::fromUtf16(u"a\0b", 3)), QStringLiteral("a-b"));
    EXPECT_EQ(allNames(), QStringList());
}

TEST_F(NoteStoreTest, CreatesFolders)
{
    folder(QStringLiteral("Ideas"));
    EXPECT_EQ(store.createFolder(std::nullopt, QStringLiteral("Ideas")), at(QStringLiteral("Ideas 2")));
    EXPECT_TRUE(QFileInfo(at(QStringLiteral("Ideas 2"))).isDir());
    // A missing parent folder is an error and is not created along the way.
    EXPECT_THROW(store.createFolder(at(QStringLiteral("missing")), QStringLiteral("x")), QuorinError);
    EXPECT_FALSE(QFileInfo::exists(at(QStringLiteral("missing"))));
}

TEST_F(NoteStoreTest, ImportsACopyUnderAFreeName)
{
    const QString outside = env.path() + QStringLiteral("/Downloads/");
    writeFile(outside + QStringLiteral("Agenda.TXT"), "new agenda");
    writeFile(outside + QStringLiteral("README"), "read me");
    file(QStringLiteral("Agenda.TXT"), "old agenda");
    // The number goes between the stem and the extension, and the extension keeps its case.
    EXPECT_EQ(store.importFile(outside + QStringLiteral("Agenda.TXT"), std::nullopt), at(QStringLiteral("Agenda 2.TXT")));
    EXPECT_EQ(bytesOf(QStringLiteral("Agenda 2.TXT")), "new agenda");
    EXPECT_EQ(bytesOf(QStringLiteral("Agenda.TXT")), "old agenda");
    folder(QStringLiteral("Sub"));
    // A source without an extension gains ".md".
    EXPECT_EQ(store.importFile(outside + QStringLiteral("README"), at(QStringLiteral("Sub"))), at(QStringLiteral("Sub/README.md")));
    EXPECT_EQ(allNames(), (QStringList{QStringLiteral("Agenda 2.TXT"), QStringLiteral("Agenda.TXT"), QStringLiteral("Sub")}));
    EXPECT_TRUE(QFile::exists(outside + QStringLiteral("README")));
}

TEST_F(NoteStoreTest, ImportLeavesNothingBehindWhenTheSourceFails)
{
    const QString pipe = env.path() + QStringLiteral("/pipe.md");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    // A FIFO would block the copy for ever; a folder is no file either.
    EXPECT_THROW(store.importFile(pipe, std::nullopt), QuorinError);
    EXPECT_THROW(store.importFile(env.home(), std::nullopt), QuorinError);
    EXPECT_THROW(store.importFile(env.path() + QStringLiteral("/none.md"), std::nullopt), QuorinError);
    // Hidden names count here, so a temporary copy left by a failed import would show up.
    EXPECT_EQ(allNames(), QStringList());
}

TEST_F(NoteStoreTest, RenamesKeepingTheExtension)
{
    file(QStringLiteral("a.md"), "a");
    // Renaming a note to the name it already has succeeds and returns the same path; it does not
    // collide with itself.
    EXPECT_EQ(store.rename(at(QStringLiteral("a.md")), QStringLiteral("a")), at(QStringLiteral("a.md")));
    EXPECT_EQ(store.rename(at(QStringLiteral("a.md")), QStringLiteral(" b/c ")), at(QStringLiteral("b-c.md")));
    // For a note the new name is only the stem, so a typed ".md" ends up doubled. A folder, as
    // further down, takes the name exactly as given.
    EXPECT_EQ(store.rename(at(QStringLiteral("b-c.md")), QStringLiteral("d.md")), at(QStringLiteral("d.md.md")));
    EXPECT_EQ(store.rename(at(QStringLiteral("d.md.md")), QStringLiteral("A")), at(QStringLiteral("A.md")));
    folder(QStringLiteral("Old/inner"));
    EXPECT_EQ(store.rename(at(QStringLiteral("Old")), QStringLiteral("New.md")), at(QStringLiteral("New.md")));
    EXPECT_TRUE(QFileInfo(at(QStringLiteral("New.md/inner"))).isDir());
    EXPECT_EQ(bytesOf(QStringLiteral("A.md")), "a");
}

TEST_F(NoteStoreTest, RenameNeverReplaces)
{
    file(QStringLiteral("a.md"), "a");
    file(QStringLiteral("b.md"), "b");
    file(QStringLiteral("A.md"), "capital");
    folder(QStringLiteral("F"));
    folder(QStringLiteral("G"));
    // Written out instead of using failureOf(), because the name in the failure is checked too: it
    // is the full target name with its extension.
    try {
        store.rename(at(QStringLiteral("a.md")), QStringLiteral("b"));
        ADD_FAILURE() << "renamed over b.md";
    } catch (const NoteStore::Failure& f) {
        EXPECT_EQ(f.kind(), Kind::alreadyExists);
        EXPECT_EQ(f.name(), QStringLiteral("b.md"));
    }
    // Case-only: on a case-sensitive file system A.md is another note.
    EXPECT_EQ(failureOf([&] { store.rename(at(QStringLiteral("a.md")), QStringLiteral("A")); }), Kind::alreadyExists);
    // Both folders are empty, and the system's rename() replaces an empty folder without
    // complaint, so the store has to refuse this itself.
    EXPECT_EQ(failureOf([&] { store.rename(at(QStringLiteral("F")), QStringLiteral("G")); }), Kind::alreadyExists);
    EXPECT_EQ(bytesOf(QStringLiteral("a.md")), "a");
    EXPECT_EQ(bytesOf(QStringLiteral("b.md")), "b");
    EXPECT_EQ(bytesOf(QStringLiteral("A.md")), "capital");
}

// A target that is the item itself (as a case-only rename finds on a
// case-insensitive volume) goes by way of a temporary name and comes back
// whole when the target is really taken.
TEST_F(NoteStoreTest, RenameOntoTheSameFileGoesByATemporaryName)
{
    file(QStringLiteral("a.md"), "a");
    // A hard link gives one file two names, which makes the target look like the item itself. The
    // system's rename() does nothing between two such names and still reports success. Afterwards
    // both names must be there and no temporary one.
    ASSERT_EQ(::link(QFile::encodeName(at(QStringLiteral("a.md"))).constData(), QFile::encodeName(at(QStringLiteral("b.md"))).constData()), 0);
    EXPECT_EQ(failureOf([&] { store.rename(at(QStringLiteral("a.md")), QStringLiteral("b")); }), Kind::alreadyExists);
    EXPECT_EQ(allNames(), (QStringList{QStringLiteral("a.md"), QStringLiteral("b.md")}));
}

TEST_F(NoteStoreTest, MovesUnderAFreeName)
{
    file(QStringLiteral("a.md"), "top");
    file(QStringLiteral("Box/a.md"), "inside");
    file(QStringLiteral("Box/Inner/x.txt"));
    folder(QStringLiteral("Other/Box"));
    EXPECT_EQ(store.move(at(QStringLiteral("a.md")), at(QStringLiteral("Box"))), at(QStringLiteral("Box/a 2.md")));
    EXPECT_EQ(bytesOf(QStringLiteral("Box/a 2.md")), "top");
    EXPECT_EQ(bytesOf(QStringLiteral("Box/a.md")), "inside");
    // A folder finds a free name just as a note does, and its contents move along with it.
    EXPECT_EQ(store.move(at(QStringLiteral("Box")), at(QStringLiteral("Other"))), at(QStringLiteral("Other/Box 2")));
    EXPECT_TRUE(QFileInfo::exists(at(QStringLiteral("Other/Box 2/Inner/x.txt"))));
    const QString asGiven = at(QStringLiteral("Other/./Box 2/Inner/x.txt"));
    // The item already lies in that folder, so nothing moves. The path returns exactly as given,
    // "/./" included, and the note does not become "x 2.txt".
    EXPECT_EQ(store.move(asGiven, at(QStringLiteral("Other/Box 2/Inner"))), asGiven);
    // No folder means the root.
    EXPECT_EQ(store.move(at(QStringLiteral("Other/Box 2/Inner/x.txt")), std::nullopt), at(QStringLiteral("x.txt")));
}

TEST_F(NoteStoreTest, RefusesToMoveAFolderIntoItself)
{
    folder(QStringLiteral("Box/Inner"));
    EXPECT_EQ(failureOf([&] { store.move(at(QStringLiteral("Box")), at(QStringLiteral("Box"))); }), Kind::intoItself);
    EXPECT_EQ(failureOf([&] { store.move(at(QStringLiteral("Box")), at(QStringLiteral("Box/Inner/"))); }), Kind::intoItself);
    // Moving the root is refused as a move into itself, while renaming or deleting it is refused
    // as outside the root.
    EXPECT_EQ(failureOf([&] { store.move(root, std::nullopt); }), Kind::intoItself);
    // "Boxes" begins with "Box" but is not inside it, so the check must compare whole path
    // components.
    folder(QStringLiteral("Boxes"));
    EXPECT_EQ(store.move(at(QStringLiteral("Box")), at(QStringLiteral("Boxes"))), at(QStringLiteral("Boxes/Box")));
}

TEST_F(NoteStoreTest, RefusesItemsOutsideTheRoot)
{
    // The sibling shares the root's text as a prefix, so a check without the separator would let
    // these calls through.
    const QString sibling = root + QStringLiteral("2");
    writeFile(sibling + QStringLiteral("/x.md"), "x");
    file(QStringLiteral("n.md"));
    const QString outsideNote = sibling + QStringLiteral("/x.md");
    const struct {
        const char* what;
        std::function<void()> call;
    } cases[] = {
        {"createNote", [&] { store.createNote(sibling, QStringLiteral("a")); }},
        {"createFolder", [&] { store.createFolder(sibling, QStringLiteral("a")); }},
        {"importFile", [&] { store.importFile(at(QStringLiteral("n.md")), sibling); }},
        {"move item", [&] { store.move(outsideNote, std::nullopt); }},
        {"move folder", [&] { store.move(at(QStringLiteral("n.md")), sibling); }},
        {"rename", [&] { store.rename(outsideNote, QStringLiteral("y")); }},
        {"rename root", [&] { store.rename(root, QStringLiteral("Other")); }},
        {"delete", [&] { store.remove(outsideNote); }},
        {"delete root", [&] { store.remove(root + u'/'); }},
        {"parent step", [&] { store.remove(at(QStringLiteral("../Notes2/x.md"))); }},
    };
    // Both ends of a move are covered, and the folder argument of each creating call. The root
    // itself may be neither renamed nor deleted, although contains() accepts it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(failureOf(c.call), Kind::outsideRoot);
    }
    // Neither folder may have gained or lost anything, hidden files included.
    EXPECT_EQ(allNames(QStringLiteral("../Notes2")), QStringList{QStringLiteral("x.md")});
    EXPECT_EQ(allNames(), QStringList{QStringLiteral("n.md")});
}

// Through a link the path would lead outside the root while looking inside.
TEST_F(NoteStoreTest, RefusesPathsThroughALink)
{
    const QString outside = env.path() + QStringLiteral("/Elsewhere");
    writeFile(outside + QStringLiteral("/x.md"), "x");
    ASSERT_TRUE(QFile::link(outside, at(QStringLiteral("linked"))));
    file(QStringLiteral("n.md"));
    // By its text this path lies inside the root, so the refusal has to come from looking at the
    // disk.
    const QString through = at(QStringLiteral("linked/x.md"));
    EXPECT_EQ(failureOf([&] { store.createNote(at(QStringLiteral("linked")), QStringLiteral("a")); }), Kind::outsideRoot);
    EXPECT_EQ(failureOf([&] { store.move(at(QStringLiteral("n.md")), at(QStringLiteral("linked"))); }), Kind::outsideRoot);
    EXPECT_EQ(failureOf([&] { store.rename(through, QStringLiteral("y")); }), Kind::outsideRoot);
    EXPECT_EQ(failureOf([&] { store.remove(through); }), Kind::outsideRoot);
    EXPECT_EQ(QDir(outside).entryList(QDir::Files), QStringList{QStringLiteral("x.md")});
}

TEST_F(NoteStoreTest, DeletesToTheTrash)
{
    file(QStringLiteral("Old.md"), "old");
    store.remove(at(QStringLiteral("Old.md")));
    EXPECT_TRUE(store.tree().empty());
    // The file keeps its name in the trash. Deleting it again must fail, as nothing is left at the
    // old path.
    EXPECT_EQ(QDir(env.dataHome() + QStringLiteral("/Trash/files")).entryList(QDir::Files), QStringList{QStringLiteral("Old.md")});
    EXPECT_THROW(store.remove(at(QStringLiteral("Old.md"))), QuorinError);
}

TEST_F(NoteStoreTest, ReadsAndWritesUtf8)
{
    // The byte C3 needs a continuation byte but meets "(", so it alone becomes U+FFFD and the
    // bracket stays. The cut-off four-byte sequence at the end becomes a single U+FFFD, not three.
    file(QStringLiteral("bad.md"), "a\xC3(b\xF0\x9F\x98");
    EXPECT_EQ(store.read(at(QStringLiteral("bad.md"))), QStringLiteral("a\uFFFD(b\uFFFD"));
    store.write(QStringLiteral("æøå\n"), at(QStringLiteral("bad.md")));
    EXPECT_EQ(bytesOf(QStringLiteral("bad.md")), "\xC3\xA6\xC3\xB8\xC3\xA5\n");
    EXPECT_THROW(store.read(at(QStringLiteral("none.md"))), QuorinError);
    EXPECT_THROW(store.read(root), QuorinError);
    const QString pipe = at(QStringLiteral("pipe.md"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer comes, so a read that did not
    // refuse it could hang the test.
    EXPECT_THROW(store.read(pipe), QuorinError);
}

// The mode of a file or folder, or -1.
int modeOf(const QString& path)
{
    struct stat st {};
    // lstat() looks at a link itself rather than its target. The mask drops the file type bits,
    // and -1 can equal no real mode.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

TEST_F(NoteStoreTest, NotesKeepTheirModeAndNewOnesFollowTheUmask)
{
    const QString outside = env.path() + QStringLiteral("/Downloads/Agenda.txt");
    writeFile(outside, "agenda");
    // The source and the note already holding its name are both 0600, so a mode copied from either
    // would show under the masks 022 and 002.
    ASSERT_EQ(::chmod(QFile::encodeName(outside).constData(), 0600), 0);
    file(QStringLiteral("Agenda.txt"), "a private note of that name");
    ASSERT_EQ(::chmod(QFile::encodeName(at(QStringLiteral("Agenda.txt"))).constData(), 0600), 0);
    // The umask can only be read by setting it, so this call fetches the old value for restoring
    // at the end.
    const mode_t before = ::umask(0);
    // New files should come out as 0644, 0600 and 0664 for these masks, and new folders as 0755,
    // 0700 and 0775.
    for (const mode_t mask : {mode_t(022), mode_t(077), mode_t(002)}) {
        SCOPED_TRACE(mask);
        ::umask(mask);
        // The mask prints in decimal, so 022 gives "Shared 18". Each pass thus works in folders of
        // its own.
        const QString sub = QStringLiteral("Shared %1").arg(mask);
        const NoteStore fresh(env.path() + QStringLiteral("/Synced ") + QString::number(mask) + QStringLiteral("/Notes"));
        fresh.ensureRoot();
        EXPECT_EQ(modeOf(fresh.root()), int(0777 & ~mask));
        // A missing folder above it is the program's (the data folder, for the default notes).
        EXPECT_EQ(modeOf(QFileInfo(fresh.root()).absolutePath()), 0700);
        EXPECT_EQ(modeOf(store.createFolder(std::nullopt, sub)), int(0777 & ~mask));
        const QString note = store.createNote(at(sub), QStringLiteral("Note"));
        EXPECT_EQ(modeOf(note), int(0666 & ~mask));
        EXPECT_EQ(modeOf(store.importFile(outside, at(sub))), int(0666 & ~mask));
        // Beside a private note of its name it takes a free name, and the umask's mode still.
        EXPECT_EQ(modeOf(store.importFile(outside, std::nullopt)), int(0666 & ~mask));
        // A save keeps whatever mode the user gave the note.
        for (const int mode : {0644, 0600, 0604, 0664}) {
            ASSERT_EQ(::chmod(QFile::encodeName(note).constData(), mode_t(mode)), 0);
            store.write(QStringLiteral("text"), note);
            EXPECT_EQ(modeOf(note), mode);
        }
        // Writing to a path that does not exist yet creates the note, with the mode any new note
        // gets.
        store.write(QStringLiteral("new"), at(sub) + QStringLiteral("/Written.md"));
        EXPECT_EQ(modeOf(at(sub) + QStringLiteral("/Written.md")), int(0666 & ~mask));
    }
    ::umask(before);
}

TEST_F(NoteStoreTest, ListingSweepsCopiesOfKilledSaves)
{
    folder(QStringLiteral("Sub"));
    // The sweep goes by the shape of the name. After ".quorin-import-", the tails "1x2y3z" and
    // "k9" mark a leftover, while an empty tail or "X2" does not.
    struct Case {
        const char* name;
        bool removed;
    } cases[] = {
        {"Sub/.Plan.md.quorin-aB3xZ9", true},
        {".Plan.md.quorin-000000", true},
        {".quorin-import-1x2y3z", true}, // an import killed by an earlier version
        {"Sub/.quorin-import-k9", true},
        {".quorin-import-", false},
        {".quorin-import-X2", false},
        {".quorin-rename-1x2y3z", false}, // a note itself, in the middle of a rename
        {".Plan.md.backup", false},
        {"Plan.md", false},
    };
    for (const Case& c : cases)
        file(QLatin1String(c.name), "text of a note");
    // A save that is still running holds its copy locked.
    file(QStringLiteral(".Held.md.quorin-Held01"), "running");
    const int held = ::open(QFile::encodeName(at(QStringLiteral(".Held.md.quorin-Held01"))).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // A flock() lock belongs to the open file, not the process, so a second open of the same file
    // here conflicts with it. That lets the test play the running save itself; the descriptor must
    // stay open until the listing is done.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    // Listing is what does the sweeping, in subfolders too, so it has to come before the checks on
    // disk.
    EXPECT_EQ(shape(store.tree()).toStdString(), "Sub/[], Plan.md");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The disk is asked directly, because tree() leaves out hidden names whether they were
        // removed or not.
        EXPECT_EQ(QFileInfo::exists(at(QLatin1String(c.name))), !c.removed);
    }
    EXPECT_TRUE(QFileInfo::exists(at(QStringLiteral(".Held.md.quorin-Held01"))));
    ::close(held);
}

TEST_F(NoteStoreTest, KilledSavesAndImportsLeaveWholeNotesAndNothingOnceListed)
{
    // In memory where there is such a folder, so that kills land between
    // naming and renaming more often.
    const QTemporaryDir memory(QStringLiteral("/dev/shm/quorin-test-XXXXXX"));
    // Without a usable folder in memory, the fixture's root, already created by SetUp, takes its
    // place.
    const NoteStore notes(memory.isValid() ? memory.path() : root);
    const QString note = notes.root() + QStringLiteral("/Plan.md");
    const QString source = env.path() + QStringLiteral("/Big.md");
    // The versions differ in both letter and length, so a cut-off or mixed note can match neither.
    const QByteArray versions[] = {QByteArray(40000, 'a'), QByteArray(60000, 'b')};
    writeFile(source, QByteArray(300000, 'c'));
    writeFile(note, versions[0]);
    std::mt19937 random(37);
    for (int round = 0; round < 150; ++round) {
        // Every third round imports and the others save, which makes 50 imports in 150 rounds.
        // Files left by earlier rounds stay, so later imports have to find higher numbers.
        const bool importing = round % 3 == 2;
        // The loop has no exit, so the child should end only by being killed. Saves alternate
        // between the versions, starting with the second, since the first is already on disk.
        const auto work = [&] {
            for (int i = 1;; ++i) {
                if (importing)
                    notes.importFile(source, std::nullopt);
                else
                    notes.write(QString::fromLatin1(versions[i % 2]), note);
            }
        };
        ASSERT_TRUE(killMidway(work, random, 2000)) << "the child stopped by itself";
        // The listing has to come before the folder is read, because it sweeps away the copies of
        // the killed child.
        const std::vector<NoteNode> listed = notes.tree();
        const QStringList left = QDir(notes.root()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        // Equal counts mean that each file left on disk, hidden or not, is a listed note.
        ASSERT_EQ(left.size(), qsizetype(listed.size())) << "round " << round << ": " << left.join(u' ').toStdString();
        for (const NoteNode& node : listed) {
            QFile f(node.path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            const QByteArray bytes = f.readAll();
            // The saved note must be one whole version or the other, and every imported copy must
            // have its full length.
            if (node.path == note)
                ASSERT_TRUE(bytes == versions[0] || bytes == versions[1]) << "round " << round << ": " << bytes.size();
            else
                ASSERT_EQ(bytes.size(), 300000) << "round " << round << ": " << node.path.toStdString();
        }
    }
}

TEST(NoteStore, DescribesFailuresInEnglish)
{
    EXPECT_EQ(NoteStore::Failure::alreadyExists(QStringLiteral("b.md")).description(), QStringLiteral("\u201Cb.md\u201D already exists there."));
    EXPECT_EQ(NoteStore::Failure::emptyName().description(), QStringLiteral("The name is empty."));
    EXPECT_EQ(NoteStore::Failure::outsideRoot().description(), QStringLiteral("That item is not inside the notes folder."));
    // what() carries the same kind of readable sentence for code that catches only a standard
    // exception.
    EXPECT_STREQ(NoteStore::Failure::intoItself().what(), "A folder cannot be moved into itself.");
}

TEST(NoteStore, DefaultRootLiesInTheDataFolder)
{
    TestEnv env;
    EXPECT_EQ(NoteStore::defaultRoot(), env.dataHome() + QStringLiteral("/Quorin/Notes"));
}

TEST(NoteNode, EqualityAndHashSeeChildren)
{
    const NoteNode note{QStringLiteral("/n/a.md"), false, std::nullopt};
    const NoteNode empty{QStringLiteral("/n/a.md"), false, std::vector<NoteNode>()};
    const NoteNode folder{QStringLiteral("/n/f"), true, std::vector<NoteNode>{note}};
    // The two differ only in having no children against an empty list of them, and that must be
    // enough to tell them apart.
    EXPECT_NE(note, empty);
    EXPECT_EQ(folder, (NoteNode{QStringLiteral("/n/f"), true, std::vector<NoteNode>{note}}));
    const QSet<NoteNode> set{note, empty, folder, folder};
    // Four entries go in and the repeated folder collapses, which needs equal nodes to hash alike.
    EXPECT_EQ(set.size(), 3);
    EXPECT_EQ(note.name(), QStringLiteral("a"));
    EXPECT_EQ(folder.name(), QStringLiteral("f"));
}
