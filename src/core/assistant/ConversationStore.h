#pragma once

#include "assistant/ChatSummary.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>
#include <vector>

// A chat conversation in the form it is stored in: one JSON file per conversation.
struct StoredConversation {
    // A memory or note passage that a reply drew on.
    struct Source {
        enum class Kind { fact, correction, note };
        Kind kind = Kind::fact;
        QString text;
        // The note's path relative to the notes folder, for note passages.
        std::optional<QString> note;

        bool operator==(const Source&) const = default;
    };

    struct Turn {
        enum class Role { user, assistant };
        Role role = Role::user;
        QString text;
        // The whole message given to the model, with the memory or notes prompt around the text.
        std::optional<QString> sent;
        std::vector<Source> sources;
        // "good" or "bad"; the store takes any text.
        std::optional<QString> rating;
        bool corrected = false;
        // A notice the program wrote itself, not model output.
        bool isNote = false;
        std::optional<QString> stats;
        std::optional<QStringList> unsure;

        bool operator==(const Turn&) const = default;
    };

    QUuid id;
    QString title;
    QDateTime created;
    QDateTime updated;
    std::vector<Turn> turns;
    std::optional<ChatSummary> summary;

    bool operator==(const StoredConversation&) const = default;

    // A title from a conversation's first message: its first non-empty line,
    // trimmed, cut at a space to at most 60 characters and then marked with "…".
    static QString titleFrom(const QString& text);

    // An excerpt for the sidebar when the title and turns together hold every
    // word of the query: around the first word in the first turn that has it,
    // else the title; none when they do not match.
    std::optional<QString> search(const QString& query) const;
};

size_t qHash(const StoredConversation::Source& source, size_t seed = 0);

// The folder of conversation files, named by each conversation's id. All
// operations are plain file work on the calling thread.
class ConversationStore {
public:
    explicit ConversationStore(QString folder) : folder_(std::move(folder)) {}

    static QString defaultFolder();
    const QString& folder() const { return folder_; }

    // Every readable conversation, newest first; equal dates keep the order of
    // the file names. Never fails: unreadable files are left out.
    std::vector<StoredConversation> all() const;
    std::optional<StoredConversation> load(const QUuid& id) const;
    // Replaces the conversation's file whole. Throws QuorinError.
    void save(const StoredConversation& conversation) const;
    // Moves the conversation's file to the Trash; no file is no error. Throws QuorinError.
    void remove(const QUuid& id) const;

    // The stored form, and its reading, which rejects any file that does not
    // hold every required field with the right type.
    static QByteArray encode(const StoredConversation& conversation);
    static std::optional<StoredConversation> decode(const QByteArray& json);

private:
    QString path(const QUuid& id) const;

    QString folder_;
};
