#include "notes/RtfReader.h"

#include "DamagedCopies.h"

#include <QByteArray>
#include <gtest/gtest.h>

namespace {

constexpr qsizetype kNoLimit = 1 << 24;

struct Case {
    const char* what;
    QByteArray rtf;
    QString text;
};

} // namespace

TEST(RtfReader, ReadsTheBodyText)
{
    const Case cases[] = {
        {"paragraphs and breaks", R"({\rtf1\ansi Hello\par World\line again\
next})", QStringLiteral("Hello\nWorld\nagain\nnext")},
        {"source line ends are no text", "{\\rtf1 a\r\nb\nc}", QStringLiteral("abc")},
        {"tables and headers dropped", R"({\rtf1{\fonttbl{\f0\fswiss Arial;}}{\colortbl;\red0\green0\blue0;}{\stylesheet{\s1 Heading;}}{\info{\title T}{\author A}}Body})",
         QStringLiteral("Body")},
        {"headers, footers, footnotes, pictures",
         R"({\rtf1{\header H}{\footerr F}a{\footnote N}{\pict\pngblip 89504e47}b})", QStringLiteral("ab")},
        {"ignorable destination", R"({\rtf1 a{\*\generator Writer}{\*\unknown {nested} text}b})", QStringLiteral("ab")},
        {"field result kept, instruction dropped",
         R"({\rtf1 see {\field{\*\fldinst HYPERLINK "https://x"}{\fldrslt the site}}.})", QStringLiteral("see the site.")},
        {"old field instruction without a star", R"({\rtf1{\field{\fldinst PAGE}{\fldrslt 3}}})", QStringLiteral("3")},
        {"list markers dropped", R"({\rtf1{\listtext\'b7\tab}Item\par})", QStringLiteral("Item\n")},
        {"hidden text dropped", R"({\rtf1 a{\v secret}b\v c\v0 d})", QStringLiteral("abd")},
        {"cells as tabs, rows as lines", R"({\rtf1\trowd\cellx1000\cellx2000 a\cell b\cell\row\trowd c\cell\cell\row})",
         QStringLiteral("a\tb\nc\t\n")},
        {"control symbols", R"({\rtf1 a\~b\-c\_d\{\}\\\tab e\emdash\endash\lquote\rquote\ldblquote\rdblquote\bullet})",
         QStringLiteral("a\u00A0bc\u2011d{}\\\te\u2014\u2013\u2018\u2019\u201C\u201D\u2022")},
        {"text after the document", R"({\rtf1 a}b)", QStringLiteral("a")},
        {"unclosed document", R"({\rtf1 a{\b b)", QStringLiteral("ab")},
        {"raw tab", "{\\rtf1 a\tb}", QStringLiteral("a\tb")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RtfReader::text(c.rtf, kNoLimit), c.text);
    }
}

TEST(RtfReader, DecodesCodePagesAndUnicode)
{
    const Case cases[] = {
        {"document code page", R"({\rtf1\ansi\ansicpg1252 \'e6\'f8\'e5 \'80})", QStringLiteral("æøå €")},
        {"raw high bytes", "{\\rtf1\\ansi \xe6}", QStringLiteral("æ")},
        {"the font's character set",
         R"({\rtf1\ansi\deff0{\fonttbl{\f0\fcharset0 A;}{\f1\fcharset204 B;}}\f1 \'cf\'f0\f0 \'e6{\f1 \'e6}\'e6})",
         QStringLiteral("Прæжæ")},
        {"the font's code page", R"({\rtf1{\fonttbl{\f2\cpg1253 G;}}{\f2 \'e1}})", QStringLiteral("α")},
        {"plain returns to the default font", R"({\rtf1\deff0{\fonttbl{\f0\fcharset0 A;}{\f1\fcharset238 B;}}\f1\'b9\plain\'b9})",
         QStringLiteral("ą¹")},
        {"Mac Roman", R"({\rtf1\mac \'8a\'bf})", QStringLiteral("äø")},
        {"double-byte code page", R"({\rtf1\ansi\ansicpg932 \'82\'a0\'88\'9f})", QStringLiteral("あ亜")},
        {"unicode with one fallback", R"({\rtf1 \u248?x})", QStringLiteral("øx")},
        {"fallback of escaped bytes", R"({\rtf1\uc2 \u8364\'80\'80 end})", QStringLiteral("€ end")},
        {"no fallback", R"({\rtf1\uc0\u248 x})", QStringLiteral("øx")},
        {"\\uc is scoped to the group", R"({\rtf1{\uc3 \u248 abcd}\u248 ef})", QStringLiteral("ødøf")},
        {"fallback ends with the group", R"({\rtf1\uc3{\u248 a}bc})", QStringLiteral("øbc")},
        {"negative values", R"({\rtf1 \u-10179?\u-8704?})", QStringLiteral("\U0001F600")},
        {"lone surrogates", R"({\rtf1 \u-10179?x\u-8704?})", QStringLiteral("\uFFFDx\uFFFD")},
        {"binary data skipped", "{\\rtf1 a\\bin4 }{\\}b}", QStringLiteral("ab")},
        {"binary data as the fallback", "{\\rtf1 \\u248\\bin2 xyz}", QStringLiteral("øz")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RtfReader::text(c.rtf, kNoLimit), c.text);
    }
}

TEST(RtfReader, RefusesWhatIsNotRichText)
{
    EXPECT_EQ(RtfReader::text("", kNoLimit), std::nullopt);
    EXPECT_EQ(RtfReader::text("Hello", kNoLimit), std::nullopt);
    EXPECT_EQ(RtfReader::text("<html>{\\rtf1 a}", kNoLimit), std::nullopt);
}

TEST(RtfReader, StopsAtTheLimit)
{
    EXPECT_EQ(RtfReader::text("{\\rtf1 abcd}", 4), QStringLiteral("abcd"));
    EXPECT_EQ(RtfReader::text("{\\rtf1 abcde}", 4), std::nullopt);
    EXPECT_EQ(RtfReader::text("{\\rtf1 " + QByteArray(100, 'x') + "\\par}", 100), std::nullopt);
}

TEST(RtfReaderHostile, SurvivesMalformedInput)
{
    const QByteArray inputs[] = {
        "{\\rtf1 \\'",
        "{\\rtf1 \\'4",
        "{\\rtf1 \\'zz",
        "{\\rtf1 \\",
        "{\\rtf1 \\u",
        "{\\rtf1 \\u-",
        "{\\rtf1 \\u99999999999999999999999999 x}",
        "{\\rtf1 \\uc99999999999\\u65 abc}",
        "{\\rtf1 \\uc-5\\u65 abc}",
        "{\\rtf1 \\bin99999999999999 ab}",
        "{\\rtf1 \\bin-4 ab}",
        "{\\rtf1 }}}}}}a",
        "{\\rtf1 \\" + QByteArray(10000, 'a') + " x}",
        "{\\rtf1 " + QByteArray(1 << 20, '{'),
        "{\\rtf1 " + QByteArray(1 << 20, '{') + "x" + QByteArray(1 << 20, '}'),
        "{\\rtf1\\ansicpg-1 \\'e6}",
        "{\\rtf1\\ansicpg99999 \\'e6}",
        "{\\rtf1{\\fonttbl{\\f-99999999999\\cpg0 x;}}\\f-99999999999 \\'e6}",
        QByteArray("{\\rtf1 a\0b}", 11),
    };
    for (const QByteArray& input : inputs) {
        SCOPED_TRACE(input.left(40).toStdString());
        RtfReader::text(input, kNoLimit);
    }
    EXPECT_EQ(RtfReader::text("{\\rtf1 " + QByteArray(1 << 20, '{') + "x" + QByteArray(1 << 20, '}'), kNoLimit), QStringLiteral("x"));
}

TEST(RtfReaderHostile, SurvivesDamagedDocuments)
{
    const QByteArray sample = R"({\rtf1\ansi\ansicpg1252\deff0{\fonttbl{\f0\fcharset0 A;}{\f1\fcharset128 J;}})"
                              R"({\*\generator x}\uc1 a\'e6\u248?{\f1 \'82\'a0}\trowd\cellx9 b\cell\row\bin3 xyz)"
                              R"({\field{\*\fldinst y}{\fldrslt z}}\par})";
    for (const QByteArray& damaged : damagedCopies(sample, 2000, 15))
        RtfReader::text(damaged, kNoLimit);
}
