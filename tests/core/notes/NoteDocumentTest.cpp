/*
 * Checks how whole notes are read into blocks, how blocks pass through JSON, and when a note is
 * too large for blocks. Reading is tested with rows of text and described blocks; JSON with round
 * trips and with objects that must be refused under the right key. The two random tests join
 * reading and writing: a text need not come back as it was, but must stop changing from the second
 * writing on. The size test builds texts on both sides of the limits.
 */
#include "notes/NoteDocument.h"
#include "notes/NoteFiles.h"

#include "NoteBlocksText.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <random>

namespace {

QString q(const char* utf8) { return QString::fromUtf8(utf8); }

// The blocks string joins blocks with " | ". A block is its kind, then its [language] or @indent
// where set, then its text, as in "code[py]" and "bullet@1 b". A soft break shows as ⏎, and a
// styled or linked run stands in braces.
struct Case {
    const char* name;
    const char* text;
    const char* blocks;
};

void expectBlocks(std::initializer_list<Case> cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(NoteDocument::blocks(q(c.text))).toStdString(), c.blocks);
    }
}

} // namespace

TEST(NoteBlockKind, LevelsListsAndCodedForms)
{
    EXPECT_EQ(NoteBlockKinds::headingLevel(NoteBlockKind::h3), 3);
    EXPECT_EQ(NoteBlockKinds::headingLevel(NoteBlockKind::quote), std::nullopt);
    // A level out of range is brought to the nearest end: 0 and -5 give h1, 7 gives h6.
    EXPECT_EQ(NoteBlockKinds::heading(0), NoteBlockKind::h1);
    EXPECT_EQ(NoteBlockKinds::heading(-5), NoteBlockKind::h1);
    EXPECT_EQ(NoteBlockKinds::heading(4), NoteBlockKind::h4);
    EXPECT_EQ(NoteBlockKinds::heading(7), NoteBlockKind::h6);
    int lists = 0;
    for (const NoteBlockKind kind : NoteBlockKinds::allCases) {
        // The bool adds 1 for a list kind. The total of 4 stands for bullet, numbered, task and
        // taskDone, so adding a list kind has to change it too.
        lists += NoteBlockKinds::isList(kind);
        EXPECT_EQ(NoteBlockKinds::fromRawValue(NoteBlockKinds::rawValue(kind)), kind);
    }
    EXPECT_EQ(lists, 4);
    EXPECT_EQ(NoteBlockKinds::rawValue(NoteBlockKind::taskDone), "taskDone");
    EXPECT_EQ(NoteBlockKinds::fromRawValue(u"TaskDone"), std::nullopt);
    EXPECT_EQ(NoteBlockKinds::fromRawValue(u"h7"), std::nullopt);
}

TEST(NoteDocumentJson, BlocksSurviveCodingAndOptionalKeysAreLeftOut)
{
    const QList<NoteBlock> blocks = {
        block(NoteBlockKind::bullet, {run("a", 2, QStringLiteral("u")), run(q("b\u2028c"))}, 2),
        block(NoteBlockKind::code, {run("x = 1")}, 0, QStringLiteral("py")),
        block(NoteBlockKind::rule, {}),
    };
    for (const NoteBlock& b : blocks) {
        const QJsonObject o = NoteDocument::toJson(b);
        EXPECT_EQ(NoteDocument::blockFromJson(o), b);
        EXPECT_EQ(o.contains("language"), b.language.has_value());
        EXPECT_EQ(o.value("kind").toString(), NoteBlockKinds::rawValue(b.kind));
    }
    const QJsonObject plain = NoteDocument::toJson(run("t"));
    EXPECT_FALSE(plain.contains("link"));
    EXPECT_EQ(QJsonDocument(NoteDocument::toJson(blocks[0])).toJson(QJsonDocument::Compact).contains("\xE2\x80\xA8"), true);
}

