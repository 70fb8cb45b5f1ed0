/*
 * Checks both directions between Markdown and a QTextDocument whose blocks carry kind, indent and
 * code language as format properties. Fixed tables pin exact readings and writings, while Builder
 * makes documents as a cursor would. The round trips write a document, read the text again and
 * compare the two lists of NoteBlock, allowing for what the writer normalises: white space, empty
 * blocks and emphasis that would not read back. Random documents take the same way under seeds
 * printed on failure, and the last tests feed in noise, very long lines and deep lists.
 */
#include "text/NoteMarkdown.h"

#include "MarkdownMaker.h"
#include "NoteBlocksText.h"
#include "SeededRandom.h"

#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <functional>

namespace {

using Kind = NoteBlockKind;
// U+2028, the line separator, which Qt keeps as a line break inside one block. A newline given to
// a cursor would start a new block instead.
const QString sb = QString(QChar(0x2028));

// One block as the document holds it, from its formats alone.
struct Seen {
    // The raw string from the format, so a block without the property shows an empty kind, as the
    // single block of an empty note does.
    QString kind;
    int indent = 0;
    QString language;
    QString text;
    bool operator==(const Seen&) const = default;
};

// GoogleTest finds this by its name and signature and uses it to show failed comparisons in
// readable form.
void PrintTo(const Seen& s, std::ostream* os)
{
    *os << s.kind.toStdString() << "/" << s.indent << "/" << s.language.toStdString() << " \""
        << s.text.toStdString() << "\"";
}

QList<Seen> seen(const QTextDocument& document)
{
    QList<Seen> out;
    // A QTextDocument has at least one block, so even an empty note gives one entry.
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next()) {
        const QTextBlockFormat f = b.blockFormat();
        out.append({f.property(NoteMarkdown::noteBlock).toString(), f.property(NoteMarkdown::noteIndent).toInt(),
                    f.property(NoteMarkdown::noteCodeLanguage).toString(), b.text()});
    }
    return out;
}

// Builds documents the way an editor does, with a cursor and raw properties.
class Builder {
public:
    Builder() : cursor_(&document_) {}
    Builder& block(Kind kind, int indent = 0, const QString& language = {})
    {
        QTextBlockFormat f;
        f.setProperty(NoteMarkdown::noteBlock, NoteBlockKinds::rawValue(kind));
        f.setProperty(NoteMarkdown::noteIndent, indent);
        // Without a language the property stays unset, as distinct from being set to an empty
        // string.
        if (!language.isEmpty())
            f.setProperty(NoteMarkdown::noteCodeLanguage, language);
        // A new document already holds one block. The first call formats that one and later calls
        // insert; otherwise each document would begin with an extra empty block.
        if (first_)
            cursor_.setBlockFormat(f);
        else
            cursor_.insertBlock(f);
        first_ = false;
        return *this;
    }
    // Style is a sum of bits: 1 bold, 2 italic, 4 strike and 8 code. Thus 3 is bold and italic,
    // and 13 is bold, strike and code.
    Builder& text(const QString& text, int style = 0, const QString& link = {})
    {
        QTextCharFormat f;
        // Plain text carries no style property at all, the same form the reader has to produce.
        if (style)
            f.setProperty(NoteMarkdown::noteInline, style);
        if (!link.isEmpty()) {
            f.setAnchor(true);
            f.setAnchorHref(link);
        }
        cursor_.insertText(text, f);
        return *this;
    }
    QTextDocument& document() { return document_; }
    QString markdown() const { return NoteMarkdown::markdown(document_); }

private:
    QTextDocument document_;
    // Made from the document, so it must be declared after it. It stays behind the last insertion,
    // which is where the next text() or block() goes on.
    QTextCursor cursor_;
    bool first_ = true;
};

QList<Seen> read(const QString& markdown)
{
    QTextDocument document;
    NoteMarkdown::load(document, markdown);
    return seen(document);
}

