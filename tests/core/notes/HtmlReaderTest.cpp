/*
 * Feeds HTML bytes to HtmlReader::text and checks the optional text it returns, which is
 * empty-handed (nullopt) when the text would exceed the given limit. A table of small pages fixes
 * the layout rules, and two calls fix where the limit lies. The hostile tests ignore the result:
 * they pass as long as each call comes back without a crash or an exception.
 */
#include "notes/HtmlReader.h"

#include "DamagedCopies.h"

#include <QByteArray>
#include <gtest/gtest.h>

namespace {

// About 16.8 million, well above the largest input here (some 1.1 million bytes), so the limit
// plays no part outside StopsAtTheLimit.
constexpr qsizetype kNoLimit = 1 << 24;

// The page is kept as raw bytes, since working out its character set is part of what is tested.
struct Case {
    const char* what;
    QByteArray html;
    QString text;
};

} // namespace

TEST(HtmlReader, ReadsTheVisibleText)
{
    // Block ends give one line break each, even when blocks nest. In the table case the empty cell
    // still gets its tab ("a\t\tc"), and paragraphs and breaks inside a cell become spaces ("e f
    // g"), so that a row stays on one line.
    const Case cases[] = {
        {"blocks on lines", "<p>a</p><p>b</p><div>c<div>d</div>e</div>", QStringLiteral("a\nb\nc\nd\ne\n")},
        {"head, scripts, styles and templates dropped",
         "<html><head><title>T</title><style>p{}</style></head><body>a<script>var x = 1;</script>b"
         "<template><p>t</p></template><noscript>c</noscript></body></html>",
         QStringLiteral("abc\n")},
        {"line breaks", "<p>a<br>b<br/><br>c</p>", QStringLiteral("a\nb\n\nc\n")},
        {"white space collapsed", "<p>  a \n\t b  </p>\n\n<p><b>c</b> <i>d</i>e</p>", QStringLiteral("a b\nc de\n")},
        {"preformatted text kept", "<p>x</p><pre>\n  a  b\r\n c</pre>", QStringLiteral("x\n  a  b\n c\n")},
        {"cells separated by tabs",
         "<table><tr><td>a</td><td></td><td>c</td></tr><tr><th>d</th><td><p>e</p><p>f<br>g</p></td></tr></table>after",
         QStringLiteral("a\t\tc\nd\te f g\nafter\n")},
        {"list items", "<ul><li>one</li><li>two<ol><li>three</li></ol></li></ul>", QStringLiteral("one\ntwo\nthree\n")},
        {"entities", "<p>&aelig;&oslash;&aring; &amp; &lt;&#x2014;&nbsp;x</p>", QStringLiteral("æøå & <\u2014\u00A0x\n")},
        {"comments dropped", "a<!-- b -->c", QStringLiteral("ac\n")},
        {"UTF-8 without a declaration", "<p>\xc3\xa6\xc3\xb8\xc3\xa5</p>", QStringLiteral("æøå\n")},
        {"declared character set", "<html><head><meta charset=\"windows-1252\"></head><body><p>\xe6\x80</p></body></html>",
         QStringLiteral("æ€\n")},
        {"unclosed tags", "<p>a<p>b<div>c", QStringLiteral("a\nb\nc\n")},
        {"empty page", "", QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The marker keeps a missing result apart from the empty text that the empty page should
        // give.
        EXPECT_EQ(HtmlReader::text(c.html, kNoLimit).value_or(QStringLiteral("<none>")), c.text);
    }
}

TEST(HtmlReader, StopsAtTheLimit)
{
    // The final line break counts: "abcd\n" is exactly 5 and passes, while "abcde\n" would be 6
    // and gives nullopt, not a shortened text.
    EXPECT_EQ(HtmlReader::text("<pre>abcd</pre>", 5), QStringLiteral("abcd\n"));
    EXPECT_EQ(HtmlReader::text("<pre>abcde</pre>", 5), std::nullopt);
}

TEST(HtmlReaderHostile, SurvivesMalformedInput)
{
    // 200,000 open elements inside one another, enough to exhaust the stack of a reader that
    // recursed once per level.
    QByteArray deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<div><span>";
    // The input with a NUL states its length of 10, because a QByteArray made from a bare literal
    // ends at the first NUL.
    const QByteArray inputs[] = {
        deep + "x",
        "<table>" + QByteArray(50000, 'x').replace("x", "<tr><td>") + "y",
        "<pre>" + QByteArray(10000, '\n'),
        "<!DOCTYPE html SYSTEM \"http://0.0.0.1/x.dtd\"><p>a</p>",
        "<p title=\"" + QByteArray(1 << 20, 'a') + "\">b",
        QByteArray("<p>a\0b</p>", 10),
        "<meta charset=\"no-such-encoding\"><p>\xff\xfe</p>",
        "\xff\xfe<\0p\0>\0a\0",
        "<<<<>>>>&#xFFFFFFFF;&#0;&#xD800;",
        "<svg><script>x</script><style>y</style></svg>z",
    };
    for (const QByteArray& input : inputs) {
        // Cut to 40 bytes because some of the inputs are around a megabyte long.
        SCOPED_TRACE(input.left(40).toStdString());
        HtmlReader::text(input, kNoLimit);
    }
}

TEST(HtmlReaderHostile, SurvivesDamagedPages)
{
    // Small, but it mixes a declared character set, an entity, a table, preformatted text, a
    // script, a comment and a list, so that damage can strike any of them.
    const QByteArray sample = "<html><head><meta charset=utf-8><title>t</title></head><body><h1>A</h1><p>b&amp;c<br>"
                              "\xc3\xa6</p><table><tr><td>1</td><td><pre> 2 </pre></td></tr></table><script>s</script>"
                              "<!-- c --><ul><li>x</li></ul></body></html>";
    for (const QByteArray& damaged : damagedCopies(sample, 2000, 15))
        HtmlReader::text(damaged, kNoLimit);
}
