/*
 * Checks RedorTokenizer and StreamingDecoder, from encoding text to ids and back to the loading of
 * damaged files. The fixture writes a tokenizer.json into a folder and loads it from there;
 * smallJson builds such files by hand, with byte tokens on ids equal to their values. NaiveBpe, a
 * slow encoder that follows the merge rule step by step, is the reference for random texts.
 * Unusable files must be refused with a QuorinError, and a child process under a memory limit
 * shows what loading a large one costs.
 */
#include "FixtureTokenizer.h"
#include "TestEnv.h"
#include "base/QuorinError.h"
#include "base/Unicode.h"
#include "model/Tokenizer.h"
#include "model/TokenizerJSON.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_map>

namespace {

using Ids = std::vector<int32_t>;

// 10 gives "<0x0A>", two digits in upper case, the form in which the tokenizer wants its fallback
// tokens. The 6 characters and their terminator fit in the 8 bytes.
std::string hexByteToken(int b)
{
    char text[8];
    std::snprintf(text, sizeof text, "<0x%02X>", b);
    return text;
}

// A small tokenizer.json: the 256 byte tokens (ids 0 to 255, upper case unless
// changed by the caller) followed by `vocab` (ids from 256), with the given
// merges and added-token entries as JSON text.
std::string smallJson(const std::vector<std::string>& vocab, const std::string& merges = "",
    const std::string& added = "", const std::vector<std::string>& bytes = {})
{
    std::string json = R"({"model":{"type":"BPE","vocab":{)";
    for (int b = 0; b < 256; ++b)
        json += "\"" + (size_t(b) < bytes.size() && !bytes[size_t(b)].empty() ? bytes[size_t(b)] : hexByteToken(b)) + "\":" + std::to_string(b) + ",";
    // Texts go in unescaped, so a caller can set ids of its own: `a":700,"b` becomes an "a" with
    // id 700 and a "b" with the id of its place, 256.
    for (size_t i = 0; i < vocab.size(); ++i)
        json += "\"" + vocab[i] + "\":" + std::to_string(256 + i) + ",";
    // Drops the comma after the last entry; with the 256 byte tokens there always is one.
    json.pop_back();
    return json + "},\"merges\":[" + merges + "]},\"added_tokens\":[" + added + "]}";
}

class TokenizerTest : public ::testing::Test {
protected:
    QString folder(const std::string& json)
    {
        const QString dir = env.path() + QStringLiteral("/model%1").arg(++count);
        writeFile(dir + QStringLiteral("/tokenizer.json"), QByteArray::fromStdString(json));
        return dir;
    }
    RedorTokenizer fixture()
    {
        const QString dir = env.path() + QStringLiteral("/fixture");
        writeFixtureTokenizer(dir);
        return RedorTokenizer(dir);
    }
    std::string errorOf(const std::string& json)
    {
        try {
            RedorTokenizer tokenizer(folder(json));
        } catch (const QuorinError& e) {
            return e.description().toStdString();
        }
        return "no error";
    }

    TestEnv env;
    int count = 0;
};

// The merge rule stated as plainly as possible: repeatedly merge the adjacent
// pair with the lowest merge index, the leftmost one among equals.
class NaiveBpe {
public:
    explicit NaiveBpe(const TokenizerFile& file)
    {
        // Later assignments overwrite earlier ones, so of a repeated text the last id counts, and
        // an added token beats the vocabulary.
        for (const TokenizerFile::Entry& entry : file.vocab)
            vocab_[std::string(file.text(entry))] = int32_t(entry.id);
        for (const auto& added : file.added) {
            vocab_[added.content] = int32_t(added.id);
            if (added.special)
                special_.insert(int32_t(added.id));
        }
        for (size_t i = 0; i < file.merges.size(); ++i) {
            const std::string left(file.left(file.merges[i])), right(file.right(file.merges[i]));
            // A merge counts only if both parts and the joined text have ids. Its rank is its
            // index in the whole list, skipped merges included, and emplace leaves a pair that is
            // already there alone, so the first of repeated merges keeps its rank.
            if (vocab_.count(left) && vocab_.count(right) && vocab_.count(left + right))
                merges_.emplace(std::pair(vocab_[left], vocab_[right]), std::pair(i, vocab_[left + right]));
        }
    }