TEST(NoteDocumentJson, DecodingFailuresNameTheKey)
{
    // The key is the innermost one at fault: the number 3 in runs is no object and is charged to
    // "runs", while an object there without its text is charged to "text". -2147483649 is one
    // below the least 32-bit int, and 1.5 is in range but not whole.
    const struct {
        const char* json;
        const char* key;
    } cases[] = {
        {R"({"indent":0,"runs":[]})", "kind"},
        {R"({"kind":"bulleted","indent":0,"runs":[]})", "kind"},
        {R"({"kind":3,"indent":0,"runs":[]})", "kind"},
        {R"({"kind":"paragraph","runs":[]})", "indent"},
        {R"({"kind":"paragraph","indent":1.5,"runs":[]})", "indent"},
        // Past int's range: refused before any conversion (the sanitizers' build checks that).
        {R"({"kind":"h1","indent":1e10,"runs":[]})", "indent"},
        {R"({"kind":"h1","indent":-2147483649,"runs":[]})", "indent"},
        {R"({"kind":"paragraph","indent":0,"runs":[{"text":"a","style":1e300}]})", "style"},
        {R"({"kind":"paragraph","indent":"1","runs":[]})", "indent"},
        {R"({"kind":"paragraph","indent":0})", "runs"},
        {R"({"kind":"paragraph","indent":0,"runs":{}})", "runs"},
        {R"({"kind":"paragraph","indent":0,"runs":[3]})", "runs"},
        {R"({"kind":"paragraph","indent":0,"runs":[{"style":0}]})", "text"},
        {R"({"kind":"paragraph","indent":0,"runs":[{"text":"a"}]})", "style"},
        {R"({"kind":"paragraph","indent":0,"runs":[{"text":"a","style":0,"link":5}]})", "link"},
        {R"({"kind":"code","indent":0,"language":[],"runs":[]})", "language"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const QJsonObject o = QJsonDocument::fromJson(c.json).object();
        try {
            NoteDocument::blockFromJson(o);
            ADD_FAILURE() << "decoded";
        } catch (const NoteDocument::DecodeError& e) {
            EXPECT_EQ(e.key().toStdString(), c.key);
            EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos);
        }
    }
}

TEST(NoteDocumentBlocks, LinesAndParagraphs)
{
    // A line feed ends a line, so a final one adds no block. A carriage return belongs to the line
    // end when a line feed follows it and is text otherwise.
    expectBlocks({
        {"empty", "", ""},
        {"one line feed", "\n", ""},
        {"one line", "a", "paragraph a"},
        {"one line and line feed", "a\n", "paragraph a"},
        {"carriage return and line feed", "a\r\nb", "paragraph a⏎b"},
        {"lone carriage return stays", "a\rb", "paragraph a\rb"},
        {"blank line", "a\n\nb", "paragraph a | paragraph b"},
    });
}

TEST(NoteDocumentBlocks, FrontMatterHeadingsAndRules)
{
    // "---" on the first line opens front matter only if a closing "---" follows; the lines then
    // come out raw, markers included, and otherwise the first line is a rule. Four spaces of
    // indent stop a heading or a rule but not a list item, so "    - - -" is a bullet with the
    // text "- -".
    expectBlocks({
        {"front matter", "---\ntitle\n---\nmore", "raw --- | raw title | raw --- | paragraph more"},
        {"no closing line", "---\nx", "rule | paragraph x"},
        {"closing heading marks stay", "# a #", "h1 a #"},
        {"level", "### a", "h3 a"},
        {"hash alone", "#", "paragraph #"},
        {"hash and letter", "#a", "paragraph #a"},
        {"seven hashes", "####### a", "paragraph ####### a"},
        {"indented four", "    # a", "paragraph # a"},
        {"asterisks", "***", "rule"},
        {"spaced hyphens", "- - -", "rule"},
        {"underscores", "___", "rule"},
        {"asterisks indented four", "    ***", "paragraph ***"},
        {"two hyphens", "--", "paragraph --"},
        {"spaced hyphens indented four", "    - - -", "bullet - -"},
        {"no underlined headings", "a\n---", "paragraph a | rule"},
    });
}

TEST(NoteDocumentBlocks, ListItems)
{
    // The level follows from the items before, not from a fixed width: two spaces give level 1
    // after "- a", and so do four across a blank line. An unindented paragraph clears that, so the
    // indented c after it is back at level 0.
    expectBlocks({
        {"task", "- [ ] a", "task a"},
        {"done", "* [x] a", "taskDone a"},
        {"done capital", "+ [X] a", "taskDone a"},
        {"box before a letter", "- [x]a", "bullet [x]a"},
        {"empty task", "- [ ]", "task"},
        {"hyphen alone", "-", "bullet"},
        {"number alone", "1.", "numbered"},
        {"hyphen and letter", "-a", "paragraph -a"},
        {"decimal number", "1.5", "paragraph 1.5"},
        {"parenthesis", "7) a", "numbered a"},
        {"ten digits", "1234567890. a", "paragraph 1234567890. a"},
        {"levels", "- a\n  - b\n- c", "bullet a | bullet@1 b | bullet c"},
        {"blank line keeps levels", "- a\n\n    - b", "bullet a | bullet@1 b"},
        {"tab continues", "- a\n\tb", "bullet a⏎b"},
        {"unindented line ends the list", "- a\nb\n  - c", "bullet a | paragraph b | bullet c"},
    });
}

