// The sidebar's actions: the bottom bar, the context menus, deleting and
// renaming a conversation.
#include "widgets/shell/Sidebar.h"

#include "models/ChatModel.h"
#include "models/SpeechModel.h"
#include "widgets/notes/DocumentTextChooser.h"
#include "widgets/common/FileManager.h"
#include "widgets/notes/NotesFolderDialog.h"
#include "widgets/common/Symbols.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

using RowKind = SidebarModel::RowKind;

// Stacks the progress of a recording, the import line and the row of buttons. The constructor
// calls it once, ahead of the first reload(). The import line and the progress are each filled by
// a direct call besides their signal, so that work already under way is shown from the start.
QWidget* Sidebar::buildBottomBar()
{
    auto* bar = new QWidget(this);
    auto* stack = new QVBoxLayout(bar);
    stack->setContentsMargins(12, 8, 12, 8);
    stack->setSpacing(4);

    progress_ = new QWidget(bar);
    auto* progressColumn = new QVBoxLayout(progress_);
    progressColumn->setContentsMargins(0, 0, 0, 0);
    progressColumn->setSpacing(2);
    auto* progressRow = new QHBoxLayout;
    progressRow->setSpacing(6);
    progressBar_ = new QProgressBar(progress_);
    progressBar_->setRange(0, 1000);
    progressBar_->setTextVisible(false);
    progressBar_->setMaximumHeight(8);
    auto* stop = new QToolButton(progress_);
    stop->setAutoRaise(true);
    stop->setIcon(Symbols::icon(QStringLiteral("xmark-circle"), Symbols::secondary(this)));
    stop->setToolTip(tr("Stop writing out the recording"));
    stop->setAccessibleName(stop->toolTip());
    connect(stop, &QToolButton::clicked, this, [this] { speech_.cancel(); });
    progressRow->addWidget(progressBar_, 1);
    progressRow->addWidget(stop);
    progressColumn->addLayout(progressRow);
    progressText_ = new QLabel(progress_);
    // The text holds a name from outside; as plain text, a name such as <b>talk is shown as
    // written and not taken for markup.
    progressText_->setTextFormat(Qt::PlainText);
    Symbols::setFontScale(progressText_, 0.85);
    Symbols::setTextColor(progressText_, Symbols::secondary(this));
    progressColumn->addWidget(progressText_);
    stack->addWidget(progress_);

    importing_ = new QLabel(bar);
    importing_->setTextFormat(Qt::PlainText);
    Symbols::setFontScale(importing_, 0.85);
    Symbols::setTextColor(importing_, Symbols::secondary(this));
    stack->addWidget(importing_);
    // The line takes up room only while the model has an import to tell of; without one it is
    // emptied and hidden.
    const auto showImporting = [this] {
        importing_->setText(notes_.importing().value_or(QString()));
        importing_->setVisible(notes_.importing().has_value());
    };
    connect(&notes_, &NotesModel::importingChanged, this, showImporting);
    showImporting();

    auto* row = new QHBoxLayout;
    row->setSpacing(2);
    // The buttons carry only an icon, so the tooltip also serves as the name a screen reader
    // speaks. Each one lands in buttons_, which barButtons() returns; the folder menu's button is
    // made separately and is not in that list.
    const auto button = [this, bar, row](const QString& symbol, const QString& help) {
        auto* made = new QToolButton(bar);
        made->setAutoRaise(true);
        made->setIcon(Symbols::icon(symbol, Symbols::secondary(this)));
        made->setToolTip(help);
        made->setAccessibleName(help);
        row->addWidget(made);
        buttons_.append(made);
        return made;
    };
    // The keys are only spelled out here for the tooltips, in the platform's notation. These lines
    // bind no shortcut.
    const QString newNoteKeys = QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N).toString(QKeySequence::NativeText);
    const QString voiceKeys = QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R).toString(QKeySequence::NativeText);
    connect(button(QStringLiteral("pencil"), tr("New Note (%1)").arg(newNoteKeys)), &QToolButton::clicked, this,
            [this] { notes_.newNote(); });
    connect(button(QStringLiteral("folder-plus"), tr("New Folder")), &QToolButton::clicked, this,
            [this] { notes_.newFolder(); });
    QToolButton* voice = button(QStringLiteral("mic-plus"),
                                tr("New Voice Note (%1): say it, and it is written down").arg(voiceKeys));
    connect(voice, &QToolButton::clicked, this, [this] { notes_.newVoiceNote(); });
    row->addStretch(1);

    folderMenu_ = new QToolButton(bar);
    folderMenu_->setAutoRaise(true);
    folderMenu_->setIcon(Symbols::icon(QStringLiteral("ellipsis"), Symbols::secondary(this)));
    folderMenu_->setPopupMode(QToolButton::InstantPopup);
    folderMenu_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    folderMenu_->setAccessibleName(tr("Notes folder"));
    auto* menu = new QMenu(folderMenu_);
    menu->addAction(tr("Import Document or Recording…"), this, [this] {
        const QStringList files = DocumentText::choose(window(), true, notes_.speech() != nullptr);
        if (!files.isEmpty())
            notes_.importDocuments(files);
    });
    menu->addSeparator();
    // The root is asked for when the entry is chosen, so the menu stays right after another folder
    // has been taken.
    menu->addAction(tr("Show Notes Folder in the File Manager"), this,
                    [this] { FileManager::show(notes_.store().root()); });
    menu->addAction(tr("Use Another Folder…"), this, [this] { NotesFolderDialog::choose(window(), notes_); });
    folderMenu_->setMenu(menu);
    row->addWidget(folderMenu_);
    stack->addLayout(row);

    connect(&speech_, &SpeechModel::fileProgressChanged, this, &Sidebar::showProgress);
    showProgress();
    return bar;
}

