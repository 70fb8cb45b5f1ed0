/*
 * Checks the text helpers: UTF-8 decoding and encoding, splitting text into the characters a
 * reader sees, character classes, case mapping and composed form. Fixed tables hold the hard
 * cases. Where a helper has a shortcut or a second route to the same result, the test compares the
 * two over many inputs: the one-unit check against QTextBoundaryFinder, lower-casing and NFC
 * against Qt, and nextScalar against decodeUtf8.
 */
#include "base/Unicode.h"

#include <QTextBoundaryFinder>

#include <algorithm>

#include <gtest/gtest.h>

TEST(Unicode, DecodeGivesOneReplacementPerMaximalSubpart)
{
    // Expected outputs follow the Unicode standard's "U+FFFD substitution of maximal subparts".
    struct Case {
        // A std::string and not a char pointer, so that the case with a zero byte keeps its full
        // length of 3.
        std::string bytes;
        // E2 96 is a good start cut short and gives one replacement. ED A0 80 gives three, because
        // A0 may not follow ED: ED stands alone and the other two are stray.
        std::u16string text;
    } cases[] = {
        {"", u""},
        {"abc", u"abc"},
        {"\xC3\xA6\xC3\xB8\xC3\xA5", u"æøå"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"\xE2\x96", u"\uFFFD"},              // truncated three-byte sequence: one
        {"\xE2\x96x", u"\uFFFDx"},
        {"\x80\x80", u"\uFFFD\uFFFD"},        // stray continuation bytes: one each
        {"\xC0\xAF", u"\uFFFD\uFFFD"},        // overlong lead is never well formed
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"}, // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // above U+10FFFF
        {"\xF0\x9F\x98", u"\uFFFD"},
        {"\xF0\x9F\x98\xF0\x9F\x98\x80", u"\uFFFD\U0001F600"},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(Unicode::decodeUtf8(c.bytes).toStdU16String(), c.text);
    }
}

TEST(Unicode, CountsUserPerceivedCharacters)
{
    struct Case {
        std::u16string text;
        // Counts clusters, not UTF-16 units: the family is 2 + 1 + 2 + 1 + 2 = 8 units and one
        // character.
        qsizetype count;
    } cases[] = {
        {u"", 0},
        {u"æøå", 3},
        {u"e\u0301", 1},                       // decomposed é
        {u"\r\n", 1},
        {u"a\r", 2},
        {u"\U0001F44D\U0001F3FD", 1},          // thumbs up with skin tone
        {u"\U0001F468\u200D\U0001F469\u200D\U0001F467", 1}, // family
        {u"\U0001F1E9\U0001F1F0\U0001F1F8\U0001F1EA", 2},  // two flags
        {u"\U0001F1E9\U0001F1F0\U0001F1F8", 2},            // a flag and a lone indicator
        // Qt 6.4 splits a flag that follows a ZWJ sequence.
        {u"\U0001F468\u200D\U0001F469\u200D\U0001F467\U0001F1E9\U0001F1F0", 2},
        {u"x\U0001F1E9\U0001F1F0\u0301y", 3},
        {u"\u2018citat\u2019 \u2026 \u20AC", 11},
        {u"a\u200Db", 2},                      // the joiner attaches to "a"
    };
    for (const auto& c : cases) {
        const QString text = QString::fromStdU16String(c.text);
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(Unicode::characterCount(text), c.count);
        const QList<QStringView> chars = Unicode::characters(text);
        EXPECT_EQ(chars.size(), c.count);
        QString joined;
        for (QStringView ch : chars)
            joined += ch;
        // Equal counts could still hide a shifted cut; joining the pieces shows that no unit is
        // lost or repeated.
        EXPECT_EQ(joined, text);
    }
}

TEST(Unicode, OneUnitShortcutAgreesWithTheBoundaryFinder)
{
    // Every unit the shortcut accepts, next to every other: the finder must
    // see a boundary between each two.
    QString text;
    for (char16_t u = 0; u < 0x2070; ++u) {
        const QString one(QChar{u});
        if (Unicode::isOneUnitPerCharacter(one))
            text += one;
    }
    const QString forward = text;
    // A reversed copy follows the forward one, so neighbours meet in both orders: abc becomes
    // abccba, with ab, ba and cc in it.
    std::reverse(text.begin(), text.end());
    text.prepend(forward);
    // Units accepted one at a time must also be accepted side by side, or the comparison below
    // would not be about the shortcut.
    ASSERT_TRUE(Unicode::isOneUnitPerCharacter(text));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype expected = 0;
    // The finder returns -1 when it is done. Until then its positions must run 1, 2, 3 and so on,
    // one boundary after each unit.
    for (qsizetype p = finder.toNextBoundary(); p != -1; p = finder.toNextBoundary())
        ASSERT_EQ(p, ++expected);
    EXPECT_EQ(expected, text.size());
    // Two units that form one character, which the shortcut has to refuse.
    EXPECT_FALSE(Unicode::isOneUnitPerCharacter(u"e\u0301"));
    EXPECT_FALSE(Unicode::isOneUnitPerCharacter(u"\r\n"));
}

