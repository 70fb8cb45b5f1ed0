// The sidebar at a person's pace in a real window, with the folder watcher
// firing between the keys: the app's own changes to the notes folder leave
// an open name field or menu on its row.
#include "OnScreen.h"
#include "widgets/editor/NoteTextView.h"
#include "widgets/editor/RichTextEditor.h"
#include "widgets/notes/NoteEditor.h"
#include "widgets/shell/RootView.h"
#include "widgets/shell/Sidebar.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>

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

} // namespace
