/*
 * Shows one folder's name and note count, and starts new notes in it. setFolder() stores the path,
 * and refresh() derives both labels from that path and the model's current tree, so a tree change
 * updates the page without a new selection.
 */
#include "widgets/notes/FolderDetail.h"

#include "models/NotesModel.h"
#include "widgets/common/QuorinMark.h"
#include "widgets/common/Symbols.h"

#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Depth first, by exact path. The result points into the caller's tree, so it must not be kept
// past a change to it.
const NoteNode* findFolder(const std::vector<NoteNode>& nodes, const QString& folder)
{
    for (const NoteNode& node : nodes) {
        if (!node.isFolder)
            continue;
        if (node.path == folder)
            return &node;
        if (node.children)
            if (const NoteNode* found = findFolder(*node.children, folder))
                return found;
    }
    return nullptr;
}

// Folders add what they hold, not themselves: two notes beside a subfolder of three make 5. A
// folder without a children list adds 0.
int notesIn(const std::vector<NoteNode>& nodes)
{
    int count = 0;
    for (const NoteNode& node : nodes)
        count += node.isFolder ? (node.children ? notesIn(*node.children) : 0) : 1;
    return count;
}

} // namespace

FolderDetail::FolderDetail(NotesModel& notes, QWidget* parent) : QWidget(parent), notes_(notes)
{
    auto* column = new QVBoxLayout(this);
    column->setSpacing(12);
    column->addStretch(1);
    auto* icon = new QLabel(this);
    icon->setPixmap(Symbols::icon(QStringLiteral("folder"), QuorinColor::accent(), 44).pixmap(44, 44));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    name_ = new QLabel(this);
    name_->setTextFormat(Qt::PlainText);
    name_->setAlignment(Qt::AlignCenter);
    Symbols::setFontScale(name_, 1.4, true);
    column->addWidget(name_);
    count_ = new QLabel(this);
    count_->setTextFormat(Qt::PlainText);
    count_->setAlignment(Qt::AlignCenter);
    Symbols::setTextColor(count_, Symbols::secondary(this));
    column->addWidget(count_);
    newNote_ = new QPushButton(tr("New Note Here"), this);
    column->addWidget(newNote_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    // The folder is read at the click, so the button follows the latest setFolder().
    connect(newNote_, &QPushButton::clicked, this, [this] { notes_.newNote(folder_); });
    connect(&notes_, &NotesModel::treeChanged, this, &FolderDetail::refresh);
}

void FolderDetail::setFolder(const QString& path)
{
    folder_ = path;
    refresh();
}

// A folder that has left the tree keeps its name here, taken from the path alone, with a count of
// 0.
void FolderDetail::refresh()
{
    name_->setText(QFileInfo(folder_).fileName());
    count_->setText(tr("%n notes", nullptr, noteCount(notes_.tree(), folder_)));
}

int FolderDetail::noteCount(const std::vector<NoteNode>& tree, const QString& folder)
{
    const NoteNode* found = findFolder(tree, folder);
    return found && found->children ? notesIn(*found->children) : 0;
}
