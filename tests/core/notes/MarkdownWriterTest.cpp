/*
 * Checks the writing of note blocks as Markdown against the reading of it. Rows of blocks and
 * expected text go through expectWritten, which writes the blocks, compares the text exactly,
 * reads it back and writes again. A row whose blocks cannot be written in full gives the reading
 * it settles on. The later groups cover emphasis, where the writer has to choose between "*" and
 * "_", nest, reopen or drop styles so that the reader finds the same runs. The last two tests look
 * at the report of what was written and at escape() alone.
 */
#include "notes/NoteDocument.h"

#include "NoteBlocksText.h"

#include <gtest/gtest.h>

namespace {

using K = NoteBlockKind;
// The values are bits and combine with |: bold | italic is 3 and italic | code is 10, which is how
// they appear in the readBack strings.
constexpr int bold = NoteRun::bold, italic = NoteRun::italic, strike = NoteRun::strike, code = NoteRun::code;

QString q(const char* utf8) { return QString::fromUtf8(utf8); }
NoteBlock paragraph(QList<NoteRun> runs) { return block(K::paragraph, std::move(runs)); }
// The text becomes a single plain run, so markup characters in it are meant literally and the
// writer has to keep them from being read as markup.
NoteBlock paragraph(const char* text) { return paragraph({run(q(text))}); }
NoteRun linked(const char* text, const char* destination) { return run(q(text), 0, q(destination)); }

// Set readBack just when the writing loses something, such as a style with no valid marker
// position or an empty block. Left null, it makes the row stricter: the reading has to match the
// blocks and the first writing has to be stable.
struct Case {
    const char* name;
    QList<NoteBlock> blocks;
    const char* markdown;
    const char* readBack; // nullptr: the blocks themselves
};

// Follows blocks to text, to blocks, to a second text, to blocks and to a third text. The second
// has to equal the first for a lossless row; the third has to equal the second in any row.
void expectWritten(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString written = NoteDocument::markdown(c.blocks);
        EXPECT_EQ(written.toStdString(), c.markdown);
        const QList<NoteBlock> read = NoteDocument::blocks(written);
        EXPECT_EQ(describe(read).toStdString(), c.readBack ? c.readBack : describe(c.blocks).toStdString());
        // Writing what was read gives the same text; where reading left
        // something out, the text settles from the second writing.
        const QString second = NoteDocument::markdown(read);
        // A lossy row is exempt because its first text comes from blocks that the reader does not
        // give back, so the second may be written differently.
        if (!c.readBack) {
            EXPECT_EQ(second.toStdString(), written.toStdString());
        }
        EXPECT_EQ(NoteDocument::markdown(NoteDocument::blocks(second)).toStdString(), second.toStdString());
    }
}

} // namespace

TEST(MarkdownWriter, LineStartsOfParagraphs)
{
    std::vector<Case> cases;
    // A backslash goes before the character that would make the line a block marker. For "1. a"
    // that is the dot, since a backslash before a digit would itself be read as text. "-a" and
    // "1.5" have no space after the mark and stay as they are. U+2028 is the soft break inside a
    // block: it is written as a line feed, and what follows is a new line start, hence the escaped
    // "# b".
    const struct {
        const char* text;
        const char* markdown;
    } lines[] = {
        {"# a", "\\# a\n"},   {"> a", "\\> a\n"},     {"+ a", "\\+ a\n"},         {"= a", "\\= a\n"},
        {"| a", "\\| a\n"},   {"- a", "\\- a\n"},     {"-", "\\-\n"},             {"---", "\\---\n"},
        {"~~~", "\\~\\~\\~\n"}, {"1. a", "1\\. a\n"}, {"7) a", "7\\) a\n"},       {"1.5", "1.5\n"},
        {"-a", "-a\n"},       {"$$ x", "\\$$ x\n"},  {"%% c", "\\%% c\n"},       {"-- -", "\\-- -\n"},
        {"<div>", "\\<div>\n"}, {"a\u2028# b", "a\n\\# b\n"},
    };
    for (const auto& l : lines)
        cases.push_back({l.text, {paragraph(l.text)}, l.markdown, nullptr});
    // The block's own marker has taken the line start, and the reader looks for none of these
    // marks behind it, so the text needs no backslash.
    cases.push_back({"headings, items and quotes are not escaped",
                     {block(K::h2, {run("# a")}), block(K::bullet, {run("# b")}), block(K::quote, {run("- c")})},
                     "## # a\n\n- # b\n\n> - c\n", nullptr});
    expectWritten(cases);
}

