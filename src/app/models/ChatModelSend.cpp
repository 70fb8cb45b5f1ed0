// Sending a message and running a writing task on the chat engine.
#include "models/ChatModel.h"

#include "assistant/FactCheck.h"
#include "assistant/MemoryPrompt.h"
#include "assistant/Redor.h"
#include "assistant/SystemPrompt.h"
#include "assistant/WritingTask.h"
#include "models/Background.h"
#include "models/ErrorText.h"
#include "models/LocaleText.h"
#include "models/MemoryModel.h"

#include <QTimeZone>
#include <algorithm>
#include <mutex>

// Everything one message carries from the GUI thread through the background
// steps and back.
struct ChatModel::Road {
    enum class Mode { notes, memories, none };

    explicit Road(ChatModel* model) : home(model) {}

    Background::Home home;
    QString question;
    Mode mode = Mode::none;
    // Shared, so an index in use outlives a change of the notes folder.
    std::shared_ptr<NotesAnswering> notes;
    std::shared_ptr<Redor> engine;
    std::shared_ptr<StopFlag> stop;
    // Plain rows are enough: open(), reset() and remove() leave these turns alone while
    // generating_ is set, and send() refuses a second message.
    int userRow = 0;
    int replyRow = 0;
    QString system;
    std::vector<ChatTurn> history;
    GenerationSettings settings;
    // What the engine gets: the question, with notes or memories if the mode asks for them. It is
    // written on the GUI thread before reply() starts the job that reads it.
    QString message;
    std::optional<ChatSummary> summary;
};

std::vector<ChatTurn> ChatModel::history(const std::vector<ChatTurnData>& turns)
{
    std::vector<ChatTurn> history;
    // The question still looking for its reply. User "a", assistant "b", user "c", assistant ""
    // and user "d" give the one pair a and b: the empty reply clears "c", and "d" is never
    // answered. Of two questions in a row the later one counts.
    std::optional<QString> pending;
    for (const ChatTurnData& turn : turns) {
        if (turn.role == ChatTurnData::Role::user) {
            // The text as the engine got it, with its notes or memories; the visible text stands
            // in when none was recorded.
            pending = turn.sent.value_or(turn.text);
        } else if (turn.text.isEmpty()) {
            pending.reset();
        } else if (pending) {
            history.push_back(ChatTurn{*pending, turn.text});
            pending.reset();
        }
    }
    return history;
}

