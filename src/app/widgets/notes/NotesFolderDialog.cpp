/*
 * Builds a folder chooser that starts at the current notes root and passes the accepted path to
 * NotesModel::useRoot(); choose() returns at once, and the answer arrives later through the
 * signal.
 */
#include "widgets/notes/NotesFolderDialog.h"

#include "models/NotesModel.h"
#include "widgets/common/FilePanel.h"

#include <QCoreApplication>
#include <QFileDialog>

namespace NotesFolderDialog {

QFileDialog* make(QWidget* parent, NotesModel& notes)
{
    QFileDialog* dialog = FilePanel::make(
        parent, QCoreApplication::translate("NotesFolderDialog", "Notes Folder"),
        QCoreApplication::translate(
            "NotesFolderDialog",
            "Choose the folder Quorin keeps its notes in. Existing Markdown files there are shown as notes."));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setLabelText(QFileDialog::Accept, QCoreApplication::translate("NotesFolderDialog", "Use This Folder"));
    dialog->setDirectory(notes.store().root());
    // The dialog deletes itself once closed, so a caller of make() must not use the pointer after
    // that.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // With the model as context object, the connection ends when the model is destroyed, so the
    // captured reference is not used after that even if the dialog outlives it.
    QObject::connect(dialog, &QFileDialog::fileSelected, &notes, [&notes](const QString& folder) {
        if (!folder.isEmpty())
            notes.useRoot(folder);
    });
    return dialog;
}

void choose(QWidget* parent, NotesModel& notes) { make(parent, notes)->open(); }

} // namespace NotesFolderDialog