TEST(MarkdownWriter, BlocksAndSeparators)
{
    // List items follow each other without a blank line, while a paragraph beside a list gets one.
    // Numbering starts again after the empty paragraph although that leaves no text of its own,
    // and the nested item counts on its own level, so c is 2. Neighbouring code blocks of one
    // language share a fence, where the empty one becomes a blank line. Three backticks inside
    // code force a fence of four.
    expectWritten({
        {"list after a paragraph", {paragraph("a"), block(K::bullet, {run("b")}), block(K::bullet, {run("c")})},
         "a\n\n- b\n- c\n", nullptr},
        {"empty paragraph restarts the count",
         {block(K::numbered, {run("a")}), paragraph(""), block(K::numbered, {run("b")})}, "1. a\n\n1. b\n",
         "numbered a | numbered b"},
        {"deeper item keeps the count",
         {block(K::numbered, {run("a")}), block(K::numbered, {run("b")}, 1), block(K::numbered, {run("c")})},
         "1. a\n\t1. b\n2. c\n", nullptr},
        {"tasks", {block(K::task, {run("a")}), block(K::taskDone, {run("b")})}, "- [ ] a\n- [x] b\n", nullptr},
        {"empty bullet", {block(K::bullet, {})}, "- \n", nullptr},
        {"empty blocks left out", {block(K::h1, {}), paragraph(" "), block(K::quote, {run(q("\u2028"))}), paragraph("a")},
         "a\n", "paragraph a"},
        {"fence longer than the code's backticks", {block(K::code, {run("```")})}, "````\n```\n````\n", nullptr},
        {"one fence for code of one language",
         {block(K::code, {run("a")}, 0, QStringLiteral("py")), block(K::code, {}, 0, QStringLiteral("py"))},
         "```py\na\n\n```\n", nullptr},
        {"raw lines together", {block(K::raw, {run("| a |")}), block(K::raw, {run("| b |")})}, "| a |\n| b |\n",
         nullptr},
        {"bold and italic", {paragraph({run("a", bold | italic)})}, "***a***\n", nullptr},
        {"autolink", {paragraph({linked("http://x.y", "http://x.y")})}, "[http://x.y](http://x.y)\n", nullptr},
        {"brackets", {paragraph("[a] b")}, "\\[a\\] b\n", nullptr},
        {"angle brackets", {paragraph({linked("a", "b c")})}, "[a](<b c>)\n", nullptr},
        {"wiki link", {paragraph("see [[a_b *c*]]")}, "see [[a_b *c*]]\n", nullptr},
    });
}

