#include "notes/Inflate.h"

#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstring>

namespace Inflate {

namespace {

constexpr int maxCodeLength = 15;

const std::array<uint16_t, 29> lengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                             31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const std::array<uint8_t, 29> lengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                             2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const std::array<uint16_t, 30> distanceBase = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                               33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                               1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const std::array<uint8_t, 30> distanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                               6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const std::array<uint8_t, 19> codeLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Bits least significant first, held in a 64-bit word refilled eight bytes at
// a time. Only `count` bits are real; above them the word holds either the
// next input bits or zeros, so a peek past `count` never invents input.
struct Bits {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    uint64_t buffer = 0;
    unsigned count = 0;

    void refill()
    {
        if (size - pos >= 8) {
            uint64_t word;
            std::memcpy(&word, data + pos, 8);
            buffer |= qFromLittleEndian(word) << count;
            pos += (63 - count) >> 3;
            count |= 56;
            return;
        }
        while (count <= 56 && pos < size) {
            buffer |= uint64_t(data[pos++]) << count;
            count += 8;
        }
    }

    void drop(unsigned n)
    {
        buffer >>= n;
        count -= n;
    }

    uint32_t bits(unsigned n)
    {
        if (count < n) {
            refill();
            if (count < n)
                throw Failure();
        }
        const auto value = uint32_t(buffer & ((uint64_t(1) << n) - 1));
        drop(n);
        return value;
    }

    // A stored block starts at a byte: the rest of the current byte goes, the
    // whole bytes already buffered go back to the input.
    void toByteBoundary()
    {
        pos -= count >> 3;
        buffer = 0;
        count = 0;
    }
};

// A canonical code as the code lengths give it, whatever they are: a set of
// lengths that over- or under-fills the code space still decodes, as below.
struct Code {
    std::array<uint16_t, maxCodeLength + 1> count{};
    std::array<uint16_t, 288> symbol{};

    Code(const uint8_t* lengths, int n)
    {
        for (int s = 0; s < n; ++s)
            ++count[lengths[s]];
        std::array<uint16_t, maxCodeLength + 2> offset{};
        for (int len = 1; len <= maxCodeLength; ++len)
            offset[len + 1] = uint16_t(offset[len] + count[len]);
        for (int s = 0; s < n; ++s)
            if (lengths[s] != 0)
                symbol[offset[lengths[s]]++] = uint16_t(s);
    }

    // Bit at a time: the code read so far is compared with the first code of
    // each length. No symbol within 15 bits is a failure.
    int decodeSlowly(Bits& in) const
    {
        int code = 0, first = 0, index = 0;
        for (int len = 1; len <= maxCodeLength; ++len) {
            code |= int(in.bits(1));
            const int n = count[len];
            if (code - n < first)
                return symbol[index + code - first];
            index += n;
            first = (first + n) << 1;
            code <<= 1;
        }
        throw Failure();
    }
};

// Every `root`-bit index mapped to what decodeSlowly gives on those bits: a
// symbol with its length (in the top half), or 0 when it needs more bits.
// Filled by running the same steps over the tree of bit prefixes, so the
// table decodes exactly as the slow way does, sound code or not.
template <unsigned Root>
struct Table {
    static constexpr uint64_t mask = (uint64_t(1) << Root) - 1;
    std::array<uint32_t, size_t(1) << Root> entry;

    explicit Table(const Code& code) { fill(code, 0, 0, 0, 0, 0); }

    void fill(const Code& code, unsigned depth, uint32_t prefix, int codeSoFar, int first, int index)
    {
        const unsigned len = depth + 1;
        const int n = code.count[len];
        for (uint32_t bit = 0; bit < 2; ++bit) {
            const int c = codeSoFar | int(bit);
            const uint32_t p = prefix | bit << depth;
            if (c - n < first) {
                const uint32_t value = len << 16 | code.symbol[index + c - first];
                for (size_t i = p; i < entry.size(); i += size_t(1) << len)
                    entry[i] = value;
            } else if (len == Root) {
                entry[p] = 0;
            } else {
                fill(code, len, p, c << 1, (first + n) << 1, index + n);
            }
        }
    }
};

using LiteralTable = Table<10>;
using DistanceTable = Table<8>;

template <unsigned Root>
inline int decode(Bits& in, const Code& code, const Table<Root>& table)
{
    if (in.count < maxCodeLength)
        in.refill(); // fewer bits now only where the input has ended
    const uint32_t e = table.entry[in.buffer & Table<Root>::mask];
    const unsigned len = e >> 16;
    if (len == 0)
        return code.decodeSlowly(in);
    if (len > in.count)
        throw Failure();
    in.drop(len);
    return int(e & 0xFFFF);
}

// The output with room for the longest match and a wide copy beyond it, so
// the loop checks room once per symbol; it never grows past the cap.
class Output {
public:
    static constexpr size_t slack = 258 + 16;

    Output(size_t reserve, size_t cap) : cap_(cap) { resize(std::min(reserve, cap) + slack); }

    void literal(uint8_t byte)
    {
        if (pos_ >= limit_)
            makeRoom(1);
        out_[pos_++] = byte;
    }

    void copy(size_t distance, size_t length)
    {
        if (distance > pos_)
            throw Failure();
        if (pos_ + length > limit_)
            makeRoom(length);
        uint8_t* to = out_ + pos_;
        const uint8_t* from = to - distance;
        if (distance >= 16) {
            // Earlier pieces are written before later ones read them, and a
            // piece never reads bytes at or past where it writes.
            for (size_t i = 0; i < length; i += 16)
                std::memcpy(to + i, from + i, 16);
        } else if (distance == 1) {
            std::memset(to, *from, length);
        } else {
            for (size_t i = 0; i < length; ++i)
                to[i] = from[i];
        }
        pos_ += length;
    }

