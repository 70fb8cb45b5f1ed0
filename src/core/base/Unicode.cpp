/*
 * Converts between UTF-8 and code points, and divides UTF-16 text into the characters a reader
 * sees, which may span several units. nextScalar does the UTF-8 decoding, and decodeUtf8 and
 * isValidUtf8 call it until its offset reaches the end. characterBoundaries supplies the offsets
 * for counting, splitting and cutting, with a shortcut for text whose units each stand alone. The
 * tests such as isLetter judge a character by its first code point. Lower-casing and normalizing
 * also have fast paths, which must give the same result as the slow ones.
 */
#include "base/Unicode.h"

namespace Unicode {

QString decodeUtf8(std::string_view bytes)
{
    QString out;
    // Enough for any input: four bytes make at most two units, and a malformed byte makes one
    // U+FFFD.
    out.reserve(qsizetype(bytes.size()));
    size_t at = 0;
    while (at < bytes.size()) {
        const char32_t scalar = nextScalar(bytes, at);
        if (QChar::requiresSurrogates(scalar)) {
            out.append(QChar(QChar::highSurrogate(scalar)));
            out.append(QChar(QChar::lowSurrogate(scalar)));
        } else {
            out.append(QChar(char16_t(scalar)));
        }
    }
    return out;
}

bool isValidUtf8(std::string_view bytes)
{
    size_t at = 0;
    while (at < bytes.size()) {
        // ASCII runs are most of a text.
        if (static_cast<unsigned char>(bytes[at]) < 0x80) {
            ++at;
            continue;
        }
        // A lone byte FF decodes to U+FFFD from one byte, which differs from EF BF BD, so the text
        // is refused.
        const size_t from = at;
        // A replacement character is well-formed only when the bytes spell it.
        if (nextScalar(bytes, at) == 0xFFFD && bytes.substr(from, at - from) != "\xEF\xBF\xBD")
            return false;
    }
    return true;
}

} // namespace Unicode

#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>

namespace Unicode {

namespace {

bool isRegionalIndicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

// An unpaired surrogate comes back as its own value. The index must lie inside the text.
char32_t codePointAt(QStringView text, qsizetype i)
{
    const QChar c = text[i];
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
        return QChar::surrogateToUcs4(c, text[i + 1]);
    return c.unicode();
}

char32_t firstCodePoint(QStringView character)
{
    return character.isEmpty() ? 0 : codePointAt(character, 0);
}

// Qt 6.4 loses count of regional indicators after an emoji ZWJ sequence and
// may split a flag in two; flags pair up from the start of each run.
void pairRegionalIndicators(QStringView text, QList<qsizetype>& bounds)
{
    qsizetype i = 0;
    while (i < text.size()) {
        if (!isRegionalIndicator(codePointAt(text, i))) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        // An indicator takes two units and a flag four. Three indicators with bounds {0, 2, 6}
        // give start 0 and i 6: the 2 is dropped, 4 is put in before 6, and {0, 4, 6} remains, a
        // flag and a single indicator.
        while (i < text.size() && isRegionalIndicator(codePointAt(text, i)))
            i += 2;
        QList<qsizetype> fixed;
        for (qsizetype b : bounds) {
            if (b > start && b < i)
                continue;
            // The new bounds go in ahead of the first old one at or past the run's end, so the
            // list must already end with the text's size. For later bounds the last() test
            // prevents duplicates.
            if (b >= i)
                for (qsizetype p = start + 4; p < i; p += 4)
                    if (fixed.isEmpty() || fixed.last() < p)
                        fixed.append(p);
            fixed.append(b);
        }
        bounds = std::move(fixed);
    }
}

bool isCased(char32_t c)
{
    return QChar::isLower(c) || QChar::isUpper(c) || QChar::isTitleCase(c);
}

bool isCaseIgnorable(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
    case QChar::Letter_Modifier:
    case QChar::Symbol_Modifier:
        return true;
    default:
        break;
    }
    // Word_Break MidLetter, MidNumLet and Single_Quote.
    switch (c) {
    case 0x27: case 0x2E: case 0x3A: case 0xB7: case 0x387: case 0x55F: case 0x5F4:
    case 0x2018: case 0x2019: case 0x2024: case 0x2027: case 0xFE13: case 0xFE52:
    case 0xFE55: case 0xFF07: case 0xFF0E: case 0xFF1A:
        return true;
    default:
        return false;
    }
}

// The Final_Sigma condition of the Unicode default case mapping for a
// capital sigma at offset i.
bool isFinalSigma(QStringView text, qsizetype i)
{
    // Final means a cased letter before and none after, with ignorable characters skipped both
    // ways. In "ΟΔΟΣ" the sigma follows "Ο" and ends the text, so it is final; the first one in
    // "ΣΑΣ" has nothing before it and is not.
    bool casedBefore = false;
    for (qsizetype j = i; j > 0;) {
        --j;
        // Steps onto the high half, so that codePointAt sees the whole pair.
        if (j > 0 && text[j].isLowSurrogate() && text[j - 1].isHighSurrogate())
            --j;
        const char32_t c = codePointAt(text, j);
        if (isCaseIgnorable(c))
            continue;
        casedBefore = isCased(c);
        break;
    }
    if (!casedBefore)
        return false;
    for (qsizetype j = i + 1; j < text.size(); j += QChar::requiresSurrogates(codePointAt(text, j)) ? 2 : 1) {
        const char32_t c = codePointAt(text, j);
        if (isCaseIgnorable(c))
            continue;
        return !isCased(c);
    }
    return true;
}

} // namespace

