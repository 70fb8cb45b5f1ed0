#include "notes/NoteIndexCache.h"

#include "assistant/MemoryStore.h"
#include "base/AtomicFile.h"
#include "base/PrivateFolder.h"
#include "base/QuorinError.h"
#include "base/Unicode.h"
#include "notes/NoteFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <charconv>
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
constexpr size_t kMaxDepth = 512;

// Bytes of a file in blocks, so that a file of gigabytes is never held whole.
class Stream {
public:
    explicit Stream(int fd)
        : fd_(fd)
        , buffer_(size_t(1) << 16)
    {
    }
    // The next byte, or -1 at the end and after a read error.
    int peek()
    {
        if (pos_ == end_ && !fill())
            return -1;
        return static_cast<unsigned char>(buffer_[pos_]);
    }
    int get()
    {
        const int c = peek();
        if (c >= 0)
            ++pos_;
        return c;
    }
    void skipSpace()
    {
        for (int c = peek(); c == ' ' || c == '\t' || c == '\n' || c == '\r'; c = peek())
            ++pos_;
    }
    // The bytes buffered from the current one on; empty at the end.
    std::string_view available()
    {
        if (pos_ == end_ && !fill())
            return {};
        return {buffer_.data() + pos_, end_ - pos_};
    }
    void advance(size_t n) { pos_ += n; }

private:
    bool fill()
    {
        while (!done_) {
            const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                done_ = true; // a read error ends the stream early, which then fails to parse
                return false;
            }
            pos_ = 0;
            end_ = size_t(n);
            return true;
        }
        return false;
    }

    int fd_;
    std::vector<char> buffer_;
    size_t pos_ = 0;
    size_t end_ = 0;
    bool done_ = false;
};

// A reader of the cache's one shape. Every method returns false on a
// deviation from JSON, which ends the load.
class Parser {
public:
    explicit Parser(int fd)
        : in_(fd)
    {
    }

    bool expect(char c)
    {
        in_.skipSpace();
        return in_.get() == c;
    }
    bool atEnd()
    {
        in_.skipSpace();
        return in_.peek() < 0;
    }
    // After a member: true with `more` set at ",", true with `more` clear at `close`.
    bool next(char close, bool& more)
    {
        in_.skipSpace();
        const int c = in_.get();
        more = c == ',';
        return c == ',' || c == close;
    }
    // True when the next value is a string (its quote not yet read).
    bool stringFollows()
    {
        in_.skipSpace();
        return in_.peek() == '"';
    }

    // Reads a string whole into out when its UTF-8 is at most `cap` bytes;
    // `kept` says whether it was. Escapes of unpaired surrogates are refused.
    bool string(std::string& out, size_t cap, bool& kept)
    {
        out.clear();
        kept = true;
        if (!expect('"'))
            return false;
        const auto add = [&](std::string_view bytes) {
            if (kept && out.size() + bytes.size() <= cap)
                out.append(bytes);
            else
                kept = false;
        };
        for (;;) {
            const std::string_view chunk = in_.available();
            if (chunk.empty())
                return false;
            size_t n = 0;
            while (n < chunk.size() && chunk[n] != '"' && chunk[n] != '\\' && static_cast<unsigned char>(chunk[n]) >= 0x20)
                ++n;
            add(chunk.substr(0, n));
            in_.advance(n);
            if (n == chunk.size())
                continue;
            const int c = in_.get();
            if (c == '"')
                break;
            if (c != '\\')
                return false; // a raw control character
            std::string unit;
            if (!escape(unit))
                return false;
            add(unit);
        }
        if (kept && !NoteFiles::isUtf8(out))
            kept = false;
        return true;
    }

    // A number's value when it is written as an integer of at most 2^53.
    bool number(std::optional<int64_t>& integer)
    {
        in_.skipSpace();
        std::string text;
        const auto digits = [&] {
            size_t count = 0;
            while (in_.peek() >= '0' && in_.peek() <= '9') {
                if (text.size() < 400)
                    text += char(in_.get());
                else
                    in_.get();
                ++count;
            }
            return count;
        };
        if (in_.peek() == '-')
            text += char(in_.get());
        const bool leadingZero = in_.peek() == '0';
        const size_t whole = digits();
        if (whole == 0 || (leadingZero && whole > 1))
            return false;
        bool fraction = false;
        if (in_.peek() == '.') {
            in_.get();
            fraction = true;
            if (digits() == 0)
                return false;
        }
        if (in_.peek() == 'e' || in_.peek() == 'E') {
            in_.get();
            fraction = true;
            if (in_.peek() == '+' || in_.peek() == '-')
                in_.get();
            if (digits() == 0)
                return false;
        }
        int64_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (!fraction && error == std::errc() && end == text.data() + text.size() && std::abs(value) <= (int64_t(1) << 53))
            integer = value;
        return true;
    }

