#pragma once

class NotesModel;
class QFileDialog;
class QWidget;

// Choosing another notes folder: a folder dialog that starts in the current
// one; the chosen folder becomes the notes folder.
namespace NotesFolderDialog {

// The dialog, set up but not shown; accepting it switches the folder.
QFileDialog* make(QWidget* parent, NotesModel& notes);
// Opens it, window-modal.
void choose(QWidget* parent, NotesModel& notes);

} // namespace NotesFolderDialog
