/*
 * Stores embedding vectors as JSON and reads them back as a stream. load() walks the members of
 * the top object and hands "vectors" to readVectors(), which decodes the entries the caller wants;
 * the result counts only once the whole object has been read and the required members were seen.
 * save() builds the same shape in chunks and commits it at the end. Writer runs save() on its own
 * thread: callers put a snapshot into a single slot, run() takes it out, and one mutex and
 * condition variable guard the slot and the two state flags.
 */
#include "notes/NoteIndexCache.h"

#include "assistant/MemoryStore.h"
#include "base/AtomicFile.h"
#include "base/FileDescriptor.h"
#include "base/JsonStream.h"
#include "base/PrivateFolder.h"
#include "base/QuorinError.h"
#include "notes/NoteFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace {

// A text longer than a whole note and its title is no passage of ours.
constexpr size_t kMaxKeyBytes = size_t(NoteFiles::maxBytes) + 4096;
// Six million values; the largest embeddings have a few thousand.
constexpr size_t kMaxVectorChars = size_t(16) << 20;


using Pairs = std::vector<std::pair<QString, std::vector<float>>>;

// The members of "vectors", its opening brace already read.
bool readVectors(JsonStream& p, const std::function<bool(const QString&)>& wanted, Pairs& out)
{
    // A second "vectors" member replaces the first instead of adding to it.
    out.clear();
    std::string key, value;
    bool keyKept = false, valueKept = false, more = false;
    if (p.atEnd())
        return false;
    if (!p.stringFollows())
        return p.expect('}');
    for (;;) {
        // An entry whose key or value was not kept is still parsed to its end and then passed
        // over, so one oversized string does not cost the rest of the file.
        if (!p.string(key, kMaxKeyBytes, keyKept) || !p.expect(':') || !p.stringFollows()
            || !p.string(value, kMaxVectorChars, valueKept) || !p.next('}', more))
            return false;
        if (keyKept && valueKept) {
            QString text = QString::fromUtf8(key.data(), qsizetype(key.size()));
            std::optional<std::vector<float>> vector;
            // Asked before decoding, so texts that are no longer needed cost no base64 work.
            if (wanted(text))
                vector = MemoryStore::decodeVector(QString::fromLatin1(value.data(), qsizetype(value.size())));
            // One NaN would make every similarity NaN: such a vector counts as missing.
            if (vector && std::all_of(vector->begin(), vector->end(), [](float x) { return std::isfinite(x); }))
                out.emplace_back(std::move(text), std::move(*vector));
        }
        if (!more)
            return true;
    }
}

} // namespace