    // Passes over any one value, refusing nesting deeper than kMaxDepth.
    bool skipValue()
    {
        std::vector<char> open; // the closing bracket of each level
        std::string ignored;
        bool kept = false;
        for (;;) {
            in_.skipSpace();
            const int c = in_.peek();
            if (c == '{' || c == '[') {
                in_.get();
                if (open.size() == kMaxDepth)
                    return false;
                open.push_back(c == '{' ? '}' : ']');
                in_.skipSpace();
                if (in_.peek() == open.back()) {
                    in_.get();
                    open.pop_back();
                } else {
                    if (open.back() == '}' && (!string(ignored, 0, kept) || !expect(':')))
                        return false;
                    continue;
                }
            } else if (c == '"') {
                if (!string(ignored, 0, kept))
                    return false;
            } else if (c == '-' || (c >= '0' && c <= '9')) {
                std::optional<int64_t> unused;
                if (!number(unused))
                    return false;
            } else if (!literal()) {
                return false;
            }
            // One value done: close the levels it ends, or go on to the next member.
            for (;;) {
                if (open.empty())
                    return true;
                bool more = false;
                if (!next(open.back(), more))
                    return false;
                if (!more) {
                    open.pop_back();
                    continue;
                }
                if (open.back() == '}' && (!string(ignored, 0, kept) || !expect(':')))
                    return false;
                break;
            }
        }
    }

private:
    bool literal()
    {
        for (const char* word : {"true", "false", "null"}) {
            if (in_.peek() != word[0])
                continue;
            for (const char* p = word; *p; ++p)
                if (in_.get() != *p)
                    return false;
            return true;
        }
        return false;
    }

    bool hex4(char32_t& unit)
    {
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int c = in_.get();
            const int v = c < 0 ? -1 : Unicode::hexDigitValue(char32_t(c));
            if (v < 0)
                return false;
            unit = unit << 4 | char32_t(v);
        }
        return true;
    }

    bool escape(std::string& out)
    {
        const int c = in_.get();
        switch (c) {
        case '"': out = "\""; return true;
        case '\\': out = "\\"; return true;
        case '/': out = "/"; return true;
        case 'b': out = "\b"; return true;
        case 'f': out = "\f"; return true;
        case 'n': out = "\n"; return true;
        case 'r': out = "\r"; return true;
        case 't': out = "\t"; return true;
        case 'u': break;
        default: return false;
        }
        char32_t unit = 0;
        if (!hex4(unit) || (unit >= 0xDC00 && unit <= 0xDFFF))
            return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            char32_t low = 0;
            if (in_.get() != '\\' || in_.get() != 'u' || !hex4(low) || low < 0xDC00 || low > 0xDFFF)
                return false;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        char bytes[4];
        out.append(bytes, Unicode::encodeUtf8(unit, bytes));
        return true;
    }

    Stream in_;
};

struct Fd {
    int fd;
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
};

using Pairs = std::vector<std::pair<QString, std::vector<float>>>;

// The members of "vectors", its opening brace already read.
bool readVectors(Parser& p, const std::function<bool(const QString&)>& wanted, Pairs& out)
{
    out.clear();
    std::string key, value;
    bool keyKept = false, valueKept = false, more = false;
    if (p.atEnd())
        return false;
    if (!p.stringFollows())
        return p.expect('}');
    for (;;) {
        if (!p.string(key, kMaxKeyBytes, keyKept) || !p.expect(':') || !p.stringFollows()
            || !p.string(value, kMaxVectorChars, valueKept) || !p.next('}', more))
            return false;
        if (keyKept && valueKept) {
            QString text = QString::fromUtf8(key.data(), qsizetype(key.size()));
            std::optional<std::vector<float>> vector;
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
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

QString fileName(const QString& root)
{
    const QByteArray path = QFile::encodeName(QDir::cleanPath(QFileInfo(root).absoluteFilePath()));
    return QStringLiteral("notes-") + QString::number(fnv1a(path), 16) + QStringLiteral(".json");
}

std::optional<Pairs> load(const QString& path, const QString& embeddingID,
                          const std::function<bool(const QString&)>& wanted)
{
    const Fd file{open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    struct stat st;
    if (file.fd < 0 || fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > maxFileBytes)
        return std::nullopt;
    Parser p(file.fd);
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
    if (!p.atEnd() || !format || !version || !embedding || !vectors)
        return std::nullopt;
    return found;
}

void save(const Snapshot& snapshot)
{
    makePrivateFolder(QFileInfo(snapshot.path).absolutePath());
    AtomicFile::Writer out(snapshot.path);
    QByteArray chunk;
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
    chunk += "{\"format\":\"quorin-note-index\",\"version\":1,\"embedding\":";
    appendString(snapshot.embeddingID);
    chunk += ",\"vectors\":{";
    bool first = true;
    std::unordered_set<QString> written;
    for (const auto& block : snapshot.blocks)
        for (const auto& [text, vector] : *block) {
            if (!written.insert(text).second)
                continue;
            if (!first)
                chunk += ',';
            first = false;
            appendString(text);
            chunk += ":\"" + MemoryStore::encodeVector(*vector).toLatin1() + '"';
            if (chunk.size() >= (1 << 20)) {
                out.append(chunk);
                chunk.clear();
            }
        }
    chunk += "}}";
    out.append(chunk);
    out.commit();
}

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
        if (!thread_.joinable())
            thread_ = std::thread([this] { run(); });
    }
    changed_.notify_all();
}

void Writer::flush()
{
    std::unique_lock lock(mutex_);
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
        pending_.reset();
        writing_ = true;
        lock.unlock();
        try {
            NoteIndexCache::save(snapshot);
        } catch (const std::exception&) {
            // A cache that cannot be written leaves the vectors in memory only.
        }
        snapshot = {};
        lock.lock();
        writing_ = false;
        changed_.notify_all();
    }
}

} // namespace NoteIndexCache
