#include "notes/Inflate.h"

#include "PlainInflate.h"
#include "SampleText.h"
#include "ZlibReference.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace {

// Writes DEFLATE bits: plain values least significant bit first, Huffman
// codes most significant bit first, as the format packs them.
class BitWriter {
public:
    BitWriter& bits(uint32_t value, int n)
    {
        for (int i = 0; i < n; ++i)
            bit((value >> i) & 1);
        return *this;
    }
    BitWriter& code(uint32_t code, int length)
    {
        for (int i = length - 1; i >= 0; --i)
            bit((code >> i) & 1);
        return *this;
    }
    // Fixed-code symbols.
    BitWriter& literal(int symbol)
    {
        if (symbol < 144)
            return code(0x30 + uint32_t(symbol), 8);
        if (symbol < 256)
            return code(0x190 + uint32_t(symbol - 144), 9);
        if (symbol < 280)
            return code(uint32_t(symbol - 256), 7);
        return code(0xC0 + uint32_t(symbol - 280), 8);
    }
    BitWriter& distance(int symbol) { return code(uint32_t(symbol), 5); }
    BitWriter& toByte()
    {
        while (count_ % 8 != 0)
            bit(0);
        return *this;
    }
    BitWriter& byte(int value)
    {
        toByte();
        return bits(uint32_t(value), 8);
    }
    QByteArray bytes() const { return bytes_; }

private:
    void bit(uint32_t b)
    {
        if (count_ % 8 == 0)
            bytes_.append('\0');
        if (b)
            bytes_[bytes_.size() - 1] = char(uint8_t(bytes_.back()) | 1u << (count_ % 8));
        ++count_;
    }

    QByteArray bytes_;
    int count_ = 0;
};

std::optional<QByteArray> inflated(const QByteArray& compressed, int64_t expected = 0,
                                   qsizetype cap = Inflate::defaultCap)
{
    try {
        return Inflate::decompress(compressed, expected, cap);
    } catch (const Inflate::Failure&) {
        return std::nullopt;
    }
}

QByteArray randomBytes(size_t size, uint32_t seed)
{
    std::mt19937 rng(seed);
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    for (char& c : out)
        c = char(rng());
    return out;
}

// Text, noise, long runs and one byte: literals, long and overlapping
// matches, stored blocks and distances across the whole window.
std::vector<std::pair<const char*, QByteArray>> samples()
{
    QByteArray runs;
    for (int i = 0; i < 40; ++i)
        runs += QByteArray(1000 + i * 97, char('a' + i % 26)) + sampleText(300, uint32_t(i));
    return {{"empty", {}},
            {"one byte", "x"},
            {"text", sampleText(120000, 1)},
            {"noise", randomBytes(70000, 2)},
            {"runs", runs},
            {"far repeats", randomBytes(20000, 3).repeated(4)}};
}

TEST(Inflate, EqualsZlibAtEveryLevelAndStrategy)
{
    const struct {
        const char* name;
        int strategy;
    } strategies[] = {{"default", Z_DEFAULT_STRATEGY}, {"filtered", Z_FILTERED}, {"huffman only", Z_HUFFMAN_ONLY},
                      {"rle", Z_RLE}, {"fixed", Z_FIXED}};
    for (const auto& [sample, data] : samples())
        for (const auto& strategy : strategies)
            for (int level = 0; level <= 9; ++level) {
                SCOPED_TRACE(testing::Message() << sample << ", " << strategy.name << ", level " << level);
                const QByteArray compressed = ZlibReference::deflateRaw(data, level, strategy.strategy);
                ASSERT_EQ(ZlibReference::inflateRaw(compressed, data.size()), data);
                EXPECT_EQ(inflated(compressed, data.size()), data);
            }
}

TEST(Inflate, TheRecordedSizeIsOnlyAHint)
{
    const QByteArray data = sampleText(50000, 4);
    const QByteArray compressed = ZlibReference::deflateRaw(data);
    for (const int64_t expected : {int64_t(-1), int64_t(0), int64_t(10), int64_t(data.size()), int64_t(0xFFFFFFFF)}) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(inflated(compressed, expected), data);
    }
}

