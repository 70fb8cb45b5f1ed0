#pragma once

#include "models/ChatTurn.h"

#include <QWidget>
#include <functional>
#include <memory>

class BubbleText;
class ChatModel;
class QHBoxLayout;
class QLabel;
class QToolButton;
class QVBoxLayout;
class ReplyDocument;

// One turn of the transcript: a notice line, or a message with its name,
// body, annotations and, once a reply is finished, its statistics and
// feedback buttons.
class TurnBubble : public QWidget {
    Q_OBJECT

public:
    // The opening words of the notes prompt that found no passage.
    static constexpr QStringView noNotesPrefix = u"Brugeren har bedt dig svare ud fra sine egne noter";

    TurnBubble(ChatModel& chat, QWidget* parent = nullptr);
    ~TurnBubble() override;

    // `writing`: this is the reply being written, so no unsure pass yet.
    void setTurn(const ChatTurnData& turn, bool writing);
    const ChatTurnData& turn() const { return turn_; }

    BubbleText* body() const { return body_; }
    QWidget* annotations() const { return annotations_; }
    QLabel* unsureWarning() const { return unsure_; }
    QWidget* replyRow() const { return replyRow_; }
    QToolButton* thumbsUp() const { return up_; }
    QToolButton* thumbsDown() const { return down_; }
    QToolButton* correctButton() const { return correct_; }
    QLabel* statistics() const { return stats_; }
    // Whether the used-notes line belongs under this turn.
    static bool showsUsedNotes(const ChatTurnData& turn);

Q_SIGNALS:
    void correctRequested(const QUuid& turn);

private:
    void build(bool notice);
    void fillAnnotations();
    void fillReplyRow();

    ChatModel& chat_;
    ChatTurnData turn_;
    bool built_ = false;
    bool notice_ = false;
    bool writing_ = false;
    QVBoxLayout* column_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* noticeText_ = nullptr;
    BubbleText* body_ = nullptr;
    std::unique_ptr<ReplyDocument> document_;
    QWidget* annotations_ = nullptr;
    QLabel* unsure_ = nullptr;
    QWidget* replyRow_ = nullptr;
    QLabel* stats_ = nullptr;
    QToolButton* up_ = nullptr;
    QToolButton* down_ = nullptr;
    QToolButton* correct_ = nullptr;
};
