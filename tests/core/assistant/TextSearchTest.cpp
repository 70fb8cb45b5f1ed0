#include "assistant/TextSearch.h"

#include <gtest/gtest.h>

namespace {

// 30 different three-letter words separated by single spaces: 119 characters.
QString thirtyWords()
{
    QStringList words;
    for (int i = 0; i < 30; ++i)
        words.append(QString(QChar(u'a' + i % 26)) + QChar(u'a' + i / 26) + QChar(u'x'));
    return words.join(u' ');
}

QString word(int number) { return thirtyWords().sliced((number - 1) * 4, 3); }

QString wordsFromTo(int first, int last) { return thirtyWords().sliced((first - 1) * 4, (last - first) * 4 + 3); }

} // namespace

TEST(TextSearch, SplitsQueriesAtWhiteSpace)
{
    EXPECT_EQ(TextSearch::words(u"  hej  Verden\t\u00A0x\u2028y "), (QStringList{u"hej"_qs, u"Verden"_qs, u"x"_qs, u"y"_qs}));
    EXPECT_TRUE(TextSearch::words(u" \n\u3000 ").isEmpty());
    EXPECT_TRUE(TextSearch::words(u"").isEmpty());
}

TEST(TextSearch, MatchesEveryWordInAnyCase)
{
    struct Case {
        const char16_t* text;
        const char16_t* query;
        bool matches;
    } cases[] = {
        {u"Hej Verden", u"verden HEJ", true},
        {u"kaffebønner", u"BØNNE", true},      // inside a longer word
        {u"Hej", u"hej xyz", false},
        {u"abc", u"  \n ", false},
        {u"", u"a", false},
        {u"STRASSE", u"straße", true},
        {u"ÆBLE og ØL", u"æble øl", true},
        {u"\u039F\u0394\u039F\u03A3", u"\u03BF\u03B4\u03BF\u03C2", true},
        {u"cafe\u0301", u"café", true},         // composed and decomposed
        {u"cafe\u0301", u"cafe", false},        // the accent counts
        {u"café", u"cafe", false},
        {u"banan", u"nan ana", true},           // overlapping words
        // Folds that change the length, in the text or in the query.
        {u"Straße", u"STRASSE", true},
        {u"STRASSE", u"traß", true},
        {u"\u0130STANBUL", u"i\u0307stanbul", true}, // "İ" folds to "i" + U+0307
        {u"\u0130STANBUL", u"istanbul", false},
        {u"\u0130STANBUL", u"STANBUL", true},
        {u"\u0149", u"\u02BCN", true},        // "ŉ" folds to two units
        {u"\uFB00", u"FF", true},              // a ligature
        // Letters outside ASCII that fold to one unit.
        {u"\u0141\u00D3D\u0179", u"\u0142\u00F3d\u017A", true},
        {u"5 \u00B5m", u"\u039CM", true},       // micro sign and Greek mu
        {u"Wach\u017Ftum", u"WACHSTUM", true}, // long s
        {u"20 \u212A", u"k", true},            // Kelvin sign
        // Combining marks and line ends between characters.
        {u"e\u0301e", u"\u00C9E", true},
        {u"e\u0301e", u"E", true},              // the second "e" stands alone
        {u"na\u0308ive", u"naive", false},
        {u"en\r\nto", u"EN TO", true},
        // Surrogate pairs.
        {u"\U00010400\U00010401", u"\U00010428\U00010429", true}, // Deseret capitals and small letters
        {u"kaffe \U0001F600 te", u"TE \U0001F600", true},
        {u"kaffe \U0001F600 te", u"\U0001F601", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.text).toStdString() + " / " + QString::fromUtf16(c.query).toStdString());
        EXPECT_EQ(TextSearch::matches(QString::fromUtf16(c.text), QString::fromUtf16(c.query)), c.matches);
    }
}

TEST(TextSearch, SnippetIsTheShortLineOfTheFirstWord)
{
    const QString text = u"første linje\n  den med KAFFE i \t\r\nsidste linje om te"_qs;
    EXPECT_EQ(TextSearch::snippet(text, u"kaffe te", 80), u"den med KAFFE i"_qs);
    EXPECT_EQ(TextSearch::snippet(text, u"te", 80), u"første linje"_qs); // the first occurrence counts
    EXPECT_EQ(TextSearch::snippet(text, u"OM", 80), u"sidste linje om te"_qs);
    EXPECT_EQ(TextSearch::snippet(text, u"xyz te"_qs, 80), std::nullopt);
    EXPECT_EQ(TextSearch::snippet(text, u" ", 80), std::nullopt);

    // Forty decomposed letters are forty characters, not eighty units.
    QString accents;
    for (int i = 0; i < 40; ++i)
        accents += u"e\u0301"_qs;
    EXPECT_EQ(TextSearch::snippet(accents + u" kaffe"_qs, u"kaffe", 50), accents + u" kaffe"_qs);

    // So are forty faces, each a surrogate pair.
    QString faces;
    for (int i = 0; i < 40; ++i)
        faces += u"\U0001F600"_qs;
    EXPECT_EQ(TextSearch::snippet(faces + u" kaffe"_qs, u"KAFFE", 50), faces + u" kaffe"_qs);
}

TEST(TextSearch, SnippetCutsALongLineBetweenWords)
{
    const QString ellipsis = u"\u2026"_qs;
    const QString line = thirtyWords();
    ASSERT_EQ(line.size(), 119);
    struct Case {
        int searched;
        QString expected;
    } cases[] = {
        {16, ellipsis + wordsFromTo(13, 22) + ellipsis},
        {3, wordsFromTo(1, 10) + ellipsis},
        {29, ellipsis + wordsFromTo(26, 30)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.searched);
        EXPECT_EQ(TextSearch::snippet(u"før\n"_qs + line + u"\nefter"_qs, word(c.searched), 40), c.expected);
    }
    EXPECT_EQ(wordsFromTo(13, 22).size(), 39);

    // An occurrence longer than the window is cut inside.
    const QString longWord(50, u'b');
    const QString text = u"aaa aaa aaa aaa aaa "_qs + longWord + u" ccc ccc ccc"_qs;
    EXPECT_EQ(TextSearch::snippet(text, longWord, 40), ellipsis + u"aaa aaa aaa "_qs + QString(28, u'b') + ellipsis);
}