TEST(NoteDocumentBlocks, QuotesCodeAndRawLines)
{
    // Lines of code become blocks of their own that carry the fence's language. A shorter fence
    // does not close a longer one, so in the four-backtick row "```" is code, and without a
    // closing fence the code goes on to the end of the text.
    expectBlocks({
        {"two lines", "> a\n> b", "quote a⏎b"},
        {"lazy line", "> a\nb", "quote a⏎b"},
        {"blank line between", "> a\n\n> b", "quote a | quote b"},
        {"no space", ">a", "quote a"},
        {"two spaces keep one", ">  a", "quote  a"},
        {"fence", "```text\ncode\n\n```", "code[text] code | code[text]"},
        {"tilde fence holds backticks", "~~~\n```\n~~~", "code ```"},
        {"longer fence", "````\na\n```\nb", "code a | code ``` | code b"},
        {"unclosed fence", "```\na\n# b", "code a | code # b"},
        {"first word only", "``` py rest", "code[py]"},
        {"backtick in the info text: a code span", "```x``y```", "paragraph {x``y:8}"},
        {"table", "| a |", "raw | a |"},
        {"image", "![x](y)", "raw ![x](y)"},
        {"footnote", "[^1]: n", "raw [^1]: n"},
        {"math", "$$", "raw $$"},
        {"comment line", "%% c", "raw %% c"},
        {"tag", "<div>", "raw <div>"},
        {"end tag", "</p>", "raw </p>"},
        {"self-closing tag", "<br/>", "raw <br/>"},
        {"comment", "<!-- c", "raw <!-- c"},
        {"leading spaces kept", "  | a", "raw   | a"},
        {"scheme is no tag", "<http://x.y>", "paragraph {http://x.y:0>http://x.y}"},
        {"digit is no tag", "<1>", "paragraph <1>"},
    });
}

TEST(NoteDocumentHostile, RandomBytesReadAndWriteBack)
{
    std::mt19937 rng(20261217);
    const std::string alphabet = "*_~`[]()<>\\!#-+|$%^ \t\n\r>1.aZ\xC3\xA6\xE2\x80\xA8\xF0\x9F\x91\x8D\xCC\x81\xFF";
    for (int k = 0; k < 400; ++k) {
        std::string bytes(size_t(std::uniform_int_distribution<int>(0, 400)(rng)), '\0');
        // Even cases draw from the Markdown characters above and odd ones take arbitrary bytes.
        // The alphabet is drawn byte by byte, so the pieces of its multi-byte characters are
        // mostly torn apart and the decoder has to replace them.
        for (char& b : bytes)
            b = k % 2 ? char(rng()) : alphabet[rng() % alphabet.size()];
        const QList<NoteBlock> blocks = NoteDocument::blocks(QString::fromUtf8(bytes.data(), qsizetype(bytes.size())));
        const QString written = NoteDocument::markdown(blocks);
        // The first writing may differ from the second, since random text can hold things the
        // writer leaves out.
        const QString again = NoteDocument::markdown(NoteDocument::blocks(written));
        EXPECT_EQ(NoteDocument::markdown(NoteDocument::blocks(again)).toStdString(), again.toStdString()) << "case " << k;
    }
}

