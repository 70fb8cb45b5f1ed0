/*
 * Shows pages, conversations and notes in one tree, or search results in their place, and keeps
 * the tree's current row in step with the notes model's selection. The tree class turns raw events
 * into signals, which the sidebar connects to the models. Model changes come back through
 * reload(), which rebuilds the rows and then restores expansion, selection and scrolling. syncing_
 * is set around such rebuilds, so that a row made current by them is not taken for the user's
 * choice. A search runs in two halves that meet in searchFinished().
 */
#include "widgets/shell/Sidebar.h"

#include "models/Background.h"
#include "models/ChatModel.h"
#include "models/ConversationList.h"
#include "models/FieldText.h"
#include "models/SpeechModel.h"
#include "model/Kernels.h"
#include "widgets/shell/SidebarDelegate.h"
#include "widgets/common/Symbols.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using RowKind = SidebarModel::RowKind;


// ---- the tree

void SidebarTree::contextMenuEvent(QContextMenuEvent* event)
{
    // A menu asked for with the keyboard belongs to the current row, wherever the pointer is, and
    // opens at that row's lower left corner. Empty space gives an invalid index and no menu.
    QModelIndex index = indexAt(event->pos());
    QPoint position = event->globalPos();
    if (event->reason() == QContextMenuEvent::Keyboard) {
        index = currentIndex();
        position = viewport()->mapToGlobal(visualRect(index).bottomLeft());
    }
    if (index.isValid())
        Q_EMIT menuRequested(index, position);
}

void SidebarTree::keyPressEvent(QKeyEvent* event)
{
    // During a rename Delete goes on to the base class, so that correcting a name cannot trash the
    // item.
    if (event->matches(QKeySequence::Delete) && state() != EditingState) {
        Q_EMIT deleteRequested();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void SidebarTree::keyboardSearch(const QString&) {}

bool SidebarTree::focusNextPrevChild(bool next)
{
    // Only a forward Tab from a note's row is diverted. Returning true tells Qt that the focus
    // move is dealt with; Backtab and the other rows follow the usual focus chain.
    if (next && state() != EditingState && SidebarModel::kind(currentIndex()) == RowKind::note) {
        Q_EMIT noteEntered();
        return true;
    }
    return QTreeView::focusNextPrevChild(next);
}

void SidebarTree::focusInEvent(QFocusEvent* event)
{
    QTreeView::focusInEvent(event);
    // Come by the keyboard, not by a click on a row: show the row the
    // arrows will act on, wherever the list was scrolled.
    const Qt::FocusReason reason = event->reason();
    if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason
        || reason == Qt::OtherFocusReason)
        scrollTo(currentIndex());
}

void SidebarTree::mousePressEvent(QMouseEvent* event)
{
    // The base class runs first because it moves the current row. The comparison below then lets
    // the signal out only when the pressed row really became current.
    QTreeView::mousePressEvent(event);
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid() && index == currentIndex())
        Q_EMIT rowPressed(index);
}

bool SidebarTree::takesDrop(const QPoint& position, std::optional<QString>* folder) const
{
    // The model's flags decide which rows accept a drop. On success folder holds the path of a
    // folder row, or nothing for another accepting row; on refusal it is left untouched.
    const QModelIndex index = indexAt(position);
    if (!(model()->flags(index) & Qt::ItemIsDropEnabled))
        return false;
    if (SidebarModel::kind(index) == RowKind::folder)
        *folder = index.data(SidebarModel::PathRole).toString();
    else
        folder->reset();
    return true;
}

