#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

// Something the user asked to be remembered, or a correction they chose to keep.
struct Memory {
    enum class Kind { fact, correction };
    static constexpr std::array<Kind, 2> allKinds{Kind::fact, Kind::correction};

    QString id;
    QString text;
    Kind kind = Kind::fact;
    QDateTime created;
    // Pinned memories go into every system prompt instead of being searched.
    bool pinned = false;
    // The embedding of text under the store's embedding id; none until embedded.
    std::optional<std::vector<float>> vector;

    bool operator==(const Memory&) const = default;
};

// The memories file (JSON Lines: a header, then one line per memory) and the
// search that finds the memories fitting a question. Used on one thread only;
// every change rewrites the whole file atomically.
class MemoryStore {
public:
    struct Hit {
        Memory memory;
        double score = 0;
        double keyword = 0; // raw BM25 score
        std::optional<double> similarity; // centred cosine similarity
        double standout = 0; // standard deviations above the other similarities
    };

    // Admits a hit on keywords alone (raw BM25), on meaning alone (centred cosine,
    // once 3 similarities exist); the notes index uses the same thresholds.
    static inline double keywordThreshold = 1.2;
    static inline double similarityThreshold = 0.2;
    static inline bool centering = true;

    // Loads the file. Without an embedding id the file's own id is adopted.
    // Never throws: a missing file is an empty store, and a file that exists
    // but cannot be read is noted in loadError() and never overwritten.
    explicit MemoryStore(QString url, std::optional<QString> embeddingID = std::nullopt);

    static QString defaultURL();

    const QString& url() const { return url_; }
    const QString& embeddingID() const { return embeddingID_; }
    const std::vector<Memory>& memories() const { return memories_; }
    // Why an existing file could not be read; while set, saving is refused.
    const std::optional<QString>& loadError() const { return loadError_; }

    // Writes the whole file. Lines that could not be read at load are first
    // added to the file beside it (unreadableURL()), so nothing is lost.
    // Throws QuorinError; the change stays in memories() and the file stays as it was.
    void save();
    // Where save() hands the whole file's bytes; by default they are written
    // at once (AtomicFile::write). A writer may write them later, elsewhere.
    using Writer = std::function<void(const QString& url, const QByteArray& bytes)>;
    void setWriter(Writer writer) { writer_ = std::move(writer); }
    Memory add(const QString& text, Memory::Kind kind, std::optional<std::vector<float>> vector = std::nullopt);
    void update(const QString& id, const QString& text);
    void setPinned(bool pinned, const QString& id);
    // Without saveNow the file is left for a later save(), so a pass that
    // embeds many memories can write them in batches.
    void setVector(std::vector<float> vector, const QString& id, bool saveNow = true);
    // Removes every memory with the id and saves, also when there was none.
    void remove(const QString& id);
    // Returns whether vectors were dropped because the id changed.
    bool useEmbedding(const QString& id);

    std::vector<Memory> pinned() const;
    std::vector<Memory> needingVectors() const;

    // Best first, at most limit hits. Filtered searches leave pinned memories out
    // and admit only hits that pass a threshold; unfiltered ones rank every memory.
    std::vector<Hit> search(const QString& query, std::optional<std::span<const float>> vector, int limit, bool unfiltered) const;

    // bfloat16 values (nearest, ties to even, NaN kept), low byte first, in Base64.
    static QString encodeVector(std::span<const float> vector);
    // Nothing for text that is not strict Base64 of an even number of bytes.
    static std::optional<std::vector<float>> decodeVector(QStringView text);

    QString unreadableURL() const { return url_ + QStringLiteral(".unreadable"); }

private:
    struct SearchCache;

    void load(bool adoptingStoredID);
    Memory* first(const QString& id);
    // Every change of memories_ goes through here, so a search never sees stale derived data.
    void changed() { cache_.reset(); }

    QString url_;
    QString embeddingID_;
    std::vector<Memory> memories_;
    std::optional<QString> loadError_;
    // Lines of the file that did not decode, still to be kept aside.
    std::vector<QByteArray> unreadable_;
    // What searches derive from the memories alone (keyword index, mean vector),
    // kept until the next change; the store is used from one thread only.
    mutable std::shared_ptr<SearchCache> cache_;
    // Each memory's line as last written, by id.
    struct EncodedLine {
        Memory memory;
        QByteArray line;
    };
    QHash<QString, EncodedLine> lines_;
    Writer writer_;
};
