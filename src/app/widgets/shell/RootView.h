#pragma once

#include <QWidget>

class ChatView;
class FolderDetail;
class MemoryView;
class NoteEditor;
class QMessageBox;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QuorinApp;
class Sidebar;
class WriteView;

// The navigation root: the sidebar beside the page that the selection names
// (the chat, writing, memory, a note, a folder or the empty page). It hands
// the chat model the notes folder and a way to open cited notes, keeps the
// selection on the conversation the chat shows, and shows the notes model's
// errors in the "Notes" alert. It also decides where the keyboard goes when
// the page changes.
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
    QWidget* writePage() const;
    QWidget* memoryPage() const;
    QSplitter* splitter() const { return splitter_; }
    QMessageBox* notesAlert() const { return alert_; }
    // The window's title for the page shown.
    const QString& title() const { return title_; }
    // Where typing goes on the page shown: the message, the text, the new
    // memory, the note; for a folder or the empty page, the sidebar.
    QWidget* mainField() const;
    // Gives the keyboard to the main field, or, while the field cannot take
    // it (a reply runs, the model loads), to nothing: the page's own code
    // hands it over once the field can.
    void focusPage();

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
    WriteView* write_;
    MemoryView* memory_;
    NoteEditor* editor_;
    FolderDetail* folder_;
    QWidget* empty_;
    QMessageBox* alert_;
    QString title_;
};
