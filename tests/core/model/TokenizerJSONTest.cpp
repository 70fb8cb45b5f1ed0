/*
 * Feeds JSON text to TokenizerFile::parse and compares the records it keeps, or the message and
 * byte offset it refuses with. The text of entries and merges is read through the file that holds
 * them, which vocabOf and mergesOf do, keeping order and duplicates. The later tests give the
 * parser deep nesting, cut-off text and oversized integers, which must end in a result or in a
 * QuorinError of kind badTokenizer.
 */
#include "FixtureTokenizer.h"
#include "base/QuorinError.h"
#include "model/TokenizerJSON.h"

#include <gtest/gtest.h>
#include <limits>

namespace {

TokenizerFile parse(std::string_view json)
{
    // The length is passed along because a cut-off view has no terminator at its end. QByteArray
    // copies the bytes, so the view need not outlive the call.
    return TokenizerFile::parse(QByteArray(json.data(), qsizetype(json.size())));
}

std::string errorOf(std::string_view json)
{
    try {
        parse(json);
    } catch (const QuorinError& e) {
        EXPECT_EQ(e.kind(), QuorinError::Kind::badTokenizer);
        return e.description().toStdString();
    }
    return "no error";
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

std::vector<std::pair<std::string, int64_t>> vocabOf(const TokenizerFile& file)
{
    std::vector<std::pair<std::string, int64_t>> out;
    for (const TokenizerFile::Entry& e : file.vocab)
        out.emplace_back(file.text(e), e.id);
    return out;
}

Pairs mergesOf(const TokenizerFile& file)
{
    Pairs out;
    for (const TokenizerFile::Merge& m : file.merges)
        out.emplace_back(file.left(m), file.right(m));
    return out;
}

} // namespace

TEST(TokenizerJSON, ErrorsNameTheMessageAndByteOffset)
{
    // Offsets count from 0, and an unterminated string, array or object reports the length of the
    // text: `{"a":"abc` fails at byte 9. A missing separator is reported one past the byte found
    // instead: in `{"x":1 2}` the 2 is byte 7 and the error says 8. Messages such as "expected
    // '{'" give the byte itself. The value of an unknown key like "x" is skipped, but its
    // structure is still checked.
    struct Case {
        std::string json;
        const char* error;
    } cases[] = {
        {"", "expected '{' at byte 0"},
        {"\f{}", "expected '{' at byte 0"}, // a form feed is not whitespace
        {" \t\r\n[", "expected '{' at byte 4"},
        {R"({"a":"abc)", "unterminated string at byte 9"},
        {R"({"a":"ab\)", "unterminated string at byte 9"},
        {R"({"a":"\u12)", "short \\u escape at byte 8"},
        {R"({"a":"\u12G4"})", "bad \\u escape at byte 11"},
        {R"({"model":{"vocab":{"a":x}}})", "expected an integer at byte 23"},
        {R"({"model":{"vocab":{"a":-}}})", "expected an integer at byte 24"},
        {R"({"model":{"vocab":{"a":)", "expected an integer at byte 23"},
        {R"({"model":{"vocab":{"a":1.5}}})", "expected ',' or '}' at byte 25"},
        {R"({"model":{"vocab":{"a":1e3}}})", "expected ',' or '}' at byte 25"},
        {R"({"model":{"vocab":{"a":"1"}}})", "expected an integer at byte 23"},
        {R"({"model":{"vocab":{"a":1})", "unterminated object at byte 25"},
        {R"({"model":{"vocab":{1:1}}})", "expected '\"' at byte 19"},
        {R"({"added_tokens":[{"special":yes}]})", "expected a boolean at byte 28"},
        {R"({"added_tokens":[{"special":tru)", "expected a boolean at byte 28"},
        {R"({"added_tokens":[{"special": 1}]})", "expected a boolean at byte 29"},
        {R"({"added_tokens":[5]})", "expected '{' at byte 17"},
        {R"({"added_tokens":{}})", "expected '[' at byte 16"},
        {R"({"added_tokens":[{}{}]})", "expected ',' or ']' at byte 20"},
        {R"({"added_tokens":[{})", "unterminated array at byte 19"},
        {R"({"model":[]})", "expected '{' at byte 9"},
        {R"({"model":{"type":5}})", "expected '\"' at byte 17"},
        {R"({"model":{"merges":[["a",1]]}})", "expected '\"' at byte 25"},
        {R"({"model":{"merges":[5]}})", "expected '\"' at byte 20"},
        {R"({"x":)", "unexpected end at byte 5"},
        {R"({"x":1)", "unterminated object at byte 6"},
        {R"({"x":1 2})", "expected ',' or '}' at byte 8"},
        {R"({"x":[1 2]})", "expected ',' or ']' at byte 9"},
        {R"({"x":[1,)", "unexpected end at byte 8"},
        {R"({"x":[1)", "unterminated array at byte 7"},
        {R"({"x":{"a" 1}})", "expected ':' at byte 10"},
        {R"({"x":{1:2}})", "expected '\"' at byte 6"},
        {R"({"x":{"a":1)", "unterminated object at byte 11"},
        {R"({"x":"\q" "y"})", "expected ',' or '}' at byte 11"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(errorOf(c.json), std::string("tokenizer.json: ") + c.error);
    }
}

TEST(TokenizerJSON, ResolvesEscapesAndKeepsOtherBytes)
{
    struct Case {
        const char* escaped; // the JSON text of a vocabulary key
        std::string bytes;
    } cases[] = {
        {R"(\uD83D\uDE00)", "\xF0\x9F\x98\x80"},
        {R"(\uD83D\u0041)", "\xEF\xBF\xBD" "A"},
        {R"(\uD83Dx)", "\xEF\xBF\xBD" "x"},
        {R"(\uDC00)", "\xEF\xBF\xBD"},
        {R"(\u00e6\u00C6)", "\xC3\xA6\xC3\x86"},
        {R"(\u2581)", "\xE2\x96\x81"},
        {R"(\b\f\n\r\t\/\\\"\q)", "\b\f\n\r\t/\\\"q"},
        {"raw \x01\xFF\xE2\x96", "raw \x01\xFF\xE2\x96"}, // never validated
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.escaped);
        const TokenizerFile file = parse(std::string(R"({"model":{"vocab":{")") + c.escaped + R"(":7}}})");
        EXPECT_EQ(vocabOf(file), (std::vector<std::pair<std::string, int64_t>>{{c.bytes, 7}}));
    }
}

TEST(TokenizerJSON, ReadsTheFourPartsAndSkipsTheRest)
{
    const TokenizerFile file = parse(R"(  {
        "version": "1.0", "truncation": null, "flag": true, "n": -1.5e3,
        "normalizer": {"rules": [[], {}, ["]", "}", {"a": [1, [2, {"b": null}]]}]], "x": "\"{["},
        "model": {
            "type": "WordPiece", "dropout": null, "fuse_unk": false,
            "\u0076ocab": {"a": 0, "b": 1, "a": -2},
            "merges": ["a b c", "ab", ["a"], ["a", "b", "c"], ["a", "b"], "a  b", []],
            "type": "BPE"
        },
        "added_tokens": [
            {"content": "x", "special": true},
            {"id": -5, "content": "y"},
            {},
            {"id": 3, "content": "z", "special": true, "lstrip": {"deep": [1]}, "id": 4},
            {"id": 0}
        ],
        "model": {"vocab": {"c": 9}, "merges": [["c", "c"]]},
        "added_tokens": [{"id": 5, "content": "w", "special": false}]
    } trailing bytes are never read: )"
                                       "\xFF\xFE{[");
    EXPECT_EQ(file.modelType, "BPE");
    const std::vector<std::pair<std::string, int64_t>> vocab = {{"a", 0}, {"b", 1}, {"a", -2}, {"c", 9}};
    EXPECT_EQ(vocabOf(file), vocab);
    // "a b c" splits at its first space and keeps the rest, "b c"; "a  b" leaves " b". A string
    // with no space and the arrays of one, three or no strings give no merge.
    EXPECT_EQ(mergesOf(file), (Pairs{{"a", "b c"}, {"a", "b"}, {"a", " b"}, {"c", "c"}}));
    // Added tokens without an id, or with a negative one, are dropped, though the vocabulary keeps
    // its -2. Of two ids in one entry the last counts, so 3 becomes 4; a missing content is empty
    // and a missing "special" is false.
    ASSERT_EQ(file.added.size(), 3u);
    EXPECT_EQ(file.added[0].id, 4);
    EXPECT_EQ(file.added[0].content, "z");
    EXPECT_TRUE(file.added[0].special);
    EXPECT_EQ(file.added[1].id, 0);
    EXPECT_EQ(file.added[1].content, "");
    EXPECT_FALSE(file.added[1].special);
    EXPECT_EQ(file.added[2].content, "w");
}

