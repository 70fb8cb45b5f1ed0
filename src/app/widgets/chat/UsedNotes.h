#pragma once

#include "assistant/ConversationStore.h"

#include <QWidget>
#include <functional>
#include <vector>

class Popover;
class QToolButton;

// The note passages an answer was built from, or that none matched; a click
// lists them, and a note's name opens that note.
class UsedNotes : public QWidget {
    Q_OBJECT

public:
    using Passage = StoredConversation::Source;

    UsedNotes(std::vector<Passage> passages, std::function<void(const QString&)> open, QWidget* parent = nullptr);

    // Null when nothing matched.
    QToolButton* button() const { return button_; }
    bool isShowing() const;
    Popover* popover() const { return popover_; }

    // Distinct note paths among the passages.
    static int noteCount(const std::vector<Passage>& passages);
    // The path without its last extension: "a.b/c.d.md" shows as "a.b/c.d".
    static QString shownName(const QString& path);

private:
    void toggle();

    std::vector<Passage> passages_;
    std::function<void(const QString&)> open_;
    QToolButton* button_ = nullptr;
    Popover* popover_ = nullptr;
};