    Ids encode(const QString& text) const
    {
        Ids ids;
        for (const char32_t c : text.toUcs4()) {
            const std::string piece = c == U' ' ? "\xE2\x96\x81" : QString::fromUcs4(&c, 1).toStdString();
            const auto found = vocab_.find(piece);
            // A character starts as its own token if it has one that is not special; otherwise it
            // is spelled in the byte tokens of its UTF-8, so a character of three bytes starts as
            // three ids.
            if (found != vocab_.end() && !special_.count(found->second)) {
                ids.push_back(found->second);
                continue;
            }
            for (const char b : piece)
                ids.push_back(vocab_.at(hexByteToken(static_cast<unsigned char>(b))));
        }
        for (;;) {
            size_t best = 0, bestRank = SIZE_MAX;
            for (size_t i = 0; i + 1 < ids.size(); ++i) {
                const auto merge = merges_.find({ids[i], ids[i + 1]});
                // The strict comparison keeps the leftmost of the pairs with the same rank. A rank
                // still at SIZE_MAX after the scan means that no pair can merge.
                if (merge != merges_.end() && merge->second.first < bestRank) {
                    bestRank = merge->second.first;
                    best = i;
                }
            }
            if (bestRank == SIZE_MAX)
                return ids;
            // The left id is replaced before the right one is erased, since the lookup needs both.
            // The next scan starts over from the front, because the new id may form a pair of
            // lower rank with either neighbour.
            ids[best] = merges_.at({ids[best], ids[best + 1]}).second;
            ids.erase(ids.begin() + ptrdiff_t(best) + 1);
        }
    }

private:
    std::unordered_map<std::string, int32_t> vocab_;
    std::set<int32_t> special_;
    std::map<std::pair<int32_t, int32_t>, std::pair<size_t, int32_t>> merges_;
};

// Danish words, emoji, characters outside the vocabulary and the text of a turn marker.
QString randomText(std::mt19937& random, int words)
{
    static const char* const vocabulary[] = {
        "det", "er", "ikke", "blå", "grød", "og", "også", "æbler", "København", "Danmark", "huset", "bøger",
        "færdig", "rød", "hvad", "skal", "vi", "til", "på", "meget", "ud", "eller", "når", "ninger",
        "Ærø", "ÅBEN", "123", "😀", "☃", "über", "日本", "<|turn>", "e", "\t", "\r\n", "🇩🇰", "—",
    };
    // The single space stands four times among the 14 entries and so comes up more often; the
    // empty one joins two words directly, which lets merges cross from one to the other.
    static const char* const separators[] = {" ", " ", " ", " ", "  ", ". ", ", ", "\n", "\n\n", "    ", "", "! ", ".", "e "};
    QString text;
    for (int i = 0; i < words; ++i) {
        // The raw output of std::mt19937 is fixed by the C++ standard, unlike that of the standard
        // distributions, so a seed gives the same text with any library.
        text += QString::fromUtf8(vocabulary[random() % std::size(vocabulary)]);
        text += QString::fromUtf8(separators[random() % std::size(separators)]);
    }
    return text;
}

} // namespace

TEST_F(TokenizerTest, EncodeMatchesTheNaiveMergeLoop)
{
    const RedorTokenizer tokenizer = fixture();
    const NaiveBpe naive(TokenizerFile::parse(FixtureTokenizer::json()));
    std::mt19937 random(20260101);
    std::vector<QString> texts;
    for (int i = 0; i < 300; ++i)
        texts.push_back(randomText(random, int(random() % 40)));
    // Long texts merge in several regions, joined where merges cross between them;
    // a text of spaces only makes every join fail.
    for (int i = 0; i < 3; ++i)
        texts.push_back(randomText(random, 1500));
    texts.push_back(QString(6000, u' '));
    texts.push_back(QString(3000, u'e') + QString(3001, u' '));
    for (const QString& text : texts) {
        SCOPED_TRACE(text.left(80).toStdString());
        const Ids ids = tokenizer.encode(text);
        ASSERT_EQ(ids, naive.encode(text));
        // The UTF-8 overload must agree with the QString one, and decoding must give the text back
        // even where characters were spelled in bytes.
        EXPECT_EQ(tokenizer.encode(std::string_view(text.toStdString())), ids);
        EXPECT_EQ(tokenizer.decode(ids), text);
    }
}