void SidebarTree::dragEnterEvent(QDragEnterEvent* event)
{
    // Entering needs only URLs, since the pointer may first cross a row that refuses them. Qt
    // sends no move events after an ignored enter, so the row is judged in dragMoveEvent()
    // instead.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void SidebarTree::dragMoveEvent(QDragMoveEvent* event)
{
    std::optional<QString> folder;
    if (event->mimeData()->hasUrls() && takesDrop(event->position().toPoint(), &folder)) {
        // Taken as a copy: a file manager must never delete what we only imported.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void SidebarTree::dropEvent(QDropEvent* event)
{
    std::optional<QString> folder;
    if (!event->mimeData()->hasUrls() || !takesDrop(event->position().toPoint(), &folder)) {
        event->ignore();
        return;
    }
    // The receiver writes its answer through the pointer while the signal is being emitted, so the
    // connection must be direct. With no receiver the answer stays false and the drop is refused.
    bool taken = false;
    Q_EMIT dropped(event->mimeData()->urls(), folder, &taken);
    event->setDropAction(Qt::CopyAction);
    event->setAccepted(taken);
}

// ---- the sidebar

Sidebar::Sidebar(NotesModel& notes, ChatModel& chat, SpeechModel& speech, QWidget* parent)
    : QWidget(parent), notes_(notes), chat_(chat), speech_(speech)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 6, 0, 0);
    column->setSpacing(4);
    search_ = new QLineEdit(this);
    search_->setPlaceholderText(tr("Search conversations and notes"));
    search_->setAccessibleName(tr("Search conversations and notes"));
    search_->setClearButtonEnabled(true);
    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(8, 0, 8, 0);
    searchRow->addWidget(search_);
    column->addLayout(searchRow);

    model_ = new SidebarModel(notes_, chat_, this);
    tree_ = new SidebarTree(this);
    tree_->setModel(model_);
    tree_->setItemDelegate(new SidebarDelegate(tree_));
    tree_->setHeaderHidden(true);
    tree_->setIndentation(14);
    tree_->setUniformRowHeights(false);
    tree_->setFrameShape(QFrame::NoFrame);
    // The platform's edit key is the only trigger, so a double click opens no editor. New folders
    // and the Rename entry call edit() themselves.
    tree_->setEditTriggers(QAbstractItemView::EditKeyPressed);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    tree_->setDragDropMode(QAbstractItemView::DragDrop);
    tree_->setDefaultDropAction(Qt::CopyAction);
    tree_->setDragEnabled(true);
    tree_->setAcceptDrops(true);
    tree_->setDropIndicatorShown(true);
    tree_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // By item, the view takes the rows at the end of the list as the height
    // of a page: taller conversation rows would count as shown when below it.
    tree_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    tree_->setTextElideMode(Qt::ElideRight);
    tree_->setAccessibleName(tr("Sidebar"));
    column->addWidget(tree_, 1);
    column->addWidget(buildBottomBar());

    renameConversation_ = new QInputDialog(this);
    renameConversation_->setWindowTitle(tr("Rename Conversation"));
    renameConversation_->setLabelText(tr("Rename Conversation"));
    renameConversation_->setOkButtonText(tr("Rename"));
    renameConversation_->setCancelButtonText(tr("Cancel"));
    renameConversation_->setWindowModality(Qt::WindowModal);
    connect(renameConversation_, &QDialog::accepted, this, [this] {
        // The id is set when the dialog opens and cleared on both ways out, so that no later
        // acceptance can reach an earlier conversation.
        if (!renamingConversation_.isNull())
            chat_.rename(renamingConversation_, renameConversation_->textValue());
        renamingConversation_ = QUuid();
    });
    connect(renameConversation_, &QDialog::rejected, this, [this] { renamingConversation_ = QUuid(); });

    // Ages count in minutes: told twice a minute, none is more than half a
    // minute behind the clock.
    ages_ = new QTimer(this);
    ages_->setInterval(30'000);
    connect(ages_, &QTimer::timeout, model_, &SidebarModel::refreshAges);

    connect(search_, &QLineEdit::textChanged, this, &Sidebar::queryChanged);
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this, &Sidebar::currentRowChanged);
    // A click on the row that is already current causes no currentChanged, so clicks are connected
    // on their own. This is also how the row that shows all conversations is worked.
    connect(tree_, &QTreeView::clicked, this, &Sidebar::rowClicked);
    connect(tree_, &QTreeView::activated, this, &Sidebar::rowActivated);
    // Pressed, not clicked: a right click's menu then acts with the page's
    // field holding the keyboard, where it stays once the menu is done. A
    // note's row keeps it, for the keys of a file list and its menu.
    connect(tree_, &SidebarTree::rowPressed, this, [this](const QModelIndex& index) {
        const auto destination = SidebarModel::destination(index);
        if (destination && destination->kind != Destination::Kind::note)
            Q_EMIT pageChosen();
    });
    connect(tree_, &SidebarTree::noteEntered, this, &Sidebar::noteEntered);
    // Open folders are remembered by path, because indexes do not outlive a rebuild. Sections and
    // the notes header need no entry: expandRows() opens them each time.
    connect(tree_, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        if (SidebarModel::kind(index) == RowKind::folder)
            expanded_.insert(index.data(SidebarModel::PathRole).toString());
    });
    connect(tree_, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        expanded_.remove(index.data(SidebarModel::PathRole).toString());
    });
    connect(tree_, &SidebarTree::menuRequested, this, [this](const QModelIndex& index, const QPoint& position) {
        if (QMenu* menu = this->menu(index)) {
            // popup() returns at once, so the menu has to delete itself on closing; otherwise each
            // one would stay until the sidebar goes.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(position);
        }
    });
    connect(tree_, &SidebarTree::deleteRequested, this, &Sidebar::deleteSelection);
    connect(tree_, &SidebarTree::dropped, this,
            [this](const QList<QUrl>& urls, const std::optional<QString>& folder, bool* taken) {
                *taken = notes_.drop(urls, folder);
            });

    connect(&notes_, &NotesModel::treeChanged, this, &Sidebar::reload);
    connect(&notes_, &NotesModel::storeChanged, this, &Sidebar::reload);
    connect(&notes_, &NotesModel::selectionChanged, this, &Sidebar::showSelection);
    connect(&notes_, &NotesModel::itemMoved, this, &Sidebar::followMoves);
    // This marks the notes half of a search as back. The list changes only if the conversations
    // half is in as well.
    connect(&notes_, &NotesModel::hitsChanged, this, [this] {
        notesPending_ = false;
        searchFinished();
    });
    connect(&notes_, &NotesModel::justImportedChanged, this, [this] {
        if (const auto& note = notes_.justImported())
            notes_.setSelection(Destination::note(*note));
    });
    connect(&notes_, &NotesModel::justCreatedChanged, this, [this] {
        // The new item is selected after this signal: a new folder's name
        // field opens once the selection has come.
        QMetaObject::invokeMethod(this, [this] {
            // The state is read again when the queued call runs: if the selection is on something
            // else by then, no editor opens. The path is a copy, so it outlasts
            // clearJustCreated().
            const std::optional<QString> made = notes_.justCreated();
            if (!made || notes_.selection() != Destination::folder(*made))
                return;
            notes_.clearJustCreated();
            const QModelIndex index = model_->find(Destination::folder(*made));
            if (index.isValid()) {
                tree_->setCurrentIndex(index);
                tree_->edit(index);
            }
        }, Qt::QueuedConnection);
    });
    ConversationList& saved = chat_.saved();
    for (auto signal : {&ConversationList::rowsInserted, &ConversationList::rowsRemoved})
        connect(&saved, signal, this, &Sidebar::reload);
    // These two signals carry other arguments than the pair in the loop, so they cannot share its
    // list.
    connect(&saved, &ConversationList::dataChanged, this, &Sidebar::reload);
    connect(&saved, &ConversationList::modelReset, this, &Sidebar::reload);
    // This comes last because reload() writes to folderMenu_, which buildBottomBar() creates.
    reload();
}