QList<QToolButton*> Sidebar::barButtons() const { return buttons_; }

void Sidebar::showProgress()
{
    const auto& progress = speech_.fileProgress();
    // Hiding the container takes the bar, the stop button and the text along, so their last values
    // can stay as they are.
    progress_->setVisible(progress.has_value());
    if (!progress)
        return;
    // The bar counts in whole thousandths: a fraction of 0.4567 gives 456.
    progressBar_->setValue(int(progress->fraction * 1000));
    // The cut is made for the label's width at this moment and made anew with the next progress.
    // At least 120 pixels are assumed, as the label may still be narrow before it has been laid
    // out.
    progressText_->setText(progressText_->fontMetrics().elidedText(tr("Writing out %1…").arg(progress->name),
                                                                    Qt::ElideMiddle, std::max(progressText_->width(), 120)));
}

void Sidebar::deleteSelection()
{
    // This goes by the notes model's selection, not by the tree's current row. The two can differ,
    // for instance after toggleAllConversations() has moved the keyboard without opening anything.
    // Pages that are no note, folder or conversation ignore the key.
    const auto& selection = notes_.selection();
    if (!selection)
        return;
    switch (selection->kind) {
    case Destination::Kind::note:
    case Destination::Kind::folder:
        trash(*selection);
        break;
    case Destination::Kind::conversation:
        chat_.remove(selection->conversation);
        break;
    default:
        break;
    }
}

