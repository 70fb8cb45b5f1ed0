// Storing, opening, renaming and deleting conversations; rating and
// correcting replies.
#include "models/ChatModel.h"

#include "models/ErrorText.h"
#include "models/MemoryModel.h"

StoredConversation ChatModel::storedConversation() const
{
    StoredConversation c;
    // Without an id each call makes a new one. storeOpen() keeps it only once the save has worked,
    // so after a failed first save the conversation still has none.
    c.id = conversationID_.value_or(QUuid::createUuid());
    if (conversationTitle_) {
        c.title = *conversationTitle_;
    } else {
        // The first question names the conversation. storeOpen() then keeps that title, so later
        // messages do not change it.
        for (const ChatTurnData& turn : turns_.turns())
            if (turn.role == ChatTurnData::Role::user) {
                c.title = StoredConversation::titleFrom(turn.text);
                break;
            }
    }
    c.created = conversationCreated_;
    c.updated = QDateTime::currentDateTimeUtc();
    for (const ChatTurnData& turn : turns_.turns())
        c.turns.push_back(turn.stored());
    c.summary = summary_;
    return c;
}

std::optional<QString> ChatModel::storeOpen()
{
    const auto& all = turns_.turns();
    // A conversation without a question is not worth a file. That counts as success: persist()
    // returns true and no id is given.
    if (std::none_of(all.begin(), all.end(), [](const ChatTurnData& t) { return t.role == ChatTurnData::Role::user; }))
        return std::nullopt;
    const StoredConversation c = storedConversation();
    try {
        store_.save(c);
    } catch (const std::exception& e) {
        unsaved_ = true;
        return errorText(e);
    }
    unsaved_ = false;
    conversationID_ = c.id;
    conversationTitle_ = c.title;
    saved_.putFirst(c);
    Q_EMIT conversationChanged();
    return std::nullopt;
}

bool ChatModel::persist()
{
    const std::optional<QString> failure = storeOpen();
    if (failure)
        setErrorMessage(tr("The conversation could not be saved: %1").arg(*failure));
    return !failure;
}

// The open conversation is about to be replaced: a change that failed to
// reach the disk is tried once more, and the conversation stays if it fails.
// The user is told why their New or Open did nothing.
bool ChatModel::storeUnsaved()
{
    if (!unsaved_)
        return true;
    const std::optional<QString> failure = storeOpen();
    if (failure)
        setErrorMessage(tr("The conversation could not be saved, so it stays open: %1").arg(*failure));
    return !failure;
}

void ChatModel::open(const QUuid& id)
{
    // A reply under way refers to its turns by row, so the list must not be exchanged while it
    // runs.
    if (generating_ || conversationID_ == id)
        return;
    // Loaded before anything changes: when the wanted conversation cannot be read, or the open one
    // cannot be stored, the page stays as it was.
    const auto c = store_.load(id);
    if (!c || !storeUnsaved())
        return;
    std::vector<ChatTurnData> turns;
    for (const StoredConversation::Turn& turn : c->turns)
        turns.push_back(ChatTurnData::fromStored(turn));
    turns_.reset(std::move(turns));
    conversationID_ = c->id;
    conversationTitle_ = c->title;
    conversationCreated_ = c->created;
    summary_ = c->summary;
    setErrorMessage(std::nullopt);
    Q_EMIT conversationChanged();
}

void ChatModel::rename(const QUuid& id, const QString& title)
{
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty())
        return;
    // Works on the stored copy, so a conversation that is not open can be renamed too, and its
    // updated time stays the same.
    auto c = store_.load(id);
    if (!c)
        return;
    c->title = trimmed;
    try {
        store_.save(*c);
    } catch (const std::exception& e) {
        // Reported as storing is; the old title stays, as on disk.
        setErrorMessage(tr("The conversation could not be saved: %1").arg(errorText(e)));
        return;
    }
    if (conversationID_ == id) {
        conversationTitle_ = trimmed;
        Q_EMIT conversationChanged();
    }
    saved_.setTitle(saved_.find(id), trimmed);
}

void ChatModel::remove(const QUuid& id)
{
    // Only the conversation being answered is protected; another one can be deleted during a
    // reply.
    if (generating_ && conversationID_ == id)
        return;
    try {
        store_.remove(id);
    } catch (const std::exception& e) {
        setErrorMessage(errorText(e));
        return;
    }
    saved_.removeAll(id);
    if (conversationID_ == id) {
        // Its file is gone: nothing of it is left to store.
        unsaved_ = false;
        // With unsaved_ still true, reset() would save the turns under the same id and bring the
        // deleted conversation back.
        reset();
    }
}

void ChatModel::reset()
{
    if (generating_ || !storeUnsaved())
        return;
    turns_.reset({});
    setErrorMessage(std::nullopt);
    conversationID_.reset();
    summary_.reset();
    conversationTitle_.reset();
    conversationCreated_ = QDateTime::currentDateTimeUtc();
    Q_EMIT conversationChanged();
}

std::optional<QString> ChatModel::question(const QUuid& turn) const
{
    // The question is taken to be the turn right above, as send() appends them in pairs. Row 0 has
    // nothing above it, and a negative row means the id was not found.
    const int row = turns_.find(turn);
    if (row < 1)
        return std::nullopt;
    return turns_.at(row - 1).text;
}

void ChatModel::record(const ChatTurnData& turn, FeedbackLog::Rating rating, const std::optional<QString>& correction)
{
    try {
        // Callers must have checked that question() finds something, as rate() and correct() do,
        // because the result is dereferenced here. A failure is shown on the memory model and does
        // not undo the rating.
        memory_->feedback().record(*question(turn.id), turn.text, systemPrompt_, rating, correction);
    } catch (const std::exception& e) {
        memory_->setErrorMessage(errorText(e));
    }
}

void ChatModel::rate(const QUuid& id, FeedbackLog::Rating rating)
{
    const int row = turns_.find(id);
    if (row < 0 || !question(id))
        return;
    ChatTurnData turn = turns_.at(row);
    // Repeating a rating adds no second entry to the feedback log.
    if (turn.rating == rating)
        return;
    turn.rating = rating;
    turns_.replace(row, turn);
    record(turn, rating, std::nullopt);
    persist();
}

void ChatModel::correct(const QUuid& id, const QString& text, bool remember)
{
    const QString correction = text.trimmed();
    const int row = turns_.find(id);
    if (correction.isEmpty() || row < 0 || !question(id))
        return;
    // The reply's own text stays as the model wrote it. The correction goes to the feedback log
    // and, when asked for, into the memories; the turn only carries the marks.
    ChatTurnData turn = turns_.at(row);
    turn.rating = FeedbackLog::Rating::bad;
    turn.corrected = true;
    turns_.replace(row, turn);
    record(turn, FeedbackLog::Rating::bad, correction);
    if (remember)
        memory_->add(correction, Memory::Kind::correction);
    persist();
}
