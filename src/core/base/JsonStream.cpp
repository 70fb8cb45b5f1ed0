/*
 * Takes JSON apart through one 64 KiB buffer, reading forward only and looking one byte ahead. The
 * readers for strings, numbers and literals draw their bytes from peek, get and available, which
 * call fill once the unread range from pos_ to end_ is empty. A false return leaves the position
 * where the mismatch was found, so a caller cannot go back and try another reading. For an object
 * the caller uses expect, string, expect again, a value reader and then next; next accepts only
 * what follows a member, so an empty object has to be told apart first, for instance with
 * stringFollows.
 */
#include "base/JsonStream.h"

#include "base/Unicode.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <unistd.h>

JsonStream::JsonStream(int fd)
    : fd_(fd)
    , buffer_(size_t(1) << 16)
{
}

int JsonStream::peek()
{
    if (pos_ == end_ && !fill())
        return -1;
    // Without the cast a byte 0xFF could come out as -1 and look like the end of the stream.
    return static_cast<unsigned char>(buffer_[pos_]);
}

int JsonStream::get()
{
    const int c = peek();
    if (c >= 0)
        ++pos_;
    return c;
}

void JsonStream::skipSpace()
{
    for (int c = peek(); c == ' ' || c == '\t' || c == '\n' || c == '\r'; c = peek())
        ++pos_;
}

std::string_view JsonStream::available()
{
    if (pos_ == end_ && !fill())
        return {};
    return {buffer_.data() + pos_, end_ - pos_};
}

// Overwrites the buffer from its start, so it may run only when pos_ has reached end_; a view from
// available() is void afterwards. At the end pos_ and end_ stay equal, so later calls keep
// reporting the end.
bool JsonStream::fill()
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

bool JsonStream::expect(char c)
{
    skipSpace();
    return get() == c;
}

bool JsonStream::atEnd()
{
    skipSpace();
    return peek() < 0;
}

bool JsonStream::next(char close, bool& more)
{
    skipSpace();
    // The byte is consumed even when it is neither a comma nor the closing bracket.
    const int c = get();
    more = c == ',';
    return c == ',' || c == close;
}

bool JsonStream::stringFollows()
{
    skipSpace();
    return peek() == '"';
}

bool JsonStream::string(std::string& out, size_t cap, bool& kept)
{
    out.clear();
    kept = true;
    if (!expect('"'))
        return false;
    // Once a piece does not fit, nothing more is added: with cap 5, "abcd" followed by "efg"
    // leaves "abcd" and clears kept. Reading still goes on to the closing quote, so the stream
    // stays in step.
    const auto add = [&](std::string_view bytes) {
        if (kept && out.size() + bytes.size() <= cap)
            out.append(bytes);
        else
            kept = false;
    };
    for (;;) {
        const std::string_view chunk = available();
        if (chunk.empty())
            return false;
        size_t n = 0;
        while (n < chunk.size() && chunk[n] != '"' && chunk[n] != '\\' && static_cast<unsigned char>(chunk[n]) >= 0x20)
            ++n;
        add(chunk.substr(0, n));
        pos_ += n;
        // The block ended inside the string; the next available() refills it.
        if (n == chunk.size())
            continue;
        const int c = get();
        if (c == '"')
            break;
        if (c != '\\')
            return false; // a raw control character
        std::string unit;
        if (!escape(unit))
            return false;
        add(unit);
    }
    // Checked on the whole string, because a multi-byte sequence can be split between two blocks.
    if (kept && !Unicode::isValidUtf8(out))
        kept = false;
    return true;
}

bool JsonStream::number(std::optional<int64_t>& integer)
{
    skipSpace();
    std::string text;
    const auto digits = [&] {
        size_t count = 0;
        while (peek() >= '0' && peek() <= '9') {
            // Digits past the limit are consumed but not stored. A whole number that long
            // overflows int64_t anyway, so from_chars reports an error and integer stays unset.
            if (text.size() < 400)
                text += char(get());
            else
                get();
            ++count;
        }
        return count;
    };
    if (peek() == '-')
        text += char(get());
    const bool leadingZero = peek() == '0';
    const size_t whole = digits();
    // "0" passes, while "012" counts three digits after a leading zero and is refused.
    if (whole == 0 || (leadingZero && whole > 1))
        return false;
    bool fraction = false;
    if (peek() == '.') {
        get();
        fraction = true;
        if (digits() == 0)
            return false;
    }
    if (peek() == 'e' || peek() == 'E') {
        get();
        fraction = true;
        if (peek() == '+' || peek() == '-')
            get();
        if (digits() == 0)
            return false;
    }
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // For 1.5, 1e3 or a number too large, the result is still true and integer keeps what it held
    // before, so pass an empty one.
    if (!fraction && error == std::errc() && end == text.data() + text.size() && std::abs(value) <= (int64_t(1) << 53))
        integer = value;
    return true;
}

bool JsonStream::skipValue()
{
    // An explicit stack replaces recursion. For {"a":[1]} it pushes '}', reads the key and colon,
    // pushes ']', reads 1, then pops both levels in the inner loop and returns.
    std::vector<char> open; // the closing bracket of each level
    std::string ignored;
    bool kept = false;
    for (;;) {
        skipSpace();
        const int c = peek();
        if (c == '{' || c == '[') {
            get();
            if (open.size() == maxDepth)
                return false;
            open.push_back(c == '{' ? '}' : ']');
            skipSpace();
            // An empty container is a finished value at once and goes on to the closing loop
            // below.
            if (peek() == open.back()) {
                get();
                open.pop_back();
            } else {
                if (open.back() == '}' && (!string(ignored, 0, kept) || !expect(':')))
                    return false;
                continue;
            }
        } else if (c == '"') {
            // With cap 0 no text is stored, but the escapes are still checked; kept does not
            // matter here.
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
            // A comma in an object must bring another key, so a trailing comma fails here; in an
            // array the closing bracket then fails in literal().
            if (open.back() == '}' && (!string(ignored, 0, kept) || !expect(':')))
                return false;
            break;
        }
    }
}

bool JsonStream::literal()
{
    for (const char* word : {"true", "false", "null"}) {
        // The three words start with different letters, so the first byte settles which one must
        // follow.
        if (peek() != word[0])
            continue;
        for (const char* p = word; *p; ++p)
            if (get() != *p)
                return false;
        return true;
    }
    return false;
}

bool JsonStream::hex4(char32_t& unit)
{
    unit = 0;
    for (int i = 0; i < 4; ++i) {
        const int c = get();
        const int v = c < 0 ? -1 : Unicode::hexDigitValue(char32_t(c));
        if (v < 0)
            return false;
        unit = unit << 4 | char32_t(v);
    }
    return true;
}

bool JsonStream::escape(std::string& out)
{
    const int c = get();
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
        if (get() != '\\' || get() != 'u' || !hex4(low) || low < 0xDC00 || low > 0xDFFF)
            return false;
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    char bytes[4];
    out.append(bytes, Unicode::encodeUtf8(unit, bytes));
    return true;
}