TEST_F(TokenizerTest, EncodesSmallCases)
{
    const RedorTokenizer t = fixture();
    auto id = [&](const char* text) { return *t.id(std::string_view(text)); };
    // The cast keeps a byte such as 0xE2 from turning negative where char is signed, which would
    // print as more than two digits.
    auto byteIds = [&](std::string_view bytes) {
        Ids ids;
        for (const char b : bytes)
            ids.push_back(id(hexByteToken(static_cast<unsigned char>(b)).c_str()));
        return ids;
    };
    struct Case {
        const char* text;
        Ids ids;
    } cases[] = {
        {"", {}},
        {"a", {id("a")}},
        {" ", {FixtureTokenizer::metaspaceId}},
        {"  ", {id("▁▁")}},
        {"er", {id("er")}},
        {" og", {id("▁og")}},
        {"☃", byteIds("☃")},
        {"😀", byteIds("😀")},
        {"\t", byteIds("\t")}, // only U+0020 becomes "▁"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(t.encode(std::string_view(c.text)), c.ids);
    }
    // The text of a turn marker is ordinary text; only id(of) gives the marker.
    const Ids marker = t.encode(QStringLiteral("<|turn>"));
    EXPECT_TRUE(std::none_of(marker.begin(), marker.end(), [&](int32_t id) { return t.isSpecial(id); }));
    EXPECT_EQ(t.decode(marker), QStringLiteral("<|turn>"));
    EXPECT_EQ(t.id(QStringLiteral("<|turn>")), 3);
    EXPECT_EQ(t.id(std::string_view("<turn|>")), 4);
    EXPECT_EQ(t.id(std::string_view("nowhere")), std::nullopt);
}

TEST_F(TokenizerTest, IllFormedUtf8EncodesAsReplacementCharacters)
{
    const RedorTokenizer t = fixture();
    // One U+FFFD per maximal ill-formed subpart, as the core's decoder reads it.
    const std::string_view bytes("a\xE2\x96" "b\xFF\xF0\x9F\x98", 8);
    EXPECT_EQ(t.encode(bytes), t.encode(Unicode::decodeUtf8(bytes)));
    // E2 96, FF and F0 9F 98 give one U+FFFD each, so the 8 bytes come back as five characters.
    EXPECT_EQ(t.decode(t.encode(bytes)), QString::fromUtf8("a\uFFFDb\uFFFD\uFFFD"));
}

