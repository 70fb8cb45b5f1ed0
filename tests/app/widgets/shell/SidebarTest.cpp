/*
 * Drives a real Sidebar in a shown window over note files and stored conversations on disk, and
 * checks both the rows it shows and what its actions leave on disk. The fixture writes a small
 * note tree first, and open() then builds the models and the widget, so whatever they must find at
 * start has to be on disk before that call. Tests act through key presses, signals, drag events or
 * the notes model, then look rows up again by title or path, because a reload or a search can
 * replace indexes. The last test needs no window and checks the age texts against a given time.
 */
#include "AppTestSupport.h"
#include "models/Background.h"
#include "models/ConversationList.h"
#include "models/NotesModel.h"
#include "models/SpeechModel.h"
#include "widgets/shell/Sidebar.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

using RowKind = SidebarModel::RowKind;

// Members initialise in the order they are declared, so env exists before root asks for the
// default folder. The model pointers stay null until a test calls open().
struct SidebarFixture : ::testing::Test {
    TestEnv env;
    QString root = NoteStore::defaultRoot();
    std::unique_ptr<ScriptedChat> chat;
    std::unique_ptr<SpeechModel> speech;
    std::unique_ptr<NotesModel> notes;
    std::unique_ptr<QWidget> window;
    // The window owns both widgets as their parent. These pointers are valid only from open()
    // until the window is reset, and must not be deleted on their own.
    Sidebar* sidebar = nullptr;
    QPlainTextEdit* elsewhere = nullptr;

    void SetUp() override
    {
        // One mkpath makes Trip and Inner together, so the files below have their folders. Each
        // note has its own text, which lets a search tell a match in the text from one in the
        // name.
        QDir().mkpath(at(QStringLiteral("Trip/Inner")));
        writeFile(at(QStringLiteral("a.md")), "alpha");
        writeFile(at(QStringLiteral("b.md")), "fisk i teksten");
        writeFile(at(QStringLiteral("Trip/c.md")), "gamma");
        writeFile(at(QStringLiteral("Trip/Inner/d.md")), "delta");
    }
    void TearDown() override
    {
        // The window goes first because its sidebar was built on references to the three models.
        // Background work is waited for before chat and speech go. Resetting a null pointer does
        // nothing, so a test may call this itself and have the framework call it again afterwards.
        window.reset();
        notes.reset();
        Background::waitForIdle();
        chat.reset();
        speech.reset();
    }
    // Stores conversations, newest first, then makes the models and the sidebar.
    void open(int conversations = 0)
    {
        // The conversations are saved before the chat is made, so that it finds them when it
        // starts.
        const ConversationStore store(ConversationStore::defaultFolder());
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < conversations; ++i) {
            StoredConversation c;
            c.id = QUuid::createUuid();
            c.title = QStringLiteral("Samtale %1").arg(i);
            // Each conversation is a minute older than the one before: number 0 is 60 seconds old,
            // number 14 is 900. The distinct times give a definite newest-first order, and the age
            // test counts on these minutes.
            c.created = c.updated = now.addSecs(-60 * (i + 1));
            // The word "fisk" is in the turns and not in the title, so searching for it must read
            // the contents of a conversation.
            c.turns = {storedTurn(true, QStringLiteral("spørgsmål om fisk")), storedTurn(false, QStringLiteral("svar"))};
            store.save(c);
        }
        chat = std::make_unique<ScriptedChat>(env);
        speech = std::make_unique<SpeechModel>();
        notes = std::make_unique<NotesModel>();
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        // The sidebar refers to the models and does not own them; they have to outlive the window.
        sidebar = new Sidebar(*notes, *chat->chat, *speech, window.get());
        elsewhere = new QPlainTextEdit(window.get());
        layout->addWidget(sidebar);
        layout->addWidget(elsewhere);
        window->resize(300, 900);
        // Focus, row rectangles, scroll ranges and the age updates are tested on a shown window,
        // so the size is set and the window shown before a test goes on.
        window->show();
    }
    QString at(const QString& relative) const { return root + u'/' + relative; }
    SidebarModel& model() { return *sidebar->model(); }
    // The titles of the rows under a row (the top level for none).
    QStringList titles(const QModelIndex& parent = {})
    {
        // Lists direct children only; rows further down need a call with their own parent.
        QStringList list;
        for (int row = 0; row < model().rowCount(parent); ++row)
            list << model().index(row, 0, parent).data().toString();
        return list;
    }
    QModelIndex top(const QString& title)
    {
        // A missing title gives row -1 and so an invalid index. Passing that on to titles() would
        // list the top level instead of nothing, so check it first where the section may be
        // absent.
        const int row = int(titles().indexOf(title));
        return row < 0 ? QModelIndex() : model().index(row, 0);
    }
    // The lookup goes by full path and not by title, so it reaches notes inside folders without
    // walking down to them.
    QModelIndex rowOf(const QString& relative) { return model().find(Destination::note(at(relative))); }
    QModelIndex folderOf(const QString& relative) { return model().find(Destination::folder(at(relative))); }
    void search(const QString& query)
    {
        // Setting the text starts the search. The wait lets background work end, the first event
        // pass delivers what it queued, and the second takes events posted while handling those.
        // Rows read before this returns may still belong to the previous query.
        sidebar->searchField()->setText(query);
        Background::waitForIdle();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
};