void Sidebar::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The timer stands still while the sidebar is hidden, so the ages are told at once instead of
    // up to 30 seconds later.
    model_->refreshAges();
    ages_->start();
}

void Sidebar::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    ages_->stop();
}

// Rebuilds the rows and puts back what the user sees: expanded folders, the
// selected row and the scroll position. The keyboard's row stays in view when
// it was, and comes into view when it is another row now; one scrolled away
// by hand is left there.
void Sidebar::reload()
{
    folderMenu_->setToolTip(notes_.store().root());
    if (model_->showsResults()) {
        queryChanged(); // the results follow the new state
        return;
    }
    const int scroll = tree_->verticalScrollBar()->value();
    // The persistent index follows its row through the rebuild. With no current row there is no
    // place the user could have scrolled away from, so that counts as shown.
    const QPersistentModelIndex current = tree_->currentIndex();
    const bool shown = !current.isValid() || showsWhole(current);
    syncing_ = true;
    model_->reload();
    // The comparison is made after the rebuild but before the selection is put back: if the
    // rebuild left another row current, the list scrolls to the current row even when the old one
    // was out of sight.
    restoreView(scroll, shown || tree_->currentIndex() != current);
    syncing_ = false;
}

void Sidebar::restoreView(int scroll, bool showCurrent)
{
    // The order matters. Rows must be open before the old scroll value is within range again, and
    // showSelection() scrolls on its own, so the value is set after it. Painting is held back
    // meanwhile so that the half-restored list is not seen.
    tree_->setUpdatesEnabled(false);
    expandRows({});
    showSelection();
    tree_->setUpdatesEnabled(true);
    tree_->verticalScrollBar()->setValue(scroll);
    if (showCurrent)
        tree_->scrollTo(tree_->currentIndex());
}

