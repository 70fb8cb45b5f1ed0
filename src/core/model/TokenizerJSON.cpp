#include "model/TokenizerJSON.h"

#include "base/QuorinError.h"
#include "base/Unicode.h"

#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <limits>

#include <sys/mman.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 // Linux 5.14
#endif

namespace {

// Published tokenizer.json files reach some 35 MB. Loading needs about three
// times the file for real ones and at most about six for files built to cost
// the most, so this bound keeps even those near 1.5 GB.
constexpr qint64 maxFileSize = 256 * 1024 * 1024;

bool isWhitespace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

void JSONReader::fail(const char* message, size_t offset)
{
    throw QuorinError::badTokenizer(QString::fromUtf8(message) + QStringLiteral(" at byte ") + QString::number(offset));
}

void JSONReader::skipWhitespace()
{
    // Pretty-printed files are about half indentation: a line break and a run
    // of spaces before most values, looked at sixteen bytes at a time.
#if defined(__SSE2__)
    while (pos_ + 16 <= data_.size()) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data_.data() + pos_));
        const __m128i blank = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))),
            _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t'))));
        const unsigned mask = unsigned(_mm_movemask_epi8(blank));
        if (mask != 0xFFFFu) {
            pos_ += size_t(__builtin_ctz(~mask));
            return;
        }
        pos_ += 16;
    }
#endif
    while (pos_ < data_.size() && isWhitespace(static_cast<unsigned char>(data_[pos_])))
        ++pos_;
}

std::optional<unsigned char> JSONReader::peek()
{
    skipWhitespace();
    if (pos_ >= data_.size())
        return std::nullopt;
    return static_cast<unsigned char>(data_[pos_]);
}

void JSONReader::expect(char c)
{
    skipWhitespace();
    if (pos_ >= data_.size() || data_[pos_] != c) {
        const std::string message = std::string("expected '") + c + "'";
        fail(message.c_str(), pos_);
    }
    ++pos_;
}

std::string_view JSONReader::text()
{
    expect('"');
    const size_t start = pos_;
    size_t out = pos_; // trails pos_ once an escape has been resolved
    for (;;) {
        const size_t run = pos_;
        while (pos_ < data_.size() && data_[pos_] != '"' && data_[pos_] != '\\')
            ++pos_;
        if (out != run)
            std::memmove(data_.data() + out, data_.data() + run, pos_ - run);
        out += pos_ - run;
        if (pos_ >= data_.size())
            fail("unterminated string", data_.size());
        if (data_[pos_++] == '"')
            return {data_.data() + start, out - start};
        out = resolveEscape(out);
    }
}

// Called just after a backslash. out lies before the backslash, and the bytes
// written there are never more than the escape read, so unread bytes stay intact.
size_t JSONReader::resolveEscape(size_t out)
{
    if (pos_ >= data_.size())
        fail("unterminated string", data_.size());
    const char e = data_[pos_++];
    char simple = e;
    switch (e) {
    case 'b': simple = '\x08'; break;
    case 'f': simple = '\x0C'; break;
    case 'n': simple = '\n'; break;
    case 'r': simple = '\r'; break;
    case 't': simple = '\t'; break;
    default: break;
    }
    if (e != 'u') {
        data_[out] = simple;
        return out + 1;
    }
    char32_t cp = hex4();
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        const size_t second = pos_;
        if (second + 1 < data_.size() && data_[second] == '\\' && data_[second + 1] == 'u') {
            pos_ += 2;
            const char32_t low = hex4();
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + (cp - 0xD800) * 0x400 + (low - 0xDC00);
            } else {
                pos_ = second; // read the second escape again on its own
                cp = 0xFFFD;
            }
        } else {
            cp = 0xFFFD;
        }
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
        cp = 0xFFFD;
    }
    char bytes[4];
    const size_t length = Unicode::encodeUtf8(cp, bytes);
    std::memcpy(data_.data() + out, bytes, length);
    return out + length;
}

char32_t JSONReader::hex4()
{
    if (data_.size() - pos_ < 4)
        fail("short \\u escape", pos_);
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = Unicode::hexDigitValue(static_cast<unsigned char>(data_[pos_++]));
        if (digit < 0)
            fail("bad \\u escape", pos_);
        value = value * 16 + char32_t(digit);
    }
    return value;
}

int64_t JSONReader::integer()
{
    skipWhitespace();
    const bool negative = pos_ < data_.size() && data_[pos_] == '-';
    if (negative)
        ++pos_;
    const size_t start = pos_;
    uint64_t value = 0; // unsigned, so that an overlong number wraps instead of overflowing
    while (pos_ < data_.size() && data_[pos_] >= '0' && data_[pos_] <= '9')
        value = value * 10 + uint64_t(data_[pos_++] - '0');
    if (pos_ == start)
        fail("expected an integer", pos_);
    return int64_t(negative ? 0 - value : value);
}

bool JSONReader::boolean()
{
    skipWhitespace();
    const std::string_view rest(data_.data() + pos_, data_.size() - pos_);
    if (rest.starts_with("true")) {
        pos_ += 4;
        return true;
    }
    if (rest.starts_with("false")) {
        pos_ += 5;
        return false;
    }
    fail("expected a boolean", pos_);
}