// The round trips that writing as first specified broke: each row is the
// text that failed and what it now reads back as.
TEST(MarkdownWriter, RoundTripMends)
{
    // The number opening a name groups related rows. Code with spaces at both edges gains one on
    // each side, because the reader strips one from each: two before a become three in the text
    // and two again when read. A lone space is left as it is, since a span of nothing but spaces
    // is not stripped. A rule on the first line is written "***", as "---" there with a second
    // "---" further down would be read as front matter.
    expectWritten({
        {"1 continuation line starting a list", {block(K::bullet, {run(q("x\u2028- y"))})}, "- x\n  \\- y\n", nullptr},
        {"1 continuation line starting a number", {block(K::numbered, {run(q("a\u20281. b"))})}, "1. a\n   1\\. b\n",
         nullptr},
        {"1 continuation line starting a quote or table", {block(K::bullet, {run(q("a\u2028> b\u2028| c\u2028$$"))})},
         "- a\n  \\> b\n  \\| c\n  \\$$\n", nullptr},
        {"1 no-break space before the marker", {block(K::bullet, {run(q("x\u2028\u00a0# y"))})}, "- x\n  \\# y\n",
         "bullet x⏎# y"},
        {"1 item text making a rule", {block(K::bullet, {run("--")})}, "- \\--\n", nullptr},
        {"2 math line", {paragraph("$$ x")}, "\\$$ x\n", nullptr},
        {"2 image", {paragraph({run("!"), linked("a", "u")})}, "\\![a](u)\n", nullptr},
        {"2 footnote", {paragraph({linked("^a", "u")})}, "[\\^a](u)\n", nullptr},
        {"3 code span with a fence inside", {paragraph({run("a``b", code)})}, "```a``b```\n", nullptr},
        {"3 link text of a longer code span", {paragraph({run("`", code, q("u")), run(" "), run("x", code)})},
         "[`` ` ``](u) `x`\n", nullptr},
        {"4 line break in code", {paragraph({run(q("a\u2028b"), code)})}, "`a`\n`b`\n", "paragraph {a:8}⏎{b:8}"},
        {"5 space", {paragraph({run("x"), run(" ", code)})}, "x` `\n", nullptr},
        {"5 spaces at both edges", {paragraph({run("  a  ", code)})}, "`   a   `\n", nullptr},
        {"5 space at one edge", {paragraph({run("x"), run(" a", code)})}, "x` a`\n", nullptr},
        {"5 backtick at an edge", {paragraph({run("`a", code)})}, "`` `a ``\n", nullptr},
        {"6 white space inside the brackets", {paragraph({linked("a ", "u"), run("b")})}, "[a ](u)b\n", nullptr},
        {"6 backslash", {paragraph({linked("x", "a\\b")})}, "[x](a\\\\b)\n", nullptr},
        {"6 tab", {paragraph({linked("x", "a\tb")})}, "[x](<a\tb>)\n", nullptr},
        {"6 leading angle bracket", {paragraph({linked("x", "<y")})}, "[x](\\<y)\n", nullptr},
        {"6 space and closing angle bracket", {paragraph({linked("x", "a b>")})}, "[x](a\\ b>)\n", nullptr},
        {"6 empty destination", {paragraph({linked("x", "")})}, "x\n", "paragraph x"},
        {"7 punctuation inside bold after a letter", {paragraph({run("see"), run("(note)", bold)})}, "see(note)\n",
         "paragraph see(note)"},
        {"7 bold code before a letter", {paragraph({run("x", code | bold), run("y")})}, "`x`y\n",
         "paragraph {x:8}y"},
        {"7 link text starting a wiki link keeps its link", {paragraph({linked("[[w]]", "u")})},
         "[\\[\\[w\\]\\]](u)\n", nullptr},
        {"7 white space keeps its own style", {paragraph({run("a", bold), run(" "), run("b", bold)})},
         "**a** **b**\n", nullptr},
        {"7 a closer that cannot close costs its own emphasis, not the code beside it",
         {paragraph({run(q("*ø><[ ")), run("]%(", bold | 4 | code), run(q("æ] ")), run("!+`[", italic | code),
                     run("-#[#1", bold)})},
         "\\*ø>\\<\\[ `]%(`æ\\] *``!+`[``***-#\\[#1**\n", "paragraph *ø><[ {]%(:8}æ] {!+`[:10}{-#[#1:1}"},
        {"7 faults found one after another each cost a run its emphasis first",
         {paragraph({run(q("-æ")), run("![", bold | italic), run(" "), run("($]", bold), run(q("å%a")),
                     run(q("~%åc."), italic | code)})},
         "-æ!\\[ ($\\]å%a`~%åc.`\n", "paragraph -æ![ ($]å%a{~%åc.:8}"},
        {"7 white space of a link before its text", {paragraph({run("a"), linked(" ", "u"), run("b", bold, q("u"))})},
         "a[ **b**](u)\n", nullptr},
        {"7 wiki link holding a soft break", {paragraph("[[a\u2028b]]")}, "\\[\\[a\nb\\]\\]\n", nullptr},
        {"8 soft breaks in a row", {paragraph("a\u2028\u2028b")}, "a\nb\n", "paragraph a⏎b"},
        {"8 soft breaks around white space", {block(K::bullet, {run(q("a\u2028 \u2028b"))})}, "- a\n  b\n",
         "bullet a⏎b"},
        {"9 rule pattern", {paragraph("-- -")}, "\\-- -\n", nullptr},
        {"9 rule on the first line", {block(K::rule, {}), paragraph("a"), block(K::rule, {})}, "***\n\na\n\n---\n",
         nullptr},
        {"10 languages apart",
         {block(K::code, {run("a")}, 0, QStringLiteral("py")), block(K::code, {run("b")}, 0, QStringLiteral("sh"))},
         "```py\na\n```\n\n```sh\nb\n```\n", nullptr},
        {"10 fences apart only by a blank block",
         {block(K::code, {run("a")}, 0, QStringLiteral("py")), paragraph(""),
          block(K::code, {run("b")}, 0, QStringLiteral("py"))},
         "```py\na\nb\n```\n", "code[py] a | code[py] b"},
        {"10 backtick in the language", {block(K::code, {run("x")}, 0, QStringLiteral("a`b"))}, "~~~a`b\nx\n~~~\n",
         nullptr},
        {"11 language starting with a combining mark", {block(K::code, {run("x")}, 0, q("\u0301"))},
         "``` \u0301\nx\n```\n", nullptr},
        {"11 language starting with a tilde and holding a backtick", {block(K::code, {run("x")}, 0, q("~`x"))},
         "~~~ ~`x\nx\n~~~\n", nullptr},
    });
}

