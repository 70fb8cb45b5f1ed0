/*
 * Converts a turn between its form in the open conversation and its stored form. Memories and note
 * passages share one list of sources when stored, and fromStored() parts them again by kind. A
 * memory keeps only its text and kind on the way, so its id and creation time are made anew on
 * loading.
 */
#include "models/ChatTurn.h"

StoredConversation::Turn ChatTurnData::stored() const
{
    using Source = StoredConversation::Source;
    StoredConversation::Turn out;
    out.role = role == Role::user ? StoredConversation::Turn::Role::user : StoredConversation::Turn::Role::assistant;
    out.text = text;
    out.sent = sent;
    for (const Memory& m : memories)
        out.sources.push_back(
            Source{m.kind == Memory::Kind::correction ? Source::Kind::correction : Source::Kind::fact, m.text, {}});
    // Notes follow the memories, so the order within each group survives a round trip.
    out.sources.insert(out.sources.end(), notePassages.begin(), notePassages.end());
    if (rating)
        out.rating = *rating == FeedbackLog::Rating::good ? QStringLiteral("good") : QStringLiteral("bad");
    out.corrected = corrected;
    out.isNote = isNote;
    out.stats = stats;
    // An empty list is stored as no value, which fromStored() reads back as an empty list.
    if (!unsure.isEmpty())
        out.unsure = unsure;
    return out;
}

ChatTurnData ChatTurnData::fromStored(const StoredConversation::Turn& turn)
{
    using Source = StoredConversation::Source;
    ChatTurnData out;
    out.role = turn.role == StoredConversation::Turn::Role::user ? Role::user : Role::assistant;
    out.text = turn.text;
    out.sent = turn.sent;
    out.corrected = turn.corrected;
    out.isNote = turn.isNote;
    out.stats = turn.stats;
    for (const Source& source : turn.sources) {
        if (source.kind == Source::Kind::note) {
            out.notePassages.push_back(source);
            continue;
        }
        Memory memory;
        memory.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        memory.text = source.text;
        memory.kind = source.kind == Source::Kind::correction ? Memory::Kind::correction : Memory::Kind::fact;
        memory.created = QDateTime::currentDateTimeUtc();
        out.memories.push_back(std::move(memory));
    }
    // Any other value leaves the turn unrated.
    if (turn.rating == QLatin1String("good"))
        out.rating = FeedbackLog::Rating::good;
    else if (turn.rating == QLatin1String("bad"))
        out.rating = FeedbackLog::Rating::bad;
    out.unsure = turn.unsure.value_or(QStringList{});
    return out;
}