TEST_F(SidebarFixture, FifteenConversationsShowThenAShowAllButton)
{
    struct Case {
        int stored;
        QStringList pagesAndSections;
        int shown;
        QString more;
    };
    // The limit is tested on both sides: 15 rows fit without a button, while 16 give 15 rows and
    // the button. With nothing stored, the Conversations section itself is absent.
    const Case cases[] = {
        {0, {QStringLiteral("Chat with Redor"), QStringLiteral("Write"), QStringLiteral("Memory"), QStringLiteral("Notes")}, 0, {}},
        {15, {QStringLiteral("Chat with Redor"), QStringLiteral("Write"), QStringLiteral("Memory"), QStringLiteral("Conversations"), QStringLiteral("Notes")}, 15, {}},
        {16, {QStringLiteral("Chat with Redor"), QStringLiteral("Write"), QStringLiteral("Memory"), QStringLiteral("Conversations"), QStringLiteral("Notes")}, 15, QStringLiteral("Show All 16")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // The models of the previous round go before their folder is emptied. Without the removal
        // the rounds would add up, and the last one would find 15 + 16 = 31 conversations. In the
        // first round there is nothing to reset yet.
        TearDown();
        QDir(ConversationStore::defaultFolder()).removeRecursively();
        open(c.stored);
        EXPECT_EQ(titles(), c.pagesAndSections);
        const QModelIndex section = top(QStringLiteral("Conversations"));
        // The section index is invalid here, so the row checks below would read the top level.
        if (!c.stored)
            continue;
        const QStringList rows = titles(section);
        // The button is a row of the section too: 16 stored give 15 + 1 = 16 rows.
        EXPECT_EQ(rows.size(), c.shown + (c.more.isEmpty() ? 0 : 1));
        EXPECT_EQ(rows.first(), QStringLiteral("Samtale 0"));
        if (c.more.isEmpty())
            continue;
        EXPECT_EQ(rows.last(), c.more);
        // Emitting the signal runs the click handling without the row having to be scrolled into
        // view. The section is looked up again afterwards, since the click changes its rows.
        Q_EMIT sidebar->tree()->clicked(model().index(rows.size() - 1, 0, section));
        const QStringList all = titles(top(QStringLiteral("Conversations")));
        // All 16 conversations and the button that folds them again make 17.
        EXPECT_EQ(all.size(), 17);
        EXPECT_EQ(all.last(), QStringLiteral("Show Fewer"));
    }
}

TEST_F(SidebarFixture, SearchShowsOnlyTheSectionsThatMatch)
{
    open(2);
    struct Case {
        QString query;
        QStringList sections;
    };
    // "fisk" is in both conversations and in b.md, "Samtale 1" only in one title, and "gamma" only
    // in a note inside Trip. No match leaves a single top-level row that says so, and a query of
    // blanks counts as no query.
    const Case cases[] = {
        {QStringLiteral("fisk"), {QStringLiteral("Conversations"), QStringLiteral("Notes")}},
        {QStringLiteral("Samtale 1"), {QStringLiteral("Conversations")}},
        {QStringLiteral("gamma"), {QStringLiteral("Notes")}},
        {QStringLiteral("ingenting"), {QStringLiteral("Nothing found")}},
        {QStringLiteral("   "), {QStringLiteral("Chat with Redor"), QStringLiteral("Write"), QStringLiteral("Memory"),
                                 QStringLiteral("Conversations"), QStringLiteral("Notes")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        search(c.query);
        EXPECT_EQ(titles(), c.sections);
    }
    search(QStringLiteral("fisk"));
    // While a search is on, matching notes sit directly under Notes, so the only hit is row 0.
    const QModelIndex hit = model().index(0, 0, top(QStringLiteral("Notes")));
    EXPECT_EQ(hit.data().toString(), QStringLiteral("b"));
    EXPECT_EQ(hit.data(SidebarModel::SubtitleRole).toString(), QStringLiteral("fisk i teksten"));
    EXPECT_FALSE(sidebar->menu(hit)) << "results have no menu";
    EXPECT_FALSE(model().flags(hit) & Qt::ItemIsDragEnabled);
    // Choosing a result opens it; emptying the field keeps the selection.
    Q_EMIT sidebar->tree()->clicked(hit);
    EXPECT_EQ(notes->selection(), Destination::note(at(QStringLiteral("b.md"))));
    // Leaving the search replaces the result rows, so hit must not be used after this; the note is
    // found again by its path.
    search(QString());
    EXPECT_EQ(sidebar->tree()->currentIndex(), rowOf(QStringLiteral("b.md")));
}

TEST_F(SidebarFixture, InlineRenameAppliesOnceOnReturnAndNothingOnEscape)
{
    open();
    SidebarTree* tree = sidebar->tree();
    struct Case {
        QString typed;
        Qt::Key key;
        QString expected;
    };
    // The cases run in order on the same file: the first renames a.md and the others start from
    // alfa.md. They cover blanks trimmed at both ends, a cancelled edit, a blank name that changes
    // nothing, and the unchanged name, which must not be reported as an error.
    const Case cases[] = {
        {QStringLiteral("  alfa\t"), Qt::Key_Return, QStringLiteral("alfa.md")},
        {QStringLiteral("ignored"), Qt::Key_Escape, QStringLiteral("alfa.md")},
        {QStringLiteral("   "), Qt::Key_Return, QStringLiteral("alfa.md")},
        {QStringLiteral("alfa"), Qt::Key_Return, QStringLiteral("alfa.md")},
    };
    QString current = QStringLiteral("a.md");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // The row is looked up in every round because a rename changes the path it is found by.
        const QModelIndex row = rowOf(current);
        ASSERT_TRUE(row.isValid());
        tree->setFocus();
        tree->setCurrentIndex(row);
        QTest::keyClick(tree, Qt::Key_F2);
        // The open name field is the index widget of the row; a null here means that F2 did not
        // start an edit.
        auto* field = qobject_cast<QLineEdit*>(tree->indexWidget(row));
        ASSERT_TRUE(field);
        // The field offers the name without ".md", and the expected file names show that the
        // ending is kept when the typed name is applied.
        EXPECT_EQ(field->text(), QFileInfo(current).completeBaseName());
        field->setText(c.typed);
        QTest::keyClick(field, c.key);
        elsewhere->setFocus(); // the field's focus loss must not apply it again
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_TRUE(QFileInfo::exists(at(c.expected)));
        EXPECT_FALSE(notes->errorMessage()) << notes->errorMessage().value_or(QString()).toStdString();
        current = c.expected;
    }
}

TEST_F(SidebarFixture, DeleteTrashesOnlyWhileTheListHasTheFocus)
{
    open();
    // The note is selected through the model, yet the key must do nothing to it while another
    // widget has the focus. This keeps Delete in a text editor from trashing the open note.
    notes->setSelection(Destination::note(at(QStringLiteral("b.md"))));
    elsewhere->setFocus();
    QTest::keyClick(elsewhere, Qt::Key_Delete);
    EXPECT_TRUE(QFileInfo::exists(at(QStringLiteral("b.md"))));

    sidebar->tree()->setFocus();
    QTest::keyClick(sidebar->tree(), Qt::Key_Delete);
    EXPECT_FALSE(QFileInfo::exists(at(QStringLiteral("b.md"))));
    // The selection must not go on pointing at a note that is gone.
    EXPECT_FALSE(notes->selection());

    // A page is never deleted.
    notes->setSelection(Destination::of(Destination::Kind::write));
    QTest::keyClick(sidebar->tree(), Qt::Key_Delete);
    EXPECT_EQ(notes->selection(), Destination::of(Destination::Kind::write));
}

TEST_F(SidebarFixture, AReloadKeepsExpandedFoldersAcrossMovesAndTheScroll)
{
    // Sixty extra rows make the expanded list taller than the 900 pixel window. With too few, the
    // scroll range would be zero and the position could not be tested.
    for (int i = 0; i < 60; ++i)
        writeFile(at(QStringLiteral("Trip/Inner/n%1.md").arg(i)), "x");
    open();
    SidebarTree* tree = sidebar->tree();
    tree->expand(folderOf(QStringLiteral("Trip")));
    tree->expand(folderOf(QStringLiteral("Trip/Inner")));
    // The middle is used so that a jump to either end would show as a change.
    tree->verticalScrollBar()->setValue(tree->verticalScrollBar()->maximum() / 2);
    const int scroll = tree->verticalScrollBar()->value();
    ASSERT_GT(scroll, 0);
    notes->refreshFromDisk();
    EXPECT_TRUE(tree->isExpanded(folderOf(QStringLiteral("Trip/Inner"))));
    EXPECT_EQ(tree->verticalScrollBar()->value(), scroll);

    // Renaming Trip changes the path of Inner as well, so the expanded state has to follow both
    // folders to their new paths and not only the renamed one.
    ASSERT_TRUE(notes->rename(at(QStringLiteral("Trip")), QStringLiteral("Journey")));
    EXPECT_TRUE(tree->isExpanded(folderOf(QStringLiteral("Journey"))));
    EXPECT_TRUE(tree->isExpanded(folderOf(QStringLiteral("Journey/Inner"))));

    // A new folder opens its name field at once; a new note does not.
    notes->newNote();
    // Events run first so that a name field opened from the event loop would be there to be seen.
    QCoreApplication::processEvents();
    EXPECT_FALSE(tree->indexWidget(tree->currentIndex()));
    notes->newFolder();
    QCoreApplication::processEvents();
    EXPECT_EQ(tree->currentIndex(), folderOf(QStringLiteral("New Folder")));
    EXPECT_TRUE(qobject_cast<QLineEdit*>(tree->indexWidget(tree->currentIndex())));
}

// Every row of a model under a row, depth first, as "title (depth)".
QStringList outline(const QAbstractItemModel& model, const QModelIndex& parent = {}, int depth = 0)
{
    QStringList rows;
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        // The depth is part of the text, so a row with the right title under the wrong parent
        // still differs. For the starting files this gives "Notes (0)", "Trip (1)", "Inner (2)"
        // and "d (3)".
        rows << index.data().toString() + QStringLiteral(" (%1)").arg(depth);
        rows << outline(model, index, depth + 1);
    }
    return rows;
}

// Inserts, removals and moves in place end where a fresh build starts, with
// the signals a view relies on.
TEST_F(SidebarFixture, AReloadInPlaceMatchesAFreshBuild)
{
    open(2);
    // The tester watches the live model through every step and aborts on a signal that does not
    // fit the rows, which comparing the end results could not reveal.
    QAbstractItemModelTester tester(&model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    struct Step {
        const char* name;
        std::function<void()> change;
    };
    // Each step builds on the files the earlier ones left. Trip/c.md goes in the second step, so
    // removing Inner in the fourth leaves Trip with no rows at all.
    const Step steps[] = {
        {"nothing changed", [] {}},
        {"notes added and removed", [&] {
             writeFile(at(QStringLiteral("0 first.md")), "x");
             writeFile(at(QStringLiteral("Trip/Inner/z.md")), "z");
             QFile::remove(at(QStringLiteral("Trip/c.md")));
         }},
        {"a rename that moves the row up", [&] {
             QFile::rename(at(QStringLiteral("b.md")), at(QStringLiteral("00 b.md")));
         }},
        {"a new folder, a folder emptied", [&] {
             QDir().mkpath(at(QStringLiteral("Zoo/Deep")));
             QDir(at(QStringLiteral("Trip/Inner"))).removeRecursively();
         }},
        {"every note gone", [&] { QDir(root).removeRecursively(); QDir().mkpath(root); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        notes->refreshFromDisk();
        // The fresh model reads the same refreshed notes, so a difference can only come from how
        // the live model was updated in place.
        const SidebarModel fresh(*notes, *chat->chat);
        EXPECT_EQ(outline(model()), outline(fresh));
    }
}

TEST_F(SidebarFixture, RowsThatStayKeepTheirIndexes)
{
    open();
    // Persistent indexes follow rows through proper insert, remove and move signals, while a model
    // reset would make them invalid. That is how this test tells an update in place from a
    // rebuild.
    const QPersistentModelIndex a = rowOf(QStringLiteral("a.md"));
    const QPersistentModelIndex d = rowOf(QStringLiteral("Trip/Inner/d.md"));
    // The new files are meant to sort ahead of the watched notes, one at the top level and one two
    // folders down, so the kept indexes have to shift with their rows.
    writeFile(at(QStringLiteral("0.md")), "before a");
    writeFile(at(QStringLiteral("Trip/Inner/0.md")), "before d");
    QFile::remove(at(QStringLiteral("b.md")));
    notes->refreshFromDisk();
    ASSERT_TRUE(a.isValid());
    EXPECT_EQ(QModelIndex(a), rowOf(QStringLiteral("a.md")));
    ASSERT_TRUE(d.isValid());
    EXPECT_EQ(QModelIndex(d), rowOf(QStringLiteral("Trip/Inner/d.md")));
}

TEST_F(SidebarFixture, DropsGoToFolderRowsAndTheHeaderOnly)
{
    open();
    // The file lies outside the notes folder, so dropping it is an import and not a move between
    // folders.
    const QString outside = env.path() + QStringLiteral("/outside/list.txt");
    writeFile(outside, "milk");
    SidebarTree* tree = sidebar->tree();
    tree->expand(folderOf(QStringLiteral("Trip")));
    struct Case {
        const char* name;
        std::function<QModelIndex()> target; // rows are made anew after each drop
        bool taken;
        QString copy;
    };
    // A note row refuses the drop. A folder takes the file into itself, and the header takes it to
    // the top level.
    const Case cases[] = {
        {"note row", [&] { return rowOf(QStringLiteral("a.md")); }, false, {}},
        {"folder row", [&] { return folderOf(QStringLiteral("Trip")); }, true, at(QStringLiteral("Trip/list.txt"))},
        {"header", [&] { return model().notesHeader(); }, true, at(QStringLiteral("list.txt"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QModelIndex target = c.target();
        ASSERT_TRUE(target.isValid());
        // The drag events keep only a pointer to this data, so it has to live until the drop has
        // been handled.
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(outside)});
        // Drop positions are in viewport coordinates, as visualRect gives them, and the events go
        // to the viewport for the same reason.
        const QPoint point = tree->visualRect(target).center();
        // Qt hands moves and drops only to the widget that took the drag's entry.
        QDragEnterEvent enter(point, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(tree->viewport(), &enter);
        QDragMoveEvent move(point, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(tree->viewport(), &move);
        EXPECT_EQ(move.isAccepted(), c.taken);
        // Both actions are offered and no modifier is held, so the tree itself has to choose to
        // copy.
        QDropEvent drop(point, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(tree->viewport(), &drop);
        EXPECT_EQ(drop.isAccepted(), c.taken);
        if (c.taken) {
            EXPECT_EQ(drop.dropAction(), Qt::CopyAction) << "an outside file is never moved away";
            EXPECT_TRUE(QFileInfo::exists(c.copy));
            EXPECT_TRUE(QFileInfo::exists(outside));
        }
    }
}

TEST_F(SidebarFixture, MenusNamesAndHelpTexts)
{
    open(1);
    // Takes over the menu and deletes it after reading the texts, so the caller must not keep the
    // pointer. It must not be given the null that rows without a menu return.
    const auto texts = [](QMenu* menu) {
        QStringList list;
        for (QAction* action : menu->actions())
            list << (action->isSeparator() ? QStringLiteral("-") : action->text());
        delete menu;
        return list;
    };
    sidebar->tree()->expand(folderOf(QStringLiteral("Trip")));
    EXPECT_EQ(texts(sidebar->menu(folderOf(QStringLiteral("Trip/Inner")))),
              (QStringList{QStringLiteral("New Note Here"), QStringLiteral("New Folder Here"), QStringLiteral("-"),
                           QStringLiteral("Rename"), QStringLiteral("Move to Top Level"),
                           QStringLiteral("Show in the File Manager"), QStringLiteral("-"), QStringLiteral("Move to Trash")}));
    // a.md is already at the top level, so unlike Inner it has no entry for moving there.
    EXPECT_EQ(texts(sidebar->menu(rowOf(QStringLiteral("a.md")))),
              (QStringList{QStringLiteral("Rename"), QStringLiteral("Show in the File Manager"), QStringLiteral("-"),
                           QStringLiteral("Move to Trash")}));
    const QModelIndex conversation = model().index(0, 0, top(QStringLiteral("Conversations")));
    EXPECT_EQ(texts(sidebar->menu(conversation)),
              (QStringList{QStringLiteral("Rename"), QStringLiteral("-"), QStringLiteral("Move to Trash")}));
    EXPECT_FALSE(sidebar->menu(top(QStringLiteral("Write"))));

    // Rows name their kind; icon-only buttons carry their help text as their name.
    EXPECT_EQ(folderOf(QStringLiteral("Trip")).data(Qt::AccessibleTextRole).toString(), QStringLiteral("Trip, folder"));
    EXPECT_EQ(rowOf(QStringLiteral("a.md")).data(Qt::AccessibleTextRole).toString(), QStringLiteral("a, note"));
    for (QToolButton* button : sidebar->barButtons()) {
        EXPECT_FALSE(button->toolTip().isEmpty());
        // A button without text gives a screen reader nothing to read, so its tooltip has to serve
        // as its name too.
        EXPECT_EQ(button->accessibleName(), button->toolTip());
    }
    EXPECT_EQ(sidebar->barButtons().first()->toolTip(), QStringLiteral("New Note (Ctrl+Shift+N)"));
    EXPECT_EQ(sidebar->folderMenuButton()->toolTip(), root);
    EXPECT_EQ(model().notesHeader().data(Qt::ToolTipRole).toString(), QStringLiteral("Drop here to move to the top level"));
    EXPECT_FALSE(sidebar->progressRow()->isVisible());
}

TEST_F(SidebarFixture, RenamingAConversationGoesThroughItsDialog)
{
    open(1);
    const QModelIndex conversation = model().index(0, 0, top(QStringLiteral("Conversations")));
    QMenu* menu = sidebar->menu(conversation);
    // Rename is the first entry of a conversation's menu. Triggering it returns while the dialog
    // is still open, which is why the test can fill it in below, and the dialog must outlast the
    // menu deleted next.
    menu->actions().first()->trigger();
    delete menu;
    QInputDialog* dialog = sidebar->conversationRename();
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->textValue(), QStringLiteral("Samtale 0"));
    dialog->setTextValue(QStringLiteral("Fisketur"));
    dialog->accept();
    // The new title has to reach the saved conversation as well as the row, and both are checked
    // straight after accept, without running events.
    EXPECT_EQ(chat->chat->saved().conversations()[0].title, QStringLiteral("Fisketur"));
    EXPECT_EQ(model().index(0, 0, top(QStringLiteral("Conversations"))).data().toString(), QStringLiteral("Fisketur"));
}

// The ages follow the clock while the list is shown, and only their texts
// change: no row is built again, and the selection, the scroll and the
// keyboard stay.
TEST_F(SidebarFixture, ConversationAgesFollowTheClockWhileShown)
{
    // Twenty conversations show as 15 rows and a button, enough to scroll, and row 12 is among
    // those shown.
    open(20);
    // The English texts have proper plurals; without this catalogue the ages would read "31
    // minute(s) ago".
    CatalogueScope english(QStringLiteral("en"));
    QDateTime now = QDateTime::currentDateTime();
    // The model reads the time through this reference, so changing now moves its clock without
    // waiting.
    model().setClock([&] { return now; });
    SidebarTree* tree = sidebar->tree();
    const QModelIndex section = top(QStringLiteral("Conversations"));
    // A plain index is kept on purpose: it equals a new one later only if the row still has the
    // same place and the same internal data.
    const QModelIndex first = model().index(0, 0, section);
    const QPersistentModelIndex chosen = model().index(12, 0, section);
    const auto ages = [&] {
        QStringList texts;
        for (int row = 0; row < 3; ++row)
            texts << model().index(row, 0, section).data(SidebarModel::SubtitleRole).toString();
        return texts;
    };
    tree->setFocus();
    tree->setCurrentIndex(chosen);
    tree->verticalScrollBar()->setValue(tree->verticalScrollBar()->maximum() / 2);
    const int scroll = tree->verticalScrollBar()->value();
    ASSERT_GT(scroll, 0);
    const auto selection = notes->selection();
    QSignalSpy rebuilt(&model(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&model(), &QAbstractItemModel::modelReset);
    // The normal interval is checked before it is shortened. At a minute or less, the minute
    // counts stay close to the truth; 20 milliseconds only makes the test quick.
    ASSERT_LE(sidebar->ageTimer()->interval(), 60'000);
    sidebar->ageTimer()->setInterval(20);

    // The first three were 1, 2 and 3 minutes old, so half an hour more makes 31, 32 and 33. The
    // texts stay as they were until the timer fires, so the test has to wait for it.
    now = now.addSecs(30 * 60);
    ASSERT_TRUE(waitFor([&] { return ages().first() == QStringLiteral("31 minutes ago"); }, 3000)) << ages().join(u'|').toStdString();
    EXPECT_EQ(ages(), (QStringList{QStringLiteral("31 minutes ago"), QStringLiteral("32 minutes ago"), QStringLiteral("33 minutes ago")}));
    // 31 minutes and two hours make 151 minutes, which is shown as 2 whole hours.
    now = now.addSecs(2 * 3600);
    ASSERT_TRUE(waitFor([&] { return ages().first() == QStringLiteral("2 hours ago"); }, 3000)) << ages().join(u'|').toStdString();
    EXPECT_EQ(model().index(0, 0, section), first);
    EXPECT_EQ(tree->currentIndex(), chosen);
    EXPECT_EQ(tree->verticalScrollBar()->value(), scroll);
    EXPECT_EQ(QApplication::focusWidget(), tree);
    EXPECT_EQ(notes->selection(), selection);
    EXPECT_EQ(rebuilt.count() + reset.count(), 0);

    // Hidden, the list is left alone; shown again, it is told at once.
    window->hide();
    now = now.addDays(8);
    // This is five timer intervals, long enough for an update to show if the timer still worked
    // while hidden.
    QTest::qWait(100);
    EXPECT_EQ(ages().first(), QStringLiteral("2 hours ago"));
    window->show();
    // There is no wait after show(), so the update has to happen as part of showing. Eight days
    // and some hours count as one whole week.
    EXPECT_EQ(ages().first(), QStringLiteral("1 week ago"));
}

TEST(SidebarAge, FullUnitWords)
{
    const QDateTime now(QDate(2026, 5, 20), QTime(12, 0));
    struct Case {
        QDateTime then;
        QString text;
    };
    // Units are rounded down: 15 days give 2 weeks and 400 days give 1 year. The "(s)" is the
    // source text, seen because no catalogue is loaded yet.
    const Case cases[] = {
        {now.addSecs(-20), QStringLiteral("just now")},
        {now.addSecs(-5 * 60), QStringLiteral("5 minute(s) ago")},
        {now.addSecs(-3 * 3600), QStringLiteral("3 hour(s) ago")},
        {now.addDays(-1), QStringLiteral("yesterday")},
        {now.addDays(-3), QStringLiteral("3 day(s) ago")},
        {now.addDays(-15), QStringLiteral("2 week(s) ago")},
        {now.addDays(-400), QStringLiteral("1 year(s) ago")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SidebarModel::age(c.then, now), c.text);
    // Loaded only after the loop, since it changes the texts from here on. One minute checks the
    // singular form.
    CatalogueScope english(QStringLiteral("en"));
    EXPECT_EQ(SidebarModel::age(now.addSecs(-60), now), QStringLiteral("1 minute ago"));
}

} // namespace