// In "***b**.*" the italic goes on over the full stop, so it is the outer marker; "**" closes the
// bold after b and the last "*" closes the italic. In "*Pris*__*(kr)*__" the italic cannot simply
// go on: a "**" between s and "(" has a letter before it and punctuation after it, so it cannot
// open. Closing the italic first puts a marker before "__", and markers count as punctuation.
TEST(MarkdownWriter, NestedEmphasisBesidePunctuation)
{
    // The marker that lasts longer goes outside, so that the inner one can
    // close right before punctuation.
    expectWritten({
        {"bold lead-in inside italic", {paragraph({run("Note", bold | italic), run(": read this", italic)})},
         "***Note**: read this*\n", nullptr},
        {"smallest", {paragraph({run("b", bold | italic), run(".", italic)})}, "***b**.*\n", nullptr},
        {"italic inside bold", {paragraph({run("b", bold | italic), run(".", bold)})}, "***b*.**\n", nullptr},
        {"word after a space", {paragraph({run("word", bold | italic), run(" rest.", italic)})},
         "***word** rest.*\n", nullptr},
        {"closing both", {paragraph({run("see ", italic), run("this", bold | italic), run(".", italic)})},
         "*see **this**.*\n", nullptr},
        // A style going on with another added or taken away at punctuation
        // closes and opens again around it; a strike, whose "~~" cannot
        // follow "~~", goes inside from the start.
        {"italic going on into bold italic punctuation", {paragraph({run("Pris", italic), run("(kr)", bold | italic)})},
         "*Pris*__*(kr)*__\n", nullptr},
        {"italic going on from bold italic punctuation", {paragraph({run("(kr)", bold | italic), run("Pris", italic)})},
         "***(kr)***_Pris_\n", nullptr},
        {"strike going on around bold italic punctuation",
         {paragraph({run("!", strike), run("x?", bold | italic | strike), run("Pris", strike)})},
         "~~!~~*__~~x?~~__*~~Pris~~\n", nullptr},
        {"bold going on into two more styles between letters",
         {paragraph({run(q("ø."), italic), run(" ja", bold), run("x?", bold | italic | strike), run("x?", strike),
                     run("-x", bold | strike)})},
         "*ø.* **ja**_**~~x?~~**_~~x?**-x**~~\n", "paragraph {ø.:2} {ja:1}{x?:7}{x?:4}{-x:5}"},
    });
}

