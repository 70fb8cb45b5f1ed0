#include "models/NotesAnswering.h"

#include "assistant/Redor.h"
#include "notes/NoteIndex.h"

namespace {

// The index is kept between questions so that only changed notes are read
// again; one send runs at a time, so it has one user at a time.
class IndexAnswering final : public NotesAnswering {
public:
    explicit IndexAnswering(const QString& root) : index_(root) {}

    Answer answer(const QString& question, Redor& engine, const StopFlag& stop, const Progress& progress) override
    {
        index_.refresh(
            engine.embeddingID(EmbeddingStyle::chatTopic),
            [&engine](const QString& text) { return engine.embed(text, EmbeddingStyle::chatTopic); }, progress,
            &stop);
        const std::vector<float> vector = engine.embed(question, EmbeddingStyle::chatTopic);
        const std::vector<NoteIndex::Hit> hits = index_.search(question, std::span<const float>(vector), 3, true);
        Answer answer{NoteIndex::prompt(question, hits), {}};
        for (const NoteIndex::Hit& hit : hits)
            answer.passages.push_back({StoredConversation::Source::Kind::note, hit.passage.text, hit.passage.note});
        return answer;
    }

private:
    NoteIndex index_;
};

} // namespace

std::shared_ptr<NotesAnswering> NotesAnswering::fromIndex(const QString& notesRoot)
{
    return std::make_shared<IndexAnswering>(notesRoot);
}
