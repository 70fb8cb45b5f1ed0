#pragma once

#include "notes/NoteStore.h"

#include <QWidget>
#include <vector>

class NotesModel;
class QLabel;
class QPushButton;

// The page of a selected folder: its name, how many notes it holds at any
// depth, and a button for a new note in it.
class FolderDetail : public QWidget {
    Q_OBJECT

public:
    explicit FolderDetail(NotesModel& notes, QWidget* parent = nullptr);

    void setFolder(const QString& path);
    QLabel* nameLabel() const { return name_; }
    QLabel* countLabel() const { return count_; }
    QPushButton* newNoteButton() const { return newNote_; }

    // Notes in the folder and its subfolders; 0 for a folder not in the tree.
    static int noteCount(const std::vector<NoteNode>& tree, const QString& folder);

private:
    void refresh();

    NotesModel& notes_;
    QString folder_;
    QLabel* name_;
    QLabel* count_;
    QPushButton* newNote_;
};
