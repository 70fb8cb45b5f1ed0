#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>
#include <memory>
#include <vector>

class RedorTokenizer;

// One earlier exchange of a conversation.
struct ChatTurn {
    QString user;
    QString assistant;

    bool operator==(const ChatTurn&) const = default;
};

// Lays a conversation out as the model's turns, directly as token ids:
// "<|turn>" role "\n" text "<turn|>" "\n", ending with the opening of the
// model's turn. Each piece is encoded on its own, so no token spans a marker.
class ChatTemplate {
public:
    // Throws QuorinError::badTokenizer when either turn marker is missing.
    ChatTemplate(std::shared_ptr<const RedorTokenizer> tokenizer, int32_t bos);

    std::vector<int32_t> tokens(const QString& system, const std::vector<ChatTurn>& history, const QString& message) const;

    const RedorTokenizer& tokenizer() const { return *tokenizer_; }
    int32_t bos() const { return bos_; }
    int32_t turnOpen() const { return turnOpen_; }
    int32_t turnClose() const { return turnClose_; }

    // Removes the white space that Jinja's trim filter strips from both ends.
    static QString trimmed(QStringView text);
    // An earlier answer without its hidden channel spans.
    static QString visibleAnswer(const QString& answer);

private:
    std::shared_ptr<const RedorTokenizer> tokenizer_;
    int32_t bos_;
    int32_t turnOpen_;
    int32_t turnClose_;
};
