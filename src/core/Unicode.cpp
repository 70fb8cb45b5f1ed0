/*
 * Reads UTF-8 under one set of rules in two forms: a whole text into UTF-16, or one scalar at a
 * time for a caller that keeps the position. Both check each byte against a range set by the lead
 * byte, so overlong forms, surrogates and values above U+10FFFF are refused. The two must change
 * together, or encoding and display would disagree on ill-formed text.
 */
#include "Unicode.h"

namespace Unicode {

QString decodeUtf8(std::string_view bytes)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    QString out;
    // Enough for any input: no sequence gives more UTF-16 units than it has bytes.
    out.reserve(qsizetype(n));
    size_t i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            out.append(QChar(b));
            ++i;
            continue;
        }
        // Well-formed sequences as in the Unicode standard, table 3-7: the
        // second byte's range depends on the lead byte.
        int need = 0;
        // These limits hold for the second byte only; the loop widens them again after it.
        unsigned char lo = 0x80, hi = 0xBF;
        char32_t cp = 0;
        // C0 and C1 are left out because they could only begin overlong forms.
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            cp = b & 0x0F;
            if (b == 0xE0)
                lo = 0xA0;
            else if (b == 0xED)
                hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            cp = b & 0x07;
            if (b == 0xF0)
                lo = 0x90;
            else if (b == 0xF4)
                hi = 0x8F;
        } else {
            out.append(QChar::ReplacementCharacter);
            ++i;
            continue;
        }
        size_t j = i + 1;
        int got = 0;
        while (got < need && j < n) {
            const unsigned char c = s[j];
            if (c < lo || c > hi)
                break;
            cp = (cp << 6) | (c & 0x3F);
            lo = 0x80;
            hi = 0xBF;
            ++j;
            ++got;
        }
        // U+1F600 lies above the 16-bit range and becomes D83D DE00.
        if (got == need && QChar::requiresSurrogates(cp)) {
            out.append(QChar(QChar::highSurrogate(cp)));
            out.append(QChar(QChar::lowSurrogate(cp)));
        } else if (got == need) {
            out.append(QChar(char16_t(cp)));
        } else {
            out.append(QChar::ReplacementCharacter);
        }
        // The byte that broke a sequence is not consumed: E2 82 41 gives U+FFFD and then "A".
        i = j;
    }
    return out;
}

} // namespace Unicode

namespace Unicode {

char32_t nextScalar(std::string_view bytes, size_t& at)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    const unsigned char b = s[at++];
    if (b < 0x80)
        return b;
    int need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp = 0;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        cp = b & 0x0F;
        lo = b == 0xE0 ? 0xA0 : 0x80;
        hi = b == 0xED ? 0x9F : 0xBF;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        cp = b & 0x07;
        lo = b == 0xF0 ? 0x90 : 0x80;
        hi = b == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0xFFFD;
    }
    for (int got = 0; got < need; ++got) {
        // `at` stays on the offending byte, so the next call reads it as a lead.
        if (at >= n || s[at] < lo || s[at] > hi)
            return 0xFFFD;
        cp = (cp << 6) | (s[at++] & 0x3F);
        lo = 0x80;
        hi = 0xBF;
    }
    return cp;
}

} // namespace Unicode
