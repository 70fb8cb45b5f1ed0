/*
 * Encodes through Qt but decodes with a strict loop of its own: the length and padding are checked
 * first, then each group of four characters becomes a 24-bit number and up to three bytes, and the
 * first fault ends it with nullopt.
 */
#include "base/Base64.h"

#include <array>
#include <cstdint>

namespace {

// Stored vectors are megabytes of Base64: look the digits up.
int value(char c)
{
    // Built once, on the first call; -1 marks bytes outside the alphabet, '=' among them.
    static const auto table = [] {
        std::array<int8_t, 256> t;
        t.fill(-1);
        const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            t[static_cast<unsigned char>(digits[i])] = int8_t(i);
        return t;
    }();
    return table[static_cast<unsigned char>(c)];
}

} // namespace

namespace Base64 {

QByteArray encode(QByteArrayView bytes) { return bytes.toByteArray().toBase64(); }

std::optional<QByteArray> decode(QByteArrayView text)
{
    const qsizetype n = text.size();
    if (n % 4 != 0)
        return std::nullopt;
    const int pad = n == 0 ? 0 : (text[n - 1] == '=') + (text[n - 2] == '=');
    if (pad == 1 && text[n - 2] == '=')
        return std::nullopt;
    QByteArray out(n / 4 * 3 - pad, Qt::Uninitialized);
    char* to = out.data();
    for (qsizetype i = 0; i < n; i += 4) {
        // Only the last group may be short, so an '=' in an earlier one reaches value() and is
        // refused.
        const int count = i + 4 == n ? 4 - pad : 4;
        int v[4] = {0, 0, 0, 0};
        for (int k = 0; k < count; ++k)
            if ((v[k] = value(text[i + k])) < 0)
                return std::nullopt;
        // "TQ==" gives 19 and 16, so 0x4D0000 and the one byte 0x4D; "TR==" gives 0x4D1000, whose
        // leftover bits refuse it.
        const uint32_t group = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
        // Bits that the padding drops must be zero, or two texts would mean the same bytes.
        if ((count == 3 && (group & 0xFF)) || (count == 2 && (group & 0xFFFF)))
            return std::nullopt;
        *to++ = char(group >> 16);
        if (count > 2)
            *to++ = char(group >> 8);
        if (count > 3)
            *to++ = char(group);
    }
    return out;
}

} // namespace Base64
