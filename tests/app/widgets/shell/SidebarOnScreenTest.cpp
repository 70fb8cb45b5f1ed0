// The sidebar at a person's pace in a real window, with the folder watcher
// firing between the keys: the app's own changes to the notes folder leave
// an open name field or menu on its row; a row chosen by a click or Return
// hands the keyboard to its page, a note's row keeps it as a file list does,
// and typing never chooses a row.
#include "OnScreen.h"
#include "assistant/ConversationStore.h"
#include "models/ConversationList.h"
#include "models/MemoryModel.h"
#include "models/WriteModel.h"
#include "widgets/chat/ChatComposer.h"
#include "widgets/chat/ChatView.h"
#include "widgets/chat/ComposerField.h"
#include "widgets/memory/MemoryView.h"
#include "widgets/write/WriteView.h"
#include "widgets/editor/NoteTextView.h"
#include "widgets/editor/RichTextEditor.h"
#include "widgets/notes/NoteEditor.h"
#include "widgets/shell/RootView.h"
#include "widgets/shell/Sidebar.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QToolButton>
#include <QWindow>

namespace {

struct SidebarOnScreen : ShownWindow {
    Sidebar* sidebar() { return window->root()->sidebar(); }
    QLineEdit* nameField() { return qobject_cast<QLineEdit*>(sidebar()->tree()->indexWidget(sidebar()->tree()->currentIndex())); }
    QModelIndex noteRow(const QString& relative) { return sidebar()->indexOf(Destination::note(at(relative))); }
    // Opens a note and types into its text, which the autosave then writes.
    void typeIntoNote(const QString& relative, const QString& text)
    {
        app->notes().setSelection(Destination::note(at(relative)));
        qobject_cast<RichTextEditor*>(window->root()->noteEditor()->richBody())->textView()->setFocus();
        typeText(text);
    }
    QModelIndex rowOf(const Destination& destination)
    {
        const QModelIndex row = sidebar()->indexOf(destination);
        EXPECT_TRUE(row.isValid());
        return row;
    }
    // A click as the window system delivers it: the focus, the press, and for
    // the right button the row's menu.
    void clickRow(const QModelIndex& row, Qt::MouseButton button = Qt::LeftButton)
    {
        SidebarTree* tree = sidebar()->tree();
        tree->scrollTo(row);
        const QPoint at = tree->viewport()->mapTo(window.get(), tree->visualRect(row).center());
        QTest::mouseClick(window->windowHandle(), button, {}, at);
        QTest::qWait(kKeyPauseMs);
    }
    QWidget* messageField() { return window->root()->chatPage()->composer()->field(); }
    QString trashed(const QString& name) { return env.dataHome() + QStringLiteral("/Trash/files/") + name; }
    // The row with the keyboard is highlighted and shown.
    void expectOnShownRow(const QModelIndex& row)
    {
        SidebarTree* tree = sidebar()->tree();
        ASSERT_EQ(QApplication::focusWidget(), tree);
        ASSERT_EQ(tree->currentIndex(), row) << tree->currentIndex().data().toString().toStdString();
        EXPECT_TRUE(tree->selectionModel()->isSelected(row));
        EXPECT_TRUE(tree->viewport()->rect().contains(tree->visualRect(row)));
    }
    // Conversations a minute apart, newest first, stored before the window
    // opens again at the size given.
    std::vector<QUuid> storeConversations(int count, QSize size)
    {
        close();
        const ConversationStore store(ConversationStore::defaultFolder());
        const QDateTime now = QDateTime::currentDateTimeUtc();
        std::vector<QUuid> ids;
        for (int i = 0; i < count; ++i) {
            StoredConversation c;
            c.id = QUuid::createUuid();
            c.title = QStringLiteral("Samtale %1").arg(i + 1);
            c.created = c.updated = now.addSecs(-60 * (i + 1));
            c.turns = {storedTurn(true, QStringLiteral("Hvem er Loke")), storedTurn(false, QStringLiteral("En gud."))};
            store.save(c);
            ids.push_back(c.id);
        }
        open();
        window->resize(size);
        EXPECT_TRUE(waitFor([&] { return window->size() == size; }, 3000));
        QTest::qWait(kKeyPauseMs);
        return ids;
    }
    // Whether the row's keyboard frame, drawn inside its edges, shows whole.
    bool inView(const QModelIndex& row)
    {
        SidebarTree* tree = sidebar()->tree();
        return row.isValid() && tree->viewport()->rect().contains(tree->visualRect(row).adjusted(0, 2, 0, -2));
    }
    // A conversation stored as a person has one, then a new one begun.
    QUuid storeConversation(const QString& question)
    {
        scripted->answer(QStringLiteral("Svar."));
        app->chat().setDraft(question);
        app->chat().send();
        EXPECT_TRUE(waitFor([&] { return !app->chat().isGenerating() && app->chat().conversationID(); }, 5000));
        const QUuid id = app->chat().conversationID().value_or(QUuid());
        app->chat().reset();
        return id;
    }
    QStringList memoryTexts()
    {
        QStringList texts;
        for (const Memory& m : app->chat().memory().memories())
            texts.append(m.text);
        return texts;
    }
    // The action of the open context menu with that text, chosen by keyboard.
    void chooseInMenu(const QString& text)
    {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_TRUE(menu) << "no menu";
        for (QAction* action : menu->actions())
            if (action->text() == text)
                menu->setActiveAction(action);
        ASSERT_TRUE(menu->activeAction() && menu->activeAction()->text() == text);
        QTest::keyClick(menu, Qt::Key_Return);
        QTest::qWait(kKeyPauseMs);
    }
    // The same chosen with the mouse.
    void clickInMenu(const QString& text)
    {
        const QPointer<QMenu> menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_TRUE(menu) << "no menu";
        QRect place;
        for (QAction* action : menu->actions())
            if (action->text() == text)
                place = menu->actionGeometry(action);
        ASSERT_TRUE(place.isValid()) << "no action " << text.toStdString();
        QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, {}, place.center());
        QTest::qWait(kKeyPauseMs);
        ASSERT_TRUE(!menu || !menu->isVisible());
    }
};

