/*
 * These tests run NotesModel on real files in a notes folder made for each test: saving, renaming,
 * deleting, dropping, importing and searching. Most open a note by selecting it, edit its text and
 * then compare the model's state with the bytes on disk. An edit only marks the note dirty and
 * starts a delayed save, so the tests either wait for it or force it with save(), flush() or a new
 * selection. Changes from outside are written past the model, which must find them by
 * refreshFromDisk() or by watching.
 */
#include "AppTestSupport.h"
#include "models/AppSettings.h"
#include "models/Background.h"
#include "models/NotesModel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A file that cannot be opened gives a marker instead of nothing, so a missing file is not taken
// for an empty one.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// env is declared first, so the default root is asked for only once the test environment is in
// place.
struct NotesFixture : ::testing::Test {
    TestEnv env;
    QString root = NoteStore::defaultRoot();
    std::unique_ptr<NotesModel> model;

    // The files are written before the model is made, so it finds them when it first reads the
    // folder.
    void SetUp() override
    {
        QDir().mkpath(root + QStringLiteral("/Trip"));
        writeFile(root + QStringLiteral("/a.md"), "alpha");
        writeFile(root + QStringLiteral("/b.md"), "beta");
        writeFile(root + QStringLiteral("/Trip/c.md"), "gamma");
        model = std::make_unique<NotesModel>();
    }
    QString at(const QString& relative) const { return root + u'/' + relative; }
    // Opening a note is nothing but selecting it, the same path that saves or closes the note open
    // before.
    void open(const QString& relative) { model->setSelection(Destination::note(at(relative))); }
};

