#pragma once

#include "assistant/TextDiff.h"
#include "assistant/WritingTask.h"
#include "models/ChatModel.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <optional>

// The writing page's state: the text worked on (kept as "writeDraft" across
// runs), the task whose result shows, the engine's text as it streams, and for
// a correction task the diff against the text and the changes the user keeps.
// Tasks run on the chat model's engine, never beside a chat reply.
class WriteModel : public QObject {
    Q_OBJECT

public:
    // Reads "writeDraft".
    explicit WriteModel(QObject* parent = nullptr);

    QPointer<ChatModel> chat;

    // Text handed over from another program: it becomes the input and the
    // task runs on it as soon as the engine is free; a running task is stopped.
    void receive(const QString& text, std::optional<WritingTask> task);
    // Starts the pending task when the chat model is ready and idle and no
    // writing task runs; otherwise keeps it.
    void runPending();
    // Runs the task on the input; nothing when it cannot run now.
    void run(const WritingTask& task);
    // Keeps or drops one change of the diff.
    void toggle(int id);
    // The result becomes the input.
    void useResult();
    // A text as the new input, with no result shown.
    void show(const QString& text);
    // Dictated text added to the end of the input, as one edit; saved at once.
    void appendDictation(const QString& text);
    // The user's typing; saved at once.
    void setInput(const QString& text);
    // Reads a document off the GUI thread and puts its text in as the input,
    // unless something newer was asked for meanwhile.
    void openDocument(const QString& path);
    // Each hand-over, document or recording asked for takes a ticket: a read
    // that ends after a newer request is dropped, whatever order they end in.
    quint64 newRequest() { return ++requests_; }
    bool isLatest(quint64 ticket) const { return ticket == requests_; }

    const QString& input() const { return input_; }
    const std::optional<WritingTask>& task() const { return task_; }
    const QString& output() const { return output_; }
    bool isRunning() const { return running_; }
    bool isOpening() const { return opening_; }
    const std::optional<TextDiff>& diff() const { return diff_; }
    const QSet<int>& accepted() const { return accepted_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    void setErrorMessage(std::optional<QString> message);
    bool hasPending() const { return pending_.has_value(); }
    // The diff with the kept changes applied, or the output when there is no diff.
    QString result() const;
    bool hasResult() const;

Q_SIGNALS:
    void changed();
    // The input was replaced by something the user did not type: the editor
    // takes it as one undoable edit.
    void inputReplaced();
    // The output changed from this position on; streaming sends only this.
    void outputEdited(qsizetype from);

private:
    void replaceInput(const QString& text);
    void clearResult();
    void setOutput(const QString& text);
    void finish(const WritingTask& task, const QString& original, const QString& text, std::optional<QString> error);

    QString input_;
    std::optional<WritingTask> task_;
    QString output_;
    // The running task's text as its edits build it.
    QString streamed_;
    std::optional<TextDiff> diff_;
    QSet<int> accepted_;
    std::optional<QString> errorMessage_;
    std::optional<WritingTask> pending_;
    bool running_ = false;
    bool opening_ = false;
    quint64 requests_ = 0;
};
