/*
 * Checks how the inline Markdown of one text is split into styled runs. Rows of input and expected
 * output go through expectRuns, which parses with NoteDocument::inlineRuns and compares a
 * description of the result. There, text without style or link stands bare and other runs read
 * {text:style} or {text:style>destination}, the style being a sum of 1 for bold, 2 for italic, 4
 * for strike and 8 for code. The last test feeds long repeated openers instead.
 */
#include "notes/NoteDocument.h"

#include "NoteBlocksText.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* name;
    const char* text;
    const char* runs;
};

void expectRuns(std::initializer_list<Case> cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describeRuns(NoteDocument::inlineRuns(QString::fromUtf8(c.text))).toStdString(), c.runs);
    }
}

} // namespace

TEST(InlineParser, EmphasisAndStrike)
{
    // In "*a**b*" the "**" could both open and close, and 1 + 2 is a multiple of three, so it does
    // not pair with the first "*" and stays text inside the italic run. In the nested row b gets
    // 3: the 2 of the italic around it plus 1 for bold.
    expectRuns({
        {"asterisks", "*a*", "{a:2}"},
        {"doubled", "**a**", "{a:1}"},
        {"tripled", "***a***", "{a:3}"},
        {"tildes", "~~a~~", "{a:4}"},
        {"single tildes", "~a~", "~a~"},
        {"tripled tildes", "~~~a~~~", "~~~a~~~"},
        {"snake case", "snake_case_word", "snake_case_word"},
        {"underscores at word edges", "_a_", "{a:2}"},
        {"unclosed", "**a", "**a"},
        {"asterisk and space opens nothing", "* a*", "* a*"},
        {"escaped", "\\*a\\*", "*a*"},
        {"backslash before a letter", "\\a", "\\a"},
        {"backslash at the end", "a\\", "a\\"},
        {"rule of three", "*a**b*", "{a**b:2}"},
        {"nested", "*a **b** c*", "{a :2}{b:3}{ c:2}"},
        {"punctuation needs space outside", "a*(b)*c", "a*(b)*c"},
    });
}

TEST(InlineParser, CodeSpans)
{
    // Style 10 is 8 for code plus 2 for the italic around the span. A span closes at a run of
    // exactly as many backticks as opened it, so "```" between two "``" is content.
    expectRuns({
        {"one space each side goes", "` a `", "{a:8}"},
        {"only spaces stay", "`  `", "{  :8}"},
        {"unmatched", "`a", "`a"},
        {"in italics", "*`a`*", "{a:10}"},
        {"longer fence", "`` a`b ``", "{a`b:8}"},
        {"other run lengths are passed over", "``a```b``", "{a```b:8}"},
        {"no markup inside", "`*a*`", "{*a*:8}"},
        {"a line break is a plain soft break", "`a\nb`", "{a:8}⏎{b:8}"},
    });
}

TEST(InlineParser, Links)
{
    // Code spans bind tighter than brackets: in "[`]`](u)" the first "]" is code and the second
    // ends the link's text.
    expectRuns({
        {"wiki link stays text", "[[a *b*]]", "[[a *b*]]"},
        {"empty text gives no run", "[](u)", ""},
        {"empty destination", "[a]()", "[a]()"},
        {"space in destination", "[a](b c)", "[a](b c)"},
        {"angle brackets", "[a](<b c>)", "{a:0>b c}"},
        {"nested parentheses", "[a](b(c)d)", "{a:0>b(c)d}"},
        {"escaped parenthesis", "[a](b\\)c)", "{a:0>b)c}"},
        {"escaped angle bracket", "[a](\\<x)", "{a:0><x}"},
        {"autolink", "<http://x.y>", "{http://x.y:0>http://x.y}"},
        {"mail address without scheme", "<a@b.c>", "<a@b.c>"},
        {"brackets alone", "[a] b", "[a] b"},
        {"styles inside", "[a *b*](u)", "{a :0>u}{b:2>u}"},
        {"emphasis around", "*[a](u)*", "{a:2>u}"},
        {"an unpaired delimiter pairs outside", "*[a*](u)", "{a:2>u}"},
        // The "__" lies between the link's own pair: it is text, and the "_"
        // before the link finds no closer.
        {"a closer between a pair in the link is text", "_b[*p__*](u)", "_b{p__:2>u}"},
        {"no links inside links", "[a [b](v)](u)", "{a [b](v):0>u}"},
        {"code span skipped by its own fence", "[`` ` ``](u) `x`", "{`:8>u} {x:8}"},
        {"bracket in a code span", "[`]`](u)", "{]:8>u}"},
    });
}

TEST(InlineParserHostile, LongRunsOfOpenersStayReadable)
{
    // Each of these once took time growing with the square of the length.
    for (const char* unit : {"[", "[[", "a* ", "[a](", "<a:", "*a _", "`", "``a"}) {
        SCOPED_TRACE(unit);
        const QString text = QString::fromLatin1(unit).repeated(20'000);
        EXPECT_FALSE(NoteDocument::inlineRuns(text).text().isEmpty());
    }
}