// Emphasis cannot close between punctuation and a letter, nor open between a
// letter and punctuation, unless a marker of the other kind stands beside
// it: a style that cannot be written there is dropped from its own run only.
TEST(MarkdownWriter, StylesAtPunctuationBeforeALetter)
{
    // "**OBS!**" can close before the italic word because the "_" that follows counts as
    // punctuation. Before a plain word the closer would stand between "!" and a letter, so the
    // bold is given up and the text reads back plain. In the first row the same happens to the
    // italic of "(ca.)" alone; its neighbours keep their styles.
    expectWritten({
        {"bold going on past italic punctuation",
         {paragraph({run("Pris", bold | italic), run("en", bold), run("(ca.)", italic), run("nu")})},
         "***Pris*en**(ca.)nu\n", "paragraph {Pris:3}{en:1}(ca.)nu"},
        {"bold punctuation before an italic word", {paragraph({run("OBS!", bold), run(q("M\u00F8det"), italic)})},
         "**OBS!**_M\u00F8det_\n", nullptr},
        {"bold punctuation before a plain word", {paragraph({run("Se "), run("OBS!", bold), run(q("M\u00F8det"))})},
         "Se OBS!M\u00F8det\n", "paragraph Se OBS!M\u00F8det"},
        {"italic word before bold punctuation", {paragraph({run("nu", italic), run("(ca.)", bold), run("ja", italic)})},
         "*nu*__(ca.)__*ja*\n", nullptr},
        {"italic going on into bold punctuation before a bold word",
         {paragraph({run("\"nej\"", italic), run("!", bold | italic), run("Pris", bold), run("x?")})},
         "_\"nej\"__!___**Pris**x?\n", nullptr},
        {"bold italic punctuation inside italic before a word",
         {paragraph({run("(ca.)", italic), run(" (100 kr)", bold | italic), run("i dag", italic), run("nu")})},
         "_(ca.) __(100 kr)___*i dag*nu\n", "paragraph {(ca.) :2}{(100 kr):3}{i dag:2}nu"},
    });
}

// Where the usual markers do not read back, every style that some markers
// can write is kept: a stretch written in underscores from where it begins,
// or emphasis going on closed and opened again where another changes
// between two letters (there a run of "*" both closes and opens, and
// closes first).
TEST(MarkdownWriter, StylesChangingWhereAnotherGoesOn)
{
    // In "***ja**Pris****ja***ja" the first three asterisks open both styles and "**" ends the
    // bold. Of the four after Pris, one closes the italic and three open both again, and the last
    // three close them: styles 3, 2, 3 and none. Underscores would not do between two letters,
    // where they neither open nor close. In the first row the bold is closed and opened again as
    // "__", which can open there because the "**" before it counts as punctuation.
    expectWritten({
        {"italic ending and beginning between letters inside bold",
         {paragraph({run(q("\u00C5se"), bold | italic), run("x1", bold), run(q("M\u00F8det"), bold | italic)})},
         "**_\u00C5se_**__x1*M\u00F8det*__\n", nullptr},
        {"bold ending where italic begun after it goes on",
         {paragraph({run(":", bold), run("1", bold | italic), run("-x", italic), run("en")})}, "__:_1___*-x*en\n", nullptr},
        {"bold ending and beginning between letters inside italic",
         {paragraph({run("ja", bold | italic), run("Pris", italic), run("ja", bold | italic), run("ja")})}, "***ja**Pris****ja***ja\n",
         nullptr},
        {"bold, italic, both and none between letters",
         {paragraph({run("Pris", bold), run("Pris", italic), run("Pris", bold | italic), run("Pris"),
                     run("i dag", bold)})},
         "**Pris***Pris****Pris***Pris**i dag**\n", nullptr},
        {"two shapes in one paragraph",
         {paragraph({run(q("\u00C5se"), bold | italic), run("x1", bold), run(q("M\u00F8det"), bold | italic),
                     run(" :"), run(":", bold), run("1", bold | italic), run("-x", italic), run("en "),
                     run(q("\u00C5se"), bold | italic), run("x1", bold), run(q("M\u00F8det"), bold | italic), run(" :"), run(":", bold),
                     run("1", bold | italic), run("-x", italic), run("en")})},
         "__*\u00C5se*x1__**_M\u00F8det_** :__:*1*__*-x*en __*\u00C5se*x1__**_M\u00F8det_** :__:*1*__*-x*en\n", nullptr},
        {"italic beginning at punctuation after a letter where bold goes on",
         {paragraph({run("en", bold), run("-x", bold | italic), run("OBS!")})}, "__en__***-x***OBS!\n", nullptr},
        {"italic word before bold punctuation, going on bold italic",
         {paragraph({run(q("a\u0600b"), italic), run("(100 kr)", bold), run(q("\u00C5se"), bold | italic),
                     run(q("\u00F8."))})},
         "*a\u0600b*__(100 kr)__***\u00C5se***\u00F8.\n", nullptr},
    });
}