TEST_F(NotesFixture, SelectionChangesSaveTheDirtyNoteFirst)
{
    // Without an expected open note the text must be empty as well: folders, pages and an empty
    // selection all close the editor.
    struct Case {
        const char* name;
        std::optional<Destination> next;
        QString expectedText;
        std::optional<QString> expectedOpen;
    };
    const Case cases[] = {
        {"same note", Destination::note(at(QStringLiteral("a.md"))), QStringLiteral("edited"), at(QStringLiteral("a.md"))},
        {"other note", Destination::note(at(QStringLiteral("b.md"))), QStringLiteral("beta"), at(QStringLiteral("b.md"))},
        {"folder", Destination::folder(at(QStringLiteral("Trip"))), QString(), std::nullopt},
        {"page", Destination::of(Destination::Kind::write), QString(), std::nullopt},
        {"nothing", std::nullopt, QString(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the old content and a new model, since the case before may have
        // written "edited" to the file.
        writeFile(at(QStringLiteral("a.md")), "alpha");
        model = std::make_unique<NotesModel>();
        open(QStringLiteral("a.md"));
        ASSERT_EQ(model->text(), QStringLiteral("alpha"));
        model->edit(QStringLiteral("edited"));
        EXPECT_TRUE(model->isDirty());
        model->setSelection(c.next);
        EXPECT_EQ(model->text(), c.expectedText);
        EXPECT_EQ(model->openNote(), c.expectedOpen);
        // True only for the case that selects the open note again. That neither saves nor reloads
        // it: the edit stays in the editor and the file keeps "alpha". In all other cases the edit
        // is on disk and the note is no longer dirty.
        const bool stayed = c.expectedOpen == at(QStringLiteral("a.md"));
        EXPECT_EQ(model->isDirty(), stayed);
        EXPECT_EQ(contentOf(at(QStringLiteral("a.md"))), stayed ? "alpha" : "edited");
    }
}

TEST_F(NotesFixture, EditsHalfASecondApartAreWrittenOnce)
{
    open(QStringLiteral("a.md"));
    model->edit(QStringLiteral("one"));
    QTest::qWait(500);
    model->edit(QStringLiteral("two"));
    QTest::qWait(300); // past the first edit's delay
    // About 800 ms after the first edit but only 300 ms after the second. The file is still
    // untouched, so the second edit must have restarted the delay.
    EXPECT_EQ(contentOf(at(QStringLiteral("a.md"))), "alpha");
    ASSERT_TRUE(waitFor([&] { return !model->isDirty(); }, 2000));
    EXPECT_EQ(contentOf(at(QStringLiteral("a.md"))), "two");

    // Dirty means different from the saved text, not touched: typing a letter and taking it back
    // leaves nothing to save.
    model->edit(QStringLiteral("twox"));
    model->edit(QStringLiteral("two"));
    EXPECT_FALSE(model->isDirty());
}

TEST_F(NotesFixture, QuittingWritesPendingEdits)
{
    open(QStringLiteral("a.md"));
    model->edit(QStringLiteral("last words"));
    // No waiting here: flush() writes at once and leaves no delayed save behind.
    model->flush();
    EXPECT_FALSE(model->isSavePending());
    EXPECT_EQ(contentOf(at(QStringLiteral("a.md"))), "last words");
}

TEST_F(NotesFixture, EditsThatCannotBeSavedAreKeptBeforeTheNoteCloses)
{
    open(QStringLiteral("Trip/c.md"));
    model->edit(QStringLiteral("unsaved"));
    // With its folder gone the note has no place to be written to, so the save must fail and the
    // edits exist only in the model.
    ASSERT_TRUE(QDir(at(QStringLiteral("Trip"))).removeRecursively());
    model->save();
    ASSERT_TRUE(model->errorMessage());
    EXPECT_TRUE(model->errorMessage()->startsWith(QStringLiteral("Could not save “c.md”")));
    EXPECT_TRUE(model->isDirty());

    // A folder named like a note cannot be read: the edits go to Recovered,
    // never into the unreadable note.
    QDir().mkpath(at(QStringLiteral("odd.md")));
    // Selecting another note would normally save the open one first. That cannot work here, so the
    // edits must be stored elsewhere before their text is replaced.
    open(QStringLiteral("odd.md"));
    EXPECT_EQ(contentOf(NotesModel::recoveredFolder() + QStringLiteral("/c.md")), "unsaved");
    // Recovered text is private: other users have no right to read the file.
    EXPECT_EQ(QFileInfo(NotesModel::recoveredFolder() + QStringLiteral("/c.md")).permissions() & QFile::ReadOther,
              QFile::Permissions());
    EXPECT_TRUE(QFileInfo(at(QStringLiteral("odd.md"))).isDir());
    // The open failed, so nothing is selected, not even the note that was open before.
    EXPECT_FALSE(model->selection());
    EXPECT_FALSE(model->openNote());
    EXPECT_TRUE(model->errorMessage()->startsWith(QStringLiteral("Could not open “odd.md”")));
}

TEST_F(NotesFixture, ActivationTakesOverOutsideChanges)
{
    open(QStringLiteral("a.md"));
    // The note has no edits of its own, so the version on disk simply replaces the text.
    writeFile(at(QStringLiteral("a.md")), "from elsewhere");
    model->refreshFromDisk();
    EXPECT_EQ(model->text(), QStringLiteral("from elsewhere"));

    model->edit(QStringLiteral("mine"));
    writeFile(at(QStringLiteral("a.md")), "theirs");
    // Now the note is dirty, and the same call must leave the user's text alone.
    model->refreshFromDisk();
    EXPECT_EQ(model->text(), QStringLiteral("mine"));
    // Saving keeps both versions: ours takes the file's name, and theirs is put beside it under a
    // new name that the message tells.
    model->save();
    EXPECT_EQ(contentOf(at(QStringLiteral("a.md"))), "mine");
    EXPECT_EQ(contentOf(at(QStringLiteral("a (changed elsewhere).md"))), "theirs");
    EXPECT_EQ(model->errorMessage(), QStringLiteral("“a.md” was changed elsewhere; that version was kept as “a (changed elsewhere).md”."));

    // A later save of our own version keeps nothing more.
    model->edit(QStringLiteral("mine again"));
    model->save();
    EXPECT_FALSE(QFileInfo::exists(at(QStringLiteral("a (changed elsewhere) 2.md"))));

    QFile::remove(at(QStringLiteral("a.md")));
    // The note has no unsaved edits, so a file that vanished just closes it.
    model->refreshFromDisk();
    EXPECT_FALSE(model->selection());
    EXPECT_TRUE(model->text().isEmpty());
}

TEST_F(NotesFixture, OutsideChangesAreSeenWithoutActivation)
{
    open(QStringLiteral("a.md"));
    model->edit(QStringLiteral("saved here"));
    model->save();
    // Replaced whole twice, as editors save: the watcher must follow both.
    for (const char* text : {"first outside", "second outside"}) {
        SCOPED_TRACE(text);
        // Written by a store of its own, so the model hears of it only from the file system.
        // waitFor gives the event loop time to deliver that.
        NoteStore(root).write(QString::fromUtf8(text), at(QStringLiteral("a.md")));
        EXPECT_TRUE(waitFor([&] { return model->text() == QString::fromUtf8(text); }, 3000));
    }
    writeFile(at(QStringLiteral("Trip/new.md")), "");
    // The folder comes first in the tree. Its two children are c.md and the file just written from
    // outside.
    EXPECT_TRUE(waitFor([&] { return model->tree().front().children->size() == 2; }, 3000));
}

TEST_F(NotesFixture, PendingSaveFollowsRenameAndMove)
{
    open(QStringLiteral("Trip/c.md"));
    model->edit(QStringLiteral("renamed edits"));
    // Renaming the open note also brings its pending edits to disk, under the new name and without
    // waiting for the delay.
    const auto renamed = model->rename(at(QStringLiteral("Trip/c.md")), QStringLiteral("See"));
    ASSERT_TRUE(renamed);
    EXPECT_EQ(*renamed, at(QStringLiteral("Trip/See.md")));
    EXPECT_EQ(contentOf(*renamed), "renamed edits");
    EXPECT_EQ(model->selection(), Destination::note(*renamed));

    model->edit(QStringLiteral("moved edits"));
    // Here a parent folder is renamed. The save stays pending, but its path must change with the
    // folder.
    const auto folder = model->rename(at(QStringLiteral("Trip")), QStringLiteral("Journey"));
    ASSERT_TRUE(folder);
    EXPECT_EQ(model->openNote(), at(QStringLiteral("Journey/See.md")));
    EXPECT_TRUE(model->isSavePending());
    ASSERT_TRUE(waitFor([&] { return !model->isDirty(); }, 2000));
    EXPECT_EQ(contentOf(at(QStringLiteral("Journey/See.md"))), "moved edits");
    // A late save to the old path could have brought the old folder back.
    EXPECT_FALSE(QFileInfo::exists(at(QStringLiteral("Trip"))));

    model->move(at(QStringLiteral("Journey")), at(QStringLiteral("Journey")));
    EXPECT_EQ(model->errorMessage(), QStringLiteral("A folder cannot be moved into itself."));
    EXPECT_FALSE(model->rename(at(QStringLiteral("a.md")), QStringLiteral("b")));
    EXPECT_EQ(model->errorMessage(), QStringLiteral("“b.md” already exists there."));
    // A name that differs only in case is no clash of the note with itself.
    EXPECT_TRUE(model->rename(at(QStringLiteral("a.md")), QStringLiteral("A")));
}

TEST_F(NotesFixture, DeletingKeepsTheEditsUntilTheTrashTookTheNote)
{
    open(QStringLiteral("a.md"));
    model->edit(QStringLiteral("unsaved"));
    QDir().mkpath(env.dataHome());
    // A plain file takes the place of the trash folder, so moving the note there fails.
    writeFile(env.dataHome() + QStringLiteral("/Trash"), "not a folder");
    model->remove(at(QStringLiteral("a.md")));
    EXPECT_TRUE(model->errorMessage());
    // A failed delete changes nothing for the user: the note stays open and its edits stay unsaved
    // but kept.
    EXPECT_EQ(model->openNote(), at(QStringLiteral("a.md")));
    EXPECT_TRUE(model->isDirty());

    QFile::remove(env.dataHome() + QStringLiteral("/Trash"));
    model->remove(at(QStringLiteral("a.md")));
    EXPECT_FALSE(model->selection());
    EXPECT_FALSE(QFileInfo::exists(at(QStringLiteral("a.md"))));
    // A save still waiting could write the deleted note back into the folder.
    EXPECT_FALSE(model->isSavePending());
}

TEST_F(NotesFixture, NewItemsGoNextToTheSelectionAndTakeFreeNames)
{
    const auto first = model->newNote();
    // The name is taken by the first note, so a number is added.
    const auto second = model->newNote();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, at(QStringLiteral("New Note.md")));
    EXPECT_EQ(*second, at(QStringLiteral("New Note 2.md")));
    EXPECT_EQ(model->selection(), Destination::note(*second));
    EXPECT_EQ(model->justCreated(), second);

    // With a note selected, new items go into that note's folder. The note made on the next line
    // is selected in turn, so the folder after it also lands in Trip.
    open(QStringLiteral("Trip/c.md"));
    EXPECT_EQ(*model->newNote(), at(QStringLiteral("Trip/New Note.md")));
    EXPECT_EQ(*model->newFolder(), at(QStringLiteral("Trip/New Folder")));
    EXPECT_EQ(model->selection(), Destination::folder(at(QStringLiteral("Trip/New Folder"))));
}

TEST_F(NotesFixture, MixedDropMovesCopiesAndImports)
{
    const QString outside = env.path() + QStringLiteral("/outside");
    writeFile(outside + QStringLiteral("/LIST.TXT"), "milk");
    writeFile(outside + QStringLiteral("/talk.m4a"), "");
    // Each file takes its own path: a note from inside the root is moved, a text file from outside
    // is copied, and a PDF is converted to a note. The recording is of no use here but does not
    // spoil the drop.
    const QList<QUrl> urls = {QUrl::fromLocalFile(at(QStringLiteral("b.md"))),
                              QUrl::fromLocalFile(outside + QStringLiteral("/LIST.TXT")),
                              QUrl::fromLocalFile(testDataFile(QStringLiteral("notes/import-sample.pdf"))),
                              QUrl::fromLocalFile(outside + QStringLiteral("/talk.m4a"))};
    EXPECT_TRUE(model->drop(urls, at(QStringLiteral("Trip"))));
    // Conversion goes on after drop() has returned, so its results can be checked only now.
    ASSERT_TRUE(waitFor([&] { return !model->importing(); }));
    EXPECT_TRUE(QFileInfo::exists(at(QStringLiteral("Trip/b.md"))));
    EXPECT_FALSE(QFileInfo::exists(at(QStringLiteral("b.md"))));
    EXPECT_EQ(contentOf(at(QStringLiteral("Trip/LIST.TXT"))), "milk");
    // The original outside the notes folder must survive, unlike b.md, which left its old place.
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/LIST.TXT")));
    EXPECT_EQ(model->justImported(), at(QStringLiteral("Trip/import-sample.md")));
    EXPECT_FALSE(contentOf(at(QStringLiteral("Trip/import-sample.md"))).trimmed().isEmpty());

    // Neither a web address nor a recording can become a note, and a drop with nothing usable is
    // refused.
    EXPECT_FALSE(model->drop({QUrl(QStringLiteral("https://example.org/")), QUrl::fromLocalFile(outside + QStringLiteral("/talk.m4a"))}, {}));
}

TEST_F(NotesFixture, ImportsGoIntoTheSelectedFolderOnly)
{
    const QStringList documents = {testDataFile(QStringLiteral("notes/import-sample.pdf")),
                                   testDataFile(QStringLiteral("notes/import-sample.docx"))};
    // Unlike a new note, an import does not follow the selected note into its folder: both
    // documents land at the root.
    open(QStringLiteral("Trip/c.md"));
    model->importDocuments(documents);
    EXPECT_EQ(model->importing(), QStringLiteral("Importing “import-sample.pdf”…"));
    ASSERT_TRUE(waitFor([&] { return !model->importing(); }));
    EXPECT_TRUE(QFileInfo::exists(at(QStringLiteral("import-sample.md"))));
    // Both documents would become import-sample.md, so the second one takes the next free name.
    EXPECT_EQ(model->justImported(), at(QStringLiteral("import-sample 2.md")));

    model->setSelection(Destination::folder(at(QStringLiteral("Trip"))));
    model->importDocuments({documents[0], testDataFile(QStringLiteral("notes/import-scanned.fodt"))});
    // A queued import follows its folder when that is renamed meanwhile.
    model->rename(at(QStringLiteral("Trip")), QStringLiteral("Journey"));
    ASSERT_TRUE(waitFor([&] { return !model->importing(); }));
    // The second document gives no note, so the last import is still the first one, at the
    // folder's new path. The failure shows up as a message.
    EXPECT_EQ(model->justImported(), at(QStringLiteral("Journey/import-sample.md")));
    EXPECT_TRUE(QFileInfo::exists(at(QStringLiteral("Journey/import-sample.md"))));
    EXPECT_TRUE(model->errorMessage());
}

TEST_F(NotesFixture, SearchReadsNamesUnsavedTextAndToleratesBadBytes)
{
    writeFile(at(QStringLiteral("Trip/Packing.md")), "bring boots\nand socks");
    // These bytes are not valid UTF-8. The note can still be found by its name, but its text gives
    // no hit for "boots".
    writeFile(at(QStringLiteral("Broken.md")), QByteArray("boots \xff\xfe"));
    model->refreshFromDisk();
    open(QStringLiteral("a.md"));
    // Left unsaved on purpose: on disk a.md still says "alpha", so a hit must come from the text
    // in the editor.
    model->edit(QStringLiteral("new boots"));

    struct Case {
        const char* query;
        std::vector<NotesModel::NoteHit> hits;
    };
    // Words may be spread over name and text, as "packing" and "socks" are, and case is ignored.
    // The second value is the line shown with a hit, empty where none is shown. The order of the
    // hits counts, and a blank query finds nothing.
    const Case cases[] = {
        {"packing socks", {{at(QStringLiteral("Trip/Packing.md")), QString()}}},
        {"BOOTS",
         {{at(QStringLiteral("Trip/Packing.md")), QStringLiteral("bring boots")},
          {at(QStringLiteral("a.md")), QStringLiteral("new boots")}}},
        {"broken", {{at(QStringLiteral("Broken.md")), QString()}}},
        {"  \n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(model->search(QString::fromUtf8(c.query)), c.hits);
    }

    // Only the newest of several searches in flight shows.
    model->startSearch(QStringLiteral("broken"));
    model->startSearch(QStringLiteral("BOOTS"));
    int shown = 0;
    QObject::connect(model.get(), &NotesModel::hitsChanged, [&] { ++shown; });
    Background::waitForIdle();
    ASSERT_TRUE(waitFor([&] { return shown > 0; }, 5000));
    // Gives a result of the first search, should one still be queued, the chance to show and break
    // the count.
    QCoreApplication::processEvents();
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(model->hits(), cases[1].hits);
}

TEST(NotesModelStart, PageAndFolder)
{
    TestEnv env;
    struct Case {
        const char* page;
        Destination::Kind kind;
    };
    // The name must match exactly: a capital letter or an empty value falls back to the chat page.
    const Case cases[] = {{"write", Destination::Kind::write}, {"memory", Destination::Kind::memory},
                          {"Write", Destination::Kind::chat}, {"", Destination::Kind::chat}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        qputenv("QUORIN_PAGE", c.page);
        EXPECT_EQ(NotesModel::startPage().kind, c.kind);
    }
    // The models made below would otherwise see the last page set by the loop.
    qunsetenv("QUORIN_PAGE");

    EXPECT_EQ(NotesModel().rootName(), QStringLiteral("Notes"));
    AppSettings::open()->setValue(QStringLiteral("notesRoot"), QStringLiteral("relative/Notes"));
    // A relative path in the settings is ignored in favour of the default root. The expected path
    // goes through a NoteStore too, so both sides are written alike.
    EXPECT_EQ(NotesModel().store().root(), NoteStore(NoteStore::defaultRoot()).root());

    const QString other = env.path() + QStringLiteral("/elsewhere/Notes");
    AppSettings::open()->setValue(QStringLiteral("notesRoot"), other);
    // An absolute path is taken, and the folder is created if it does not exist yet, hence the
    // empty tree.
    NotesModel model;
    EXPECT_TRUE(QFileInfo(other).isDir());
    EXPECT_TRUE(model.tree().empty());
    EXPECT_EQ(model.rootName(), QStringLiteral("Notes"));
    // Changing the root takes effect in the running model and is stored for the next one. The
    // displayed name is the last part of the path.
    model.useRoot(env.path() + QStringLiteral("/elsewhere"));
    EXPECT_EQ(model.rootName(), QStringLiteral("elsewhere"));
    EXPECT_EQ(model.selection(), Destination::of(Destination::Kind::chat));
    EXPECT_EQ(AppSettings::readString(*AppSettings::open(), QStringLiteral("notesRoot")), env.path() + QStringLiteral("/elsewhere"));
}

} // namespace
