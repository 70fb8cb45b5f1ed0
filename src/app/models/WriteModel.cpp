#include "models/WriteModel.h"

#include "models/ChatModel.h"

void WriteModel::receive(const QString& text, std::optional<WritingTask> task)
{
    if (running_ && chat)
        chat->stopFlag().stop();
    input_ = text;
    result_.clear();
    errorMessage_.reset();
    pending_ = std::move(task);
    Q_EMIT changed();
    runPending();
}

void WriteModel::runPending()
{
    if (!pending_ || !chat || running_ || !chat->engine() || chat->isGenerating()
        || chat->phase().kind != ChatModel::Phase::Kind::ready)
        return;
    const WritingTask task = *pending_;
    pending_.reset();
    run(task);
}

void WriteModel::run(const WritingTask& task)
{
    result_.clear();
    running_ = true;
    Q_EMIT changed();
    // The chat model calls back later; this page may be gone by then.
    const QPointer<WriteModel> self(this);
    chat->runTask(
        task, input_,
        [this, self](const QString& sofar) {
            if (!self)
                return;
            result_ = sofar;
            Q_EMIT changed();
        },
        [this, self](const ChatModel::TaskResult& done) {
            if (!self)
                return;
            running_ = false;
            if (done.error)
                errorMessage_ = done.error;
            else
                result_ = done.text;
            Q_EMIT changed();
        });
}