namespace NoteIndexCache {

uint64_t fnv1a(QByteArrayView bytes)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : bytes) {
        // Plain char may be signed: byte 0xe9 would then widen to 0xffffffffffffffe9 and flip the
        // upper 56 bits as well, giving other file names on other platforms.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

QString fileName(const QString& root)
{
    // Cleaning makes "/a/notes/" and "/a/x/../notes" share one cache file. Symbolic links are not
    // resolved, so a link and its target get separate ones.
    const QByteArray path = QFile::encodeName(QDir::cleanPath(QFileInfo(root).absoluteFilePath()));
    return QStringLiteral("notes-") + QString::number(fnv1a(path), 16) + QStringLiteral(".json");
}

std::optional<Pairs> load(const QString& path, const QString& embeddingID,
                          const std::function<bool(const QString&)>& wanted)
{
    // Loading is when the cache folder is opened: copies of saves killed midway go then.
    AtomicFile::removeLeftovers(QFileInfo(path).absolutePath());
    // O_NONBLOCK keeps the open from hanging on a FIFO at this path; the check on the open
    // descriptor then turns away whatever is no regular file.
    const FileDescriptor file(open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (file.get() < 0 || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > maxFileBytes)
        return std::nullopt;
    JsonStream p(file.get());
    const std::string id = embeddingID.toStdString();
    bool format = false, version = false, embedding = false, vectors = false, more = false;
    Pairs found;
    std::string text;
    bool kept = false;
    if (!p.expect('{'))
        return std::nullopt;
    if (p.stringFollows()) {
        for (;;) {
            if (!p.string(text, 16, kept) || !p.expect(':'))
                return std::nullopt;
            // A name that was not kept becomes empty, matches no known member and has its value
            // skipped.
            const std::string key = kept ? text : std::string();
            if (key == "format") {
                format = p.stringFollows() && p.string(text, 0, kept);
                if (!format)
                    return std::nullopt;
            } else if (key == "version") {
                std::optional<int64_t> integer;
                if (p.stringFollows() || !p.number(integer) || !integer)
                    return std::nullopt;
                version = true;
            } else if (key == "embedding") {
                // Vectors of another embedding are never used: stop reading.
                if (!p.stringFollows() || !p.string(text, id.size(), kept) || !kept || text != id)
                    return std::nullopt;
                embedding = true;
            } else if (key == "vectors") {
                if (!p.expect('{') || !readVectors(p, wanted, found))
                    return std::nullopt;
                vectors = true;
            } else if (!p.skipValue()) {
                return std::nullopt;
            }
            if (!p.next('}', more))
                return std::nullopt;
            if (!more)
                break;
        }
    } else if (!p.expect('}')) {
        return std::nullopt;
    }
    // Members may come in any order, so completeness is checked only here.
    if (!p.atEnd() || !format || !version || !embedding || !vectors)
        return std::nullopt;
    return found;
}

void save(const Snapshot& snapshot)
{
    makePrivateFolder(QFileInfo(snapshot.path).absolutePath());
    AtomicFile::Writer out(snapshot.path);
    QByteArray chunk;
    // Copies runs of plain bytes whole; `from` is the start of the run not yet copied. For a"b the
    // quote at index 1 flushes a, adds the escape and sets `from` to 2, and the append after the
    // loop adds b. UTF-8 bytes from 0x80 up pass unchanged.
    const auto appendString = [&chunk](const QString& text) {
        chunk += '"';
        const QByteArray bytes = text.toUtf8();
        qsizetype from = 0;
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(bytes[i]);
            if (c >= 0x20 && c != '"' && c != '\\')
                continue;
            chunk += QByteArrayView(bytes).sliced(from, i - from);
            from = i + 1;
            switch (c) {
            case '"': chunk += "\\\""; break;
            case '\\': chunk += "\\\\"; break;
            case '\n': chunk += "\\n"; break;
            case '\r': chunk += "\\r"; break;
            case '\t': chunk += "\\t"; break;
            case '\b': chunk += "\\b"; break;
            case '\f': chunk += "\\f"; break;
            default: {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(c));
                chunk += escaped;
            }
            }
        }
        chunk += QByteArrayView(bytes).sliced(from);
        chunk += '"';
    };
    // The embedding id goes before the vectors so that load() can give up on a mismatch without
    // reading them.
    chunk += "{\"format\":\"quorin-note-index\",\"version\":1,\"embedding\":";
    appendString(snapshot.embeddingID);
    chunk += ",\"vectors\":{";
    bool first = true;
    std::unordered_set<QString> written;
    for (const auto& block : snapshot.blocks)
        for (const auto& [text, vector] : *block) {
            // The set spans all blocks, since notes with the same passage text would otherwise
            // repeat a key.
            if (!written.insert(text).second)
                continue;
            if (!first)
                chunk += ',';
            first = false;
            appendString(text);
            chunk += ":\"" + MemoryStore::encodeVector(*vector).toLatin1() + '"';
            // Tested after each entry, so the buffer holds at most about 1 MiB plus one entry.
            if (chunk.size() >= (1 << 20)) {
                out.append(chunk);
                chunk.clear();
            }
        }
    chunk += "}}";
    out.append(chunk);
    out.commit();
}

// Stopping does not discard a pending snapshot: run() looks at pending_ first and returns only
// when it is empty.
Writer::~Writer()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void Writer::save(Snapshot snapshot)
{
    {
        std::lock_guard lock(mutex_);
        pending_ = std::move(snapshot);
        // The thread starts with the first save, so an unused Writer has none to join.
        if (!thread_.joinable())
            thread_ = std::thread([this] { run(); });
    }
    // run() and flush() wait on the same condition variable; waking just one waiter could miss
    // run().
    changed_.notify_all();
}

void Writer::flush()
{
    std::unique_lock lock(mutex_);
    // pending_ is already empty while the file is being written, so writing_ must be checked too.
    changed_.wait(lock, [this] { return !pending_ && !writing_; });
}

void Writer::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return pending_ || stopping_; });
        if (!pending_)
            return; // stopping with nothing left to write
        Snapshot snapshot = std::move(*pending_);
        // Moving out of an optional leaves it engaged, so it needs the reset. Setting writing_
        // under the same lock leaves no gap in which flush() could see both clear.
        pending_.reset();
        writing_ = true;
        // Unlocked during the write, so that save() can leave a newer snapshot without waiting for
        // the disk.
        lock.unlock();
        try {
            NoteIndexCache::save(snapshot);
        } catch (const std::exception&) {
            // A cache that cannot be written leaves the vectors in memory only.
        }
        // Releases the shared blocks outside the lock and before flush() can return.
        snapshot = {};
        lock.lock();
        writing_ = false;
        changed_.notify_all();
    }
}

} // namespace NoteIndexCache