void ChatModel::send()
{
    const QString question = draft_.trimmed();
    if (question.isEmpty() || !canSend() || !engine_)
        return;
    setDraft(QString());
    setErrorMessage(std::nullopt);

    // A request to remember something is handled without the engine, so generating_ stays off. The
    // question is listed and stored either way, but only an accepted memory gets the confirmation.
    if (const auto fact = MemoryPrompt::rememberCommand(question)) {
        ChatTurnData asked;
        asked.text = question;
        turns_.append(asked);
        if (memory_->add(*fact, Memory::Kind::fact)) {
            ChatTurnData confirmation;
            confirmation.role = ChatTurnData::Role::assistant;
            confirmation.text = tr("I'll remember that: “%1”").arg(*fact);
            confirmation.isNote = true;
            turns_.append(confirmation);
        }
        persist();
        return;
    }

    auto road = std::make_shared<Road>(this);
    road->question = question;
    road->history = history(turns_.turns());
    ChatTurnData asked;
    asked.text = question;
    turns_.append(asked);
    ChatTurnData answer;
    answer.role = ChatTurnData::Role::assistant;
    turns_.append(answer);
    // The empty reply is the last row and fills up as pieces arrive. With 4 turns before, the size
    // is now 6, the question is row 4 and the reply row 5.
    road->userRow = turns_.size() - 2;
    road->replyRow = turns_.size() - 1;

    // Notes go before memories; a message never gets both searches. The index is made on first use
    // and kept, and without one the condition has ensured that notesRoot_ is set.
    if (useNotes_ && notesMaker_ && (noteIndex_ || notesRoot_)) {
        if (!noteIndex_)
            noteIndex_ = notesMaker_(*notesRoot_);
        road->mode = Road::Mode::notes;
        road->notes = noteIndex_;
    } else if (memory_->enabled()
               && std::any_of(memory_->memories().begin(), memory_->memories().end(),
                              [](const Memory& m) { return !m.pinned; })) {
        // Pinned memories need no search, since they go into the system prompt below; this mode is
        // only for the others.
        road->mode = Road::Mode::memories;
    }

    setGenerating(true);
    // Messages and writing tasks share this one flag, so an earlier stop must be cleared. That
    // disturbs nobody, because canSend() has ruled out a run still in progress.
    stop_->reset();
    // The road holds its own references, so the engine and the flag last until its jobs end, even
    // when the model goes first.
    road->engine = engine_;
    road->stop = stop_;
    road->settings.temperature = float(temperature);
    road->settings.topP = 0.95f;
    road->settings.topK = 64;
    road->settings.repetitionPenalty = 1.0f;
    road->settings.repetitionWindow = 0;
    road->settings.maxTokens = replyBudget;
    road->system = SystemPrompt::withDate(systemPrompt_, QDateTime::currentDateTime(), QTimeZone::systemTimeZone());
    if (memory_->enabled()) {
        const std::vector<Memory> pinned = memory_->store().pinned();
        road->system = MemoryPrompt::system(road->system, pinned);
    }
    retrieve(road);
}

// Fills in road->message as the mode asks, then goes on to reply(), or to fail() on an error. Both
// roads end with generating_ off, without which no further message could be sent.
void ChatModel::retrieve(const std::shared_ptr<Road>& road)
{
    switch (road->mode) {
    case Road::Mode::none:
        road->message = road->question;
        reply(road);
        return;
    case Road::Mode::notes:
        // The job may outlive the model, so this is carried along only for the posted functions,
        // which Home drops in that case. Outside them the job uses the road alone.
        Background::run([this, road] {
            try {
                const auto progress = [this, road](int64_t done, int64_t total) {
                    road->home.post([this, done, total] {
                        setNotesStatus(tr("Reading your notes… %1 of %2").arg(done).arg(total));
                    });
                };
                NotesAnswering::Answer answer = road->notes->answer(road->question, *road->engine, *road->stop, progress);
                // Posts keep their order, so the progress sent during answer() has been shown
                // before the status is cleared here.
                road->home.post([this, road, answer = std::move(answer)] {
                    setNotesStatus(std::nullopt);
                    ChatTurnData turn = turns_.at(road->userRow);
                    turn.notePassages = answer.passages;
                    turns_.replace(road->userRow, std::move(turn));
                    road->message = answer.message;
                    reply(road);
                });
            } catch (const std::exception& e) {
                road->home.post([this, road, error = errorText(e)] { fail(road, error); });
            }
        });
        return;
    case Road::Mode::memories:
        Background::run([this, road] {
            std::vector<float> vector;
            try {
                vector = road->engine->embed(road->question, EmbeddingStyle::chatTopic);
            } catch (const std::exception& e) {
                road->home.post([this, road, error = errorText(e)] { fail(road, error); });
                return;
            }
            // Only the embedding is slow enough for a job. The search reads the memory model,
            // which is used on the GUI thread, so it happens in the post.
            road->home.post([this, road, vector = std::move(vector)] {
                const std::vector<Memory> found = memory_->relevant(road->question, vector);
                road->message = MemoryPrompt::prompt(road->question, found);
                ChatTurnData turn = turns_.at(road->userRow);
                turn.memories = found;
                turns_.replace(road->userRow, std::move(turn));
                reply(road);
            });
        });
        return;
    }
}