TEST_F(SidebarOnScreen, ANewFolderKeepsItsNameFieldWhileTheWatcherFires)
{
    QToolButton* newFolder = sidebar()->barButtons().at(1);
    ASSERT_EQ(newFolder->toolTip(), QStringLiteral("New Folder"));
    QTest::mouseClick(newFolder, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return nameField() && nameField()->hasFocus(); }, 3000));
    typeText(QStringLiteral("Rejser 2025")); // longer than the watcher's delay
    pressKey(Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] { return QFileInfo(at(QStringLiteral("Rejser 2025"))).isDir(); }, 3000))
        << QDir(root).entryList().join(u", ").toStdString();
    EXPECT_FALSE(QFileInfo::exists(at(QStringLiteral("New Folder"))));
}

TEST_F(SidebarOnScreen, ARenameOutlivesASaveThatLandsWhileItIsOpen)
{
    writeFile(at(QStringLiteral("a.md")), "alfa");
    writeFile(at(QStringLiteral("b.md")), "beta");
    app->notes().refreshFromDisk();
    SidebarTree* tree = sidebar()->tree();

    // F2 right after typing: the save and the watcher come while the field is open.
    typeIntoNote(QStringLiteral("a.md"), QStringLiteral("x"));
    tree->setFocus();
    pressKey(Qt::Key_F2);
    ASSERT_TRUE(nameField());
    waitForSaveAndWatcher();
    ASSERT_TRUE(nameField()) << "the save closed the name field";
    typeText(QStringLiteral("alfa"));
    pressKey(Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] { return QFileInfo::exists(at(QStringLiteral("alfa.md"))); }, 3000));

    // Rename from the row's menu, chosen after the save has landed.
    typeIntoNote(QStringLiteral("b.md"), QStringLiteral("y"));
    const QModelIndex row = noteRow(QStringLiteral("b.md"));
    QMenu* menu = sidebar()->menu(row);
    ASSERT_TRUE(menu);
    menu->popup(tree->viewport()->mapToGlobal(tree->visualRect(row).center()));
    waitForSaveAndWatcher();
    QAction* rename = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == QStringLiteral("Rename"))
            rename = action;
    ASSERT_TRUE(rename);
    rename->trigger();
    menu->close();
    ASSERT_TRUE(waitFor([&] { return nameField() && nameField()->hasFocus(); }, 3000)) << "Rename did nothing";
    EXPECT_EQ(nameField()->text(), QStringLiteral("b"));
    typeText(QStringLiteral("beta"));
    pressKey(Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] { return QFileInfo::exists(at(QStringLiteral("beta.md"))); }, 3000));
    EXPECT_TRUE(fileText(at(QStringLiteral("beta.md"))).contains(u'y'));
}