// The view's own scrolling to a row may leave its last line of pixels out.
bool Sidebar::showsWhole(const QModelIndex& index) const
{
    return tree_->viewport()->rect().contains(tree_->visualRect(index).adjusted(0, 1, 0, -1));
}

void Sidebar::expandRows(const QModelIndex& parent)
{
    // The walk enters only rows it opens. A remembered folder beneath a closed one is not reached,
    // but its path stays in expanded_.
    for (int row = 0, rows = model_->rowCount(parent); row < rows; ++row) {
        const QModelIndex index = model_->index(row, 0, parent);
        const RowKind kind = SidebarModel::kind(index);
        if (kind == RowKind::section || kind == RowKind::notesHeader) {
            tree_->expand(index);
            expandRows(index);
        } else if (kind == RowKind::folder && expanded_.contains(index.data(SidebarModel::PathRole).toString())) {
            tree_->expand(index);
            expandRows(index);
        }
    }
}

void Sidebar::followMoves(const QString& from, const QString& to)
{
    // A moved folder takes the open folders beneath it along. When /n/a becomes /n/b, the entry
    // /n/a/x turns into /n/b/x, while /n/ab stays as it is, because the prefix ends in a slash. A
    // new set is filled, as the old one must not change while it is walked.
    QSet<QString> remapped;
    const QString prefix = from + u'/';
    for (const QString& path : std::as_const(expanded_)) {
        if (path == from)
            remapped.insert(to);
        else if (path.startsWith(prefix))
            remapped.insert(to + u'/' + path.mid(prefix.size()));
        else
            remapped.insert(path);
    }
    expanded_ = remapped;
    reload();
}

void Sidebar::showSelection()
{
    // The flag is put back rather than cleared, because restoreView() calls this while its own
    // caller still needs it set.
    const bool wasSyncing = syncing_;
    syncing_ = true;
    const auto& selection = notes_.selection();
    const QModelIndex index = selection ? model_->find(*selection) : QModelIndex();
    if (index.isValid()) {
        // Opening the parents emits expanded, so their folders are remembered and stay open after
        // the next rebuild.
        for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent())
            tree_->expand(parent);
        tree_->setCurrentIndex(index);
        tree_->scrollTo(index);
    } else {
        // A selection that is not listed, as may happen among search results, leaves no row
        // current. The notes model keeps its selection.
        tree_->selectionModel()->clear();
    }
    syncing_ = wasSyncing;
}

void Sidebar::currentRowChanged(const QModelIndex& index)
{
    // Without this check a rebuild that shifts the current row would open a page nobody chose.
    // Rows without a destination leave the selection alone too.
    if (syncing_)
        return;
    if (const auto destination = SidebarModel::destination(index))
        notes_.setSelection(*destination);
}

void Sidebar::rowClicked(const QModelIndex& index)
{
    if (SidebarModel::kind(index) == RowKind::more) {
        toggleAllConversations(index);
    } else if (const auto destination = SidebarModel::destination(index))
        notes_.setSelection(*destination);
}

