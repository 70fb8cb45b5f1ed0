#pragma once

#include <QWidget>

class ChatModel;
class QLabel;
class QProgressBar;
class QPushButton;
class QuorinMark;

// The centred panel of every phase but ready: looking, loading, the download
// offer, the download's progress, or the failure with "Try Again".
class ChatPhasePanel : public QWidget {
    Q_OBJECT

public:
    explicit ChatPhasePanel(ChatModel& chat, QWidget* parent = nullptr);

    QuorinMark* mark() const { return mark_; }
    QLabel* title() const { return title_; }
    QLabel* text() const { return text_; }
    QLabel* note() const { return note_; }
    QProgressBar* progress() const { return progress_; }
    QPushButton* action() const { return action_; }

private:
    void refresh();

    ChatModel& chat_;
    QuorinMark* mark_;
    QLabel* title_;
    QLabel* text_;
    QLabel* note_;
    QProgressBar* progress_;
    QPushButton* action_;
};