TEST(TokenizerJSON, MergePartsWithEscapesComeOutWhole)
{
    // Resolved in place, the right part moves up to the left one: nothing of either may be lost or
    // overwritten. A string splits at its first space, escaped or not.
    const TokenizerFile file = parse(R"({"model":{"merges":[)"
                                     R"(["\u00e6\u00F8", "\\\"\n"], "\u2581a \uD83D\uDE00", ["", "x"], ["\/", ""],)"
                                     R"( "\u0020 \u0020", ["a b", "c"]], "vocab":{"\u00e6":1}}})");
    // In the array form a space belongs to its part, as in "a b". The string of three spaces
    // splits at the first, leaving an empty left part and two spaces on the right.
    EXPECT_EQ(mergesOf(file), (Pairs{{"\xC3\xA6\xC3\xB8", "\\\"\n"}, {"\xE2\x96\x81" "a", "\xF0\x9F\x98\x80"}, {"", "x"},
                                     {"/", ""}, {"", "  "}, {"a b", "c"}}));
    EXPECT_EQ(vocabOf(file), (std::vector<std::pair<std::string, int64_t>>{{"\xC3\xA6", 1}}));
}

TEST(TokenizerJSON, EmptyObjectGivesAnEmptyRecord)
{
    // The parser does not ask for any part to be there; a missing type or vocabulary is refused
    // later, by RedorTokenizer.
    const TokenizerFile file = parse(" {} ");
    EXPECT_TRUE(file.modelType.empty());
    EXPECT_TRUE(file.vocab.empty());
    EXPECT_TRUE(file.merges.empty());
    EXPECT_TRUE(file.added.empty());
}

