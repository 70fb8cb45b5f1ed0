#pragma once

#include "assistant/WritingTask.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

class ChatModel;

// The writing page's model, as far as the window uses it: a writing task that
// waits for the chat engine starts once the engine is ready and idle.
class WriteModel : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    QPointer<ChatModel> chat;

    // Puts the text in as the input and runs the task as soon as it can.
    void receive(const QString& text, std::optional<WritingTask> task);
    // Starts the pending task when the chat model is ready and idle and no
    // writing task runs; otherwise keeps it.
    void runPending();

    const QString& input() const { return input_; }
    const QString& result() const { return result_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    bool isRunning() const { return running_; }
    bool hasPending() const { return pending_.has_value(); }

Q_SIGNALS:
    void changed();

private:
    void run(const WritingTask& task);

    QString input_;
    QString result_;
    std::optional<QString> errorMessage_;
    std::optional<WritingTask> pending_;
    bool running_ = false;
};
