#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A forward-only JSON reader over borrowed bytes. It builds no tree: callers
// read the values they want and skip the rest. Texts come back as the bytes of
// the string after its escapes are resolved, never validated as UTF-8.
// Every failure throws QuorinError::badTokenizer("<message> at byte <offset>").
class JSONReader {
public:
    explicit JSONReader(std::string_view data)
        : data_(data)
    {
    }

    // The next byte after whitespace, without consuming it; nothing at the end.
    std::optional<unsigned char> peek();
    // Consumes the byte c after whitespace or fails with "expected 'c'".
    void expect(char c);
    std::string string();
    // An optional minus and decimal digits, accumulated in 64 bits without a range test.
    int64_t integer();
    bool boolean();
    // Reads one value of any kind and drops it; nesting depth costs no stack.
    void skip();

    size_t position() const { return pos_; }

    // Reads `{ "key": value, ... }`, handing each key (std::string&&) to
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
    void appendEscape(std::string& out);
    // After an element: true when another follows, false at the closer.
    bool nextOrClose(char closer);

    std::string_view data_;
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
        std::string key = string();
        expect(':');
        onMember(std::move(key));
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
// read: in file order, duplicates included.
struct TokenizerFile {
    struct Added {
        int64_t id = -1;
        std::string content;
        bool special = false;
    };

    std::string modelType;
    std::vector<std::pair<std::string, int64_t>> vocab;
    std::vector<std::pair<std::string, std::string>> merges;
    std::vector<Added> added;

    // Throws QuorinError::badTokenizer; no partial record.
    static TokenizerFile parse(std::string_view data);
    // Reads and parses a tokenizer.json; a file that cannot be read throws fileUnreadable.
    static TokenizerFile load(const QString& path);
};