// A prepended mark joins the character after it, so no bracket or marker is
// written right after one: at the end of a link's text it goes after the link.
TEST(MarkdownWriter, PrependedMarksBesideMarkup)
{
    // In the first row the mark moves behind the link and so loses the destination. At the end of
    // a destination the closing parenthesis would follow the mark, so the link is dropped and its
    // text kept. Inside a destination the "(" after the mark does not count as a parenthesis, so
    // it is written without a backslash although nothing closes it.
    expectWritten({
        {"at the end of a link's text", {paragraph({linked("a\u0600", "https://dr.dk/a")})},
         "[a](https://dr.dk/a)\u0600\n", "paragraph {a:0>https://dr.dk/a}\u0600"},
        {"at the end of bold text", {paragraph({run("a"), run(q("b\u0600"), bold)})}, "a**b**\u0600\n",
         "paragraph a{b:1}\u0600"},
        {"before a parenthesis in a destination", {paragraph({linked("5", ">\u0600(")})}, "[5](>\u0600()\n", nullptr},
        {"at the end of a destination", {paragraph({linked("5", "x\u0600")})}, "5\n", "paragraph 5"},
    });
}

TEST(MarkdownWriter, ReportsWhatWasWritten)
{
    QList<NoteBlock> written;
    // The report leaves out the empty paragraph, the bold that cannot open between a letter and
    // "(", and the link with an empty destination, while the text of both runs remains.
    NoteDocument::markdown({paragraph(""), paragraph({run("see"), run("(note)", bold), linked("x", "")})}, &written);
    EXPECT_EQ(describe(written).toStdString(), "paragraph see(note)x");

    // Exactly what the text reads back, white space and all.
    const QList<NoteBlock> cases[] = {
        {block(K::quote, {run(" a")})},
        {block(K::quote, {run(q("a\u2028 b"))})},
        {paragraph("d\r")},
        {paragraph("a\rb\r"), block(K::code, {run("x\r")}), block(K::raw, {run("| t |\r")})},
        {block(K::bullet, {run("a\r")}), block(K::bullet, {run(" b ")})},
    };
    for (const QList<NoteBlock>& blocks : cases) {
        SCOPED_TRACE(describe(blocks).toStdString());
        // One list is reused for these calls, so the comparison holds only if markdown() replaces
        // its contents. In "d\r" the carriage return would meet the line feed ending the text, and
        // the reader takes the two as one line end, so a report that merely copied the blocks
        // would differ.
        const QString markdown = NoteDocument::markdown(blocks, &written);
        EXPECT_EQ(NoteDocument::blocks(markdown), written);
    }
}

TEST(MarkdownWriter, Escape)
{
    // escape() deals with inline markup alone: "# > |" is unchanged, since those characters matter
    // at a line start. A "_" is escaped at the edge of a word but not inside one, where it can
    // neither open nor close. A wiki link on one line is copied whole; with no end, or with a soft
    // break inside, its brackets are escaped.
    const struct {
        const char* text;
        const char* escaped;
    } cases[] = {
        {"a*b", "a\\*b"},
        {"\\ ` ~ [ ] <", "\\\\ \\` \\~ \\[ \\] \\<"},
        {"snake_case", "snake_case"},
        {"_a", "\\_a"},
        {"a_", "a\\_"},
        {"see [[w *x*]] y", "see [[w *x*]] y"},
        {"[[no end", "\\[\\[no end"},
        {"[[a\u2028b]]", "\\[\\[a\u2028b\\]\\]"},
        {"# > |", "# > |"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(NoteDocument::escape(q(c.text)).toStdString(), c.escaped);
    }
}
