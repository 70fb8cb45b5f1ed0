#pragma once

#include <QString>

// The rolling summary of a conversation's oldest exchanges, which stands in
// the system prompt in place of them.
struct ChatSummary {
    QString text;
    // How many exchanges, from the first, the summary covers.
    int turns = 0;

    bool operator==(const ChatSummary&) const = default;
};