TEST(NoteDocumentHostile, RandomBlocksAndCodedBlocks)
{
    std::mt19937 rng(7);
    // About two thirds of the characters lie below 0x80, control characters and zero included. The
    // rest run from 0x80 to 0x80 + 0xD6FF = 0xD77F, below the surrogates at 0xD800, so the text is
    // valid UTF-16 and can pass through JSON unchanged.
    const auto randomText = [&] {
        QString t;
        for (int n = std::uniform_int_distribution<int>(0, 12)(rng); n > 0; --n)
            t += QChar(char16_t(rng() % 3 ? rng() % 128 : 0x80 + rng() % 0xD700));
        return t;
    };
    for (int k = 0; k < 300; ++k) {
        QList<NoteBlock> blocks;
        for (int b = std::uniform_int_distribution<int>(0, 6)(rng); b > 0; --b) {
            NoteBlock block;
            // The 15 may not exceed the size of allCases, and kinds past that position are never
            // drawn.
            block.kind = NoteBlockKinds::allCases[rng() % 15];
            // Gives -2 to 4, so indents below zero are covered too.
            block.indent = int(rng() % 7) - 2;
            if (rng() % 3 == 0)
                block.language = randomText();
            // Styles run from -5 to 34, past 15, the sum of the four style bits. About a third of
            // the runs get a link, possibly an empty one.
            for (int r = std::uniform_int_distribution<int>(0, 4)(rng); r > 0; --r)
                block.runs.append(NoteRun(randomText(), int(rng() % 40) - 5,
                                          rng() % 3 ? std::nullopt : std::optional(randomText())));
            blocks.append(block);
        }
        QJsonArray coded;
        for (const NoteBlock& b : blocks)
            coded.append(NoteDocument::toJson(b));
        const QJsonArray decoded = QJsonDocument::fromJson(QJsonDocument(coded).toJson()).array();
        for (qsizetype i = 0; i < decoded.size(); ++i)
            EXPECT_EQ(NoteDocument::blockFromJson(decoded[i].toObject()), blocks[i]) << "case " << k;
        const QString second = NoteDocument::markdown(NoteDocument::blocks(NoteDocument::markdown(blocks)));
        EXPECT_EQ(NoteDocument::markdown(NoteDocument::blocks(second)).toStdString(), second.toStdString()) << "case " << k;
    }
    // An indent no real list has is written at a bounded depth.
    const QString deep = NoteDocument::markdown({block(NoteBlockKind::bullet, {run("a")}, 2'000'000'000)});
    // At one tab for each level this item would take two billion characters.
    EXPECT_LT(deep.size(), 1000);
}

namespace {

// count characters, every thousandth of them white space of the same size in
// UTF-8, so that no stretch is long enough to matter by itself.
QString spaced(QStringView character, qsizetype count, int bytes)
{
    QString out;
    out.reserve(count * character.size() + count / 1000 * bytes);
    for (qsizetype k = 0; k < count; ++k) {
        // A character is swapped for as many spaces as it has UTF-8 bytes, so the result has
        // exactly count * bytes bytes: 999 two-byte letters and two spaces make 2000.
        if (k % 1000 == 999)
            out += QString(bytes, u' ');
        else
            out += character;
    }
    return out;
}

} // namespace

TEST(NoteDocumentBlocks, NotesPastTheIndexLimitOrHardToLayOutAreTooLarge)
{
    const qsizetype limit = NoteFiles::maxBytes, maxRuns = NoteDocument::maxRunsInABlock;
    // Size is counted in UTF-8 bytes, not in QString units. "*a* " gives two runs, an italic one
    // and a space, so maxRuns / 2 + 1 copies go past the limit and two copies fewer stay under it.
    // "*a*a*a*a" gives four for a line, which add up within one paragraph but not across blank
    // lines.
    const struct {
        const char* name;
        QString text;
        bool tooLarge;
    } cases[] = {
        {"empty", QString(), false},
        {"ASCII at the limit", spaced(u"a", limit, 1), false},
        {"ASCII past it", spaced(u"a", limit + 1, 1), true},
        {"two-byte letters at the limit", spaced(u"\u00f8", limit / 2, 2), false},
        {"two-byte letters past it", spaced(u"\u00f8", limit / 2, 2) + u'a', true},
        {"three-byte characters at the limit", spaced(u"\u20ac", limit / 3, 3) + u'a', false},
        {"three-byte characters past it", spaced(u"\u20ac", limit / 3 + 1, 3), true},
        {"surrogate pairs at the limit", spaced(u"\U0001F4DD", limit / 4, 4), false},
        {"surrogate pairs past it", spaced(u"\U0001F4DD", limit / 4, 4) + u'a', true},
        // Runs in one block: a line, a paragraph of many lines, or the same
        // markup spread over many blocks, which is fine.
        {"a line of runs", QStringLiteral("*a* ").repeated(maxRuns / 2 + 1), true},
        {"a line of fewer", QStringLiteral("*a* ").repeated(maxRuns / 2 - 1), false},
        {"a paragraph of lines of runs", QStringLiteral("*a*a*a*a\n").repeated(maxRuns / 4 + 1), true},
        {"paragraphs of runs", QStringLiteral("*a*a*a*a\n\n").repeated(maxRuns / 4 + 1), false},
        {"list items", QStringLiteral("* *a*\n").repeated(maxRuns), false},
        {"a code block", QStringLiteral("```\n") + QStringLiteral("*a ").repeated(2 * maxRuns) + QStringLiteral("\n```"), false},
        // A long stretch without white space, in any kind of block.
        {"a long word", QString(NoteDocument::maxUnbrokenStretch + 1, u'x'), true},
        {"ideographs, which break anywhere", QString(NoteDocument::maxUnbrokenStretch * 2, u'\u4e2d'), false},
        {"a long word among ideographs", QString(100, u'\u4e2d') + QString(NoteDocument::maxUnbrokenStretch + 1, u'x'), true},
        {"a word just short of it", QString(NoteDocument::maxUnbrokenStretch, u'x') + QStringLiteral(" x"), false},
        {"a long line of code", QStringLiteral("```\n") + QString(NoteDocument::maxUnbrokenStretch + 1, u'x') + QStringLiteral("\n```"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NoteDocument::tooLargeForBlocks(c.text), c.tooLarge);
    }
}
