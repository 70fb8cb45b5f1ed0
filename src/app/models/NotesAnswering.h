#pragma once

#include "assistant/ConversationStore.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class Redor;
class StopFlag;

// What the chat needs of the notes: the question wrapped in the
// answer-from-notes prompt and the passages it holds. Tests put a fake in its
// place.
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

    // The notes index of a folder, with the application's cache.
    static std::shared_ptr<NotesAnswering> fromIndex(const QString& notesRoot);
};

using NotesAnsweringMaker = std::function<std::shared_ptr<NotesAnswering>(const QString& notesRoot)>;
