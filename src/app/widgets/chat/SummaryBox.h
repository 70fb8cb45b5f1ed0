#pragma once

#include "assistant/ChatSummary.h"

#include <QFrame>

class QLabel;
class QToolButton;

// The rolling summary that stands in for the oldest exchanges; a click shows
// its text inside the box.
class SummaryBox : public QFrame {
    Q_OBJECT

public:
    explicit SummaryBox(const ChatSummary& summary, QWidget* parent = nullptr);

    void setSummary(const ChatSummary& summary);
    QToolButton* button() const { return button_; }
    bool isShowing() const;

private:
    QToolButton* button_;
    QLabel* text_;
};
