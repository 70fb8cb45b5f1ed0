#pragma once

#include "assistant/ConversationStore.h"
#include "assistant/FeedbackLog.h"
#include "assistant/MemoryStore.h"

#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>
#include <vector>

// One bubble of the open conversation.
struct ChatTurnData {
    enum class Role { user, assistant };

    QUuid id = QUuid::createUuid();
    Role role = Role::user;
    QString text;
    std::optional<QString> stats;
    // On a question: the whole message given to the model.
    std::optional<QString> sent;
    // On a question: the memories put in front of it.
    std::vector<Memory> memories;
    std::optional<FeedbackLog::Rating> rating;
    bool corrected = false;
    // Written by the program itself, not by the model.
    bool isNote = false;
    // On a question: the note passages put in front of it (kind note).
    std::vector<StoredConversation::Source> notePassages;
    QStringList unsure;

    bool operator==(const ChatTurnData&) const = default;

    StoredConversation::Turn stored() const;
    // A turn of its own: new ids for the turn and its memories.
    static ChatTurnData fromStored(const StoredConversation::Turn& turn);
};
