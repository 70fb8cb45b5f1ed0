#pragma once

#include <QWidget>

class ChatView;
class FolderDetail;
class NoteEditor;
class QMessageBox;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QuorinApp;
class Sidebar;

// The navigation root: the sidebar beside the page that the selection names
// (the chat, writing, memory, a note, a folder or the empty page). It hands
// the chat model the notes folder and a way to open cited notes, keeps the
// selection on the conversation the chat shows, and shows the notes model's
// errors in the "Notes" alert.
class RootView : public QWidget {
    Q_OBJECT

public:
    explicit RootView(QuorinApp& app, QWidget* parent = nullptr);

    QWidget* currentPage() const;
    ChatView* chatPage() const { return chat_; }
    Sidebar* sidebar() const { return sidebar_; }
    NoteEditor* noteEditor() const { return editor_; }
    FolderDetail* folderPage() const { return folder_; }
    QWidget* emptyPage() const { return empty_; }
    QWidget* writePage() const { return write_; }
    QWidget* memoryPage() const { return memory_; }
    QSplitter* splitter() const { return splitter_; }
    QMessageBox* notesAlert() const { return alert_; }
    // The window's title for the page shown.
    const QString& title() const { return title_; }

Q_SIGNALS:
    void titleChanged();

private:
    QWidget* buildEmptyPage();
    void showSelection();
    void followConversation();
    void showError();

    QuorinApp& app_;
    QSplitter* splitter_;
    Sidebar* sidebar_;
    QStackedWidget* pages_;
    ChatView* chat_;
    QWidget* write_;
    QWidget* memory_;
    NoteEditor* editor_;
    FolderDetail* folder_;
    QWidget* empty_;
    QMessageBox* alert_;
    QString title_;
};
