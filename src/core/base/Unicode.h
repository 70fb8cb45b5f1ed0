#pragma once

#include <QString>
#include <string_view>

// Text helpers that the whole core shares.
namespace Unicode {

// Decodes UTF-8, giving one U+FFFD for each maximal ill-formed subpart
// (QString::fromUtf8 gives one per byte).
QString decodeUtf8(std::string_view bytes);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates
// or stray continuation bytes).
bool isValidUtf8(std::string_view bytes);

// Reads the scalar value that starts at `at` and moves `at` past it. A maximal
// ill-formed subpart gives U+FFFD and is passed over whole, as decodeUtf8 does.
// `at` must lie before the end.
char32_t nextScalar(std::string_view bytes, size_t& at);

} // namespace Unicode

#include <QList>
#include <QStringView>

namespace Unicode {

// User-perceived characters are extended grapheme clusters: "e" + U+0301,
// a flag or an emoji family count as one. Positions stay UTF-16 offsets.

// Offsets at which the characters of text begin, followed by text.size();
// an empty text gives {0}.
QList<qsizetype> characterBoundaries(QStringView text);
// True when every UTF-16 unit of text is a character of its own, so that
// offsets and character positions coincide (most Danish and English text).
bool isOneUnitPerCharacter(QStringView text);
// breaksBetween past its shortcut for ASCII and Latin text.
bool breaksBetweenOther(QStringView before, QStringView after);
// Whether a character ends where before ends and after begins, when the two
// are written one after the other: a mark, joiner or selector at the start
// of after, or a prepended sign at the end of before, makes one character of
// the two. Regional indicators are counted only a few back from the edge.
inline bool breaksBetween(QStringView before, QStringView after)
{
    if (before.isEmpty() || after.isEmpty())
        return true;
    const char16_t a = before.back().unicode(), b = after.front().unicode();
    // Nothing below U+0300 extends or prepends, bar CR before LF.
    if (a < 0x300 && b < 0x300)
        return !(a == u'\r' && b == u'\n');
    return breaksBetweenOther(before, after);
}
// Number of characters.
qsizetype characterCount(QStringView text);
// The characters of text as views into it.
QList<QStringView> characters(QStringView text);
// The first count characters of text (all of it when it has fewer).
QStringView leftCharacters(QStringView text, qsizetype count);

// Classes of one character, taken from its first code point: marks that
// follow it in the cluster do not change what it is.
bool isLetter(QStringView character);       // general category L*
bool isNumber(QStringView character);       // N*: digits, Roman numerals, fractions
bool isDigit(QStringView character);        // Nd
bool isWhiteSpace(QStringView character);   // the White_Space property
bool isPunctuation(QStringView character);  // P*
bool isSymbol(QStringView character);       // S*
bool isUpperCase(QStringView character);    // Lu

// Canonical composition, the form in which texts are compared.
QString nfc(QStringView text);
bool equalInNfc(QStringView a, QStringView b);

// Full default lower-casing without a locale: "İ" gives "i" + U+0307 and a
// final capital sigma gives "ς".
QString toLower(QStringView text);
// toLower(text) appended to out, so that a buffer can be reused.
void appendLower(QStringView text, QString& out);
// Caseless-match form: full case folding ("ß" and "SS" both give "ss"), in NFC.
QString caseFold(QStringView text);

} // namespace Unicode

namespace Unicode {

bool isLowerCase(QStringView character);    // Ll

} // namespace Unicode

namespace Unicode {

// Writes the UTF-8 bytes of a scalar value (one to four) to out and returns their count.
size_t encodeUtf8(char32_t scalar, char* out);

// The value of an ASCII hexadecimal digit (either case), or -1.
inline int hexDigitValue(char32_t c)
{
    if (c >= '0' && c <= '9')
        return int(c - '0');
    if (c >= 'a' && c <= 'f')
        return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return int(c - 'A' + 10);
    return -1;
}

} // namespace Unicode
