#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reads JSON from a file descriptor block by block, for files too large to
// hold whole, such as caches of several hundred megabytes. The caller walks
// the document's shape itself: each method reads one piece and returns false
// where the bytes are not that piece or not JSON, which ends the reading. The
// descriptor stays the caller's.
class JsonStream {
public:
    explicit JsonStream(int fd);

    // Skips white space, then reads the character c.
    bool expect(char c);
    // Only white space is left.
    bool atEnd();
    // After a member or element: true with `more` set at ",", true with
    // `more` clear at `close`.
    bool next(char close, bool& more);
    // The next value is a string (its quote not yet read).
    bool stringFollows();
    // Reads a string into out when its UTF-8 is well-formed and at most `cap`
    // bytes; `kept` says whether it was. Escapes of unpaired surrogates and
    // raw control characters are refused.
    bool string(std::string& out, size_t cap, bool& kept);
    // Reads a number; `integer` is set when it is written as a whole number
    // of at most 2^53 in magnitude.
    bool number(std::optional<int64_t>& integer);
    // Passes over any one value; nesting deeper than maxDepth is refused.
    bool skipValue();

    static constexpr size_t maxDepth = 512;

private:
    // The next byte, or -1 at the end and after a read error.
    int peek();
    int get();
    void skipSpace();
    // The bytes buffered from the current one on; empty at the end.
    std::string_view available();
    bool fill();
    bool literal();
    bool hex4(char32_t& unit);
    bool escape(std::string& out);

    int fd_;
    std::vector<char> buffer_;
    size_t pos_ = 0;
    size_t end_ = 0;
    bool done_ = false;
};