TEST(Unicode, BreaksBetweenTextsWrittenTogether)
{
    const struct {
        const char16_t* before;
        const char16_t* after;
        // True when a character ends where the two texts meet. With nothing before it, even a
        // combining mark starts a character of its own, as in the last case.
        bool breaks;
    } cases[] = {
        {u"a", u"b", true},
        {u"#", u"\uFE0F\u20E3 x", false}, // keycap
        {u"`", u"\u0301b", false},         // combining mark
        {u"\u0600", u"*", false},           // prepended sign
        {u"\r", u"\n", false},
        {u"\U0001F469\u200D", u"\U0001F469", false}, // joined emoji
        {u"x\U0001F44D", u"*", true},
        {u"", u"\u0301", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.before).toStdString() + "|" + QString::fromUtf16(c.after).toStdString());
        EXPECT_EQ(Unicode::breaksBetween(c.before, c.after), c.breaks);
    }
}

TEST(Unicode, LeftCharactersCutsBetweenClusters)
{
    // Four characters in eight units: a, e with its accent (2), a flag (4) and b. Asking for two
    // gives three units, and asking for nine gives the whole text.
    const QString text = QString::fromStdU16String(u"ae\u0301\U0001F1E9\U0001F1F0b");
    EXPECT_EQ(Unicode::leftCharacters(text, 0), u"");
    EXPECT_EQ(Unicode::leftCharacters(text, 2), u"ae\u0301");
    EXPECT_EQ(Unicode::leftCharacters(text, 3), u"ae\u0301\U0001F1E9\U0001F1F0");
    EXPECT_EQ(Unicode::leftCharacters(text, 9), text);
}

TEST(Unicode, ClassifiesACharacterByItsFirstCodePoint)
{
    using Unicode::isDigit, Unicode::isLetter, Unicode::isNumber, Unicode::isPunctuation,
        Unicode::isSymbol, Unicode::isUpperCase, Unicode::isWhiteSpace;
    EXPECT_TRUE(isLetter(u"\u00E6") && isLetter(u"e\u0301") && isLetter(u"\u05D0"));
    // Empty text has no first code point and must give false.
    EXPECT_FALSE(isLetter(u"1") || isLetter(u"-") || isLetter(u""));
    EXPECT_TRUE(isNumber(u"7") && isNumber(u"\u00BD") && isNumber(u"\u2163"));
    // One half is a number but not a digit, while the Arabic-Indic three is both.
    EXPECT_TRUE(isDigit(u"\u0663") && !isDigit(u"\u00BD"));
    EXPECT_TRUE(isWhiteSpace(u" ") && isWhiteSpace(u"\u00A0") && isWhiteSpace(u"\u2028")
                && isWhiteSpace(u"\t") && isWhiteSpace(u"\u3000"));
    // The zero width space is a format character in Unicode, not white space, despite its name.
    EXPECT_FALSE(isWhiteSpace(u"\u200B") || isWhiteSpace(u"x"));
    EXPECT_TRUE(isPunctuation(u",") && isPunctuation(u"\u201E") && isPunctuation(u"\u2026"));
    EXPECT_TRUE(isSymbol(u"+") && isSymbol(u"\u20AC") && isSymbol(u"\U0001F600") && !isSymbol(u","));
    EXPECT_TRUE(isUpperCase(u"\u00C6") && isUpperCase(u"E\u0301"));
    // U+01C5 is a title-case letter, which is neither upper nor lower case.
    EXPECT_FALSE(isUpperCase(u"\u00E6") || isUpperCase(u"\u01C5") || isUpperCase(u"1"));
}