    void append(const uint8_t* bytes, size_t length)
    {
        if (pos_ + length > limit_)
            makeRoom(length);
        std::memcpy(out_ + pos_, bytes, length);
        pos_ += length;
    }

    QByteArray take()
    {
        bytes_.resize(qsizetype(pos_));
        if (size_t(bytes_.capacity()) - pos_ > pos_ / 4 + 65536)
            bytes_.squeeze();
        return std::move(bytes_);
    }

private:
    void makeRoom(size_t length)
    {
        if (pos_ + length > cap_)
            throw Failure();
        const size_t wanted = std::max({size_t(bytes_.size()) * 2, pos_ + length + slack, size_t(65536)});
        resize(std::min(wanted, cap_ + slack));
    }

    void resize(size_t size)
    {
        bytes_.resize(qsizetype(size));
        out_ = reinterpret_cast<uint8_t*>(bytes_.data());
        limit_ = size - slack;
    }

    QByteArray bytes_;
    uint8_t* out_ = nullptr;
    size_t pos_ = 0;
    size_t limit_ = 0;
    size_t cap_;
};

struct Codes {
    Code literals;
    Code distances;
    LiteralTable literalTable;
    DistanceTable distanceTable;

    Codes(const uint8_t* lengths, int literalCount, int distanceCount)
        : literals(lengths, literalCount), distances(lengths + literalCount, distanceCount),
          literalTable(literals), distanceTable(distances)
    {
    }
};

const Codes& fixedCodes()
{
    static const Codes codes = [] {
        std::array<uint8_t, 288 + 30> lengths{};
        std::fill(lengths.begin(), lengths.begin() + 144, 8);
        std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
        std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
        std::fill(lengths.begin() + 280, lengths.begin() + 288, 8);
        std::fill(lengths.begin() + 288, lengths.end(), 5);
        return Codes(lengths.data(), 288, 30);
    }();
    return codes;
}

void decodeBlock(Bits& in, Output& out, const Codes& codes)
{
    for (;;) {
        in.refill();
        const int symbol = decode(in, codes.literals, codes.literalTable);
        if (symbol < 256) {
            out.literal(uint8_t(symbol));
            continue;
        }
        if (symbol == 256)
            return;
        if (symbol > 285)
            throw Failure();
        const size_t length = lengthBase[symbol - 257] + in.bits(lengthExtra[symbol - 257]);
        const int d = decode(in, codes.distances, codes.distanceTable);
        if (d > 29)
            throw Failure();
        const size_t distance = distanceBase[d] + in.bits(distanceExtra[d]);
        out.copy(distance, length);
    }
}

Codes readDynamicCodes(Bits& in)
{
    const int literalCount = int(in.bits(5)) + 257;
    const int distanceCount = int(in.bits(5)) + 1;
    const int codeLengthCount = int(in.bits(4)) + 4;
    std::array<uint8_t, 19> codeLengths{};
    for (int i = 0; i < codeLengthCount; ++i)
        codeLengths[codeLengthOrder[i]] = uint8_t(in.bits(3));
    const Code codeLengthCode(codeLengths.data(), 19);

    std::array<uint8_t, 288 + 32> lengths{};
    const int total = literalCount + distanceCount;
    int at = 0;
    while (at < total) {
        const int symbol = codeLengthCode.decodeSlowly(in);
        if (symbol < 16) {
            lengths[at++] = uint8_t(symbol);
            continue;
        }
        uint8_t value = 0;
        int repeat;
        if (symbol == 16) {
            if (at == 0)
                throw Failure();
            value = lengths[at - 1];
            repeat = 3 + int(in.bits(2));
        } else if (symbol == 17) {
            repeat = 3 + int(in.bits(3));
        } else {
            repeat = 11 + int(in.bits(7));
        }
        if (at + repeat > total)
            throw Failure();
        std::fill_n(lengths.begin() + at, repeat, value);
        at += repeat;
    }
    return Codes(lengths.data(), literalCount, distanceCount);
}

void storedBlock(Bits& in, Output& out)
{
    in.toByteBoundary();
    if (in.size - in.pos < 4)
        throw Failure();
    const size_t length = size_t(in.data[in.pos]) | size_t(in.data[in.pos + 1]) << 8;
    in.pos += 4;
    if (in.size - in.pos < length)
        throw Failure();
    out.append(in.data + in.pos, length);
    in.pos += length;
}

} // namespace

QByteArray decompress(QByteArrayView compressed, int64_t expected, qsizetype cap)
{
    // No valid stream gives more than 1032 bytes per input byte (a 258-byte
    // match in two bits), so a recorded size beyond that is not believed.
    const auto inputSize = size_t(compressed.size());
    const size_t bound = inputSize > size_t(cap) / 1032 ? size_t(cap) : inputSize * 1032;
    Output out(std::min(size_t(std::max<int64_t>(expected, 0)), bound), size_t(std::max<qsizetype>(cap, 0)));
    Bits in{reinterpret_cast<const uint8_t*>(compressed.data()), inputSize};
    bool last = false;
    while (!last) {
        last = in.bits(1) == 1;
        switch (in.bits(2)) {
        case 0:
            storedBlock(in, out);
            break;
        case 1:
            decodeBlock(in, out, fixedCodes());
            break;
        case 2:
            decodeBlock(in, out, readDynamicCodes(in));
            break;
        default:
            throw Failure();
        }
    }
    return out.take();
}

} // namespace Inflate
