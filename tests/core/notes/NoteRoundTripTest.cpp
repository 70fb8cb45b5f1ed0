// Seeded properties of reading and writing notes: a document read from
// random Markdown of the dialect reads back the same after writing, and any
// block list keeps its visible characters. QUORIN_PROPERTY_SEED picks other
// seeds; a failure prints the seed of its case.
#include "notes/InlineWriter.h"
#include "notes/NoteDocument.h"

#include "MarkdownMaker.h"
#include "NoteBlocksText.h"
#include "SeededRandom.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>
#include <cstdlib>
#include <random>

namespace {

QString json(const QList<NoteBlock>& blocks)
{
    QJsonArray array;
    for (const NoteBlock& block : blocks)
        array.append(NoteDocument::toJson(block));
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// A block list with every kind, style bit, links, soft breaks and
// punctuation at the edges of runs.
class BlockMaker {
public:
    explicit BlockMaker(SeededRandom& r) : r_(r) {}

    QList<NoteBlock> blocks()
    {
        QList<NoteBlock> out;
        for (int k = 1 + r_.below(8); k > 0; --k)
            out.append(block());
        return out;
    }

private:
    NoteBlock block()
    {
        NoteBlock b;
        b.kind = NoteBlockKinds::allCases[size_t(r_.below(15))];
        if (NoteBlockKinds::isList(b.kind))
            b.indent = r_.below(3);
        if (b.kind == NoteBlockKind::code) {
            if (r_.chance(50))
                b.language = r_.pick<QString>({"py", "a`b", "x~"});
            b.runs.append(NoteRun(r_.pick<QString>({"code", "```", "~~~~", "a\u2028b", "  x"})));
        } else if (b.kind == NoteBlockKind::raw) {
            b.runs.append(NoteRun(r_.pick<QString>({"| t |", "$$ x", "<div>", "![i](u)"})));
        } else if (b.kind != NoteBlockKind::rule) {
            for (int k = 1 + r_.below(5); k > 0; --k)
                b.runs.append(run());
        }
        return b;
    }

    NoteRun run()
    {
        QString text;
        for (int k = 1 + r_.below(3); k > 0; --k)
            text += r_.pick<QString>({"a", "word", " ", "(x)", "!", "*", "_", "`", "``", "[", "]", "[[w]]", "\u2028",
                                      "#", "- ", "1.", "\\", "~", "<", ">", "$$", "^", "---", "é", "\t",
                                      // Marks and signs that join the markup before or after them.
                                      "\u0301", "\u06E2", "\uFE0F\u20E3", "\u200D", "\u0600"});
        std::optional<QString> link;
        if (r_.chance(25))
            link = r_.pick<QString>({"u", "a b", "(x)", "<y", "a\\b", "", "x>y z"});
        return NoteRun(text, r_.below(16), link);
    }

    SeededRandom& r_;
};

bool isHorizontal(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

// The blocks without the white space that lines lose at their ends when read,
// and with white space unstyled: markers cannot hold it at their edges.
QList<NoteBlock> comparable(QList<NoteBlock> blocks)
{
    for (NoteBlock& block : blocks) {
        struct Unit {
            QChar c;
            int style;
            std::optional<QString> link;
        };
        std::vector<Unit> units;
        for (const NoteRunView run : block.runs)
            for (const QChar c : run.text)
                units.push_back(c.isSpace() ? Unit{c, 0, std::nullopt} : Unit{c, run.style, run.toRun().link});
        std::vector<bool> keep(units.size(), true);
        for (size_t i = 0; i < units.size();) {
            size_t end = i;
            while (end < units.size() && units[end].c != QChar(0x2028))
                ++end;
            for (size_t k = i; k < end && isHorizontal(units[k].c); ++k)
                keep[k] = false;
            for (size_t k = end; k > i && isHorizontal(units[k - 1].c); --k)
                keep[k - 1] = false;
            i = end + 1;
        }
        QList<NoteRun> runs;
        for (size_t k = 0; k < units.size(); ++k) {
            if (!keep[k])
                continue;
            if (!runs.isEmpty() && runs.last().style == units[k].style && runs.last().link == units[k].link)
                runs.last().text += units[k].c;
            else
                runs.append(NoteRun(QString(units[k].c), units[k].style, units[k].link));
        }
        block.runs = runs;
    }
    return blocks;
}

QString visible(const QList<NoteBlock>& blocks)
{
    QString out;
    for (const NoteBlock& b : blocks)
        for (const QChar c : b.text())
            if (!c.isSpace())
                out += c;
    return out;
}

// Each visible character with the link it lies in: what writing may never
// lose, whatever styles it has to drop.
QString linkedText(const QList<NoteBlock>& blocks)
{
    QString out;
    std::optional<QString> last;
    for (const NoteBlock& b : blocks)
        for (const NoteRunView run : b.runs)
            for (const QChar c : run.text) {
                if (c.isSpace())
                    continue;
                const std::optional<QString> link = run.toRun().link;
                if (link != last)
                    out += QLatin1Char('{') + link.value_or(QString()) + QLatin1Char('}');
                last = link;
                out += c;
            }
    return out;
}

// Text with italic and bold spans nested in one another, written with
// asterisks or underscores, punctuation directly after their closing markers
// and before them: "***Note**: read this*", "*Pris*__(100 kr)__". Spans
// open at the start or after a space.
QString nestedEmphasis(SeededRandom& r, QStringList& open, int depth)
{
    QString out;
    const auto punctuation = [&] { return r.pick<QString>({".", ",", ":", "!", "?", ")", "\"", "-"}); };
    for (int k = 1 + r.below(3); k > 0; --k) {
        QStringList free;
        for (const QString& marker : {QStringLiteral("*"), QStringLiteral("**")})
            if (!open.contains(marker))
                free << marker;
        if (depth < 3 && !free.isEmpty() && r.chance(60)) {
            QString marker = free[r.below(int(free.size()))];
            const QString spelled = r.chance(25) ? QString(marker).replace(u'*', u'_') : marker;
            // A span opening inside a word is another matter.
            if (!out.isEmpty() && !out.endsWith(u' '))
                out += u' ';
            open << marker;
            const bool punctuationInside = r.chance(20);
            out += spelled + (punctuationInside ? punctuation() : QString()) + nestedEmphasis(r, open, depth + 1)
                + (punctuationInside ? punctuation() : QString()) + spelled;
            open.removeLast();
        } else {
            out += r.pick<QString>({"a", "Note", "read this", "ø"});
        }
        if (r.chance(40))
            out += punctuation();
        if (k > 1 && r.chance(50))
            out += u' ';
    }
    return out;
}

// A paragraph as typed with Ctrl+I and Ctrl+B toggled before words and
// punctuation alike: "Total ", Ctrl+I, "Pris", Ctrl+B, "(100 kr)", Ctrl+B,
// Ctrl+I, "i dag." A space comes first now and then, and some words hold a
// prepended mark, which joins the character after it.
NoteBlock typedParagraph(SeededRandom& r)
{
    constexpr int bold = NoteRun::bold, italic = NoteRun::italic;
    NoteBlock b;
    int style = 0;
    for (int k = 2 + r.below(6); k > 0; --k) {
        QString text = r.pick<QString>({"Pris", "(100 kr)", "!", "\"nej\"", "i dag", ":", "ja", "\u00F8.", "-x", "x?",
                                        "en", "nu", "(ca.)", "OBS!", "M\u00F8det", "\u00C5se", "\u06DD1",
                                        "\u0600(ca.)", "a\u0600b"});
        const int next = style ^ r.pick<int>({bold, italic, bold | italic});
        if (!b.runs.isEmpty() && r.chance(30))
            text.prepend(u' ');
        b.runs.append(NoteRun(text, next));
        style = next;
    }
    return b;
}

enum class Kind { white, punct, other };

Kind kindOf(QChar c)
{
    return c.isSpace() ? Kind::white : c.isPunct() || c.isSymbol() ? Kind::punct : Kind::other;
}

// Whether the stretch of runs around run r that carries the style bit
// begins right after a letter with punctuation, or ends with punctuation
// right before a letter: a marker between punctuation and a letter can
// only open on the letter's side, so there the style may be one the
// dialect cannot write.
bool atPunctuationEdge(const NoteRuns& runs, qsizetype r, int bit)
{
    qsizetype from = r, to = r;
    while (from > 0 && (runs[from - 1].style & bit))
        --from;
    while (to + 1 < runs.size() && (runs[to + 1].style & bit))
        ++to;
    const bool opens = from > 0 && kindOf(runs[from - 1].text.back()) == Kind::other
        && kindOf(runs[from].text.front()) == Kind::punct;
    const bool closes = to + 1 < runs.size() && kindOf(runs[to].text.back()) == Kind::punct
        && kindOf(runs[to + 1].text.front()) == Kind::other;
    return opens || closes;
}

struct Lost {
    qsizetype run;
    int style;
};

// The runs of typed whose visible characters read back without a style
// they had, with the styles they lost; gained, when given, the runs that
// read back with one they had not.
std::vector<Lost> runsThatLostAStyle(const NoteRuns& typed, const NoteRuns& read, std::vector<Lost>* gained)
{
    struct Unit {
        QChar c;
        int style;
        qsizetype run;
    };
    const auto units = [](const NoteRuns& runs) {
        std::vector<Unit> out;
        for (qsizetype r = 0; r < runs.size(); ++r)
            for (const QChar c : runs[r].text)
                if (!c.isSpace())
                    out.push_back({c, runs[r].style, r});
        return out;
    };
    const std::vector<Unit> meant = units(typed), got = units(read);
    std::vector<Lost> lost;
    const auto add = [](std::vector<Lost>& into, qsizetype run, int style) {
        if (!into.empty() && into.back().run == run)
            into.back().style |= style;
        else
            into.push_back({run, style});
    };
    for (size_t k = 0; k < std::min(meant.size(), got.size()); ++k) {
        if (const int less = meant[k].style & ~got[k].style)
            add(lost, meant[k].run, less);
        if (const int more = got[k].style & ~meant[k].style; more && gained)
            add(*gained, meant[k].run, more);
    }
    return lost;
}

// Whether every style lost is lost at a punctuation edge of its stretch.
bool lostAtPunctuationEdges(const NoteRuns& typed, const std::vector<Lost>& lost)
{
    return std::all_of(lost.begin(), lost.end(), [&](const Lost& l) {
        for (const int bit : {NoteRun::bold, NoteRun::italic})
            if ((l.style & bit) && !atPunctuationEdge(typed, l.run, bit))
                return false;
        return true;
    });
}

} // namespace

// Notes whose text or styles changed when saved after an edit elsewhere:
// each reads, writes and reads back as the same blocks, and the second
// writing gives the first one's text.
TEST(NoteRoundTrip, NotesSaveAsTheyRead)
{
    const struct {
        const char* name;
        const char* note;
        const char* blocks; // as read, and as the written text reads back
        const char* written; // nullptr: the note itself
    } cases[] = {
        {"keycap emoji at a line start", "#\uFE0F\u20E3 Agenda\n\nMore text ok\n",
         "paragraph #\uFE0F\u20E3 Agenda | paragraph More text ok", nullptr},
        {"hash with a combining grave", "#\u0300 a\n", "paragraph #\u0300 a", nullptr},
        {"plus with a small high mark", "+\u06E2 a\n", "paragraph +\u06E2 a", nullptr},
        {"quote marker with a combining mark", ">\u0301 a\n", "paragraph >\u0301 a", nullptr},
        {"table bar with a combining mark", "|\u0301 a\n", "paragraph |\u0301 a", nullptr},
        {"image marker with a combining mark", "![\u0301a](u)\n", "paragraph ![\u0301a](u)", "![\u0301a\\](u)\n"},
        {"escaped star with a combining mark stays escaped", "\\*\u0301\n", "paragraph \\*\u0301", "\\\\*\u0301\n"},
        {"code span whose second line starts with a combining mark", "`a\n\u0301b`\n",
         "paragraph {a:8}\u23CE{\u0301b:8}", nullptr},
        {"italic before bold that starts with punctuation", "Total *Pris*__(100 kr)__ i dag\n",
         "paragraph Total {Pris:2}{(100 kr):1} i dag", nullptr},
        {"italic before bold punctuation", "Se *dette*__!__ nu\n", "paragraph Se {dette:2}{!:1} nu", nullptr},
        {"bold before italic punctuation", "**Vigtigt**_:_ husk\n", "paragraph {Vigtigt:1}{::2} husk", nullptr},
        {"autolink in such a paragraph", "Total *Pris*__(100 kr)__ <https://x.y> i dag\n",
         "paragraph Total {Pris:2}{(100 kr):1} {https://x.y:0>https://x.y} i dag",
         "Total *Pris*__(100 kr)__ [https://x.y](https://x.y) i dag\n"},
        {"link whose text starts a wiki link", "[\\[\\[w\\]\\]](u)\n", "paragraph {[[w]]:0>u}", nullptr},
        // A style goes on with another added where punctuation begins: the
        // shared one closes and opens again around the added one.
        {"italic, then bold italic punctuation", "Total *Pris*___(100 kr)___ i dag\n",
         "paragraph Total {Pris:2}{(100 kr):3} i dag", "Total *Pris*__*(100 kr)*__ i dag\n"},
        {"bold, then bold italic punctuation", "Total **Pris**___(100 kr)___ i dag\n",
         "paragraph Total {Pris:1}{(100 kr):3} i dag", "Total **Pris**__*(100 kr)*__ i dag\n"},
        {"struck, then struck bold punctuation", "Total ~~Pris~~**~~(100 kr)~~** i dag\n",
         "paragraph Total {Pris:4}{(100 kr):5} i dag", nullptr},
        {"italic, then a bold italic exclamation mark", "*Husk*___!___\n", "paragraph {Husk:2}{!:3}",
         "*Husk*__*!*__\n"},
        {"italic, then bold italic quotes", "Han sagde _ja_***\"nej\"***\n",
         "paragraph Han sagde {ja:2}{\"nej\":3}", "Han sagde *ja*__*\"nej\"*__\n"},
        {"bold italic punctuation, then italic", "*__(100 kr)__*_Pris_\n", "paragraph {(100 kr):3}{Pris:2}",
         "***(100 kr)***_Pris_\n"},
        // A prepended mark joins the character after it: a bracket, parenthesis
        // or backslash it joins is text, and none is put after it.
        {"prepended mark before a parenthesis in a destination", "[5](>\u0600()\n", "paragraph {5:0>>\u0600(}",
         nullptr},
        {"prepended mark before the parenthesis of a nested pair", "[5]((>)\u0600))\n",
         "paragraph {5:0>(>)\u0600)}", "[5](\\(>\\)\u0600))\n"},
        {"end of ayah before a backslash in a destination", "[5](a\u06DD\\b)\n", "paragraph {5:0>a\u06DD\\b}",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<NoteBlock> read = NoteDocument::blocks(QString::fromUtf8(c.note));
        EXPECT_EQ(describe(read).toStdString(), c.blocks);
        const QString written = NoteDocument::markdown(read);
        EXPECT_EQ(written.toStdString(), c.written ? c.written : c.note);
        const QList<NoteBlock> again = NoteDocument::blocks(written);
        EXPECT_EQ(json(again).toStdString(), json(read).toStdString());
        EXPECT_EQ(NoteDocument::markdown(again).toStdString(), written.toStdString());
    }
}

// A carriage return before a line end is lost on reading: the writer leaves
// it out, so that its text reads back and writes the same.
TEST(NoteRoundTrip, CarriageReturnsAtLineEndsSettleInOneWriting)
{
    using K = NoteBlockKind;
    const struct {
        const char* name;
        QList<NoteBlock> blocks;
        const char* written;
    } cases[] = {
        {"paragraph", NoteDocument::blocks(QStringLiteral("a\r")), "a\n"},
        {"before a soft break and spaces", {block(K::paragraph, {run(QString::fromUtf8("a \r\u2028b\r \r"))})}, "a\nb\n"},
        {"after emphasis", {block(K::bullet, {run("a", NoteRun::italic), run("\r")}), block(K::quote, {run("q\r")})},
         "- *a*\n\n> q\n"},
        {"code and raw lines", {block(K::code, {run("x \r\r")}), block(K::raw, {run("| t |\r")})},
         "```\nx \n```\n\n| t |\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString written = NoteDocument::markdown(c.blocks);
        EXPECT_EQ(written.toStdString(), c.written);
        EXPECT_EQ(NoteDocument::markdown(NoteDocument::blocks(written)).toStdString(), written.toStdString());
    }
}

// Raw text is read a line at a time: lines typed after Return or Shift+Return
// in a raw line come back as typed, not as headings, items or code, from the
// first writing on.
TEST(NoteRoundTrip, LinesTypedInARawLineReadBackAsTyped)
{
    using K = NoteBlockKind;
    const auto raw = [](const char* text) { return block(K::raw, {run(QString::fromUtf8(text))}); };
    const struct {
        const char* name;
        QList<NoteBlock> blocks;
        const char* written;
        const char* read;
    } cases[] = {
        {"soft breaks after an element", {raw("<div>\u2028# Titel\u2028- punkt\u2028Se `kode` her\u2028| a |")},
         "<div>\n\n\\# Titel\n\\- punkt\nSe \\`kode\\` her\n\n| a |\n",
         "raw <div> | paragraph # Titel\u23CE- punkt\u23CESe `kode` her | raw | a |"},
        {"soft breaks after a comment", {raw("%% kommentar %%\u2028*ikke* [[fed]]\u2028 \u2028$$ x")},
         "%% kommentar %%\n\n\\*ikke\\* [[fed]]\n\n$$ x\n", "raw %% kommentar %% | paragraph *ikke* [[fed]] | raw $$ x"},
        {"raw lines of their own", {raw("<div>"), raw("# Titel"), raw(""), raw("- punkt"), raw("%% k %%")},
         "<div>\n\n\\# Titel\n\n\\- punkt\n\n%% k %%\n", "raw <div> | paragraph # Titel | paragraph - punkt | raw %% k %%"},
        {"front matter kept", {raw("---"), raw("title: x"), raw("---"), raw("# y")}, "---\ntitle: x\n---\n\n\\# y\n",
         "raw --- | raw title: x | raw --- | paragraph # y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QList<NoteBlock> written;
        const QString markdown = NoteDocument::markdown(c.blocks, &written);
        EXPECT_EQ(markdown.toStdString(), c.written);
        const QList<NoteBlock> read = NoteDocument::blocks(markdown);
        EXPECT_EQ(describe(read).toStdString(), c.read);
        EXPECT_EQ(json(written).toStdString(), json(read).toStdString());
        EXPECT_EQ(NoteDocument::markdown(read).toStdString(), c.written);
    }
}

TEST(NoteRoundTrip, NestedEmphasisWithPunctuationAtTheEdgesKeepsEveryStyle)
{
    const uint32_t base = propertyBaseSeed();
    for (uint32_t k = 0; k < 4000; ++k) {
        SeededRandom r(base + k);
        QStringList open;
        const QString source = nestedEmphasis(r, open, 0);
        const QList<NoteBlock> read = NoteDocument::blocks(source);
        const QString markdown = NoteDocument::markdown(read);
        const QList<NoteBlock> again = NoteDocument::blocks(markdown);
        const QString message = QStringLiteral("seed %1\nsource: %2\nwritten: %3").arg(base + k).arg(source, markdown);
        ASSERT_EQ(json(comparable(again)).toStdString(), json(comparable(read)).toStdString()) << message.toStdString();
    }
}

// A style is lost only where its stretch meets a letter with punctuation at
// its edge, never a neighbour's; no style is gained, and the text settles.
TEST(NoteRoundTrip, StylesTypedOneAfterAnotherAreKeptAndSettle)
{
    const uint32_t base = propertyBaseSeed();
    for (uint32_t k = 0; k < 4000; ++k) {
        SeededRandom r(base + k);
        const QList<NoteBlock> typed{typedParagraph(r)};
        const QString markdown = NoteDocument::markdown(typed);
        const QList<NoteBlock> read = NoteDocument::blocks(markdown);
        const QString message = QStringLiteral("seed %1\ntyped: %2\nwritten: %3").arg(base + k).arg(json(typed), markdown);
        ASSERT_EQ(read.size(), 1) << message.toStdString();
        ASSERT_EQ(visible(read).toStdString(), visible(typed).toStdString()) << message.toStdString();
        std::vector<Lost> gained;
        const std::vector<Lost> lost = runsThatLostAStyle(typed[0].runs, read[0].runs, &gained);
        ASSERT_TRUE(lostAtPunctuationEdges(typed[0].runs, lost)) << message.toStdString();
        ASSERT_TRUE(gained.empty()) << message.toStdString();
        ASSERT_EQ(NoteDocument::markdown(read).toStdString(), markdown.toStdString()) << message.toStdString();
    }
}

// Counts the typed paragraphs of the fixed seeds that lose a style, those
// that lose one away from punctuation, and those that lose one where a
// marker of another kind could stand beside its own (InlineWriter::prepare
// keeps it; the markers around may still leave no way), and shows some of
// the latter two: run with --gtest_also_run_disabled_tests.
TEST(NoteRoundTrip, DISABLED_CountTypedParagraphsThatLoseAStyle)
{
    constexpr uint32_t paragraphs = 20000;
    int losing = 0, runsLosing = 0, away = 0, writable = 0;
    for (uint32_t k = 0; k < paragraphs; ++k) {
        SeededRandom r(propertyBaseSeed() + k);
        const QList<NoteBlock> typed{typedParagraph(r)};
        const QString markdown = NoteDocument::markdown(typed);
        const QList<NoteBlock> read = NoteDocument::blocks(markdown);
        const NoteRuns kept = InlineWriter::prepare(typed[0].runs, true);
        const bool one = read.size() == 1;
        const std::vector<Lost> lost = one ? runsThatLostAStyle(typed[0].runs, read[0].runs, nullptr)
                                           : std::vector<Lost>{{0, NoteRun::bold | NoteRun::italic}};
        losing += !lost.empty();
        runsLosing += int(lost.size());
        const bool lostAway = !lostAtPunctuationEdges(typed[0].runs, lost);
        const bool lostWritable = !one || !runsThatLostAStyle(kept, read[0].runs, nullptr).empty();
        away += lostAway;
        writable += lostWritable;
        if ((lostAway && away <= 20) || (lostWritable && writable <= 20))
            std::printf("%s %s  ->  %s\n", lostAway ? "away" : "beside", qPrintable(describe(typed)),
                        qPrintable(markdown.trimmed()));
    }
    std::printf("%d of %u typed paragraphs lose a style (%d runs); %d lose one away from punctuation; %d lose one "
                "beside which a marker could stand\n",
                losing, paragraphs, runsLosing, away, writable);
}

TEST(NoteRoundTrip, ReadNotesWriteBackToTheSameDocument)
{
    const uint32_t base = propertyBaseSeed();
    for (uint32_t k = 0; k < 4000; ++k) {
        SeededRandom r(base + k);
        const QString source = MarkdownMaker(r).note();
        const QList<NoteBlock> read = NoteDocument::blocks(source);
        QList<NoteBlock> written;
        const QString markdown = NoteDocument::markdown(read, &written);
        const QList<NoteBlock> again = NoteDocument::blocks(markdown);
        const QString message = QStringLiteral("seed %1\nsource:\n%2\nwritten:\n%3\nread: %4")
                                    .arg(base + k)
                                    .arg(source, markdown, json(read));
        ASSERT_EQ(json(again).toStdString(), json(written).toStdString()) << message.toStdString();
        ASSERT_EQ(linkedText(written).toStdString(), linkedText(read).toStdString()) << message.toStdString();
        // Leaving out an empty block may leave a blank line or restart a
        // count that the second writing no longer has.
        const QString second = NoteDocument::markdown(again);
        if (written.size() == read.size())
            ASSERT_EQ(second.toStdString(), markdown.toStdString()) << message.toStdString();
        else
            ASSERT_EQ(NoteDocument::markdown(NoteDocument::blocks(second)).toStdString(), second.toStdString())
                << message.toStdString();
    }
}

TEST(NoteRoundTrip, AnyBlocksKeepTheirCharactersAndSettle)
{
    const uint32_t base = propertyBaseSeed();
    for (uint32_t k = 0; k < 4000; ++k) {
        SeededRandom r(base + k);
        const QList<NoteBlock> blocks = BlockMaker(r).blocks();
        const QString first = NoteDocument::markdown(blocks);
        const QList<NoteBlock> read = NoteDocument::blocks(first);
        const QString second = NoteDocument::markdown(read);
        const QString third = NoteDocument::markdown(NoteDocument::blocks(second));
        const QString message = QStringLiteral("seed %1\nblocks: %2\nwritten:\n%3\nread: %4")
                                    .arg(base + k)
                                    .arg(json(blocks), first, json(read));
        ASSERT_EQ(visible(read).toStdString(), visible(blocks).toStdString()) << message.toStdString();
        ASSERT_EQ(third.toStdString(), second.toStdString()) << message.toStdString();
    }
}