TEST(Unicode, LowerCasesAndFoldsWithFullMappings)
{
    // Folding goes further than lower-casing: sharp s stays in lower but folds to ss, the fi
    // ligature folds to two letters, and a final sigma folds to the ordinary one. The folded text
    // is also composed, so e with a separate accent becomes one unit there and stays two in lower.
    struct Case {
        std::u16string text, lower, folded;
    } cases[] = {
        {u"K\u00D8BENHAVN \u00C6\u00D8\u00C5", u"k\u00F8benhavn \u00E6\u00F8\u00E5", u"k\u00F8benhavn \u00E6\u00F8\u00E5"},
        {u"\u0130", u"i\u0307", u"i\u0307"},
        {u"Stra\u00DFe", u"stra\u00DFe", u"strasse"},
        {u"\uFB01n", u"\uFB01n", u"fin"},
        // A capital sigma ends a word only after a cased letter.
        {u"\u039F\u0394\u039F\u03A3 \u03A3 \u03A3\u0391", u"\u03BF\u03B4\u03BF\u03C2 \u03C3 \u03C3\u03B1",
         u"\u03BF\u03B4\u03BF\u03C3 \u03C3 \u03C3\u03B1"},
        {u"\u039F\u03A3.", u"\u03BF\u03C2.", u"\u03BF\u03C3."},
        {u"e\u0301", u"e\u0301", u"\u00E9"},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromStdU16String(c.text);
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(Unicode::toLower(text).toStdU16String(), c.lower);
        EXPECT_EQ(Unicode::caseFold(text).toStdU16String(), c.folded);
    }
}

TEST(Unicode, ComparesInComposedForm)
{
    EXPECT_TRUE(Unicode::equalInNfc(u"\u00E9t\u00E9", u"e\u0301te\u0301"));
    // Composing must not drop accents: é and e remain different.
    EXPECT_FALSE(Unicode::equalInNfc(u"\u00E9", u"e"));
    EXPECT_EQ(Unicode::nfc(u"A\u030A"), u"\u00C5");
}

TEST(Unicode, ShortcutsAgreeWithQtForEveryBmpUnit)
{
    // Lower-casing unit by unit and skipping NFC below U+0300 must give what
    // Qt's full conversions give.
    QString all, latin;
    // The counter is 32 bits wide because a char16_t would wrap after 0xFFFF and the loop would
    // not end.
    for (char32_t u = 1; u < 0x10000; ++u) {
        // The sigma depends on its neighbours and "İ" takes two units: both
        // take Qt's path, tested above.
        if (QChar::isSurrogate(u) || u == 0x3A3 || u == 0x130)
            continue;
        all += QChar(char16_t(u));
        if (u < 0x300)
            latin += QChar(char16_t(u));
    }
    EXPECT_EQ(Unicode::toLower(all), all.toLower());
    EXPECT_EQ(Unicode::toLower(latin), latin.toLower());
    EXPECT_EQ(Unicode::nfc(latin), latin.normalized(QString::NormalizationForm_C));
}

TEST(Unicode, NextScalarStepsAsDecodeDoes)
{
    // EF BF BD is a properly written U+FFFD and must be taken as one scalar of three bytes, while
    // 80 80 gives the same scalar twice, a byte at a time.
    const std::string inputs[] = {
        "abc", "\xC3\xA6\xC3\xB8", "\xF0\x9F\x98\x80", "\xE2\x96", "\xE2\x96x", "\x80\x80", "\xC0\xAF", "\xED\xA0\x80",
        "\xF4\x90\x80\x80", "\xF0\x9F\x98\xF0\x9F\x98\x80", std::string("a\0b", 3), "\xEF\xBF\xBD", "\xE2\x96\x81\xFF",
    };
    for (const std::string& bytes : inputs) {
        SCOPED_TRACE(bytes);
        std::u32string scalars;
        // The loop has no step of its own: nextScalar moves the position, and must do so on
        // malformed bytes too, or this would not end.
        for (size_t at = 0; at < bytes.size();)
            scalars += Unicode::nextScalar(bytes, at);
        EXPECT_EQ(QString::fromUcs4(scalars.data(), qsizetype(scalars.size())), Unicode::decodeUtf8(bytes));
    }
}

TEST(Unicode, EncodeUtf8RoundTripsAtEveryLengthBoundary)
{
    // The pairs sit on both sides of each change of length: 0x7F takes one byte and 0x80 two,
    // 0x7FF two and 0x800 three, 0xFFFF three and 0x10000 four.
    const std::pair<char32_t, size_t> cases[] = {
        {0, 1}, {0x7F, 1}, {0x80, 2}, {0x7FF, 2}, {0x800, 3}, {0x2581, 3}, {0xFFFF, 3}, {0x10000, 4}, {0x10FFFF, 4}};
    for (const auto& [scalar, length] : cases) {
        SCOPED_TRACE(uint32_t(scalar));
        char bytes[4];
        ASSERT_EQ(Unicode::encodeUtf8(scalar, bytes), length);
        size_t at = 0;
        // The view is cut to the returned length, as the rest of the array was never set.
        EXPECT_EQ(Unicode::nextScalar(std::string_view(bytes, length), at), scalar);
        EXPECT_EQ(at, length);
    }
}
