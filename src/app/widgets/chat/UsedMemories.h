#pragma once

#include "assistant/MemoryStore.h"

#include <QWidget>
#include <vector>

class Popover;
class QToolButton;

// "Used 3 memories" under a question; a click lists them in a popover.
class UsedMemories : public QWidget {
    Q_OBJECT

public:
    UsedMemories(std::vector<Memory> memories, QWidget* parent = nullptr);

    QToolButton* button() const { return button_; }
    bool isShowing() const;

private:
    void toggle();

    std::vector<Memory> memories_;
    QToolButton* button_;
    Popover* popover_ = nullptr;
};
