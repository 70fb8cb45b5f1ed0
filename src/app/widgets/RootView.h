#pragma once

#include <QWidget>

class ChatView;
class QListView;
class QStackedWidget;
class QuorinApp;

// The navigation root: a sidebar with the pages and the stored conversations,
// and the page that the selection names. Pages other than the chat are blank
// until they are built.
class RootView : public QWidget {
    Q_OBJECT

public:
    explicit RootView(QuorinApp& app, QWidget* parent = nullptr);

    QWidget* currentPage() const;
    QListView* conversations() const { return list_; }
    ChatView* chatPage() const { return chat_; }

private:
    void showSelection();

    QuorinApp& app_;
    QListView* list_;
    QStackedWidget* pages_;
    ChatView* chat_;
    QWidget* write_;
    QWidget* memory_;
    QWidget* notes_;
};