// A click on a row whose page has a field gives that field the keyboard;
// a note, a folder or a header keeps it in the sidebar. Whatever is typed next
// stays on the page clicked: no letter chooses another row.
TEST_F(SidebarOnScreen, AClickedRowGivesTheKeyboardToItsPage)
{
    ASSERT_TRUE(waitFor([&] { return app->chat().phase().kind == ChatModel::Phase::Kind::ready; }));
    app->chat().memory().setEnabled(false);
    const QUuid loke = storeConversation(QStringLiteral("Hvem er Loke"));
    storeConversation(QStringLiteral("Hvem er Thor"));
    writeFile(at(QStringLiteral("Indkøb.md")), "mælk\n");
    writeFile(at(QStringLiteral("Rejser/Rom.md")), "fly\n");
    app->notes().refreshFromDisk();
    auto* write = static_cast<WriteView*>(window->root()->writePage());
    NoteEditor* editor = window->root()->noteEditor();
    SidebarTree* tree = sidebar()->tree();

    // English rows begin with these letters: a search of the rows would
    // take "M" to Memory and "C" to Chat.
    const QString typed = QStringLiteral("Mette Comes");
    struct Case {
        const char* name;
        QModelIndex row;
        std::function<QWidget*()> field;
        bool submitted;
        std::function<bool()> landed;
    };
    const Case cases[] = {
        {"write", rowOf(Destination::of(Destination::Kind::write)), [&]() -> QWidget* { return write->editor(); }, false,
         [&] { return app->write().input() == typed; }},
        {"conversation", rowOf(Destination::conversationWith(loke)), [&] { return messageField(); }, false,
         [&] { return app->chat().conversationID() == loke && app->chat().draft() == typed; }},
        {"memory", rowOf(Destination::of(Destination::Kind::memory)),
         [&]() -> QWidget* { return static_cast<MemoryView*>(window->root()->memoryPage())->addField(); }, true,
         [&] { return memoryTexts() == QStringList{typed}; }},
        {"note", rowOf(Destination::note(at(QStringLiteral("Indkøb.md")))), [&]() -> QWidget* { return tree; }, false,
         [&] {
             return window->root()->currentPage() == editor && fileText(at(QStringLiteral("Indkøb.md"))) == u"mælk\n";
         }},
        {"chat", rowOf(Destination::of(Destination::Kind::chat)), [&] { return messageField(); }, false,
         [&] { return app->chat().draft().endsWith(typed); }},
        {"folder", rowOf(Destination::folder(at(QStringLiteral("Rejser")))), [&]() -> QWidget* { return tree; }, false,
         [] { return true; }},
        {"notes header", sidebar()->model()->notesHeader(), [&]() -> QWidget* { return tree; }, false, [] { return true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clickRow(c.row);
        const auto selection = app->notes().selection();
        QWidget* page = window->root()->currentPage();
        ASSERT_EQ(QApplication::focusWidget(), c.field());
        typeText(typed);
        if (c.submitted)
            pressKey(Qt::Key_Return);
        EXPECT_EQ(app->notes().selection(), selection);
        EXPECT_EQ(window->root()->currentPage(), page);
        EXPECT_TRUE(waitFor(c.landed, NotesModel::saveDelayMs + 3000));
    }
}

// A click on a note's row, in the list or among search results, opens the
// note and leaves the keyboard in the list: Delete moves that note to the
// Trash as it is, and the keyboard stays on the next row.
TEST_F(SidebarOnScreen, DeleteAfterAClickOnANotesRowTrashesTheNote)
{
    writeFile(at(QStringLiteral("Ost.md")), "Ostemad med agurk.\n");
    writeFile(at(QStringLiteral("Pølse.md")), "Pølse med brød.\n");
    app->notes().refreshFromDisk();
    SidebarTree* tree = sidebar()->tree();
    const struct {
        const char* name;
        std::function<QModelIndex()> row;
        QString note;
    } cases[] = {
        {"in the list", [&] { return noteRow(QStringLiteral("Ost.md")); }, QStringLiteral("Ost.md")},
        {"a search result",
         [&] {
             sidebar()->searchField()->setText(QStringLiteral("brød"));
             EXPECT_TRUE(waitFor([&] { return sidebar()->model()->showsResults() && noteRow(QStringLiteral("Pølse.md")).isValid(); },
                                 3000));
             return noteRow(QStringLiteral("Pølse.md"));
         },
         QStringLiteral("Pølse.md")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray content = fileText(at(c.note)).toUtf8();
        clickRow(c.row());
        ASSERT_EQ(app->notes().selection(), Destination::note(at(c.note)));
        ASSERT_EQ(QApplication::focusWidget(), tree);
        pressKey(Qt::Key_Delete);
        EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(at(c.note)); }, 3000));
        EXPECT_EQ(fileText(trashed(c.note)).toUtf8(), content);
        EXPECT_EQ(QApplication::focusWidget(), tree);
    }
}