TEST(NoteMarkdown, ReadsBlocksIntoFormats)
{
    struct Case {
        const char* markdown;
        QList<Seen> blocks;
    };
    const QString nbsp = QString(QChar(0xA0));
    // Indent counts levels, not columns: four spaces and two spaces before a marker both give 1
    // here. Dashes on the first line open raw lines only if closing dashes follow, otherwise they
    // are a rule. List numbers such as 3. and 7) are not kept, only the kind is. A code block
    // becomes one document block per line, each with the language.
    const Case cases[] = {
        {"", {{"", 0, "", ""}}},
        {"\n\n  \n", {{"", 0, "", ""}}},
        {"a\r\nb", {{"paragraph", 0, "", "a" + sb + "b"}}},
        {"---\ntitle: x\n---\n# Hi",
         {{"raw", 0, "", "---"}, {"raw", 0, "", "title: x"}, {"raw", 0, "", "---"}, {"h1", 0, "", "Hi"}}},
        {"---\n# Hi", {{"rule", 0, "", ""}, {"h1", 0, "", "Hi"}}},
        {"- a\n    - b\n  - c\n- d",
         {{"bullet", 0, "", "a"}, {"bullet", 1, "", "b"}, {"bullet", 1, "", "c"}, {"bullet", 0, "", "d"}}},
        {"- a\n  continued", {{"bullet", 0, "", "a" + sb + "continued"}}},
        {"> a\nb", {{"quote", 0, "", "a" + sb + "b"}}},
        {"3. x\n7) y", {{"numbered", 0, "", "x"}, {"numbered", 0, "", "y"}}},
        {"- [X] done\n- [ ] open", {{"taskDone", 0, "", "done"}, {"task", 0, "", "open"}}},
        {"````js extra\ncode\n```\n````", {{"code", 0, "js", "code"}, {"code", 0, "js", "```"}}},
        {"```\n```", {{"code", 0, "", ""}}},
        {"text\n| a | b |", {{"paragraph", 0, "", "text"}, {"raw", 0, "", "| a | b |"}}},
        // A final rule gets a block to type into.
        {"a\n\n***", {{"paragraph", 0, "", "a"}, {"rule", 0, "", ""}, {"paragraph", 0, "", ""}}},
        // Line breaks Qt would turn into blocks are the note's line breaks.
        {"a\rb\r\rc", {{"paragraph", 0, "", "a" + sb + "b"}, {"paragraph", 0, "", "c"}}},
        {"# a\u2029b", {{"h1", 0, "", "a"}, {"paragraph", 0, "", "b"}}},
        {"a\uFDD0b\uFDD1", {{"paragraph", 0, "", "a\uFFFDb\uFFFD"}}},
        {"a\u2028b", {{"paragraph", 0, "", "a" + sb + "b"}}},
        {"a\u00A0b", {{"paragraph", 0, "", "a" + nbsp + "b"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.markdown);
        EXPECT_EQ(read(QString::fromUtf8(c.markdown)), c.blocks);
    }
}

TEST(NoteMarkdown, ReadsInlineStylesAndLinksIntoCharFormats)
{
    QTextDocument document;
    NoteMarkdown::load(document, u"plain **bold** *it* ~~gone~~ `x*y` [a b](<c d.md>) [[Wiki]]");
    struct Piece {
        QString text;
        int style;
        QString link;
        bool operator==(const Piece&) const = default;
    };
    QList<Piece> pieces;
    // Walks the fragments, which are stretches of one character format. Neighbours with equal
    // formats come as one, so the space before the wiki link is part of its piece: the link gets
    // neither style nor target.
    for (auto it = document.begin().begin(); !it.atEnd(); ++it) {
        const QTextCharFormat f = it.fragment().charFormat();
        // A style property of zero would make a format unequal to one without the property, and
        // plain text would fall into separate fragments.
        EXPECT_NE(f.property(NoteMarkdown::noteInline), QVariant(0));
        pieces.append({it.fragment().text(), f.property(NoteMarkdown::noteInline).toInt(), f.anchorHref()});
    }
    const QList<Piece> expected = {{"plain ", 0, ""}, {"bold", 1, ""},  {" ", 0, ""},      {"it", 2, ""},
                                   {" ", 0, ""},      {"gone", 4, ""},  {" ", 0, ""},      {"x*y", 8, ""},
                                   {" ", 0, ""},      {"a b", 0, "c d.md"}, {" [[Wiki]]", 0, ""}};
    EXPECT_EQ(pieces.size(), expected.size());
    // Goes only as far as the shorter list, so a wrong count above still shows where the two part.
    for (qsizetype i = 0; i < std::min(pieces.size(), expected.size()); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pieces[i].text, expected[i].text);
        EXPECT_EQ(pieces[i].style, expected[i].style);
        EXPECT_EQ(pieces[i].link, expected[i].link);
    }
}

TEST(NoteMarkdown, WritesDocumentsMadeWithACursor)
{
    struct Case {
        const char* name;
        std::function<void(Builder&)> make;
        const char* markdown;
    };
    // What is written ends with exactly one line break, unless the note is empty. Numbers are
    // counted while writing, since the document holds only the kind. A fence grows beyond the
    // backticks inside it: a code line of three gets a fence of four.
    const Case cases[] = {
        {"empty", [](Builder&) {}, ""},
        {"only empty paragraphs", [](Builder& b) { b.block(Kind::paragraph).block(Kind::paragraph); }, ""},
        {"heading and body",
         [](Builder& b) { b.block(Kind::h1).text("Title").block(Kind::paragraph).text("Body"); },
         "# Title\n\nBody\n"},
        {"lists",
         [](Builder& b) {
             // Each level is written as one tab before the marker.
             b.block(Kind::bullet).text("a").block(Kind::bullet, 1).text("b");
             b.block(Kind::numbered).text("c").block(Kind::numbered).text("d");
         },
         "- a\n\t- b\n1. c\n2. d\n"},
        {"numbering restarts after an empty paragraph",
         [](Builder& b) { b.block(Kind::numbered).text("a").block(Kind::paragraph).block(Kind::numbered).text("b"); },
         "1. a\n\n1. b\n"},
        {"nested items keep the numbering",
         [](Builder& b) {
             // The nested bullet does not end the outer list, so c goes on with 2.
             b.block(Kind::numbered).text("a").block(Kind::bullet, 1).text("b").block(Kind::numbered).text("c");
         },
         "1. a\n\t- b\n2. c\n"},
        {"task done", [](Builder& b) { b.block(Kind::taskDone).text("x"); }, "- [x] x\n"},
        // The last block is real in Qt: an empty last item is kept.
        {"empty last bullet", [](Builder& b) { b.block(Kind::bullet).text("a").block(Kind::bullet); }, "- a\n- \n"},
        {"quote with a soft break", [](Builder& b) { b.block(Kind::quote).text("a" + sb + "b"); }, "> a\n> b\n"},
        {"nested bullet with a soft break",
         [](Builder& b) { b.block(Kind::bullet).text("x").block(Kind::bullet, 1).text("a" + sb + "b"); },
         "- x\n\t- a\n\t  b\n"},
        {"heading with a soft break", [](Builder& b) { b.block(Kind::h2).text("a" + sb + "b"); }, "## a b\n"},
        {"code lines",
         [](Builder& b) { b.block(Kind::code, 0, "py").text("x = `y`").block(Kind::code, 0, "py").text("z"); },
         "```py\nx = `y`\nz\n```\n"},
        {"code holding a fence", [](Builder& b) { b.block(Kind::code).text("```"); }, "````\n```\n````\n"},
        {"raw lines", [](Builder& b) { b.block(Kind::raw).text("| a |").block(Kind::raw).text("| b |"); },
         "| a |\n| b |\n"},
        {"escapes", [](Builder& b) { b.block(Kind::paragraph).text("1. not a list"); }, "1\\. not a list\n"},
        {"bold then plain", [](Builder& b) { b.block(Kind::paragraph).text("bold", 1).text(" and more"); },
         "**bold** and more\n"},
        {"link with a space", [](Builder& b) { b.block(Kind::paragraph).text("text", 0, "a b.md"); },
         "[text](<a b.md>)\n"},
        {"trailing spaces", [](Builder& b) { b.block(Kind::paragraph).text("a   "); }, "a\n"},
        {"code with a soft break", [](Builder& b) { b.block(Kind::code).text("a" + sb + "b"); }, "```\na\nb\n```\n"},
        {"indent jumps are lifted",
         [](Builder& b) { b.block(Kind::h1).text("h").block(Kind::bullet, 2).text("a").block(Kind::bullet, 3).text("b"); },
         "# h\n\n- a\n\t- b\n"},
        {"lifted items of one indent stay siblings",
         [](Builder& b) {
             // Below an item at 0 nothing can stand at 2, so b and c are both lifted to 1. Lifting
             // each by itself would nest c under b. The last item really is at 1 and becomes their
             // sibling.
             b.block(Kind::bullet).text("a").block(Kind::bullet, 2).text("b").block(Kind::bullet, 2).text("c");
             b.block(Kind::bullet, 1).text("d");
         },
         "- a\n\t- b\n\t- c\n\t- d\n"},
        {"final rule", [](Builder& b) { b.block(Kind::paragraph).text("a").block(Kind::rule); }, "a\n\n---\n"},
        // What an editor holds and no file gives: soft breaks at the ends and in a row.
        {"soft breaks at the ends and doubled",
         [](Builder& b) { b.block(Kind::bullet).text(sb + "a" + sb + sb + "b" + sb).block(Kind::bullet).text("c"); },
         "- a\n  b\n- c\n"},
        {"unknown properties read as a paragraph",
         [](Builder& b) {
             // The properties then get the wrong types, a number as the kind and a text as the
             // indent. The writer must fall back to a paragraph and not fail.
             b.block(Kind::paragraph).text("a");
             QTextCursor c(&b.document());
             QTextBlockFormat f;
             f.setProperty(NoteMarkdown::noteBlock, 7);
             f.setProperty(NoteMarkdown::noteIndent, QStringLiteral("x"));
             c.setBlockFormat(f);
         },
         "a\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Builder b;
        c.make(b);
        EXPECT_EQ(b.markdown(), QString::fromUtf8(c.markdown));
    }
}


// Every non-white-space character with its style and link, block by block;
// empty paragraphs are left out, as the writer leaves them out.
struct Mark {
    // Compared one character at a time, so it does not matter how a text is divided into runs.
    QChar c;
    int style;
    QString link;
};
struct Shape {
    Kind kind;
    int indent;
    QString language;
    QList<Mark> marks;
};

QList<Shape> shape(const QList<NoteBlock>& blocks)
{
    QList<Shape> out;
    for (const NoteBlock& block : blocks) {
        Shape s{block.kind, block.indent, block.language.value_or(QString()), {}};
        // The style and link of the run are copied to each of its characters; white space is
        // passed over, so trimmed or joined spaces make no difference.
        for (const NoteRunView run : block.runs)
            for (QChar c : run.text)
                if (!c.isSpace())
                    s.marks.append({c, run.style, run.link.value_or(QStringView()).toString()});
        // Empty headings and quotes go as well, but an empty list item, code line or raw line
        // stays in the list, and so does a rule.
        if (s.marks.isEmpty() && (block.kind == Kind::paragraph || NoteBlockKinds::headingLevel(block.kind)
                                  || block.kind == Kind::quote))
            continue;
        out.append(s);
    }
    return out;
}

// Whether after has the blocks and characters of before; emphasis may be left
// off only when mayDropEmphasis, as the writer drops what would not read back.
bool sameShape(const QList<NoteBlock>& before, const QList<NoteBlock>& after, bool mayDropEmphasis)
{
    const QList<Shape> a = shape(before), b = shape(after);
    // Must come first, as the loops below index both lists by the length of the first.
    if (a.size() != b.size())
        return false;
    // Code is not among these: the code bit is compared strictly, even where emphasis may be
    // dropped.
    const int emphasis = NoteRun::bold | NoteRun::italic | NoteRun::strike;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].kind != b[i].kind || a[i].indent != b[i].indent || a[i].language != b[i].language
            || a[i].marks.size() != b[i].marks.size())
            return false;
        for (qsizetype k = 0; k < a[i].marks.size(); ++k) {
            const Mark &x = a[i].marks[k], &y = b[i].marks[k];
            if (x.c != y.c || x.link != y.link || (x.style & NoteRun::code) != (y.style & NoteRun::code))
                return false;
            const int ex = x.style & emphasis, ey = y.style & emphasis;
            // The mask leaves the styles that are new in the second reading. Bold and italic
            // turning into bold passes, as 1 & ~3 is 0; plain text turning bold fails, as 1 & ~0
            // is 1.
            if (mayDropEmphasis ? (ey & ~ex) != 0 : ex != ey)
                return false;
        }
    }
    return true;
}