TEST(TokenizerJSON, ReadsTheFixture)
{
    const TokenizerFile file = parse(FixtureTokenizer::json().toStdString());
    EXPECT_EQ(file.modelType, "BPE");
    EXPECT_EQ(int(file.vocab.size()), FixtureTokenizer::naturalSize());
    EXPECT_EQ(file.text(file.vocab[263]), "\xE2\x96\x81");
    EXPECT_EQ(file.added.size(), 7u);
    const Pairs merges = mergesOf(file);
    EXPECT_EQ(merges[0], (std::pair<std::string, std::string>{"e", "r"}));
    EXPECT_EQ(merges[1], (std::pair<std::string, std::string>{"e", "n"})); // the array form
}

TEST(TokenizerJSONHostile, DeepNestingIsSkippedWithoutRecursion)
{
    const size_t depth = 1'000'000;
    const std::string open = R"({"x":)" + std::string(depth, '[');
    // A recursive skip would need a stack frame for each of the million levels. Here the text ends
    // where a value is due, so the end is "unexpected"; further down, the 1 is a full value and it
    // is the object around it that lacks an end.
    EXPECT_EQ(errorOf(open), "tokenizer.json: unexpected end at byte " + std::to_string(open.size()));
    std::string closed = open + std::string(depth, ']') + "}";
    EXPECT_NO_THROW(parse(closed));
    std::string objects = R"({"x":)";
    for (size_t i = 0; i < depth / 10; ++i)
        objects += R"({"k":)";
    EXPECT_EQ(errorOf(objects + "1"), "tokenizer.json: unterminated object at byte " + std::to_string(objects.size() + 1));
}

TEST(TokenizerJSONHostile, EveryTruncationFailsCleanly)
{
    const std::string json = FixtureTokenizer::json().toStdString();
    // Each text tried is cut before this last brace, so none can be complete. What follows the
    // brace would not be read anyway.
    const size_t end = json.rfind('}');
    for (size_t length = 0; length < end; ++length) {
        try {
            parse(std::string_view(json.data(), length));
            ADD_FAILURE() << "truncated at " << length << " was accepted";
        } catch (const QuorinError& e) {
            ASSERT_EQ(e.kind(), QuorinError::Kind::badTokenizer) << length;
        }
    }
}

TEST(TokenizerJSONHostile, HugeIntegersWrapWithoutOverflowTraps)
{
    // Beyond 64 bits the value is unspecified; it must only be read without failing.
    const TokenizerFile file = parse(R"({"model":{"vocab":{"a":99999999999999999999999999,"b":-9223372036854775808}}})");
    ASSERT_EQ(file.vocab.size(), 2u);
    // This is the smallest int64_t; its magnitude is one more than the largest, so building it as
    // a positive number and negating that would overflow.
    EXPECT_EQ(file.vocab[1].id, std::numeric_limits<int64_t>::min());
}