// The keys on a note's row act as in a list of files: the arrows go through
// the notes, F2 renames, Return and Tab go into the note.
TEST_F(SidebarOnScreen, ANotesRowTakesTheKeysOfAFileList)
{
    writeFile(at(QStringLiteral("A.md")), "alfa\n");
    writeFile(at(QStringLiteral("B.md")), "beta\n");
    app->notes().refreshFromDisk();
    SidebarTree* tree = sidebar()->tree();
    NoteEditor* editor = window->root()->noteEditor();

    clickRow(noteRow(QStringLiteral("A.md")));
    pressKey(Qt::Key_Down);
    expectOnShownRow(noteRow(QStringLiteral("B.md")));
    EXPECT_EQ(app->notes().selection(), Destination::note(at(QStringLiteral("B.md"))));
    pressKey(Qt::Key_F2);
    ASSERT_TRUE(nameField());
    EXPECT_EQ(QApplication::focusWidget(), nameField());
    pressKey(Qt::Key_Escape);
    ASSERT_EQ(QApplication::focusWidget(), tree);

    const struct {
        Qt::Key key;
        QWidget* field;
    } ways[] = {{Qt::Key_Return, editor->textField()}, {Qt::Key_Tab, editor->titleField()}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.key);
        clickRow(noteRow(QStringLiteral("A.md")));
        ASSERT_EQ(QApplication::focusWidget(), tree);
        pressKey(way.key);
        EXPECT_EQ(QApplication::focusWidget(), way.field);
        EXPECT_EQ(app->notes().selection(), Destination::note(at(QStringLiteral("A.md"))));
    }
}