void ChatModel::reply(const std::shared_ptr<Road>& road)
{
    ChatTurnData turn = turns_.at(road->userRow);
    // Kept with the turn so that history() can later repeat what the engine was really given, not
    // just what the user typed.
    turn.sent = road->message;
    turns_.replace(road->userRow, std::move(turn));
    // Read here rather than in send(), and copied because the job must not touch summary_.
    road->summary = summary_;
    Background::run([this, road] {
        try {
            const std::optional<ChatSummary> summary = road->engine->fitting(
                road->system, road->history, road->message, road->summary, road->settings.maxTokens, road->stop.get(),
                [this, road] {
                    road->home.post([this] { setNotesStatus(tr("Summarising the earlier conversation…")); });
                });
            // Posted before the reply starts, so the status is gone when the first piece arrives,
            // and the new summary is kept even if the reply then fails.
            road->home.post([this, summary] {
                setNotesStatus(std::nullopt);
                summary_ = summary;
                Q_EMIT conversationChanged();
            });
            std::vector<ChatTurn> history = road->history;
            // Exchanges the summary covers are not sent again: with 6 in the history and 4
            // covered, the last 2 remain. The count is held between 0 and the history's size, so
            // the erase below stays in range.
            const size_t covered = summary ? std::min(history.size(), size_t(std::max(summary->turns, 0))) : 0;
            history.erase(history.begin(), history.begin() + ptrdiff_t(covered));
            Redor::Reply reply = road->engine->reply(
                Redor::system(road->system, summary), std::move(history), road->message, road->settings,
                road->stop.get(), std::nullopt, [this, road](const QString& piece) {
                    // Pieces are posted one by one and complete() after the last of them, so it
                    // sees the whole text.
                    road->home.post([this, road, piece] { turns_.appendText(road->replyRow, piece); });
                });
            road->home.post([this, road, reply] { complete(road, reply.droppedTurns, reply.stats); });
        } catch (const std::exception& e) {
            road->home.post([this, road, error = errorText(e)] { fail(road, error); });
        }
    });
}

void ChatModel::complete(const std::shared_ptr<Road>& road, int64_t droppedTurns, const GenerationStats& stats)
{
    if (road->replyRow < turns_.size()) {
        ChatTurnData turn = turns_.at(road->replyRow);
        QString line = summaryLine(stats);
        if (droppedTurns > 0)
            line += tr(" · oldest %n turn(s) left out to fit the window", "", int(droppedTurns));
        turn.stats = line;
        turn.unsure = FactCheck::unsure(stats.words, FactCheck::threshold);
        // A reply without text gets a visible mark, and the stop flag decides which. A stopped
        // reply that already has some text keeps it unmarked.
        if (turn.text.isEmpty())
            turn.text = road->stop->isStopped() ? tr("(stopped)") : tr("(no reply)");
        turns_.replace(road->replyRow, std::move(turn));
    }
    setGenerating(false);
    persist();
}

void ChatModel::fail(const std::shared_ptr<Road>& road, const QString& message)
{
    setErrorMessage(message);
    setNotesStatus(std::nullopt);
    // Pieces that arrived before the error stay; only a reply still empty is taken away. Its
    // question remains and is stored, but without a reply history() leaves it out.
    if (road->replyRow < turns_.size() && turns_.at(road->replyRow).text.isEmpty())
        turns_.remove(road->replyRow);
    setGenerating(false);
    persist();
}

