/*
 * Decodes a raw DEFLATE stream block by block until one is marked as the last. inflate reads each
 * block's header and either copies stored bytes or has codes expand symbols with two Huffman
 * codes, fixed ones or those that dynamic reads from the stream. They share one Bits reader, whose
 * position carries over between blocks, and one output array, which is also the history for back
 * references. Failures throw Failed, which inflate turns into an empty optional.
 */
#include "PlainInflate.h"

#include <vector>

namespace PlainInflate {

namespace {

struct Failed {};

struct Bits {
    const QByteArray& data;
    qsizetype pos = 0;
    uint32_t buffer = 0;
    int count = 0;

    // Takes bits from the low end, adding new bytes above those still held. The callers ask for at
    // most 13 bits, so no more than 20 are ever held; asking for 0 reads nothing and gives 0.
    uint32_t bits(int n)
    {
        while (count < n) {
            if (pos >= data.size())
                throw Failed();
            buffer |= uint32_t(uint8_t(data[pos++])) << count;
            count += 8;
        }
        const uint32_t value = buffer & ((1u << n) - 1);
        buffer >>= n;
        count -= n;
        return value;
    }
};

// A canonical code: the number of codes of each length, and the symbols sorted by length, then by
// value. Symbols of length 0 are unused: they are counted, but never listed or decoded.
struct Huffman {
    std::vector<int> count = std::vector<int>(16, 0);
    std::vector<int> symbols;

    explicit Huffman(const std::vector<int>& lengths)
    {
        for (int len : lengths)
            ++count[len];
        for (int len = 1; len <= 15; ++len)
            for (size_t s = 0; s < lengths.size(); ++s)
                if (lengths[s] == len)
                    symbols.push_back(int(s));
    }

    int decode(Bits& in) const
    {
        int code = 0, first = 0, index = 0;
        for (int len = 1; len <= 15; ++len) {
            code |= int(in.bits(1));
            // `first` is the lowest code of this length and `index` the position of its symbol.
            // With lengths {1, 2, 2}, the bits 1, 0 miss at length 1, then give code 2 with first
            // 2 and index 1, so symbol 1.
            if (code - count[len] < first)
                return symbols[size_t(index + code - first)];
            index += count[len];
            first = (first + count[len]) * 2;
            code *= 2;
        }
        // No code matched within 15 bits. An empty code always ends here, so it fails only if a
        // symbol is asked of it.
        throw Failed();
    }
};

// Indexed by symbol - 257: symbol 266 has base 13 and one extra bit, so it stands for length 13 or
// 14.
const int lengthBase[] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27,
                          31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const int lengthExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const int distanceBase[] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385,
                            513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const int distanceExtra[] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

void codes(Bits& in, QByteArray& out, const Huffman& literals, const Huffman& distances)
{
    for (;;) {
        const int symbol = literals.decode(in);
        if (symbol < 256) {
            out.append(char(symbol));
        } else if (symbol == 256) {
            return;
        } else {
            // The fixed code can also yield 286 and 287, which have no entry in the tables.
            if (symbol > 285)
                throw Failed();
            const int length = lengthBase[symbol - 257] + int(in.bits(lengthExtra[symbol - 257]));
            const int d = distances.decode(in);
            if (d > 29)
                throw Failed();
            const int distance = distanceBase[d] + int(in.bits(distanceExtra[d]));
            if (distance > out.size())
                throw Failed();
            // Copied byte by byte because source and target may overlap: distance 1 with length 5
            // repeats the last byte five times.
            for (int i = 0; i < length; ++i)
                out.append(out[out.size() - distance]);
        }
    }
}

void dynamic(Bits& in, QByteArray& out)
{
    const int hlit = int(in.bits(5)) + 257;
    const int hdist = int(in.bits(5)) + 1;
    const int hclen = int(in.bits(4)) + 4;
    // The order in which the lengths are sent; those past hclen are not in the stream and stay 0.
    const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    std::vector<int> codeLengths(19, 0);
    for (int i = 0; i < hclen; ++i)
        codeLengths[size_t(order[i])] = int(in.bits(3));
    const Huffman lengthCode(codeLengths);
    std::vector<int> lengths;
    // Literal and distance lengths form one sequence, so a repeat may run from the first set into
    // the second. They are split at hlit only at the end.
    while (int(lengths.size()) < hlit + hdist) {
        const int symbol = lengthCode.decode(in);
        int value = 0, repeat = 0;
        if (symbol < 16) {
            lengths.push_back(symbol);
            continue;
        }
        // 16 repeats the previous length 3 to 6 times; 17 and 18 give 3 to 10 and 11 to 138 zeros.
        if (symbol == 16) {
            if (lengths.empty())
                throw Failed();
            value = lengths.back();
            repeat = 3 + int(in.bits(2));
        } else if (symbol == 17) {
            repeat = 3 + int(in.bits(3));
        } else {
            repeat = 11 + int(in.bits(7));
        }
        if (int(lengths.size()) + repeat > hlit + hdist)
            throw Failed();
        lengths.insert(lengths.end(), size_t(repeat), value);
    }
    codes(in, out, Huffman({lengths.begin(), lengths.begin() + hlit}), Huffman({lengths.begin() + hlit, lengths.end()}));
}

} // namespace

std::optional<QByteArray> inflate(const QByteArray& compressed)
{
    Bits in{compressed};
    QByteArray out;
    try {
        bool last = false;
        while (!last) {
            last = in.bits(1) == 1;
            const uint32_t type = in.bits(2);
            if (type == 0) {
                // Stored data starts on a byte boundary. Fewer than 8 bits are left over after a
                // read, so only padding is dropped.
                in.buffer = 0;
                in.count = 0;
                if (compressed.size() - in.pos < 4)
                    throw Failed();
                const int length = uint8_t(compressed[in.pos]) | uint8_t(compressed[in.pos + 1]) << 8;
                in.pos += 4;
                if (compressed.size() - in.pos < length)
                    throw Failed();
                out.append(compressed.mid(in.pos, length));
                in.pos += length;
            } else if (type == 1) {
                std::vector<int> lengths(288, 8);
                std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
                std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
                codes(in, out, Huffman(lengths), Huffman(std::vector<int>(30, 5)));
            } else if (type == 2) {
                dynamic(in, out);
            } else {
                throw Failed();
            }
        }
    } catch (const Failed&) {
        return std::nullopt;
    }
    return out;
}

} // namespace PlainInflate