// False means only that this quick test cannot tell: Cyrillic "а" (U+0430) is a single unit but
// still goes to the boundary finder.
bool isOneUnitPerCharacter(QStringView text)
{
    // Below U+0300 (bar CR, which pairs with LF) and in General Punctuation
    // (bar the joiners) nothing extends or joins a neighbour.
    for (QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u < 0x300 ? u == 0x0D : !(u >= 0x2000 && u <= 0x206F && u != 0x200C && u != 0x200D))
            return false;
    }
    return true;
}

// The offsets rise from 0 to text.size(), one more than there are characters; empty text gives
// just {0}.
QList<qsizetype> characterBoundaries(QStringView text)
{
    QList<qsizetype> bounds;
    bounds.reserve(text.size() + 1);
    if (isOneUnitPerCharacter(text)) {
        for (qsizetype i = 0; i <= text.size(); ++i)
            bounds.append(i);
        return bounds;
    }
    bounds.append(0);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    for (qsizetype p = finder.toNextBoundary(); p != -1; p = finder.toNextBoundary())
        bounds.append(p);
    if (bounds.last() != text.size())
        bounds.append(text.size());
    pairRegionalIndicators(text, bounds);
    return bounds;
}

bool breaksBetweenOther(QStringView before, QStringView after)
{
    // A few units before hold an emoji and the joiner after it; two after
    // hold a surrogate pair.
    QStringView left = before.last(std::min<qsizetype>(8, before.size()));
    // The cut at eight units may split a surrogate pair; its stray low half is dropped.
    if (left.size() < before.size() && left.front().isLowSurrogate())
        left = left.sliced(1);
    const QStringView right = after.first(std::min<qsizetype>(2, after.size()));
    QString both;
    both.append(left);
    both.append(right);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, both);
    // The seam between the two parts lies at left.size(). They are joined in a string of their own
    // because the views need not be neighbours in memory.
    finder.setPosition(left.size());
    return finder.isAtBoundary();
}

qsizetype characterCount(QStringView text)
{
    if (isOneUnitPerCharacter(text))
        return text.size();
    return characterBoundaries(text).size() - 1;
}

// The views point into the caller's text, which must outlive them.
QList<QStringView> characters(QStringView text)
{
    const QList<qsizetype> bounds = characterBoundaries(text);
    QList<QStringView> out;
    out.reserve(bounds.size() - 1);
    for (qsizetype i = 0; i + 1 < bounds.size(); ++i)
        out.append(text.sliced(bounds[i], bounds[i + 1] - bounds[i]));
    return out;
}

QStringView leftCharacters(QStringView text, qsizetype count)
{
    if (count <= 0)
        return text.first(0);
    const QList<qsizetype> bounds = characterBoundaries(text);
    // For "abc" the bounds are {0, 1, 2, 3}: a count of 2 cuts at offset 2, while 3 or more
    // returns the whole text.
    return count + 1 >= bounds.size() ? text : text.first(bounds[count]);
}

bool isLetter(QStringView character) { return QChar::isLetter(firstCodePoint(character)); }
bool isNumber(QStringView character) { return QChar::isNumber(firstCodePoint(character)); }
bool isDigit(QStringView character) { return QChar::isDigit(firstCodePoint(character)); }
bool isWhiteSpace(QStringView character) { return !character.isEmpty() && QChar::isSpace(firstCodePoint(character)); }
bool isPunctuation(QStringView character) { return !character.isEmpty() && QChar::isPunct(firstCodePoint(character)); }
bool isSymbol(QStringView character) { return !character.isEmpty() && QChar::isSymbol(firstCodePoint(character)); }
bool isUpperCase(QStringView character) { return QChar::isUpper(firstCodePoint(character)); }

QString nfc(QStringView text)
{
    // Nothing below U+0300 decomposes or combines in NFC.
    if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x300; }))
        return text.toString();
    return text.toString().normalized(QString::NormalizationForm_C);
}

bool equalInNfc(QStringView a, QStringView b)
{
    // Identical units need no normalizing; otherwise "é" as one unit equals "e" followed by
    // U+0301.
    return a == b || nfc(a) == nfc(b);
}

