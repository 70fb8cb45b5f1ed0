#include "model/TokenizerJSON.h"

#include "base/QuorinError.h"
#include "base/Unicode.h"

#include <QFile>
#include <QFileInfo>
#include <limits>

namespace {

// A tokenizer.json is tens of megabytes; the tables index it with 32 bits.
constexpr qint64 maxFileSize = std::numeric_limits<int32_t>::max();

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

std::string JSONReader::string()
{
    expect('"');
    std::string out;
    for (;;) {
        const size_t start = pos_;
        while (pos_ < data_.size() && data_[pos_] != '"' && data_[pos_] != '\\')
            ++pos_;
        out.append(data_.data() + start, pos_ - start);
        if (pos_ >= data_.size())
            fail("unterminated string", data_.size());
        if (data_[pos_++] == '"')
            return out;
        appendEscape(out);
    }
}

// Called just after a backslash.
void JSONReader::appendEscape(std::string& out)
{
    if (pos_ >= data_.size())
        fail("unterminated string", data_.size());
    const char e = data_[pos_++];
    switch (e) {
    case 'b': out += '\x08'; return;
    case 'f': out += '\x0C'; return;
    case 'n': out += '\n'; return;
    case 'r': out += '\r'; return;
    case 't': out += '\t'; return;
    case 'u': break;
    default: out += e; return;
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
    out.append(bytes, Unicode::encodeUtf8(cp, bytes));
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
    const std::string_view rest = data_.substr(pos_);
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
            string();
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
            string();
            expect(':');
        }
    }
}

TokenizerFile TokenizerFile::parse(std::string_view data)
{
    TokenizerFile file;
    JSONReader reader(data);

    auto readMerge = [&] {
        if (reader.peek() == '[') {
            std::string parts[2];
            size_t count = 0;
            reader.array([&] {
                std::string part = reader.string();
                if (count < 2)
                    parts[count] = std::move(part);
                ++count;
            });
            if (count == 2)
                file.merges.emplace_back(std::move(parts[0]), std::move(parts[1]));
            return;
        }
        std::string text = reader.string();
        const size_t space = text.find(' ');
        if (space != std::string::npos)
            file.merges.emplace_back(text.substr(0, space), text.substr(space + 1));
    };

    auto readModel = [&] {
        reader.object([&](std::string&& key) {
            if (key == "type") {
                file.modelType = reader.string();
            } else if (key == "vocab") {
                reader.object([&](std::string&& text) {
                    const int64_t id = reader.integer();
                    file.vocab.emplace_back(std::move(text), id);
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
        reader.object([&](std::string&& key) {
            if (key == "id")
                entry.id = reader.integer();
            else if (key == "content")
                entry.content = reader.string();
            else if (key == "special")
                entry.special = reader.boolean();
            else
                reader.skip();
        });
        if (entry.id >= 0)
            file.added.push_back(std::move(entry));
    };

    reader.object([&](std::string&& key) {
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
    const QByteArray data = file.readAll();
    if (data.size() != file.size())
        throw QuorinError::fileUnreadable(path);
    return parse(std::string_view(data.constData(), size_t(data.size())));
}
