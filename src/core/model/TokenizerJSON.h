#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A forward-only JSON reader over borrowed bytes. It builds no tree: callers
// read the values they want and skip the rest. Texts come back as the bytes of
// the string after its escapes are resolved, never validated as UTF-8; they
// are resolved in place (what an escape stands for is never longer than it),
// so a large file needs no second copy of its texts.
// Every failure throws QuorinError::badTokenizer("<message> at byte <offset>").
class JSONReader {
public:
    explicit JSONReader(std::span<char> data)
        : data_(data)
    {
    }

    // The next byte after whitespace, without consuming it; nothing at the end.
    std::optional<unsigned char> peek();
    // Consumes the byte c after whitespace or fails with "expected 'c'".
    void expect(char c);
    // A view into the bytes, which now hold the resolved text from where the string began.
    std::string_view text();
    // An optional minus and decimal digits, accumulated in 64 bits without a range test.
    int64_t integer();
    bool boolean();
    // Reads one value of any kind and drops it; nesting depth costs no stack.
    void skip();

    size_t position() const { return pos_; }

    // Reads `{ "key": value, ... }`, handing each key (std::string_view) to
    // onMember, which must consume the value.
    template <typename OnMember>
    void object(OnMember&& onMember);
    // Reads `[ value, ... ]`, calling onElement once per element to consume it.
    template <typename OnElement>
    void array(OnElement&& onElement);

private:
    [[noreturn]] static void fail(const char* message, size_t offset);
    void skipWhitespace();
    char32_t hex4();
    // Resolves the escape after a backslash into the bytes at out; returns the new end.
    size_t resolveEscape(size_t out);
    // After an element: true when another follows, false at the closer.
    bool nextOrClose(char closer);

    std::span<char> data_;
    size_t pos_ = 0;
};

template <typename OnMember>
void JSONReader::object(OnMember&& onMember)
{
    expect('{');
    if (peek() == '}') {
        ++pos_;
        return;
    }
    do {
        const std::string_view key = text();
        expect(':');
        onMember(key);
    } while (nextOrClose('}'));
}

template <typename OnElement>
void JSONReader::array(OnElement&& onElement)
{
    expect('[');
    if (peek() == ']') {
        ++pos_;
        return;
    }
    do
        onElement();
    while (nextOrClose(']'));
}

// tokenizer.json reduced to what the tokenizers use. Lists are kept exactly as
// read: in file order, duplicates included. The record keeps the file's bytes
// and its texts point into them: a large vocabulary or merge list costs a few
// bytes per entry beyond the file, and no allocation per text.
struct TokenizerFile {
    // Bytes [offset, offset + length) of the resolved file.
    struct Text {
        uint32_t offset = 0;
        uint32_t length = 0;
    };
    struct Entry {
        Text text;
        int64_t id = 0;
    };
    // The left part, and the right part straight after it.
    struct Merge {
        uint32_t offset = 0;
        uint32_t leftLength = 0;
        uint32_t rightLength = 0;
    };
    struct Added {
        int64_t id = -1;
        std::string content;
        bool special = false;
    };

    std::string modelType;
    // Deques grow without moving what they hold, so a long list never needs twice its size.
    std::deque<Entry> vocab;
    std::deque<Merge> merges;
    std::vector<Added> added;

    std::string_view text(Text t) const { return {bytes_.constData() + t.offset, t.length}; }
    std::string_view text(const Entry& e) const { return text(e.text); }
    std::string_view left(const Merge& m) const { return {bytes_.constData() + m.offset, m.leftLength}; }
    std::string_view right(const Merge& m) const { return {bytes_.constData() + m.offset + m.leftLength, m.rightLength}; }

    // Takes the file's bytes, which it rewrites as it resolves escapes.
    // Throws QuorinError::badTokenizer; no partial record.
    static TokenizerFile parse(QByteArray data);
    // Reads and parses a tokenizer.json; a file that cannot be read throws fileUnreadable.
    static TokenizerFile load(const QString& path);

private:
    QByteArray bytes_;
};