QString toLower(QStringView text)
{
    QString out;
    appendLower(text, out);
    return out;
}

// text must not be a view into out, because growing out can move its storage.
void appendLower(QStringView text, QString& out)
{
    constexpr char16_t capitalSigma = 0x3A3;
    constexpr char16_t capitalIWithDot = 0x130;
    // In the BMP only "İ" lower-cases to more than one unit and only the
    // sigma depends on context; mapping unit by unit is several times faster
    // than QString::toLower.
    const bool unitByUnit = std::none_of(text.begin(), text.end(), [](QChar c) {
        return c.isSurrogate() || c.unicode() == capitalSigma || c.unicode() == capitalIWithDot;
    });
    if (unitByUnit) {
        // Most text is Latin: look those units up in a table made once.
        static const std::array<char16_t, 0x300> latin = [] {
            std::array<char16_t, 0x300> table{};
            // U+0130 maps to itself only as a filler, since text containing it takes the slow
            // path.
            for (char16_t u = 0; u < table.size(); ++u)
                table[u] = u == capitalIWithDot ? u : char16_t(QChar::toLower(char32_t(u)));
            return table;
        }();
        const qsizetype from = out.size();
        out.resize(from + text.size());
        QChar* to = out.data() + from;
        for (QChar c : text) {
            const char16_t u = c.unicode();
            *to++ = QChar(u < latin.size() ? latin[u] : char16_t(QChar::toLower(char32_t(u))));
        }
        return;
    }
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != QChar(capitalSigma) || !isFinalSigma(text, i))
            continue;
        // Final sigmas split the text, and the stretches between them go through QString::toLower.
        // For "ΟΔΟΣ" this appends "οδο", then U+03C2, and leaves an empty rest.
        out += text.sliced(from, i - from).toString().toLower();
        out += QChar(0x3C2);
        from = i + 1;
    }
    out += text.sliced(from).toString().toLower();
}

// "Straße" and "STRASSE" both become "strasse". The result suits comparison, not display.
QString caseFold(QStringView text)
{
    // Qt folds one unit to one unit only; upper-casing first expands "ß" and
    // the ligatures, and decomposing first lets "İ" fold to "i" + U+0307.
    return text.toString()
        .normalized(QString::NormalizationForm_D)
        .toUpper()
        .toCaseFolded()
        .normalized(QString::NormalizationForm_C);
}

} // namespace Unicode

namespace Unicode {

bool isLowerCase(QStringView character) { return QChar::isLower(firstCodePoint(character)); }

} // namespace Unicode
namespace Unicode {

// The caller ensures that at is inside bytes; each call moves it by at least one. After a broken
// sequence it rests on the byte that did not fit: E2 82 41 gives U+FFFD, then "A".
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
    // Stray continuation bytes, and C0 and C1, which could only start overlong forms, fall through
    // to the last branch.
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        cp = b & 0x0F;
        // The narrowed range for the second byte bars overlong forms after E0 and surrogates after
        // ED.
        lo = b == 0xE0 ? 0xA0 : 0x80;
        hi = b == 0xED ? 0x9F : 0xBF;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        cp = b & 0x07;
        // Likewise F0 must not start an overlong form, nor F4 a value above U+10FFFF.
        lo = b == 0xF0 ? 0x90 : 0x80;
        hi = b == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0xFFFD;
    }
    for (int got = 0; got < need; ++got) {
        if (at >= n || s[at] < lo || s[at] > hi)
            return 0xFFFD;
        // Each byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (s[at++] & 0x3F);
        // Only the second byte has a narrowed range.
        lo = 0x80;
        hi = 0xBF;
    }
    return cp;
}

} // namespace Unicode

namespace Unicode {

// out needs room for four bytes and gets no terminator. Surrogates and values above U+10FFFF are
// not checked for, so the caller must keep them out.
size_t encodeUtf8(char32_t scalar, char* out)
{
    if (scalar < 0x80) {
        out[0] = char(scalar);
        return 1;
    }
    if (scalar < 0x800) {
        out[0] = char(0xC0 | (scalar >> 6));
        out[1] = char(0x80 | (scalar & 0x3F));
        return 2;
    }
    if (scalar < 0x10000) {
        // U+20AC becomes E2 82 AC: the top four bits, then two groups of six.
        out[0] = char(0xE0 | (scalar >> 12));
        out[1] = char(0x80 | ((scalar >> 6) & 0x3F));
        out[2] = char(0x80 | (scalar & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (scalar >> 18));
    out[1] = char(0x80 | ((scalar >> 12) & 0x3F));
    out[2] = char(0x80 | ((scalar >> 6) & 0x3F));
    out[3] = char(0x80 | (scalar & 0x3F));
    return 4;
}

} // namespace Unicode