TEST_F(TokenizerTest, ReadsSpecialTokensBytesAndPieces)
{
    // The ids run from 256 to 262 in this order. Both added entries repeat a text on the id it
    // already has, so the size stays 263. The upper-case token for byte 10 exists beside "<0x0a>".
    const std::string json = smallJson({"\xE2\x96\x81", "x", "\xE2\x96\x81\xE2\x96\x81x", "a\xE2\x96", "<0x0a>", "<s>", "q"},
        "", R"({"id":261,"content":"<s>","special":true},{"id":262,"content":"q","special":false})");
    const RedorTokenizer t(folder(json));
    EXPECT_EQ(t.vocabularySize(), 263);
    // bytes() is what a token adds to the output: "▁" as a space, a byte token as its byte, a
    // special token as nothing. piece() shows the token's own text, with U+FFFD where its bytes
    // are not whole characters. The ids -1 and 263 lie just outside the table and give empty
    // results.
    struct Case {
        int32_t id;
        std::string bytes;
        QString piece;
        bool special;
    } cases[] = {
        {0x41, "A", QStringLiteral("<0x41>"), false},
        {256, " ", QStringLiteral("▁"), false},
        {258, "  x", QStringLiteral("▁▁x"), false},
        {259, "a\xE2\x96", QStringLiteral("a\uFFFD"), false},
        {260, "\n", QStringLiteral("<0x0a>"), false}, // a lower-case byte token still decodes
        {261, "", QStringLiteral("<s>"), true},
        {262, "q", QStringLiteral("q"), false},
        {-1, "", QString(), false},
        {263, "", QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(t.bytes(c.id), c.bytes);
        EXPECT_EQ(t.piece(c.id), c.piece);
        EXPECT_EQ(t.isSpecial(c.id), c.special);
    }
    // A single character whose text is special falls back to its byte tokens.
    EXPECT_EQ(t.encode(std::string_view("q")), (Ids{262}));
    const RedorTokenizer s(folder(smallJson({"q"}, "", R"({"id":256,"content":"q","special":true})")));
    EXPECT_EQ(s.encode(std::string_view("q")), (Ids{'q'}));
    EXPECT_EQ(s.id(std::string_view("q")), 256);
    // 256 is special and -7 and 999 are unknown, so the three add nothing to the text.
    EXPECT_EQ(s.decode(Ids{'h', 256, 'i', -7, 999}), QStringLiteral("hi"));
}

TEST_F(TokenizerTest, TheFirstEntryOfARepeatedMergeWins)
{
    // Ids: a=256 b=257 ab=258 c=259 abc=260 bc=261.
    const std::vector<std::string> vocab = {"a", "b", "ab", "c", "abc", "bc"};
    const RedorTokenizer t(folder(smallJson(vocab, R"(["b", "c"], "a b", ["ab", "c"], "b c")")));
    // "b c" has rank 0 and goes first, which leaves "a" and "bc", a pair that no merge joins. "a
    // b", at rank 1, then finds no "b" to take.
    EXPECT_EQ(t.encode(std::string_view("abc")), (Ids{256, 261}));
    // Had the repeated entry's later index counted, "a b" would merge first:
    const RedorTokenizer u(folder(smallJson(vocab, R"("a b", ["ab", "c"], "b c")")));
    EXPECT_EQ(u.encode(std::string_view("abc")), (Ids{260}));
}

TEST_F(TokenizerTest, ConstructionErrors)
{
    std::vector<std::string> lowerNewline(256);
    // Empty entries keep their default, so only byte 10 changes. A lower-case token decodes as its
    // byte, but it does not serve as the fallback token.
    lowerNewline[10] = "<0x0a>";
    struct Case {
        std::string json;
        const char* error;
    } cases[] = {
        {R"({"model":{"type":"Unigram","vocab":{"a":0}}})", "tokenizer.json: expected a BPE model with a vocabulary"},
        {R"({"model":{"type":"BPE","vocab":{}}})", "tokenizer.json: expected a BPE model with a vocabulary"},
        {R"({"model":{"vocab":{"a":0}}})", "tokenizer.json: expected a BPE model with a vocabulary"},
        {smallJson({}, "", "", lowerNewline), "tokenizer.json: byte fallback token <0x0A> missing"},
        {R"({"model":{"type":"BPE","vocab":{"a":0}}})", "tokenizer.json: byte fallback token <0x00> missing"},
        {R"({"model":{"type":"BPE","vocab":{"a":0}})", "tokenizer.json: unterminated object at byte 39"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json.substr(0, 80));
        EXPECT_EQ(errorOf(c.json), c.error);
    }
    const QString missing = env.path() + QStringLiteral("/nowhere");
    try {
        RedorTokenizer tokenizer(missing);
        ADD_FAILURE() << "loaded a missing file";
    } catch (const QuorinError& e) {
        EXPECT_EQ(e.kind(), QuorinError::Kind::fileUnreadable);
        EXPECT_EQ(e.text(), missing + QStringLiteral("/tokenizer.json"));
    }
}

TEST_F(TokenizerTest, PaddedFixtureHasTheAskedSize)
{
    const QString dir = env.path() + QStringLiteral("/padded");
    EXPECT_EQ(writeFixtureTokenizer(dir, 1000), 1000);
    const RedorTokenizer t(dir);
    EXPECT_EQ(t.vocabularySize(), 1000);
    EXPECT_EQ(t.piece(999), QStringLiteral("<unused_%1>").arg(999 - FixtureTokenizer::naturalSize()));
    EXPECT_THROW(writeFixtureTokenizer(dir, 300), std::invalid_argument);
}

namespace {

// Lower-case letters spelling n in base 26, at least two of them.
std::string letters(size_t n)
{
    std::string out;
    // The lowest digit comes first: 0 gives "aa", 1 gives "ba" and 26 gives "ab". The second
    // condition adds the second letter when n starts below 26.
    do {
        out += char('a' + n % 26);
        n /= 26;
    } while (n > 0 || out.size() < 2);
    return out;
}

// A tokenizer.json laid out as published ones are (one indented entry a
// line), large in its vocabulary or in its merges.
std::string largeJson(bool manyMerges, size_t bytes)
{
    std::string json = "{\n  \"model\": {\n    \"type\": \"BPE\",\n    \"vocab\": {\n";
    size_t id = 0;
    const auto entry = [&](const std::string& text) { json += "      \"" + text + "\": " + std::to_string(id++) + ",\n"; };
    for (int b = 0; b < 256; ++b)
        entry(hexByteToken(b));
    entry("\xE2\x96\x81");
    // With many merges the vocabulary stops at 26 + 676 + 17576 = 18278 words and the merges fill
    // up the size; otherwise the vocabulary alone reaches it.
    if (manyMerges) {
        for (size_t n = 0; n < 26 + 26 * 26 + 26 * 26 * 26; ++n)
            entry(n < 26 ? std::string(1, char('a' + n)) : letters(n - 26));
    } else {
        for (size_t n = 0; json.size() < bytes; ++n)
            entry((n % 5 < 3 ? "\xE2\x96\x81" : "") + letters(n));
    }
    json.resize(json.size() - 2);
    json += "\n    },\n    \"merges\": [\n";
    std::mt19937 random(4);
    // Runs at least once, even when the vocabulary has filled the size already, so the cut after
    // the loop finds a merge's comma to remove.
    do {
        std::string word;
        for (size_t n = 2 + random() % 5; n > 0; --n)
            word += char('a' + random() % 26);
        // Lies between 1 and the length less 1, so neither side of the space is empty.
        const size_t cut = 1 + random() % (word.size() - 1);
        json += "      \"" + word.substr(0, cut) + " " + word.substr(cut) + "\",\n";
    } while (json.size() < bytes);
    json.resize(json.size() - 2);
    return json + "\n    ]\n  }\n}\n";
}

// VmSize is given in kB, hence the factor; stoull skips the blanks before the number and stops at
// the unit. This is address space and not memory in use, because RLIMIT_AS counts the former.
size_t addressSpace()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmSize:"))
            return size_t(std::stoull(line.substr(7))) * 1024;
    return 0;
}

} // namespace

