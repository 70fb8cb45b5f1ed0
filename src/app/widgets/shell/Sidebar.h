#pragma once

#include "widgets/shell/SidebarModel.h"

#include <QSet>
#include <QTreeView>
#include <QWidget>
#include <atomic>
#include <memory>

class ChatModel;
class QInputDialog;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QTimer;
class QToolButton;
class SpeechModel;

// The tree of the sidebar: drops go to the notes model, the Delete key
// trashes only while the tree has the focus, the menu key opens the
// current row's menu, Tab on a note's row goes into the note, and the
// keyboard come in without a click shows the current row. Typed letters
// choose no row: they were meant for a page.
class SidebarTree : public QTreeView {
    Q_OBJECT

public:
    using QTreeView::QTreeView;
    void keyboardSearch(const QString& search) override;

Q_SIGNALS:
    void menuRequested(const QModelIndex& index, const QPoint& globalPosition);
    void deleteRequested();
    void noteEntered();
    // A press of any button on a row, once the row is current.
    void rowPressed(const QModelIndex& index);
    // URLs dropped onto a folder row (a path) or the notes header (none).
    void dropped(const QList<QUrl>& urls, const std::optional<QString>& folder, bool* taken);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool takesDrop(const QPoint& position, std::optional<QString>* folder) const;
};

// The window's left column: the search field, the one list of pages,
// conversations and notes (or search results), and the bottom bar with new
// notes, folders and voice notes, the notes folder menu and the progress of
// a recording being written out.
class Sidebar : public QWidget {
    Q_OBJECT

public:
    Sidebar(NotesModel& notes, ChatModel& chat, SpeechModel& speech, QWidget* parent = nullptr);

    SidebarTree* tree() const { return tree_; }
    SidebarModel* model() const { return model_; }
    QLineEdit* searchField() const { return search_; }
    QMenu* menu(const QModelIndex& index);
    QInputDialog* conversationRename() const { return renameConversation_; }
    QToolButton* folderMenuButton() const { return folderMenu_; }
    QWidget* progressRow() const { return progress_; }
    // Tells the conversations' ages again while the list is shown.
    QTimer* ageTimer() const { return ages_; }
    QList<QToolButton*> barButtons() const;
    // The row of a destination, when it is listed.
    QModelIndex indexOf(const Destination& destination) const { return model_->find(destination); }

Q_SIGNALS:
    // A row that names a page was clicked or chosen with Return: the page
    // takes the keyboard. The arrow keys only show pages, and a click on a
    // note's row, as on a file in a list, leaves the keyboard in the list.
    void pageChosen();
    // Tab on a note's row: the note takes the keyboard at its first control.
    void noteEntered();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* buildBottomBar();
    void reload();
    void restoreView(int scroll, bool showCurrent);
    bool showsWhole(const QModelIndex& index) const;
    void expandRows(const QModelIndex& parent);
    void queryChanged();
    void showSelection();
    void currentRowChanged(const QModelIndex& index);
    void rowClicked(const QModelIndex& index);
    void toggleAllConversations(const QModelIndex& button);
    void rowActivated(const QModelIndex& index);
    void deleteSelection();
    void trash(const Destination& item);
    void startConversationRename(const QUuid& id, const QString& title);
    void showProgress();
    void followMoves(const QString& from, const QString& to);
    void searchFinished();

    NotesModel& notes_;
    ChatModel& chat_;
    SpeechModel& speech_;
    SidebarModel* model_;
    SidebarTree* tree_;
    QLineEdit* search_;
    QInputDialog* renameConversation_;
    QToolButton* folderMenu_;
    QWidget* progress_;
    QProgressBar* progressBar_;
    QLabel* progressText_;
    QLabel* importing_;
    QTimer* ages_;
    QList<QToolButton*> buttons_;
    QSet<QString> expanded_;
    QUuid renamingConversation_;
    bool syncing_ = false;
    // The newest search and which of its two halves have come back.
    quint64 searchGeneration_ = 0;
    std::shared_ptr<std::atomic<quint64>> latestSearch_ = std::make_shared<std::atomic<quint64>>(0);
    bool notesPending_ = false;
    bool conversationsPending_ = false;
    std::vector<SidebarModel::ConversationHit> conversationHits_;
};
