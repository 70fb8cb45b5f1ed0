#pragma once

#include "assistant/KeywordIndex.h"
#include "notes/NoteFiles.h"
#include "notes/NoteIndexCache.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

class StopFlag;

// The passages of the notes folder with one embedding vector per passage
// text, kept in a cache file per folder so that a passage is embedded once
// across runs, and the search that finds the passages fitting a question.
// Used by one owner from one thread at a time; only the cache is written on
// a thread of its own.
class NoteIndex {
public:
    struct Passage {
        QString note; // relative to the notes folder, "/" between folders
        QString title; // the file name without its extension
        std::optional<QString> heading; // the latest heading above; none before the first
        QString text; // blocks of the note joined by a blank line

        // Title, heading when present and text, one line each: the text that
        // keyword search scores and the key of the passage's vector.
        QString indexed() const;
        bool operator==(const Passage&) const = default;
    };

    struct Hit {
        Passage passage;
        double score = 0;
    };

    using Embed = std::function<std::vector<float>(const QString& text)>;
    using Progress = std::function<void(int64_t done, int64_t total)>;

    static constexpr int wordLimit = 120;

    // The application's cache folder.
    static QString defaultCacheFolder();

    // Reads nothing yet.
    explicit NoteIndex(const QString& root, const QString& cacheFolder = defaultCacheFolder());
    // Waits for a cache write that is under way.
    ~NoteIndex();
    NoteIndex(const NoteIndex&) = delete;
    NoteIndex& operator=(const NoteIndex&) = delete;

    const QString& root() const { return root_; }
    const QString& cacheFile() const { return cacheFile_; }
    const QString& embeddingID() const { return embeddingID_; }
    const std::vector<Passage>& passages() const;
    size_t count() const { return usable_.size(); }
    // The vector stored for an indexed text.
    std::optional<std::span<const float>> vector(const QString& indexed) const;
    size_t vectorCount() const { return vectors_.size(); }

    // Re-reads the notes that changed, embeds the passage texts that have no
    // vector, calling progress(k, n) after each, and drops the vectors of
    // texts that are gone. The cache is read when the embedding id changes
    // and written as vectors come in and at the end when they changed. A set
    // stop flag, polled before each embedding, ends the run with what is
    // made. Never fails: notes that cannot be read are left out. Without an
    // embed function only the passages are read; the cache is left alone.
    void refresh(const QString& embeddingID, const Embed& embed, const Progress& progress,
                 const StopFlag* stop = nullptr);

    // Up to limit passages for the question, best first: those that share
    // keywords with it and, when 3 or more passages have vectors of the
    // question vector's length, those whose centred similarity is high or,
    // with `anyway`, stands out.
    std::vector<Hit> search(const QString& question, std::optional<std::span<const float>> vector, int limit,
                            bool anyway) const;

    struct Ranked {
        size_t passage;
        double score;
    };
    // The ranking behind search(), from each passage's raw BM25 score and its
    // centred similarity to the question (none without a usable vector).
    static std::vector<Ranked> rank(std::span<const double> keyword, std::span<const std::optional<double>> similarity,
                                    int limit, bool anyway);

    // The message for the chat engine: the question under the hits as
    // numbered excerpts, or the message that the notes hold nothing on it.
    static QString prompt(const QString& question, std::span<const Hit> hits);

    // All passages of the notes below a folder, by note, then in note order.
    static std::vector<Passage> readNotes(const QString& folder);
    // The passages of one note's text.
    static std::vector<Passage> passages(const QString& text, const QString& note, const QString& title,
                                         int words = wordLimit);

    // Returns once the cache file holds every save asked for so far.
    void flush();

private:
    struct StoredVector {
        NoteIndexCache::Vector values;
        bool finite = true;
        uint32_t uses = 0; // passages that hold it
        const QString* key = nullptr; // its key in the map
    };
    using VectorMap = std::unordered_map<QString, StoredVector>;

    // One note as it was last read.
    struct Note {
        QString note;
        NoteFiles::Stamp stamp;
        bool young = false; // modified shortly before it was read, so it may change unseen
        std::vector<Passage> passages;
        std::vector<QString> indexed; // of passages
        KeywordIndex::Postings terms; // of indexed
        std::vector<StoredVector*> slots; // each passage's vector, null while it has none
        // The texts and vectors of its slots, made when a save needs them;
        // saving then copies one pointer per note, not one per vector.
        mutable std::shared_ptr<const NoteIndexCache::Block> block;
    };

    static Note readNote(const NoteFiles::Entry& entry, int64_t now);
    bool readChangedNotes();
    // A passage's vector is found by its text once; a vector that no passage
    // holds any more is dropped.
    void link(Note& note);
    void link(Note& note, size_t passage, StoredVector& vector);
    void unlink(Note& note);
    void dropOrphans();
    void rebuildSlots();
    void loadCache();
    StoredVector& store(const QString& text, std::vector<float> vector);
    void save();

    QString root_;
    QString cacheFile_;
    QString embeddingID_;
    bool loaded_ = false;
    std::vector<Note> notes_;
    mutable std::optional<std::vector<Passage>> passages_; // of notes_, in order, made when asked for
    std::vector<size_t> firstPassage_; // of each note
    // Each passage's vector as the search reads it, in passage order.
    struct Usable {
        const float* data = nullptr; // null: none, or one with a NaN or an infinity
        size_t length = 0;
    };
    std::vector<Usable> usable_;
    VectorMap vectors_;
    std::vector<QString> orphans_; // texts whose vectors lost their last passage

    // Saving: new vectors since the last snapshot, and its size.
    size_t unsaved_ = 0;
    size_t saved_ = 0;
    bool changed_ = false; // vectors differ from the last snapshot
    std::unique_ptr<NoteIndexCache::Writer> writer_;

    // The mean of the usable vectors, kept while the vectors stay.
    mutable std::optional<std::pair<size_t, std::vector<float>>> mean_;
};