// The keyboard stays on a row of the list: the one below, else the one
// above, else the folder's.
void Sidebar::trash(const Destination& item)
{
    // The neighbour is chosen before the removal, while the row still has its place.
    // siblingAtRow() gives an invalid index past either end: of rows 0 to 2, trashing row 2 finds
    // no row 3 and falls back to row 1, and the only note in a folder falls back to the folder.
    const QModelIndex row = model_->find(item);
    QModelIndex next = row.siblingAtRow(row.row() + 1);
    if (!next.isValid())
        next = row.siblingAtRow(row.row() - 1);
    if (!next.isValid())
        next = row.parent();
    // Rows that stay keep their indexes through the reload.
    const QPersistentModelIndex kept(next);
    notes_.remove(item.path);
    if (QFileInfo::exists(item.path) || !kept.isValid())
        return;
    // syncing_ is not set by this method, so currentRowChanged() passes the new row on and the
    // page shown moves with the keyboard, if the row names one.
    tree_->setCurrentIndex(kept);
    tree_->scrollTo(kept);
}

void Sidebar::startConversationRename(const QUuid& id, const QString& title)
{
    // One dialog serves each rename, so the text and the id are set anew every time. open() does
    // not wait for an answer; the handlers in the constructor carry out the rename or drop it.
    renameConversation_->setTextValue(title);
    renamingConversation_ = id;
    if (auto* field = renameConversation_->findChild<QLineEdit*>())
        field->setPlaceholderText(tr("Title"));
    renameConversation_->open();
}

// The context menus: a note or folder while browsing, a stored
// conversation; results have none.
QMenu* Sidebar::menu(const QModelIndex& index)
{
    // Gives a new menu, or null for a row that has none. The sidebar is its parent, and the
    // handler of menuRequested has it deleted on closing; another caller must see to that itself.
    const RowKind kind = SidebarModel::kind(index);
    if (model_->showsResults())
        return nullptr;
    auto* menu = new QMenu(this);
    if (kind == RowKind::conversation) {
        const auto destination = SidebarModel::destination(index);
        // The id and the title are copied into the actions, so they hold even if the list is
        // rebuilt while the menu is open.
        const QUuid id = destination->conversation;
        const QString title = index.data(Qt::DisplayRole).toString();
        menu->addAction(tr("Rename"), this, [this, id, title] { startConversationRename(id, title); });
        menu->addSeparator();
        menu->addAction(tr("Move to Trash"), this, [this, id] { chat_.remove(id); });
        return menu;
    }
    if (kind != RowKind::note && kind != RowKind::folder) {
        // Without the delete, the unused menu would stay with the sidebar as its child.
        delete menu;
        return nullptr;
    }
    const QString path = index.data(SidebarModel::PathRole).toString();
    const Destination item = *SidebarModel::destination(index);
    if (kind == RowKind::folder) {
        menu->addAction(tr("New Note Here"), this, [this, path] { notes_.newNote(path); });
        menu->addAction(tr("New Folder Here"), this, [this, path] { notes_.newFolder(path); });
        menu->addSeparator();
    }
    // The list may be rebuilt while the menu is open. The persistent index follows the row, and if
    // the row has gone, Rename does nothing.
    const QPersistentModelIndex row(index);
    QAction* rename = menu->addAction(tr("Rename"), this, [this, row] {
        if (row.isValid()) {
            tree_->setCurrentIndex(row);
            tree_->edit(row);
        }
    });
    // This shows the key beside the entry. With the menu closed, the tree answers the edit key
    // through its edit trigger, and Delete in keyPressEvent().
    rename->setShortcut(QKeySequence(Qt::Key_F2));
    // The entry appears only where it would change something. With the root /n, the item /n/a/x
    // has the parent /n/a and gets it, while /n/x already lies at the top.
    if (QFileInfo(path).path() != notes_.store().root())
        menu->addAction(tr("Move to Top Level"), this, [this, path] { notes_.move(path, std::nullopt); });
    menu->addAction(tr("Show in the File Manager"), this, [path] { FileManager::show(path); });
    menu->addSeparator();
    // The item is a copy taken when the menu was built, so the entry acts on the row the menu was
    // opened for, whatever is selected by then.
    QAction* toTrash = menu->addAction(tr("Move to Trash"), this, [this, item] { trash(item); });
    toTrash->setShortcut(QKeySequence::Delete);
    return menu;
}