// Loading must need only a few times the file, whatever the file spends its bytes on.
TEST_F(TokenizerTest, LargeFilesLoadWithinFourTimesTheirSize)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves address space of its own";
#endif
    for (const bool manyMerges : {false, true}) {
        SCOPED_TRACE(manyMerges ? "merges" : "vocabulary");
        const QString dir = folder(largeJson(manyMerges, 16'000'000));
        const size_t size = size_t(QFileInfo(dir + QStringLiteral("/tokenizer.json")).size());
        // The limit is set in a child so that it does not touch the tests that follow in this
        // process.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // All that this process holds already, and four times the file on top.
            const rlimit limit{addressSpace() + 4 * size, RLIM_INFINITY};
            if (::setrlimit(RLIMIT_AS, &limit) != 0)
                ::_exit(3);
            // Each path from here ends in _exit, so the child neither goes on with the remaining
            // tests nor runs the destructors of the fixture, whose folder the parent still uses.
            try {
                const RedorTokenizer tokenizer(dir);
                ::_exit(tokenizer.vocabularySize() > 256 ? 0 : 4);
            } catch (const std::bad_alloc&) {
                ::_exit(2);
            } catch (...) {
                ::_exit(5);
            }
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << "2: out of memory, 3: no limit, 4: nothing read, 5: an error";
    }
}

TEST(StreamingDecoder, CompletePrefix)
{
    // The prefix is what can be decoded now; the rest may still become a character. "h" before F0
    // 9F gives 1, as two more bytes may follow. A continuation byte without a lead cannot be
    // completed by later bytes, so it is not held back.
    struct Case {
        std::string bytes;
        size_t prefix;
    } cases[] = {
        {"", 0},
        {"\xE2\x96", 0},
        {"\xE2\x96\x81", 3},
        {"h\xF0\x9F", 1},
        {"\x80", 1},
        {"\x80\x80\x80\x80", 4},
        {"a\x80\x80", 3},
        {"ab\xC3", 2},
        {"\xC3\xA6", 2},
        {"x\xF0\x9F\x98\x80", 5},
        {"\xF0\x80\x80\x80\x80", 5}, // a lead with too many continuation bytes never completes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(StreamingDecoder::completePrefix(c.bytes), c.prefix);
    }
}

TEST(StreamingDecoder, SplitCharactersNeverComeOutInPieces)
{
    const std::string text = "Rødgrød med fløde 😀 ☃ 🇩🇰!";
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        StreamingDecoder decoder;
        QString out;
        for (size_t at = 0; at < text.size();) {
            // Pieces of 1 to 4 bytes cut through the characters of two, three and four bytes in
            // varying places.
            const size_t n = std::min<size_t>(text.size() - at, 1 + random() % 4);
            const QString released = decoder.push(std::string_view(text).substr(at, n));
            EXPECT_FALSE(released.contains(QChar::ReplacementCharacter));
            out += released;
            at += n;
        }
        out += decoder.flush();
        ASSERT_EQ(out, QString::fromStdString(text));
    }
}

