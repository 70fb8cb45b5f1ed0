#pragma once

#include "assistant/ConversationStore.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class Redor;
class StopFlag;

// SEAM: what the chat needs of the notes index, which is being written on
// its own branch. Until it lands no maker is set and questions go without
// notes; the index will implement this (refresh with the engine, search up to
// 3 passages, build the answer-from-notes prompt) and ChatModel's default
// maker will make one per notes folder.
class NotesAnswering {
public:
    struct Answer {
        // The question inside the answer-from-notes prompt.
        QString message;
        // One source of kind note per passage used, best first.
        std::vector<StoredConversation::Source> passages;
    };
    using Progress = std::function<void(int64_t done, int64_t total)>;

    virtual ~NotesAnswering() = default;
    // Runs on a background thread and embeds through the engine's lock; a
    // stop ends the reading of the notes early.
    virtual Answer answer(const QString& question, Redor& engine, const StopFlag& stop, const Progress& progress) = 0;
};

using NotesAnsweringMaker = std::function<std::shared_ptr<NotesAnswering>(const QString& notesRoot)>;