// However the keyboard came into the sidebar, the arrows go through the
// rows and show each page while the sidebar keeps the keyboard; Return on a
// row hands it to the page's field.
TEST_F(SidebarOnScreen, ArrowsShowPagesAndReturnOpensTheField)
{
    ASSERT_TRUE(waitFor([&] { return app->chat().phase().kind == ChatModel::Phase::Kind::ready; }));
    writeFile(at(QStringLiteral("Rejser/Rom.md")), "fly\n");
    writeFile(at(QStringLiteral("Vin.md")), "rødvin\n");
    app->notes().refreshFromDisk();
    auto* write = static_cast<WriteView*>(window->root()->writePage());
    SidebarTree* tree = sidebar()->tree();
    struct Way {
        const char* name;
        std::function<void()> enter;
    };
    const Way ways[] = {
        {"Tab from the search field",
         [&] {
             sidebar()->searchField()->setFocus(Qt::TabFocusReason);
             pressKey(Qt::Key_Tab);
         }},
        {"Shift+Tab from the bottom bar",
         [&] {
             sidebar()->barButtons().first()->setFocus(Qt::TabFocusReason);
             pressKey(Qt::Key_Tab, Qt::ShiftModifier);
         }},
        {"a click on a folder", [&] { clickRow(rowOf(Destination::folder(at(QStringLiteral("Rejser"))))); }},
        {"a click on the notes header", [&] { clickRow(sidebar()->model()->notesHeader()); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        way.enter();
        ASSERT_EQ(QApplication::focusWidget(), tree);
        const struct {
            Qt::Key key;
            Destination shown;
        } steps[] = {
            {Qt::Key_Home, Destination::of(Destination::Kind::chat)},
            {Qt::Key_Down, Destination::of(Destination::Kind::write)},
            {Qt::Key_Down, Destination::of(Destination::Kind::memory)},
            {Qt::Key_End, Destination::note(at(QStringLiteral("Vin.md")))},
            {Qt::Key_Home, Destination::of(Destination::Kind::chat)},
            {Qt::Key_Down, Destination::of(Destination::Kind::write)},
        };
        for (const auto& step : steps) {
            pressKey(step.key);
            EXPECT_EQ(app->notes().selection(), step.shown) << step.shown.path.toStdString();
            ASSERT_EQ(QApplication::focusWidget(), tree);
        }
        const QString before = app->write().input();
        pressKey(Qt::Key_Return);
        ASSERT_EQ(QApplication::focusWidget(), write->editor());
        typeText(QStringLiteral("Mette"));
        EXPECT_EQ(app->write().input(), before + QStringLiteral("Mette"));
    }
}

// Renaming or deleting a conversation from its menu leaves the keyboard in
// the message field, where typing goes on.
TEST_F(SidebarOnScreen, AConversationsMenuLeavesTheKeyboardInTheMessageField)
{
    ASSERT_TRUE(waitFor([&] { return app->chat().phase().kind == ChatModel::Phase::Kind::ready; }));
    app->chat().memory().setEnabled(false);
    const QUuid loke = storeConversation(QStringLiteral("Hvem er Loke"));
    const QUuid thor = storeConversation(QStringLiteral("Hvem er Thor"));

    clickRow(rowOf(Destination::conversationWith(loke)), Qt::RightButton);
    chooseInMenu(QStringLiteral("Rename"));
    QInputDialog* rename = sidebar()->conversationRename();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == rename; }, 3000));
    pressKey(Qt::Key_A, Qt::ControlModifier);
    typeText(QStringLiteral("Guder"));
    pressKey(Qt::Key_Return);
    ASSERT_FALSE(rename->isVisible());
    // The window manager hands the window back its activation; Xvfb has none.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::qWait(kKeyPauseMs);
    const ConversationList& saved = app->chat().saved();
    ASSERT_EQ(saved.conversations().at(size_t(saved.find(loke))).title, QStringLiteral("Guder"));
    ASSERT_EQ(QApplication::focusWidget(), messageField());
    typeText(QStringLiteral("Mette"));
    EXPECT_EQ(app->chat().conversationID(), loke);
    EXPECT_EQ(app->chat().draft(), QStringLiteral("Mette"));

    clickRow(rowOf(Destination::conversationWith(thor)), Qt::RightButton);
    chooseInMenu(QStringLiteral("Move to Trash"));
    ASSERT_TRUE(waitFor([&] { return app->chat().saved().conversations().size() == 1; }, 3000));
    QTest::qWait(kKeyPauseMs);
    ASSERT_EQ(QApplication::focusWidget(), messageField());
    const QString draft = app->chat().draft();
    const auto selection = app->notes().selection();
    typeText(QStringLiteral("Mette"));
    EXPECT_EQ(app->chat().draft(), draft + QStringLiteral("Mette"));
    EXPECT_EQ(app->notes().selection(), selection);
}

