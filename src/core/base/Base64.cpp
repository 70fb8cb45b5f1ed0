#include "base/Base64.h"

namespace {

int value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

namespace Base64 {

QByteArray encode(QByteArrayView bytes) { return bytes.toByteArray().toBase64(); }

std::optional<QByteArray> decode(QByteArrayView text)
{
    const qsizetype n = text.size();
    if (n % 4 != 0)
        return std::nullopt;
    QByteArray out;
    out.reserve(n / 4 * 3);
    for (qsizetype i = 0; i < n; i += 4) {
        const bool last = i + 4 == n;
        const int pad = last ? (text[n - 1] == '=') + (text[n - 2] == '=') : 0;
        if (pad == 1 && text[n - 2] == '=')
            return std::nullopt;
        int v[4] = {0, 0, 0, 0};
        for (int k = 0; k < 4 - pad; ++k)
            if ((v[k] = value(text[i + k])) < 0)
                return std::nullopt;
        const uint32_t group = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
        // Bits that the padding drops must be zero, or two texts would mean the same bytes.
        if ((pad == 1 && (group & 0xFF)) || (pad == 2 && (group & 0xFFFF)))
            return std::nullopt;
        out += char(group >> 16);
        if (pad < 2)
            out += char(group >> 8);
        if (pad < 1)
            out += char(group);
    }
    return out;
}

} // namespace Base64
