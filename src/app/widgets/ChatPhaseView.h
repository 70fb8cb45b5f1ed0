#pragma once

#include <QWidget>

class ChatModel;
class QLabel;
class QPushButton;
class QuorinMark;

// The chat page until its own page is built: the mark, the model's phase in
// words, and the download or retry button that the phase offers.
class ChatPhaseView : public QWidget {
    Q_OBJECT

public:
    explicit ChatPhaseView(ChatModel& chat, QWidget* parent = nullptr);

    QString phaseText() const;

private:
    void refresh();

    ChatModel& chat_;
    QuorinMark* mark_;
    QLabel* title_;
    QLabel* detail_;
    QPushButton* action_;
};