// After a rename from a note's menu the name field has the keyboard; after
// a note goes to the Trash, by its menu or Delete, the keyboard is on the
// next row, or the folder's, and Down goes on from there.
TEST_F(SidebarOnScreen, ANotesMenuLeavesTheKeyboardOnARow)
{
    writeFile(at(QStringLiteral("Rejser/Rom.md")), "fly\n");
    for (const char* name : {"A.md", "B.md", "C.md", "D.md"})
        writeFile(at(QLatin1String(name)), "tekst\n");
    app->notes().refreshFromDisk();
    SidebarTree* tree = sidebar()->tree();

    clickRow(noteRow(QStringLiteral("A.md")), Qt::RightButton);
    clickInMenu(QStringLiteral("Rename"));
    ASSERT_TRUE(nameField());
    ASSERT_EQ(QApplication::focusWidget(), nameField());
    EXPECT_EQ(nameField()->selectedText(), QStringLiteral("A"));
    typeText(QStringLiteral("Alfa"));
    pressKey(Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(at(QStringLiteral("Alfa.md"))); }, 3000));

    const struct {
        const char* name;
        QString note;
        bool byMenu;
        Destination next;
    } cases[] = {
        {"a note with one below, by its menu", QStringLiteral("B.md"), true, Destination::note(at(QStringLiteral("C.md")))},
        {"a note with one below, by Delete", QStringLiteral("Alfa.md"), false,
         Destination::note(at(QStringLiteral("C.md")))},
        {"the last note, by its menu", QStringLiteral("D.md"), true, Destination::note(at(QStringLiteral("C.md")))},
        {"the folder's only note, by Delete", QStringLiteral("Rejser/Rom.md"), false,
         Destination::folder(at(QStringLiteral("Rejser")))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.byMenu) {
            clickRow(noteRow(c.note), Qt::RightButton);
            chooseInMenu(QStringLiteral("Move to Trash"));
        } else {
            clickRow(noteRow(c.note));
            pressKey(Qt::Key_Delete);
        }
        ASSERT_TRUE(waitFor([&] { return !QFileInfo::exists(at(c.note)); }, 3000));
        QTest::qWait(kKeyPauseMs);
        expectOnShownRow(rowOf(c.next));
        EXPECT_EQ(app->notes().selection(), c.next);
        const QModelIndex below = tree->indexBelow(tree->currentIndex());
        pressKey(Qt::Key_Down);
        EXPECT_EQ(tree->currentIndex(), below.isValid() ? below : rowOf(c.next));
    }
}

// The selected row looks different while the sidebar has the keyboard, so
// a Tab into it shows where the arrows will act.
TEST_F(SidebarOnScreen, TheSelectedRowShowsTheKeyboard)
{
    ASSERT_TRUE(waitFor([&] { return app->chat().phase().kind == ChatModel::Phase::Kind::ready; }));
    app->chat().memory().setEnabled(false);
    const QUuid loke = storeConversation(QStringLiteral("Hvem er Loke"));
    SidebarTree* tree = sidebar()->tree();
    for (const Destination& row : {Destination::of(Destination::Kind::write), Destination::conversationWith(loke)}) {
        SCOPED_TRACE(int(row.kind));
        clickRow(rowOf(row));
        ASSERT_NE(QApplication::focusWidget(), tree);
        const QImage without = tree->viewport()->grab(tree->visualRect(rowOf(row))).toImage();
        sidebar()->searchField()->setFocus(Qt::TabFocusReason);
        pressKey(Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), tree);
        ASSERT_EQ(tree->currentIndex(), rowOf(row));
        const QImage with = tree->viewport()->grab(tree->visualRect(rowOf(row))).toImage();
        // A mark across the row, not a shade of the selection's colour.
        ASSERT_EQ(with.size(), without.size());
        int marked = 0;
        for (int y = 0; y < with.height(); ++y)
            for (int x = 0; x < with.width(); ++x)
                marked += std::abs(qGray(with.pixel(x, y)) - qGray(without.pixel(x, y))) > 64;
        EXPECT_GE(marked, with.width());
    }
}

