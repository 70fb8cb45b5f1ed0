/*
 * Checks how two file dialogs are set up, without showing them: their modes, name filters and
 * texts. A folder choice is played by emitting the dialog's own signal, after which NotesModel
 * must have moved to the new root.
 */
#include "AppTestSupport.h"
#include "models/NotesModel.h"
#include "widgets/notes/DocumentTextChooser.h"
#include "widgets/notes/NotesFolderDialog.h"

#include <QDir>
#include <QFileDialog>
#include <gtest/gtest.h>

namespace {

TEST(DocumentChooser, OffersEveryCaseOfTheExtensions)
{
    struct Case {
        QString extension;
        QString pattern;
    };
    const Case cases[] = {
        {QStringLiteral("pdf"), QStringLiteral("*.[pP][dD][fF]")},
        {QStringLiteral("m4a"), QStringLiteral("*.[mM]4[aA]")},
    };
    // A letter becomes a bracket with both cases and a digit stays bare, so "m4a" gives
    // "[mM]4[aA]".
    for (const Case& c : cases)
        EXPECT_EQ(DocumentText::anyCasePattern(c.extension), c.pattern);

    // The flag fills both arguments, so they are tested only as both off or both on.
    for (const bool audio : {false, true}) {
        SCOPED_TRACE(audio);
        std::unique_ptr<QFileDialog> dialog(DocumentText::chooser(nullptr, audio, audio));
        const QString filter = dialog->nameFilters().join(u' ');
        EXPECT_TRUE(filter.contains(QStringLiteral("*.[dD][oO][cC][xX]")));
        EXPECT_EQ(filter.contains(QStringLiteral("*.[wW][aA][vV]")), audio);
        EXPECT_EQ(dialog->fileMode(), audio ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        EXPECT_FALSE(dialog->windowTitle().isEmpty());
    }
}

TEST(NotesFolderChooser, StartsInTheNotesFolderAndSwitchesToTheChosenOne)
{
    TestEnv env;
    NotesModel notes;
    notes.setSelection(Destination::of(Destination::Kind::write));
    QFileDialog* dialog = NotesFolderDialog::make(nullptr, notes);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    EXPECT_EQ(QDir(dialog->directory()).absolutePath(), notes.store().root());
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("Use This Folder"));

    const QString other = env.path() + QStringLiteral("/Andre noter");
    writeFile(other + QStringLiteral("/x.md"), "x");
    Q_EMIT dialog->fileSelected(other);
    EXPECT_EQ(notes.store().root(), other);
    // The selection was the write page; changing the root sends it to chat.
    EXPECT_EQ(notes.selection(), Destination::of(Destination::Kind::chat));
    ASSERT_EQ(notes.tree().size(), 1u);
    // Made without a parent, so the test owns it and deletes it while notes still lives.
    delete dialog;
}

} // namespace
