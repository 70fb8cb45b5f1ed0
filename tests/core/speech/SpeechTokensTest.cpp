/*
 * Checks how tokenizer JSON becomes a table of byte strings indexed by token id, together with the
 * id where special tokens begin. Most tests build a small JSON text, decode it and compare the
 * pieces or the error message. The last one also goes through a folder on disk.
 */
#include "speech/SpeechTokens.h"

#include "TestEnv.h"
#include "base/QuorinError.h"

#include <gtest/gtest.h>

namespace {

// Both arguments are the insides of a JSON object and array, pasted in unescaped, so the caller
// writes any JSON escapes and commas.
std::string tokenizer(const std::string& vocab, const std::string& added = "")
{
    return R"({"added_tokens":[)" + added + R"(],"model":{"type":"BPE","vocab":{)" + vocab + R"(},"merges":[]}})";
}

// Empty when decoding succeeds, so a test can expect "" for accepted input. Other exception types
// pass through.
std::string errorOf(const std::string& json)
{
    try {
        SpeechTokens::decode(json);
        return "";
    } catch (const QuorinError& e) {
        return e.what();
    }
}

TEST(SpeechTokens, PiecesAreTheBytesTheAlphabetStandsFor)
{
    struct Case {
        const char* piece; // JSON string contents
        std::string bytes;
    };
    // Printable bytes stand for themselves, and the rest take the scalars from U+0100 on in byte
    // order: U+0120 is the space, U+0121 is 7F and U+0143, the last, is AD. The explicit length
    // keeps the leading zero byte, and the split literal stops "b" from joining the hex escape.
    const Case cases[] = {
        {"\\u0120hello", " hello"},
        {"\\u00c3\\u00a6", "\xC3\xA6"}, // æ
        {"\\u0100\\u0121\\u0143", std::string("\x00\x7F\xAD", 3)},
        {"!~\\u00a1\\u00ac\\u00ae\\u00ff", "!~\xA1\xAC\xAE\xFF"},
        {"a\\ufffdb", "ab"}, // a replacement character stands for no byte
        {"a\xFF" "b", "ab"}, // nor does ill-formed UTF-8
        {"a b\\u00ad\\u0144", "ab"}, // scalars outside the alphabet
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.piece);
        const SpeechTokens tokens = SpeechTokens::decode(tokenizer(std::string("\"") + c.piece + "\":0"));
        ASSERT_EQ(tokens.pieces().size(), 1u);
        EXPECT_EQ(tokens.pieces()[0], c.bytes);
    }
}

TEST(SpeechTokens, TableRunsToTheLargestIdAndSpecialsFollowIt)
{
    // The model's layout: the vocabulary ends one below the pad token, where
    // the special added tokens begin.
    const SpeechTokens tokens = SpeechTokens::decode(
        tokenizer(R"("a":0,"c":2,"d":4)",
                  R"({"id":5,"content":"<|endoftext|>","special":true},{"id":6,"content":"<|im_start|>","special":true},)"
                  R"({"id":7,"content":"x","special":false})"));
    EXPECT_EQ(tokens.pieces(), (std::vector<std::string> {"a", "", "c", "", "d"}));
    EXPECT_EQ(tokens.firstSpecial(), 5);

    const SpeechTokens plain = SpeechTokens::decode(tokenizer(R"("a":0,"b":1)", R"({"id":2,"content":"x","special":false})"));
    EXPECT_EQ(plain.firstSpecial(), 2) << "no special token: the table's length";
    EXPECT_EQ(SpeechTokens::decode(tokenizer(R"("a":0,"b":1)", R"({"id":1,"content":"b","special":true})")).firstSpecial(), 1);
}

TEST(SpeechTokens, NegativeIdsAreSkippedAndIdsBeyondTheEntriesRefused)
{
    const SpeechTokens tokens = SpeechTokens::decode(tokenizer(R"("a":0,"b":-4,"c":1)"));
    EXPECT_EQ(tokens.pieces(), (std::vector<std::string> {"a", "c"}));

    // Vocabulary and added tokens are counted together: two plus one make three entries, so id 3
    // is refused and id 2 just fits. The largest 64-bit id is refused too, where id + 1 would
    // overflow.
    EXPECT_EQ(errorOf(tokenizer(R"("a":0,"b":3)", R"({"id":1,"content":"x","special":true})")),
              "tokenizer.json: token id 3 is too large for 3 entries");
    EXPECT_EQ(errorOf(tokenizer(R"("a":0,"b":2)", R"({"id":1,"content":"x","special":true})")), "");
    EXPECT_EQ(errorOf(tokenizer(R"("a":9223372036854775807)")), "tokenizer.json: token id 9223372036854775807 is too large for 1 entries");
}

TEST(SpeechTokens, EmptyVocabularyAndMissingFileFail)
{
    EXPECT_EQ(errorOf(tokenizer("")), "tokenizer.json: no vocabulary");
    // The text is 18 bytes long, so byte 18 is its end, where the vocabulary object should open.
    EXPECT_EQ(errorOf(R"({"model":{"vocab":)"), "tokenizer.json: expected '{' at byte 18");

    TestEnv env;
    try {
        SpeechTokens::load(env.path());
        FAIL() << "loaded";
    } catch (const QuorinError& e) {
        EXPECT_EQ(e.description(), QStringLiteral("Cannot read ") + env.path() + QStringLiteral("/tokenizer.json"));
    }
    writeFile(env.path() + QStringLiteral("/tokenizer.json"), QByteArray::fromStdString(tokenizer(R"("\u0120a":0)")));
    EXPECT_EQ(SpeechTokens::load(env.path()).pieces(), (std::vector<std::string> {" a"}));
}

} // namespace