// Wherever the keyboard's row goes, the list shows it whole: by the arrows
// through rows of two heights, to a new note or folder, pushed down by rows
// that come above it, by Tab when the list was scrolled away from it, and
// to the place of "Show All", from which Down goes on.
TEST_F(SidebarOnScreen, TheKeyboardsRowStaysInView)
{
    const std::vector<QUuid> ids = storeConversations(25, QSize(780, 460));
    for (int i = 0; i < 30; ++i)
        writeFile(at(QStringLiteral("Note %1.md").arg(i, 2, 10, QChar(u'0'))), "tekst\n");
    app->notes().refreshFromDisk();
    ASSERT_TRUE(waitFor([&] { return app->chat().phase().kind == ChatModel::Phase::Kind::ready; }));
    SidebarTree* tree = sidebar()->tree();
    const auto current = [&] { return SidebarModel::destination(tree->currentIndex()); };

    sidebar()->searchField()->setFocus(Qt::TabFocusReason);
    pressKey(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), tree);
    pressKey(Qt::Key_Home);
    for (int press = 1; press <= 20; ++press) {
        pressKey(Qt::Key_Down);
        EXPECT_TRUE(inView(tree->currentIndex())) << "Down " << press << ": " << tree->currentIndex().data().toString().toStdString();
    }

    const QString moved = at(QStringLiteral("Note 29.md"));
    const struct {
        const char* name;
        QSize size;
        std::function<void()> act;
        std::function<std::optional<Destination>()> row;
    } cases[] = {
        {"rows written above it", QSize(780, 460),
         [&] {
             app->notes().setSelection(Destination::note(moved));
             tree->setFocus(Qt::TabFocusReason);
             ASSERT_TRUE(inView(tree->currentIndex()));
             for (int i = 0; i < 6; ++i)
                 writeFile(at(QStringLiteral("A%1.md").arg(i)), "tekst\n");
             waitForSaveAndWatcher();
         },
         [&] { return std::optional(Destination::note(moved)); }},
        {"a new note", QSize(1040, 700),
         [&] {
             pressKey(Qt::Key_1, Qt::ControlModifier);
             tree->verticalScrollBar()->setValue(0);
             pressKey(Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
             ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == window->root()->noteEditor()->titleField(); }, 3000));
             waitForSaveAndWatcher();
         },
         [&] { return std::optional(Destination::note(at(QStringLiteral("New Note.md")))); }},
        {"a new folder", QSize(780, 460),
         [&] {
             tree->verticalScrollBar()->setValue(0);
             QTest::mouseClick(sidebar()->barButtons().at(1), Qt::LeftButton);
             ASSERT_TRUE(waitFor([&] { return nameField() && nameField()->hasFocus(); }, 3000));
             pressKey(Qt::Key_Escape);
         },
         [&] { return std::optional(Destination::folder(at(QStringLiteral("New Folder")))); }},
        {"Tab when scrolled away", QSize(780, 460),
         [&] {
             clickRow(rowOf(Destination::conversationWith(ids[2])));
             ASSERT_EQ(QApplication::focusWidget(), messageField());
             tree->verticalScrollBar()->setValue(tree->verticalScrollBar()->maximum());
             ASSERT_FALSE(inView(rowOf(Destination::conversationWith(ids[2]))));
             sidebar()->searchField()->setFocus(Qt::TabFocusReason);
             pressKey(Qt::Key_Tab);
             ASSERT_EQ(QApplication::focusWidget(), tree);
         },
         [&] { return std::optional(Destination::conversationWith(ids[2])); }},
        {"Show All", QSize(780, 460),
         [&] {
             const QModelIndex more = rowOf(Destination::conversationWith(ids[14])).siblingAtRow(15);
             ASSERT_EQ(SidebarModel::kind(more), SidebarModel::RowKind::more);
             clickRow(more);
             ASSERT_EQ(QApplication::focusWidget(), tree);
         },
         [&] { return std::optional(Destination::conversationWith(ids[14])); }},
        {"Down after Show All", QSize(780, 460), [&] { pressKey(Qt::Key_Down); },
         [&] { return std::optional(Destination::conversationWith(ids[15])); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window->resize(c.size);
        ASSERT_TRUE(waitFor([&] { return window->size() == c.size; }, 3000));
        c.act();
        QTest::qWait(kKeyPauseMs);
        EXPECT_EQ(current(), c.row());
        EXPECT_TRUE(inView(tree->currentIndex())) << tree->currentIndex().data().toString().toStdString();
    }
    EXPECT_EQ(app->notes().selection(), Destination::conversationWith(ids[15]));
    EXPECT_EQ(QApplication::focusWidget(), tree);
}

} // namespace