bool JSONReader::nextOrClose(char closer)
{
    skipWhitespace();
    if (pos_ >= data_.size())
        fail(closer == '}' ? "unterminated object" : "unterminated array", data_.size());
    const char c = data_[pos_++];
    if (c == ',')
        return true;
    if (c != closer)
        fail(closer == '}' ? "expected ',' or '}'" : "expected ',' or ']'", pos_);
    return false;
}

void JSONReader::skip()
{
    // The closers of the containers still open, innermost last. A hostile file
    // may nest deeply, so this loop replaces recursion.
    std::string open;
    for (;;) {
        const std::optional<unsigned char> c = peek();
        if (!c)
            fail("unexpected end", data_.size());
        bool opened = false;
        if (*c == '"') {
            text();
        } else if (*c == '[' || *c == '{') {
            const char closer = *c == '[' ? ']' : '}';
            ++pos_;
            if (peek() == closer) {
                ++pos_;
            } else {
                open += closer;
                opened = true;
            }
        } else {
            while (pos_ < data_.size()) {
                const char b = data_[pos_];
                if (isWhitespace(static_cast<unsigned char>(b)) || b == ',' || b == ']' || b == '}')
                    break;
                ++pos_;
            }
        }
        if (!opened) {
            // A value ended: close every container that ends with it.
            while (!open.empty() && !nextOrClose(open.back()))
                open.pop_back();
            if (open.empty())
                return;
        }
        if (open.back() == '}') {
            text();
            expect(':');
        }
    }
}

TokenizerFile TokenizerFile::parse(QByteArray data)
{
    // Texts are held as 32-bit offsets.
    if (uint64_t(data.size()) > std::numeric_limits<uint32_t>::max())
        throw QuorinError::badTokenizer(QStringLiteral("file is %1 bytes, too large").arg(data.size()));
    TokenizerFile file;
    file.bytes_ = std::move(data);
    char* const base = file.bytes_.data(); // detaches from any other owner before the bytes change
    JSONReader reader(std::span<char>(base, size_t(file.bytes_.size())));
    const auto textOf = [&](std::string_view t) { return Text{uint32_t(t.data() - base), uint32_t(t.size())}; };

    auto readMerge = [&] {
        if (reader.peek() == '[') {
            Text parts[2];
            size_t count = 0;
            reader.array([&] {
                const Text part = textOf(reader.text());
                if (count < 2)
                    parts[count] = part;
                ++count;
            });
            if (count == 2) {
                // Later bytes are never read again, so the right part may move next to the left.
                std::memmove(base + parts[0].offset + parts[0].length, base + parts[1].offset, parts[1].length);
                file.merges.push_back({parts[0].offset, parts[0].length, parts[1].length});
            }
            return;
        }
        const std::string_view text = reader.text();
        const size_t space = text.find(' ');
        if (space == std::string::npos)
            return;
        const Text whole = textOf(text);
        std::memmove(base + whole.offset + space, base + whole.offset + space + 1, text.size() - space - 1);
        file.merges.push_back({whole.offset, uint32_t(space), uint32_t(text.size() - space - 1)});
    };

    auto readModel = [&] {
        reader.object([&](std::string_view key) {
            if (key == "type") {
                file.modelType = reader.text();
            } else if (key == "vocab") {
                reader.object([&](std::string_view text) {
                    const int64_t id = reader.integer();
                    file.vocab.push_back({textOf(text), id});
                });
            } else if (key == "merges") {
                reader.array(readMerge);
            } else {
                reader.skip();
            }
        });
    };

    auto readAdded = [&] {
        Added entry;
        reader.object([&](std::string_view key) {
            if (key == "id")
                entry.id = reader.integer();
            else if (key == "content")
                entry.content = reader.text();
            else if (key == "special")
                entry.special = reader.boolean();
            else
                reader.skip();
        });
        if (entry.id >= 0)
            file.added.push_back(std::move(entry));
    };

    reader.object([&](std::string_view key) {
        if (key == "model")
            readModel();
        else if (key == "added_tokens")
            reader.array(readAdded);
        else
            reader.skip();
    });
    return file;
}

TokenizerFile TokenizerFile::load(const QString& path)
{
    const QFileInfo info(path);
    QFile file(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        throw QuorinError::fileUnreadable(path);
    if (file.size() > maxFileSize)
        throw QuorinError::badTokenizer(QStringLiteral("file is %1 bytes, more than a tokenizer can use").arg(file.size()));
    QByteArray data(file.size(), Qt::Uninitialized);
    // Pages of the buffer made in one call rather than by a fault each as the read fills them.
    const auto pageSize = uintptr_t(sysconf(_SC_PAGESIZE));
    const auto first = (reinterpret_cast<uintptr_t>(data.data()) + pageSize - 1) / pageSize * pageSize;
    const auto end = (reinterpret_cast<uintptr_t>(data.data()) + uintptr_t(data.size())) / pageSize * pageSize;
    if (first < end)
        ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE); // only a hint: the read faults them in otherwise
    if (file.read(data.data(), data.size()) != data.size() || !file.atEnd())
        throw QuorinError::fileUnreadable(path);
    return parse(std::move(data));
}