// The keyboard stays at the button's place, so that Down goes on from there:
// on the row above the first conversation it brought, opening nothing, or on
// the button where it goes back to.
void Sidebar::toggleAllConversations(const QModelIndex& button)
{
    // With the button in row 5, showing all puts the keyboard on row 4, and Down goes on to row 5.
    // The index is persistent because reload() may move the button, and the way back needs its new
    // place.
    const QPersistentModelIndex more = button;
    const int place = button.row();
    const bool all = !model_->showsAllConversations();
    model_->setShowsAllConversations(all);
    reload();
    const QModelIndex at = all ? model_->index(place - 1, 0, more.parent()) : QModelIndex(more);
    if (!at.isValid())
        return;
    syncing_ = true;
    // NoUpdate moves the keyboard's row without selecting it, so the highlight stays on the page
    // shown; syncing_ keeps currentRowChanged() from opening the row.
    tree_->selectionModel()->setCurrentIndex(at, QItemSelectionModel::NoUpdate);
    syncing_ = false;
    tree_->scrollTo(at);
}

void Sidebar::rowActivated(const QModelIndex& index)
{
    // Activation does what a click does and then sends the keyboard to the page. Unlike a press,
    // it does so for a note as well.
    rowClicked(index);
    if (SidebarModel::destination(index))
        Q_EMIT pageChosen();
}

// ---- search

void Sidebar::queryChanged()
{
    // Each change takes a new generation, even one that empties the field, so that conversation
    // hits still on their way for older text are dropped. The workers compare against
    // latestSearch_, the atomic copy, while searchGeneration_ is left to the GUI thread.
    const QString query = search_->text();
    const quint64 generation = ++searchGeneration_;
    latestSearch_->store(generation);
    // Text of nothing but spaces ends the search. If results were showing, the list comes back
    // from its top and then scrolls to the selected row.
    if (FieldText::trimmedSpaces(query).isEmpty()) {
        notesPending_ = conversationsPending_ = false;
        if (model_->showsResults()) {
            syncing_ = true;
            model_->showResults(std::nullopt);
            restoreView(0, true);
            syncing_ = false;
        }
        return;
    }
    // Both halves run off the GUI thread over what the models hold now; the
    // results replace the list once both have come back for this query.
    notesPending_ = conversationsPending_ = true;
    // Both flags are set before either half starts, so that an early answer cannot pass for a
    // complete one.
    notes_.startSearch(query);
    Background::Home home(this);
    // The job works on a snapshot and shares ownership of the counter, so it reads no member of
    // the sidebar off the GUI thread. The members are touched only in the function posted back.
    Background::run([home, this, generation, latest = latestSearch_, query, saved = chat_.saved().snapshot()] {
        // In list order, searched on all workers; a stale search stops.
        std::vector<std::optional<QString>> snippets(saved->size());
        // Slot i belongs to conversation i, so ranges can finish in any order without a lock and
        // the hits still come out in list order. A search overtaken midway leaves its other slots
        // empty.
        parallelRanges(int64_t(saved->size()), 4, [&](int64_t begin, int64_t end) {
            for (int64_t i = begin; i < end && latest->load() == generation; ++i)
                snippets[size_t(i)] = (*saved)[size_t(i)].search(query);
        });
        std::vector<SidebarModel::ConversationHit> hits;
        for (size_t i = 0; i < saved->size(); ++i)
            if (snippets[i])
                hits.push_back({(*saved)[i].id, (*saved)[i].title, *snippets[i]});
        home.post([this, generation, hits = std::move(hits)]() mutable {
            // An overtaken search must not clear the pending flag either, as that now belongs to
            // the newer one.
            if (generation != searchGeneration_)
                return;
            conversationHits_ = std::move(hits);
            conversationsPending_ = false;
            searchFinished();
        });
    });
}

void Sidebar::searchFinished()
{
    // Each half calls this, and the first one back finds the other's flag still set. The text is
    // checked as well, because note hits can arrive after the field was emptied and would
    // otherwise replace the list.
    if (notesPending_ || conversationsPending_ || FieldText::trimmedSpaces(search_->text()).isEmpty())
        return;
    syncing_ = true;
    model_->showResults(std::make_pair(conversationHits_, notes_.hits()));
    restoreView(0, true);
    syncing_ = false;
}