QString ChatModel::summaryLine(const GenerationStats& stats, const QLocale& locale)
{
    const int prompt = int(stats.promptTokens);
    QString line = stats.reusedTokens < 1
        ? tr("%n prompt tokens", "", prompt)
        : tr("%n prompt tokens (%1 cached)", "", prompt).arg(stats.reusedTokens);
    // Cached tokens take no prefill work, so they do not count towards the speed: 812 prompt
    // tokens with 640 cached in 0.25 s give 172 / 0.25 = 688/s. Without a measured time the speed
    // is 0, not a division by zero.
    const double prefill = stats.prefillSeconds > 0
        ? double(stats.promptTokens - stats.reusedTokens) / stats.prefillSeconds : 0.0;
    const double decode = stats.decodeSeconds > 0 ? double(stats.generatedTokens) / stats.decodeSeconds : 0.0;
    line += tr(" at %1/s · %2 generated at %3/s")
                .arg(LocaleText::decimal(prefill, 0, locale))
                .arg(stats.generatedTokens)
                .arg(LocaleText::decimal(decode, 1, locale));
    return line;
}

ChatModel::TextEdit ChatModel::TextEdit::then(TextEdit next) const
{
    // next.keep counts in the text this edit produces. If it is smaller than keep, nothing of
    // added survives and next alone says it all. Otherwise part of added stays: {5, "world"} then
    // {7, "x"} keeps "wo" and gives {5, "wox"}.
    if (next.keep < keep)
        return next;
    return {keep, added.left(next.keep - keep) + next.added};
}

namespace {

// The engine reports the whole text so far after each token. Sending that to
// the GUI thread each time floods it with copies of a growing text; this
// sends what changed instead, and while an edit waits, later ones join it.
class EditMailbox {
public:
    // On the engine's thread: true when the GUI thread must be asked to take.
    bool put(const QString& sofar)
    {
        // The length of the common start: "Hello wrld" followed by "Hello world" gives 7, and the
        // edit adds "orld". When the new text is only a shorter start of the old, added is empty
        // and the edit just cuts.
        qsizetype keep = std::mismatch(sent_.cbegin(), sent_.cend(), sofar.cbegin(), sofar.cend()).first - sent_.cbegin();
        // A character is never split between two edits.
        if (keep > 0 && sofar.at(keep - 1).isHighSurrogate())
            --keep;
        const ChatModel::TextEdit edit{keep, sofar.mid(keep)};
        sent_ = sofar;
        // The lock guards waiting_ alone, the one member both threads use.
        const std::lock_guard<std::mutex> hold(lock_);
        const bool first = !waiting_;
        // True comes back only when nothing was waiting, so there is one post for each take(),
        // however many edits have joined in between.
        waiting_ = first ? edit : waiting_->then(edit);
        return first;
    }
    // On the GUI thread.
    ChatModel::TextEdit take()
    {
        const std::lock_guard<std::mutex> hold(lock_);
        // Relies on being called once for each true from put(): only then is something waiting to
        // dereference. Emptying it makes the next put() ask again.
        return *std::exchange(waiting_, std::nullopt);
    }

private:
    QString sent_; // the engine thread's only
    std::mutex lock_;
    std::optional<ChatModel::TextEdit> waiting_;
};

} // namespace

void ChatModel::runTask(const WritingTask& task, const QString& text, std::function<void(const TextEdit&)> onText,
                        std::function<void(const TaskResult&)> done)
{
    if (!engine_ || phase_.kind != Phase::Kind::ready || generating_)
        return;
    setGenerating(true);
    stop_->reset();
    Background::run([this, home = Background::Home(this), engine = engine_, stop = stop_, task, text,
                     onText = std::move(onText), done = std::move(done)] {
        TaskResult result;
        // Shared with the posted functions, since the last of them may run after the job has
        // returned.
        auto mailbox = std::make_shared<EditMailbox>();
        try {
            result.text = engine->perform(task, text, stop.get(), [home, onText, mailbox](const QString& sofar) {
                if (mailbox->put(sofar))
                    home.post([onText, mailbox] { onText(mailbox->take()); });
            });
        } catch (const std::exception& e) {
            result.error = errorText(e);
        }
        // Posted after the edits, so done comes after the last onText. generating_ is cleared
        // first, so done may start the next task itself.
        home.post([this, done, result] {
            setGenerating(false);
            done(result);
        });
    });
}