TEST(StreamingDecoder, FlushReleasesAnUnfinishedSequence)
{
    StreamingDecoder decoder;
    EXPECT_EQ(decoder.push("a\xE2\x96"), QStringLiteral("a"));
    EXPECT_EQ(decoder.flush(), QString(QChar::ReplacementCharacter));
    EXPECT_EQ(decoder.flush(), QString());
    EXPECT_EQ(decoder.push("\x81"), QString(QChar::ReplacementCharacter)); // nothing was kept to complete it
}

// ---- hostile files

using TokenizerHostile = TokenizerTest;

TEST_F(TokenizerHostile, IdsThatWouldSizeTablesAreRefused)
{
    // An id must fit in int32_t and also be in proportion to the number of entries: 2147483647
    // fits the type, but a table up to it would have 2^31 places. The 258 entries are the 256 byte
    // tokens and two more; an added token counts as one.
    struct Case {
        std::string json;
        const char* error;
    } cases[] = {
        {smallJson({"a\":-1,\"b"}), "tokenizer.json: token id -1 is out of range"},
        {smallJson({"a\":2147483648,\"b"}), "tokenizer.json: token id 2147483648 is out of range"},
        {smallJson({"a\":9223372036854775807,\"b"}), "tokenizer.json: token id 9223372036854775807 is out of range"},
        {smallJson({"a\":2147483647,\"b"}), "tokenizer.json: token id 2147483647 is too large for 258 entries"},
        {smallJson({"a"}, "", R"({"id":100000000,"content":"<big>","special":true})"), "tokenizer.json: token id 100000000 is too large for 258 entries"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(errorOf(c.json), c.error);
    }
    // Gaps within the bound load; the ids between hold nothing.
    const RedorTokenizer t(folder(smallJson({"a\":700,\"b"})));
    // The size follows the highest id, 700 + 1 = 701, with "b" on 256 and nothing from 257 to 699.
    EXPECT_EQ(t.vocabularySize(), 701);
    EXPECT_EQ(t.piece(600), QString());
    EXPECT_EQ(t.bytes(600), "");
}

TEST_F(TokenizerHostile, SharedIdsAndDuplicateTextsLoad)
{
    // Two texts on one id, one text on two ids, a merge whose result is a byte token.
    const RedorTokenizer t(folder(smallJson({"a\":65,\"b", "a"}, R"("a b", "<0x41> <0x41>")",
        R"({"id":1,"content":"a","special":true})")));
    // The vocabulary has "a" on 65, the id of "<0x41>", and again on 257, after "b" on 256. The
    // added token wins over both.
    EXPECT_EQ(t.id(std::string_view("a")), 1);
    EXPECT_TRUE(t.isSpecial(1));
    for (const char* text : {"aab", "ba", "AAa"}) {
        SCOPED_TRACE(text);
        EXPECT_NO_THROW(t.decode(t.encode(std::string_view(text))));
    }
}

TEST_F(TokenizerHostile, CorruptedFixturesFailOrLoad)
{
    const QByteArray json = FixtureTokenizer::json();
    std::mt19937 random(99);
    for (int round = 0; round < 200; ++round) {
        QByteArray bad = json;
        // Even rounds cut the text at a random length, from 0 up to one byte short of the whole;
        // odd rounds overwrite bytes at four random places.
        if (round % 2 == 0) {
            bad.truncate(qsizetype(random() % size_t(json.size())));
        } else {
            for (int i = 0; i < 4; ++i)
                bad[qsizetype(random() % size_t(bad.size()))] = char(random() % 256);
        }
        try {
            // Random bytes can still leave a usable file, so one that loads is put to use: encode,
            // decode and piece must cope with whatever ids and texts it ended up with.
            const RedorTokenizer t(folder(bad.toStdString()));
            const Ids ids = t.encode(randomText(random, 20));
            t.decode(ids);
            for (const int32_t id : ids)
                t.piece(id);
        } catch (const QuorinError& e) {
            EXPECT_EQ(e.kind(), QuorinError::Kind::badTokenizer) << e.description().toStdString();
        }
    }
}

TEST_F(TokenizerHostile, ADirectoryIsNotATokenizerFile)
{
    const QString dir = env.path() + QStringLiteral("/model");
    QDir().mkpath(dir + QStringLiteral("/tokenizer.json"));
    // The variable needs a name: `RedorTokenizer(dir);` as a statement would declare a new
    // variable called dir.
    EXPECT_THROW(RedorTokenizer tokenizer(dir), QuorinError);
}
