/*
 * Carries a text through a writing task on the chat model's engine and back into the input. Edits
 * stream into the output; finish then settles at once or, for a correction, first builds a diff in
 * the background. running_ stays set through both stages and blocks a second run, while a task
 * handed over meanwhile waits in pending_ until finish calls runPending. Input changes go to the
 * settings straight away, and request tickets let a slow document read lose to a newer request.
 */
#include "models/WriteModel.h"

#include "models/AppSettings.h"
#include "models/Background.h"
#include "models/ChatModel.h"
#include "models/DictationText.h"
#include "models/ErrorText.h"
#include "notes/DocumentText.h"

#include <algorithm>

namespace {

const QString draftKey = QStringLiteral("writeDraft");

bool isFree(const ChatModel* chat)
{
    return chat && chat->engine() && !chat->isGenerating() && chat->phase().kind == ChatModel::Phase::Kind::ready;
}

} // namespace

WriteModel::WriteModel(QObject* parent) : QObject(parent)
{
    input_ = AppSettings::readString(*AppSettings::open(), draftKey).value_or(QString());
}

void WriteModel::setInput(const QString& text)
{
    if (text == input_)
        return;
    input_ = text;
    AppSettings::open()->setValue(draftKey, text);
    Q_EMIT changed();
}

// Emits only inputReplaced; callers emit changed themselves once the rest of their state fits the
// new input.
void WriteModel::replaceInput(const QString& text)
{
    input_ = text;
    AppSettings::open()->setValue(draftKey, text);
    Q_EMIT inputReplaced();
}

void WriteModel::appendDictation(const QString& text)
{
    replaceInput(appendingDictation(input_, text));
    Q_EMIT changed();
}

void WriteModel::clearResult()
{
    task_.reset();
    setOutput(QString());
    diff_.reset();
}

void WriteModel::setOutput(const QString& text)
{
    // The common prefix gives the first changed position: from "abc" to "abd" it is 2, from "abc"
    // to "abcd" it is 3. Equal texts reach the end of both, so nothing is emitted.
    const qsizetype from = std::mismatch(output_.cbegin(), output_.cend(), text.cbegin(), text.cend()).first - output_.cbegin();
    if (from == output_.size() && from == text.size())
        return;
    output_ = text;
    Q_EMIT outputEdited(from);
}

void WriteModel::setErrorMessage(std::optional<QString> message)
{
    errorMessage_ = std::move(message);
    Q_EMIT changed();
}

void WriteModel::receive(const QString& text, std::optional<WritingTask> task)
{
    // running_ stays set here until finish clears it, so the runPending below does nothing yet and
    // finish starts the stored task.
    if (running_ && chat)
        chat->stopFlag().stop();
    newRequest();
    replaceInput(text);
    clearResult();
    errorMessage_.reset();
    pending_ = std::move(task);
    Q_EMIT changed();
    runPending();
}

void WriteModel::runPending()
{
    if (!pending_ || running_ || !isFree(chat))
        return;
    const WritingTask task = *pending_;
    // Cleared before the run, whose changed signal could lead back here and find the same task
    // still waiting.
    pending_.reset();
    run(task);
}

void WriteModel::run(const WritingTask& task)
{
    // Copied because the input may be edited while the task runs; the diff must compare against
    // the text the engine was given.
    const QString text = input_;
    if (running_ || text.trimmed().isEmpty() || !isFree(chat))
        return;
    task_ = task;
    setOutput(QString());
    streamed_.clear();
    diff_.reset();
    accepted_.clear();
    errorMessage_.reset();
    running_ = true;
    Q_EMIT changed();
    // The chat model calls back later; this page may be gone by then.
    const QPointer<WriteModel> self(this);
    chat->runTask(
        task, text,
        [this, self](const ChatModel::TextEdit& edit) {
            if (!self)
                return;
            // Edits follow the runner's text, which a hand-over may have
            // cleared from the output meanwhile.
            streamed_.truncate(edit.keep);
            streamed_ += edit.added;
            setOutput(streamed_);
        },
        [this, self, task, text](const ChatModel::TaskResult& done) {
            if (self)
                finish(task, text, done.text, done.error);
        });
}

// A correction's diff is made off the GUI thread; the task counts as running
// until it is ready. Ends with the waiting task, if any: the chat model's
// idle signal came before this.
void WriteModel::finish(const WritingTask& task, const QString& original, const QString& text, std::optional<QString> error)
{
    // On an error the text streamed so far stays in the output.
    if (error || !task.isCorrection()) {
        running_ = false;
        if (error)
            errorMessage_ = error;
        else
            setOutput(text);
        Q_EMIT changed();
        runPending();
        return;
    }
    setOutput(text);
    Background::run([this, home = Background::Home(this), original, text] {
        auto diff = std::make_shared<TextDiff>(original, text);
        home.post([this, diff] {
            diff_ = std::move(*diff);
            accepted_.clear();
            for (const TextDiff::Change& change : diff_->changes())
                accepted_.insert(change.id);
            running_ = false;
            Q_EMIT changed();
            runPending();
        });
    });
}

void WriteModel::toggle(int id)
{
    if (!accepted_.remove(id))
        accepted_.insert(id);
    Q_EMIT changed();
}

QString WriteModel::result() const { return diff_ ? diff_->apply(accepted_) : output_; }

bool WriteModel::hasResult() const { return !running_ && task_ && !result().isEmpty(); }

void WriteModel::useResult()
{
    // Taken before clearResult, which drops the diff and output it is made from.
    const QString text = result();
    replaceInput(text);
    clearResult();
    Q_EMIT changed();
}

void WriteModel::show(const QString& text)
{
    replaceInput(text);
    clearResult();
    errorMessage_.reset();
    Q_EMIT changed();
}

void WriteModel::openDocument(const QString& path)
{
    if (running_ || opening_)
        return;
    opening_ = true;
    const quint64 ticket = newRequest();
    Q_EMIT changed();
    Background::run([this, home = Background::Home(this), path, ticket] {
        std::optional<QString> text;
        std::optional<QString> error;
        try {
            text = DocumentText::text(path);
        } catch (const std::exception& failure) {
            error = errorText(failure);
        }
        home.post([this, text, error, ticket] {
            opening_ = false;
            // Say this read has ticket 3 and a hand-over took 4: the text or error is dropped, and
            // changed only reports that opening ended.
            if (!isLatest(ticket))
                Q_EMIT changed();
            else if (text)
                show(*text);
            else
                setErrorMessage(error);
        });
    });
}