TEST(Inflate, BlockRules)
{
    const auto fixedBlock = [](bool last) { return BitWriter().bits(last, 1).bits(1, 2); };
    const struct Case {
        const char* name;
        QByteArray stream;
        std::optional<QByteArray> result;
    } cases[] = {
        {"empty input", {}, std::nullopt},
        {"final fixed block with only its end", fixedBlock(true).literal(256).bytes(), QByteArray()},
        {"ends before a final block", fixedBlock(false).literal('a').literal(256).bytes(), std::nullopt},
        {"bytes after the final block are ignored", fixedBlock(true).literal('a').literal(256).byte(0xFF).bytes(), "a"},
        {"block type 3", BitWriter().bits(1, 1).bits(3, 2).bytes(), std::nullopt},
        {"distance 1 repeats the last byte 258 times",
         fixedBlock(true).literal('z').literal(285).distance(0).literal(256).bytes(), QByteArray(259, 'z')},
        {"overlapping copy of three bytes",
         fixedBlock(true).literal('a').literal('b').literal('c').literal(260).distance(2).literal(256).bytes(),
         "abcabcabc"},
        {"distance past the output", fixedBlock(true).literal('a').literal(257).distance(1).literal(256).bytes(),
         std::nullopt},
        {"length symbol 286", fixedBlock(true).literal('a').literal(286).bytes(), std::nullopt},
        {"distance symbol 30", fixedBlock(true).literal('a').literal(257).distance(30).bytes(), std::nullopt},
        {"no end of block", fixedBlock(true).literal('a').bytes(), std::nullopt},
        {"stored block, NLEN unchecked",
         BitWriter().bits(1, 1).bits(0, 2).byte(3).byte(0).byte(0).byte(0).byte('x').byte('y').byte('z').bytes(),
         "xyz"},
        {"stored block longer than the input",
         BitWriter().bits(1, 1).bits(0, 2).byte(4).byte(0).byte(0xFB).byte(0xFF).byte('x').bytes(), std::nullopt},
        {"stored header cut short", BitWriter().bits(1, 1).bits(0, 2).byte(1).byte(0).byte(0xFE).bytes(), std::nullopt},
        // The fixed block is short, so whole bytes sit buffered when the
        // stored block begins: they must be read again, not skipped.
        {"stored block after codes in the same bytes",
         fixedBlock(false).literal('a').literal(256).bits(0, 1).bits(0, 2).byte(2).byte(0).byte(0xFD).byte(0xFF)
             .byte('b').byte('c').bits(1, 1).bits(1, 2).literal('d').literal(256).bytes(),
         "abcd"},
        {"dynamic block starting with repeat code 16",
         // HLIT 257, HDIST 1, HCLEN 4 (16, 17, 18, 0): only 16 has a code, one bit long.
         BitWriter().bits(1, 1).bits(2, 2).bits(0, 5).bits(0, 5).bits(0, 4).bits(1, 3).bits(0, 3).bits(0, 3)
             .bits(0, 3).code(0, 1).bits(0, 2).bytes(),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(inflated(c.stream), c.result);
        EXPECT_EQ(PlainInflate::inflate(c.stream), c.result);
    }
}

TEST(Inflate, OutputStopsAtTheCap)
{
    const QByteArray data(100000, 'q');
    const QByteArray compressed = ZlibReference::deflateRaw(data, 9);
    EXPECT_EQ(inflated(compressed, 0, data.size()), data);
    EXPECT_EQ(inflated(compressed, data.size(), data.size() - 1), std::nullopt);
    const QByteArray stored = ZlibReference::deflateRaw(data, 0);
    EXPECT_EQ(inflated(stored, 0, data.size()), data);
    EXPECT_EQ(inflated(stored, 0, data.size() - 1), std::nullopt);
}

TEST(Inflate, ABombStopsAtTheDefaultCap)
{
    // About 130 KB that would inflate to 130 MB.
    const QByteArray bomb = ZlibReference::deflateRaw(QByteArray(Inflate::defaultCap + 1, '\0'), 9);
    ASSERT_LT(bomb.size(), 200000);
    EXPECT_EQ(inflated(bomb, 0xFFFFFFFF), std::nullopt);
}

// ---- against the plain reading, on streams zlib would never write

struct Stream {
    QByteArray bytes;
    std::string about;
};

// The codes a set of lengths gives each symbol, as the decoder assigns them
// (length 0 where a symbol has none that fits its length: the lengths
// over-fill the code space).
std::vector<std::pair<uint32_t, int>> assignedCodes(const std::vector<int>& lengths)
{
    std::vector<std::pair<uint32_t, int>> codes(lengths.size(), {0, 0});
    uint32_t first = 0;
    for (int len = 1; len <= 15; ++len) {
        uint32_t next = first;
        for (size_t s = 0; s < lengths.size(); ++s)
            if (lengths[s] == len && next++ < (1u << len))
                codes[s] = {next - 1, len};
        first = next << 1;
    }
    return codes;
}

int lengthExtraBits(int symbol)
{
    return symbol < 265 || symbol == 285 ? 0 : (symbol - 261) / 4;
}

// One dynamic block with random code lengths (so codes may be incomplete or
// over-subscribed, short or up to 15 bits), sent with a flat code-length
// code. Half the time random bits follow; else symbols that the codes can
// send, mostly literals, with matches inside what came before, and the end
// of the block where it has a code.
Stream randomCodesStream(std::mt19937& rng)
{
    const int literals = std::uniform_int_distribution<int>(257, 288)(rng);
    const int distances = std::uniform_int_distribution<int>(1, 32)(rng);
    const bool randomBits = std::bernoulli_distribution(0.5)(rng);
    // Sendable symbols need codes that do not over-fill the space too soon.
    const int longest = std::uniform_int_distribution<int>(randomBits ? 1 : 9, 15)(rng);
    const int shortest = std::uniform_int_distribution<int>(1, randomBits ? longest : 8)(rng);
    const double zeros = std::uniform_real_distribution<double>(0, 0.9)(rng);
    BitWriter out;
    out.bits(!randomBits || std::bernoulli_distribution(0.75)(rng), 1).bits(2, 2);
    out.bits(uint32_t(literals - 257), 5).bits(uint32_t(distances - 1), 5).bits(15, 4);
    for (int i = 0; i < 19; ++i)
        out.bits(5, 3); // every code-length symbol s has the 5-bit code s
    std::bernoulli_distribution zero(zeros);
    std::uniform_int_distribution<int> length(shortest, longest);
    std::vector<int> lengths;
    for (int i = 0; i < literals + distances; ++i) {
        lengths.push_back(zero(rng) ? 0 : length(rng));
        out.code(uint32_t(lengths.back()), 5);
    }
    const auto literalCodes = assignedCodes({lengths.begin(), lengths.begin() + literals});
    const auto distanceCodes = assignedCodes({lengths.begin() + literals, lengths.end()});
    const auto sendable = [](const auto& codes, int from, int to) {
        std::vector<int> symbols;
        for (int s = from; s <= to && s < int(codes.size()); ++s)
            if (codes[size_t(s)].second > 0)
                symbols.push_back(s);
        return symbols;
    };
    const std::vector<int> bytes = sendable(literalCodes, 0, 255);
    const std::vector<int> matches = sendable(literalCodes, 257, 285);
    const std::vector<int> near = sendable(distanceCodes, 0, 3); // distances 1 to 4
    const auto pick = [&rng](const std::vector<int>& from) {
        return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
    };
    const auto send = [&out](const std::pair<uint32_t, int>& code) { out.code(code.first, code.second); };
    if (!randomBits && !bytes.empty()) {
        const int symbols = std::uniform_int_distribution<int>(0, 400)(rng);
        for (int i = 0, written = 0; i < symbols; ++i) {
            if (written >= 4 && !matches.empty() && !near.empty() && std::bernoulli_distribution(0.2)(rng)) {
                const int match = pick(matches);
                send(literalCodes[size_t(match)]);
                out.bits(0, lengthExtraBits(match));
                send(distanceCodes[size_t(pick(near))]); // no extra bits below distance 5
            } else {
                send(literalCodes[size_t(pick(bytes))]);
                ++written;
            }
        }
        if (literalCodes[256].second > 0)
            send(literalCodes[256]);
    }
    QByteArray stream = out.bytes();
    const int tail = randomBits ? std::uniform_int_distribution<int>(0, 3000)(rng) : 8;
    for (int i = 0; i < tail; ++i)
        stream.append(char(rng()));
    return {stream, "literals " + std::to_string(literals) + ", distances " + std::to_string(distances)
                        + ", lengths " + std::to_string(shortest) + " to " + std::to_string(longest) + ", zeros " + std::to_string(zeros)
                        + (randomBits ? ", random bits" : ", sendable symbols")};
}

TEST(Inflate, RandomCodesDecodeAsThePlainReadingDoes)
{
    std::mt19937 rng(7);
    int decoded = 0;
    for (int i = 0; i < 3000; ++i) {
        const Stream s = randomCodesStream(rng);
        SCOPED_TRACE(testing::Message() << "stream " << i << ": " << s.about);
        const std::optional<QByteArray> plain = PlainInflate::inflate(s.bytes);
        ASSERT_EQ(inflated(s.bytes), plain);
        decoded += plain.has_value();
    }
    // Both outcomes must be well represented for the comparison to mean much.
    EXPECT_GT(decoded, 300);
    EXPECT_LT(decoded, 2700);
}

// Small streams of every kind, each cut at every length and with every
// single bit flipped: the same bytes or the same failure as the plain
// reading, and nothing read outside the input (the sanitizer build).
std::vector<QByteArray> smallStreams()
{
    std::vector<QByteArray> streams;
    const QByteArray text = sampleText(600, 9);
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY})
        for (int level : {0, 1, 9})
            streams.push_back(ZlibReference::deflateRaw(text, level, strategy));
    std::mt19937 rng(11);
    for (int i = 0; i < 3; ++i)
        streams.push_back(randomCodesStream(rng).bytes.left(200));
    return streams;
}

TEST(InflateHostile, EveryTruncationFailsOrDecodesAsThePlainReading)
{
    for (const QByteArray& stream : smallStreams())
        for (qsizetype n = 0; n < stream.size(); ++n) {
            const QByteArray cut = stream.left(n);
            SCOPED_TRACE(testing::Message() << "length " << n << " of " << stream.toHex().toStdString());
            ASSERT_EQ(inflated(cut), PlainInflate::inflate(cut));
        }
}

TEST(InflateHostile, EveryBitFlipDecodesAsThePlainReading)
{
    for (const QByteArray& stream : smallStreams())
        for (qsizetype bit = 0; bit < stream.size() * 8; ++bit) {
            QByteArray flipped = stream;
            flipped[bit / 8] = char(uint8_t(flipped[bit / 8]) ^ (1u << (bit % 8)));
            SCOPED_TRACE(testing::Message() << "bit " << bit << " of " << stream.toHex().toStdString());
            ASSERT_EQ(inflated(flipped), PlainInflate::inflate(flipped));
        }
}

} // namespace
