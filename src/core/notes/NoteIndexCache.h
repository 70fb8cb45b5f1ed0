#pragma once

#include <QString>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

// The notes index's cache file: one JSON object holding the embedding id and
// one vector per passage text, {"format":"quorin-note-index","version":1,
// "embedding":ID,"vectors":{TEXT:BASE64,...}}. The file holds the notes'
// text, so it is written with mode 0600 in a private folder.
namespace NoteIndexCache {

using Vector = std::shared_ptr<const std::vector<float>>;

// 64-bit FNV-1a.
uint64_t fnv1a(QByteArrayView bytes);
// "notes-" + the hash of the folder's cleaned absolute path in hexadecimal + ".json".
QString fileName(const QString& root);

// The file is read from outside the program's control: anything over this
// size is not read at all.
inline constexpr int64_t maxFileBytes = int64_t(4) << 30;

// The vectors stored for the texts that `wanted` accepts, in file order.
// Nothing when the file is missing or unreadable, over maxFileBytes, not of
// the shape above (syntax, member types, a member missing) or made with
// another embedding id. A vector that does not decode or holds a NaN or an
// infinity is left out alone. The
// file is read as a stream: besides the vectors kept, a load holds little
// more than the longest text.
std::optional<std::vector<std::pair<QString, std::vector<float>>>>
load(const QString& path, const QString& embeddingID, const std::function<bool(const QString&)>& wanted);

// Texts and their vectors, as one note holds them.
using Block = std::vector<std::pair<QString, Vector>>;

struct Snapshot {
    QString path;
    QString embeddingID;
    std::vector<std::shared_ptr<const Block>> blocks;
};

// Writes the file whole (to a temporary name, then renamed over it) and
// creates its folder; a text in several blocks is written once. Throws
// QuorinError.
void save(const Snapshot& snapshot);

// Saves snapshots on a thread of its own, so that a question does not wait
// for the file; a snapshot given while another is pending replaces it. A
// failed write is dropped: the vectors stay in memory and the next save
// tries again.
class Writer {
public:
    Writer() = default;
    // Waits for the pending save.
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void save(Snapshot snapshot);
    // Returns once every snapshot given so far is written or given up.
    void flush();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Snapshot> pending_;
    bool writing_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace NoteIndexCache