QList<NoteBlock> reread(const QString& markdown)
{
    QTextDocument document;
    NoteMarkdown::load(document, markdown);
    // The document is gone once this returns, so the blocks have to hold their own text.
    return NoteMarkdown::blocks(document);
}

TEST(NoteMarkdown, WritesWhatReadsBackAsTheSameDocument)
{
    struct Case {
        const char* name;
        std::function<void(Builder&)> make;
        bool mayDropEmphasis = false;
    };
    const QString nbsp = QString(QChar(0xA0));
    // These texts look like Markdown where they must not be read as such, or need white space and
    // empty blocks handled with care. The exact writing is left open; what counts is that it reads
    // back to the same blocks.
    const Case cases[] = {
        {"continuation holding a heading", [](Builder& b) { b.block(Kind::bullet).text("a" + sb + "# b"); }},
        {"continuation holding a bullet", [](Builder& b) { b.block(Kind::bullet).text("a" + sb + "- b"); }},
        {"continuation holding math", [](Builder& b) { b.block(Kind::numbered).text("a" + sb + "$$b"); }},
        {"raw-looking paragraph starts",
         [](Builder& b) {
             // Beginnings like those of the raw lines further down, but typed into paragraphs,
             // which must come back as paragraphs.
             for (const char* t : {"$$x", "%%x", "![x", "[^x", "|x", "<div>"})
                 b.block(Kind::paragraph).text(QString::fromUtf8(t));
         }},
        {"rule-looking texts",
         [](Builder& b) { b.block(Kind::bullet).text("--").block(Kind::paragraph).text("-- -"); }},
        {"code span of backticks at a line start",
         [](Builder& b) { b.block(Kind::paragraph).text("``", NoteRun::code).text(" rest"); }},
        {"code span opening a fence after a soft break",
         [](Builder& b) { b.block(Kind::paragraph).text("a" + sb).text("```x", NoteRun::code); }},
        {"bold punctuation after a word", [](Builder& b) { b.block(Kind::paragraph).text("see").text("(this)", 1); },
         true},
        {"destination with a backslash", [](Builder& b) { b.block(Kind::paragraph).text("x", 0, "a\\b"); }},
        {"destination with escapes Qt would change",
         [](Builder& b) { b.block(Kind::paragraph).text("x", 0, "x%41 (y)"); }},
        {"first rule and a later raw dashes",
         [](Builder& b) { b.block(Kind::rule).block(Kind::paragraph).text("t").block(Kind::paragraph).text("---"); }},
        {"link whose text is code with a backtick",
         [](Builder& b) { b.block(Kind::paragraph).text("a`[", NoteRun::code, "u"); }},
        {"wiki link holding a soft break", [](Builder& b) { b.block(Kind::paragraph).text("[[a" + sb + "- b]]"); }},
        {"no-break space before a marker",
         [nbsp](Builder& b) { b.block(Kind::paragraph).text("a" + sb + nbsp + "# b"); }},
        {"empty last task", [](Builder& b) { b.block(Kind::task).text("a").block(Kind::task); }},
        {"empty last code line",
         [](Builder& b) { b.block(Kind::code, 0, "sh").text("x").block(Kind::code, 0, "sh"); }},
        {"emphasis over white space", [](Builder& b) { b.block(Kind::paragraph).text(" a  b ", 3).text("c"); },
         true},
        {"heading of markup whose emphasis cannot close keeps its code",
         [](Builder& b) {
             // 13 is bold, strike and code, 10 is italic and code, and 1 is bold. The emphasis may
             // be lost on the way, but the characters in code must stay in code.
             b.block(Kind::h2).text("*ø><[ ").text("]%(", 13).text("æ] ").text("!+`[", 10).text("-#[#1", 1);
         },
         true},
        {"white space of a link before its text",
         [](Builder& b) { b.block(Kind::h4).text("a").text(sb + " ").text(" ", 0, "u").text("b", 1, "u"); }},
        {"code blocks apart only by an empty paragraph",
         [](Builder& b) {
             // Code blocks next to each other with the same language are lines of one fence; the
             // empty paragraph is what makes these two.
             b.block(Kind::code, 0, "py").text("x").block(Kind::paragraph).block(Kind::code, 0, "py").text("y");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Builder b;
        c.make(b);
        // Taken from the document and not from the calls that made it, so both sides of the
        // comparison pass through blocks().
        const QList<NoteBlock> before = NoteMarkdown::blocks(b.document());
        const QString written = b.markdown();
        const QList<NoteBlock> after = reread(written);
        EXPECT_TRUE(sameShape(before, after, c.mayDropEmphasis))
            << written.toStdString() << "\nbefore:\n" << describe(before).toStdString() << "after:\n"
            << describe(after).toStdString();
        // One round must settle the text. If the blocks just read were written differently,
        // opening and saving an untouched note would change it.
        EXPECT_EQ(NoteDocument::markdown(after), written);
    }
}

TEST(NoteMarkdown, InsertsAtTheCursor)
{
    struct Case {
        const char* name;
        std::function<void(Builder&)> make;
        int position;
        const char* inserted;
        const char* markdown;
    };
    // A single line goes in as runs and keeps the block it lands in, and in code its markers stay
    // literal. Several lines become blocks: with the cursor after a, the line b joins it to ab,
    // and the two items follow as bullets.
    const Case cases[] = {
        {"one line as runs", [](Builder& b) { b.block(Kind::bullet).text("ad"); }, 1, "**b** c", "- a**b** cd\n"},
        {"one line in code is literal", [](Builder& b) { b.block(Kind::code).text("x"); }, 1, "**b**",
         "```\nx**b**\n```\n"},
        {"lines as blocks", [](Builder& b) { b.block(Kind::paragraph).text("a"); }, 1, "b\n- c\n- d",
         "ab\n\n- c\n- d\n"},
        {"an empty block takes the first block's format", [](Builder& b) { b.block(Kind::paragraph); }, 0,
         "# T\nx", "# T\n\nx\n"},
        {"a carriage return is a line break", [](Builder& b) { b.block(Kind::paragraph); }, 0, "a\rb", "a\nb\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Builder b;
        c.make(b);
        QTextCursor cursor(&b.document());
        cursor.setPosition(c.position);
        NoteMarkdown::insertMarkdown(cursor, QString::fromUtf8(c.inserted));
        EXPECT_EQ(b.markdown(), QString::fromUtf8(c.markdown));
    }
}

TEST(NoteMarkdown, WritesTheSelection)
{
    Builder b;
    // Each block border takes one position: the paragraph fills 0 to 8, one begins at 9, two at 13
    // and the code at 17, with the end at 20.
    b.block(Kind::paragraph).text("a ").text("bold", 1).text(" c");
    b.block(Kind::bullet).text("one").block(Kind::bullet, 1).text("two");
    b.block(Kind::code).text("*x*");
    const struct {
        // From 3 to 8 begins inside the bold word, so the markers are put around what is left of
        // it. A selection within one block gives bare text with no block marker or final line
        // break: 18 to 20 is x* with no fence. Across a border each block gets its marker, even
        // for part of an item, as with on and tw.
        int from, to;
        const char* markdown;
    } cases[] = {
        {0, 0, ""},
        {3, 8, "**old** c"},
        {2, 11, "**bold** c\n\n- on\n"},
        {9, 15, "- one\n\t- tw\n"},
        {18, 20, "x*"},
        {0, 20, "a **bold** c\n\n- one\n\t- two\n\n```\n*x*\n```\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.markdown);
        QTextCursor cursor(&b.document());
        cursor.setPosition(c.from);
        // Moves only the position; the anchor stays at from, and what lies between is the
        // selection.
        cursor.setPosition(c.to, QTextCursor::KeepAnchor);
        EXPECT_EQ(NoteMarkdown::markdown(cursor), QString::fromUtf8(c.markdown));
    }
}

// Few letters and many characters with a meaning in Markdown, so random words often look like
// markup.
const QString wordChars = QString::fromUtf8("abcæøå1 *_~`[]()<>#>-+|=!$%\\.:");
// Targets with a space, brackets, a backslash or a percent escape have to come back unchanged,
// because sameShape() compares links exactly.
const QString links[] = {"u", "a b.md", "x(y)", "a\\b", "https://e.org/?q=1", "x%41"};
// Lines that stay raw when read back. Random raw blocks use these alone, since arbitrary text
// would be read as some other kind.
const QString rawLines[] = {"| a | b |", "<div>", "$$x$$", "%% c", "![i](p.png)", "[^1]: n"};

// A document in the reader's normal form when tidy: texts without white
// space at the ends or doubled; otherwise anything an editor may hold.
void randomDocument(SeededRandom& r, Builder& b, bool tidy)
{
    const int count = 1 + r.below(8);
    int listIndent = -1;
    for (int k = 0; k < count; ++k) {
        const Kind kind = NoteBlockKinds::allCases[size_t(r.below(int(NoteBlockKinds::allCases.size())))];
        int indent = 0;
        if (NoteBlockKinds::isList(kind)) {
            // Tidy items go at most one level deeper than the item before: 0 after a block that is
            // no list, 0 to 2 after an item at 1. Untidy ones may jump, for example from 0 to 3,
            // which the writer has to lift.
            indent = tidy ? r.below(listIndent + 2) : r.below(4);
            listIndent = indent;
        } else {
            listIndent = -1;
        }
        b.block(kind, indent, kind == Kind::code && r.chance(50) ? QStringLiteral("py") : QString());
        if (kind == Kind::rule)
            continue;
        if (kind == Kind::raw) {
            b.text(rawLines[r.below(6)]);
            continue;
        }
        const bool code = kind == Kind::code;
        // One to five words when tidy, otherwise none to four, so an untidy block can be empty.
        const int words = (tidy ? 1 : 0) + r.below(5);
        for (int w = 0; w < words; ++w) {
            if (w > 0 || !tidy) {
                // Tidy documents draw from the first four separators only; the last two double the
                // white space, which does not survive a round trip.
                const int sep = r.below(tidy ? 4 : 6);
                const QString seps[] = {" ", QString(QChar(0xA0)), sb, "", sb + sb, " " + sb + " "};
                // A soft break in a code block is written as two code lines and reads back as two
                // blocks, so tidy code goes without it.
                if (!(code && tidy && seps[sep].contains(sb)))
                    b.text(seps[sep]);
            }
            QString word;
            for (int n = 1 + r.below(5); n > 0; --n)
                word += r.from(wordChars);
            // Takes out spaces inside and around the word, so that white space in tidy texts comes
            // from the separators alone.
            if (tidy)
                word = word.simplified().remove(QLatin1Char(' '));
            // A word made only of spaces is empty by now; the letter keeps the promise of at least
            // one word in a tidy block.
            if (word.isEmpty())
                word = QStringLiteral("a");
            // Below 16 covers each mix of the four style bits. Code blocks take neither styles nor
            // links, as their text is literal.
            const int style = code || r.chance(40) ? 0 : r.below(16);
            b.text(word, style, !code && r.chance(15) ? links[r.below(6)] : QString());
        }
        if (!tidy && r.chance(30))
            b.text(r.chance(50) ? sb : QStringLiteral("  "));
    }
}

TEST(NoteMarkdownProperty, TidyDocumentsReadBackAsWritten)
{
    const uint32_t base = propertyBaseSeed();
    for (uint32_t i = 0; i < 3000; ++i) {
        // Each document has its own generator, so the printed number is enough to make the same
        // one again.
        const uint32_t seed = base + i;
        SeededRandom r(seed);
        Builder b;
        randomDocument(r, b, true);
        const QList<NoteBlock> before = NoteMarkdown::blocks(b.document());
        const QString written = b.markdown();
        const QList<NoteBlock> after = reread(written);
        // Emphasis whose markers would not read as markers is left off.
        ASSERT_TRUE(sameShape(before, after, true))
            << "seed " << seed << "\n" << written.toStdString() << "\nbefore:\n" << describe(before).toStdString()
            << "after:\n" << describe(after).toStdString();
    }
}

bool isBlankText(const NoteBlock& block)
{
    return (block.kind == Kind::paragraph || block.kind == Kind::quote || NoteBlockKinds::headingLevel(block.kind))
        && block.text().trimmed().isEmpty();
}

// Whether list items stand on both sides of blank text blocks.
bool splitsAList(const QList<NoteBlock>& blocks)
{
    // Leaves out the first and the last block, since a blank block needs neighbours on both sides.
    for (qsizetype k = 1; k + 1 < blocks.size(); ++k) {
        // Goes on only at the first blank block after a list item; the loop below then steps over
        // the rest of the blank stretch. A bullet, an empty paragraph, an empty quote and a bullet
        // give true; with a heading of text in place of the last bullet, this stretch gives
        // nothing.
        if (!isBlankText(blocks[k]) || !NoteBlockKinds::isList(blocks[k - 1].kind))
            continue;
        qsizetype next = k;
        while (next < blocks.size() && isBlankText(blocks[next]))
            ++next;
        if (next < blocks.size() && NoteBlockKinds::isList(blocks[next].kind))
            return true;
    }
    return false;
}

TEST(NoteMarkdownProperty, AnyDocumentKeepsItsCharacters)
{
    const uint32_t base = propertyBaseSeed();
    for (uint32_t i = 0; i < 3000; ++i) {
        const uint32_t seed = base + i;
        SeededRandom r(seed);
        Builder b;
        randomDocument(r, b, false);
        // Taken straight from the document and not through blocks(), so a character lost there is
        // noticed as well.
        QString visible;
        for (const QChar c : b.document().toRawText())
            if (!c.isSpace() && c != QChar::ParagraphSeparator)
                visible += c;
        const QString written = b.markdown();
        QTextDocument again;
        NoteMarkdown::load(again, written);
        QString kept;
        for (const NoteBlock& block : NoteMarkdown::blocks(again))
            for (const QChar c : block.text())
                if (!c.isSpace())
                    kept += c;
        // Order and number of characters must match. Kinds, indents and styles are not compared,
        // since the writer may normalise those of an untidy document.
        ASSERT_EQ(kept, visible) << "seed " << seed << "\n" << written.toStdString();
        // A blank block between list items writes a blank line and restarts
        // the count; read back, the items touch: the next writing settles.
        const QString second = NoteMarkdown::markdown(again);
        QTextDocument third;
        NoteMarkdown::load(third, second);
        // Two numbered items around an empty paragraph are first written as 1 and 1, then as 1 and
        // 2 once they touch, and stay so. With such a split the third writing is compared with the
        // second; without one, the second must already equal the first.
        const bool split = splitsAList(NoteMarkdown::blocks(b.document()));
        ASSERT_EQ((split ? NoteMarkdown::markdown(third) : second).toStdString(),
                  (split ? second : written).toStdString())
            << "seed " << seed << "\nwritten:\n" << written.toStdString() << "\nblocks:\n"
            << describe(NoteMarkdown::blocks(b.document())).toStdString();
    }
}

// Random Markdown read, written and read again gives the first reading, up
// to the writer's normal form: edge white space, empty blocks, emphasis that
// does not pair where it stands.
TEST(NoteMarkdownProperty, ReadNotesReadBackAfterWriting)
{
    const uint32_t base = propertyBaseSeed();
    for (uint32_t i = 0; i < 3000; ++i) {
        const uint32_t seed = base + i;
        SeededRandom r(seed);
        QString source = MarkdownMaker(r).note();
        // About one note in five gets carriage returns before its line feeds, which must not
        // change the reading.
        if (r.chance(20))
            source.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
        QTextDocument document;
        NoteMarkdown::load(document, source);
        const QList<NoteBlock> first = NoteMarkdown::blocks(document);
        const QString written = NoteMarkdown::markdown(document);
        const QList<NoteBlock> second = reread(written);
        ASSERT_TRUE(sameShape(first, second, true))
            << "seed " << seed << "\nsource:\n" << source.toStdString() << "\nwritten:\n" << written.toStdString()
            << "\nfirst:\n" << describe(first).toStdString() << "\nsecond:\n" << describe(second).toStdString();
    }
}

TEST(NoteMarkdownHostile, ReadsAnythingAndWritesItBack)
{
    // One generator serves all the inputs, so no single input has a seed of its own; a failure
    // prints its bytes in hex instead.
    SeededRandom r(propertyBaseSeed());
    for (int i = 0; i < 300; ++i) {
        QByteArray bytes;
        for (int n = r.below(200); n > 0; --n)
            bytes += char(r.below(256));
        QTextDocument document;
        NoteMarkdown::load(document, QString::fromUtf8(bytes));
        const QString written = NoteMarkdown::markdown(document);
        QTextDocument again;
        NoteMarkdown::load(again, written);
        // Noise has no correct reading to compare with, so the test asks only that the first
        // writing reads and writes back unchanged.
        EXPECT_EQ(NoteMarkdown::markdown(again), written) << bytes.toHex().toStdString();
    }
}

TEST(NoteMarkdownHostile, LongLinesAndDeepNesting)
{
    // Shapes that cost a careless parser quadratic time or deep recursion: about a million
    // asterisks on one line, 262144 unclosed brackets or emphasis marks, and quotes and links
    // opened 10000 times. What is written is not examined; the work must come to an end and leave
    // some text.
    const QString inputs[] = {
        QString(1 << 20, QLatin1Char('*')),
        QString("a* ").repeated(1 << 18),
        QString("[[").repeated(1 << 18),
        [] {
            QString s;
            // Level n has n tabs, so a thousand levels already take 499500 of them.
            for (int level = 0; level < 1000; ++level)
                s += QString(level, QLatin1Char('\t')) + "- x\n";
            return s;
        }(),
        QString("> ").repeated(10000) + "x",
        QString("[*").repeated(10000) + QString("*](u)").repeated(10000),
    };
    for (const QString& input : inputs) {
        QTextDocument document;
        NoteMarkdown::load(document, input);
        const QString written = NoteMarkdown::markdown(document);
        EXPECT_FALSE(written.isEmpty());
    }
}

// An editor can indent item after item without end; the text a note reads
// from could only hold as deep a list at a quadratic size.
TEST(NoteMarkdownHostile, ListsNestedTenThousandDeep)
{
    Builder b;
    // The levels run from 0 to 9999 with two kinds in turn. One tab per level would come to
    // 49995000 tabs for ten thousand one-letter items.
    for (int level = 0; level < 10000; ++level)
        b.block(level % 2 ? Kind::numbered : Kind::task, level).text("x");
    const QString written = b.markdown();
    QTextDocument again;
    NoteMarkdown::load(again, written);
    // Every item must come back as a block of its own. The depth itself is not compared, only that
    // writing it again gives the same text.
    EXPECT_EQ(again.blockCount(), 10000);
    EXPECT_EQ(NoteMarkdown::markdown(again), written);
}

} // namespace

