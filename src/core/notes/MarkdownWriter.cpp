#include "notes/MarkdownWriter.h"

#include "base/Unicode.h"
#include "notes/InlineParser.h"
#include "notes/InlineWriter.h"
#include "notes/NoteLines.h"

#include <QRegularExpression>
#include <QVarLengthArray>

#include <array>
#include <span>
#include <utility>
#include <vector>

namespace MarkdownWriter {

namespace {

// Deeper lists than this are written at this depth: a hostile block list
// cannot make the text grow by its indent.
constexpr int maxIndent = 256;

using Kinds = NoteBlockKind;

// Where escapeLineStart puts its backslash in line, or -1.
qsizetype lineStartEscape(QStringView line)
{
    static const QRegularExpression numbered(QStringLiteral("^(\\s*)(\\d{1,9})([.)])(\\s|$)"),
                                             QRegularExpression::UseUnicodePropertiesOption);
    qsizetype k = 0;
    while (k < line.size() && line[k].isSpace())
        ++k;
    const QStringView rest = line.sliced(k);
    // Most lines start with a letter: nothing below applies to them.
    if (rest.isEmpty() || !(rest[0].isDigit() || QStringView(u"#>|=+-$%![~*_").contains(rest[0])))
        return -1;
    if (rest[0].isDigit()) {
        if (const QRegularExpressionMatch m = numbered.match(line); m.hasMatch())
            return m.capturedEnd(2);
    }
    // A marker joined to a mark after it is no marker, and a backslash
    // before it would not be taken as an escape.
    const QChar c = rest[0];
    const bool blockMarker = (QStringView(u"#>|=+").contains(c) && NoteLines::isWhole(rest, 0))
        || (c == QLatin1Char('-') && (rest.size() == 1 || rest[1].isSpace()));
    if (blockMarker || rest.startsWith(QLatin1String("~~~")) || NoteLines::isRule(NoteLines::trimmed(line)))
        return k;
    if (NoteLines::isRaw(rest))
        return c == QLatin1Char('[') ? k + 1 : k;
    return -1;
}

// escapeLineStart of line, appended to out.
void appendLineStart(QStringView line, QString& out)
{
    const qsizetype at = lineStartEscape(line);
    if (at < 0) {
        out += line;
        return;
    }
    out += line.first(at);
    out += QLatin1Char('\\');
    out += line.sliced(at);
}

// The line as it reads back: white space at its edges is lost, and so is a
// carriage return at its end, which the line feed after it makes part of
// the line end.
QStringView kept(QStringView line)
{
    line = NoteLines::trimmed(line);
    while (line.endsWith(QLatin1Char('\r')))
        line = NoteLines::trimmed(line.chopped(1));
    return line;
}

// Verbatim lines lose only the carriage returns at their ends.
QString withoutReturnsAtLineEnds(QString text)
{
    if (!text.contains(QLatin1Char('\r')))
        return text;
    QString out;
    out.reserve(text.size());
    qsizetype returns = 0; // held back until it is known what follows them
    for (const QChar c : text) {
        if (c == QLatin1Char('\r')) {
            ++returns;
            continue;
        }
        if (c != QLatin1Char('\n'))
            out.append(QString(returns, QLatin1Char('\r')));
        returns = 0;
        out += c;
    }
    return out;
}

bool isInline(NoteBlockKind kind)
{
    return kind != Kinds::code && kind != Kinds::rule && kind != Kinds::raw;
}

bool isBlank(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

QString replaceBreaks(QString text, QChar with)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QChar(0x2028), with);
    return text;
}

qsizetype longestRun(QStringView text, QChar c)
{
    qsizetype longest = 0, n = 0;
    for (const QChar k : text) {
        n = k == c ? n + 1 : 0;
        longest = std::max(longest, n);
    }
    return longest;
}

// A list item's marker, and with first false what stands before each of its
// continuation lines.
void appendListMarker(NoteBlockKind kind, int indent, int number, bool first, QString& out)
{
    out.append(QString(indent, QLatin1Char('\t')));
    if (!first) {
        out += kind == Kinds::numbered ? QLatin1String("   ") : QLatin1String("  ");
        return;
    }
    switch (kind) {
    case Kinds::numbered:
        out += QString::number(number);
        out += QLatin1String(". ");
        break;
    case Kinds::task: out += QLatin1String("- [ ] "); break;
    case Kinds::taskDone: out += QLatin1String("- [x] "); break;
    default: out += QLatin1String("- "); break;
    }
}

// The block's lines from its inline text, appended to out.
void compose(const NoteBlock& block, const QString& text, int indent, int number, QString& out)
{
    // The reader trims each line, so white space at line ends is not written.
    QVarLengthArray<QStringView, 8> lines;
    for (const QStringView line : QStringView(text).tokenize(QLatin1Char('\n')))
        lines.append(kept(line));
    // Headings and list items drop all white space after their marker.
    if (block.kind != Kinds::paragraph && block.kind != Kinds::quote)
        while (!lines.first().isEmpty() && lines.first().front().isSpace())
            lines.first() = lines.first().sliced(1);
    if (const std::optional<int> level = NoteBlockKinds::headingLevel(block.kind)) {
        out.append(QString(*level, QLatin1Char('#')));
        for (const QStringView line : lines) {
            out += QLatin1Char(' ');
            out += line;
        }
    } else if (block.kind == Kinds::quote) {
        for (qsizetype k = 0; k < lines.size(); ++k) {
            out += k > 0 ? QLatin1String("\n> ") : QLatin1String("> ");
            out += lines[k];
        }
    } else if (block.kind == Kinds::paragraph) {
        for (qsizetype k = 0; k < lines.size(); ++k) {
            if (k > 0)
                out += QLatin1Char('\n');
            appendLineStart(lines[k], out);
        }
    } else {
        const qsizetype start = out.size();
        appendListMarker(block.kind, indent, number, true, out);
        const qsizetype textStart = out.size();
        out += lines.first();
        // "- --" would be a rule.
        if (NoteLines::isRule(NoteLines::trimmed(QStringView(out).sliced(start)))) {
            qsizetype k = textStart;
            while (k < out.size() && out[k].isSpace())
                ++k;
            out.insert(k, QLatin1Char('\\'));
        }
        for (qsizetype k = 1; k < lines.size(); ++k) {
            out += QLatin1Char('\n');
            appendListMarker(block.kind, indent, number, false, out);
            appendLineStart(lines[k], out);
        }
    }
}

// The block's lines from its inline text, written at start in out. A
// paragraph of one line, the usual long one, is mended where it stands
// rather than copied.
void composeInPlace(const NoteBlock& block, int indent, int number, qsizetype start, QString& out)
{
    const QStringView text = QStringView(out).sliced(start);
    if (block.kind != Kinds::paragraph || text.contains(QLatin1Char('\n'))) {
        const QString copy = text.toString();
        out.truncate(start);
        compose(block, copy, indent, number, out);
        return;
    }
    const QStringView line = kept(text);
    const qsizetype lead = line.data() - text.data();
    out.truncate(start + lead + line.size());
    out.remove(start, lead);
    if (const qsizetype at = lineStartEscape(QStringView(out).sliced(start)); at >= 0)
        out.insert(start + at, QLatin1Char('\\'));
}

// Walks the characters of a list of runs, knowing the run of each, without
// copying the text.
class Characters {
public:
    explicit Characters(const NoteRuns& runs) : runs_(runs)
    {
        if (!runs.isEmpty())
            text_ = runs[0].text;
        skipEmpty();
    }
    bool atEnd() const { return r_ >= runs_.size(); }
    QChar current() const { return text_[k_]; }
    int run() const { return int(r_); }
    void next()
    {
        ++k_;
        skipEmpty();
    }

private:
    void skipEmpty()
    {
        while (r_ < runs_.size() && k_ >= text_.size()) {
            ++r_;
            k_ = 0;
            text_ = r_ < runs_.size() ? runs_[r_].text : QStringView();
        }
    }

    const NoteRuns& runs_;
    QStringView text_;
    qsizetype r_ = 0, k_ = 0;
};

// The runs at fault, a flag each: a long line may have millions.
class Faults {
public:
    explicit Faults(qsizetype runs) : at_(size_t(runs), false) {}
    void insert(int r)
    {
        if (!at_[size_t(r)])
            ++count_;
        at_[size_t(r)] = true;
    }
    bool has(qsizetype r) const { return at_[size_t(r)]; }
    bool empty() const { return count_ == 0; }
    qsizetype size() const { return count_; }
    qsizetype first() const { return std::find(at_.begin(), at_.end(), true) - at_.begin(); }

private:
    std::vector<bool> at_;
    qsizetype count_ = 0;
};

// A character that reads back with emphasis it should not have got it from
// markers that did not close where they stand: those of the nearest runs
// before and after it that carry that emphasis.
void markLeaks(const NoteRuns& runs, int r, int extra, Faults& failing)
{
    for (const int bit : {NoteRun::bold, NoteRun::italic, NoteRun::strike}) {
        if (!(extra & bit))
            continue;
        for (int k = r - 1; k >= 0; --k)
            if (runs[k].style & bit) {
                failing.insert(k);
                break;
            }
        for (int k = r + 1; k < int(runs.size()); ++k)
            if (runs[k].style & bit) {
                failing.insert(k);
                break;
            }
    }
}

// Compares what the block's text reads back as with the runs meant, as it
// is read. White space may be lost or change its style; every other
// character must come back with its style and link. Marks the runs at fault.
bool readsBack(const NoteBlock& block, QStringView written, const NoteRuns& runs, Faults& failing)
{
    const QList<NoteLines::Parsed> parsed = NoteLines::parse(written);
    if (parsed.size() != 1 || parsed[0].kind != block.kind) {
        for (qsizetype r = 0; r < runs.size(); ++r)
            failing.insert(int(r));
        return false;
    }
    Characters meant(runs);
    int lastMeant = -1;
    bool same = true, changed = false;
    std::vector<uint8_t> leaked; // emphasis whose source is marked, made at the first fault
    // The text itself changed: a marker was read as text, or text as markup.
    const auto textChanged = [&](int r) {
        for (int k = std::max(0, r - 1); k <= std::min(int(runs.size()) - 1, r + 1); ++k)
            failing.insert(k);
        changed = true;
    };
    InlineParser parser;
    parser.read(parsed[0].source, [&](QStringView piece, int style, std::optional<QStringView> link) {
        bool newPiece = true;
        for (qsizetype k = 0; k < piece.size() && !changed; ++k) {
            const QChar g = piece[k];
            while (!meant.atEnd() && meant.current() != g && meant.current().isSpace())
                meant.next();
            if (meant.atEnd()) {
                if (!g.isSpace()) {
                    failing.insert(int(runs.size()) - 1);
                    changed = true;
                }
                continue;
            }
            if (meant.current() != g) {
                if (!g.isSpace())
                    textChanged(meant.run());
                continue;
            }
            const int m = meant.run();
            if (m != lastMeant || newPiece) {
                const NoteRunView run = runs[m];
                same = run.style == style && run.link == link;
                lastMeant = m;
                newPiece = false;
            }
            if (!same && !g.isSpace()) {
                failing.insert(m);
                leaked.resize(size_t(runs.size()), 0);
                if (const int extra = style & ~runs[m].style & ~leaked[size_t(m)]) {
                    markLeaks(runs, m, extra, failing);
                    leaked[size_t(m)] |= uint8_t(extra);
                }
            }
            meant.next();
        }
    });
    if (changed)
        return false;
    for (; !meant.atEnd(); meant.next())
        if (!meant.current().isSpace()) {
            textChanged(meant.run());
            return false;
        }
    return failing.empty();
}

// The steps of a run at fault, one a fault. Code goes two faults after
// emphasis: a neighbour of the run at fault is at fault too until that run
// has lost its emphasis.
enum Level : uint8_t { underscoresAfterAsterisks = 1, underscores, otherOrder, noEmphasis, stillNoEmphasis, noCode };

constexpr std::array<uint8_t, noCode + 1> variantOf = {
    0,
    InlineWriter::underscoresAfterAsterisks,
    InlineWriter::underscores,
    InlineWriter::underscoresAfterAsterisks | InlineWriter::otherOrder,
    0,
    0,
    0,
};

// The runs of a block's written text as it reads back, ready to be written;
// written when it does not read back as one block of its kind.
NoteRuns runsAsRead(NoteBlockKind kind, QStringView text, bool collapse, const NoteRuns& written)
{
    const QList<NoteLines::Parsed> parsed = NoteLines::parse(text);
    if (parsed.size() != 1 || parsed[0].kind != kind)
        return written;
    return InlineWriter::prepare(NoteDocument::inlineRuns(parsed[0].source), collapse);
}

// The runs whose ways of writing are tried when the other ways of the runs
// at fault each alone do not read back: those runs, and the first runs of
// the emphasis stretches going on over their starts or ending there, as
// "__:*1*__*-x*" needs its bold in underscores from where it begins. The
// ones nearest the first fault, a few at most.
std::vector<qsizetype> runsToVary(const NoteRuns& runs, const Faults& failing)
{
    constexpr size_t most = 6;
    std::vector<qsizetype> out;
    const auto add = [&](qsizetype r) {
        if (std::find(out.begin(), out.end(), r) == out.end())
            out.push_back(r);
    };
    for (qsizetype r = 0; r < runs.size() && out.size() < most; ++r) {
        if (!failing.has(r))
            continue;
        if (r > 0)
            for (const int bit : {NoteRun::bold, NoteRun::italic, NoteRun::strike}) {
                qsizetype s = r - 1;
                if (!(runs[s].style & bit))
                    continue;
                while (s > 0 && (runs[s - 1].style & bit))
                    --s;
                add(s);
            }
        add(r);
    }
    if (out.size() > most)
        out.resize(most);
    std::sort(out.begin(), out.end());
    return out;
}

// Looks for a way of writing each of a few runs near the faults with which
// the whole block reads back, keeping each change of ways that moves the
// first fault further on or leaves fewer from there, a bounded number of
// writings in all. Leaves the block written with variants when one is found.
bool searchWays(const NoteBlock& block, int indent, int number, const NoteRuns& runs, std::vector<uint8_t>& variants,
                qsizetype start, QString& out)
{
    constexpr uint8_t apart = InlineWriter::underscoresAfterAsterisks, under = InlineWriter::underscores,
                      other = InlineWriter::otherOrder, again = InlineWriter::reopened;
    static constexpr std::array<uint8_t, 10> ways = {
        0,     apart,         under,         apart | other,         under | other,
        again, again | apart, again | under, again | apart | other, again | other,
    };
    // A long block is written fewer times: the writer stays near linear.
    constexpr qsizetype budget = 1 << 18;
    const qsizetype most = std::min<qsizetype>(192, budget / std::max<qsizetype>(1, out.size() - start));
    variants.assign(size_t(runs.size()), 0);
    Faults found(runs.size());
    const auto faults = [&] {
        bool plain = false;
        out.truncate(start);
        InlineWriter::append(runs, out, &plain, &variants);
        composeInPlace(block, indent, number, start, out);
        found = Faults(runs.size());
        if (plain || readsBack(block, QStringView(out).sliced(start), runs, found))
            found = Faults(runs.size());
        // Faults read from the first one on: a writing is better with its
        // first fault further on, or fewer faults from the same place.
        return std::pair{-found.first(), found.size()};
    };
    std::pair<qsizetype, qsizetype> best = faults();
    qsizetype tries = 1;
    Faults failing = found;
    // Tries a way for the runs of which, kept when the writing is better.
    const auto tryWay = [&](std::span<const qsizetype> which, uint8_t way) {
        std::vector<uint8_t> kept;
        for (const qsizetype r : which)
            kept.push_back(std::exchange(variants[size_t(r)], way));
        ++tries;
        if (const auto now = faults(); now < best) {
            best = now;
            failing = found;
            return true;
        }
        for (size_t k = 0; k < which.size(); ++k)
            variants[size_t(which[k])] = kept[k];
        return false;
    };
    // One way for them all first, as where a stretch of emphasis begins and
    // where it is at fault often need the same; then one run at a time. The
    // faults left, the runs near them are looked at next.
    for (auto before = std::pair{qsizetype(1), qsizetype(0)}; !failing.empty() && best < before && tries < most;) {
        before = best;
        const std::vector<qsizetype> vary = runsToVary(runs, failing);
        for (size_t w = 1; w < ways.size() && !failing.empty() && tries < most; ++w)
            tryWay(vary, ways[w]);
        for (bool better = true; !failing.empty() && better && tries < most;) {
            better = false;
            for (size_t k = 0; k < vary.size() && !failing.empty() && tries < most; ++k)
                for (size_t w = 0; w < ways.size() && tries < most; ++w)
                    if (ways[w] != variants[size_t(vary[k])] && tryWay(std::span(vary).subspan(k, 1), ways[w])) {
                        better = true;
                        break;
                    }
        }
    }
    // Two neighbouring runs may need two other ways at once: bold in
    // underscores where it begins, closed and opened again where italic
    // begins beside punctuation, "__en__***-x***".
    static constexpr std::array<uint8_t, 5> paired = {under, apart, again, again | apart, again | under};
    const std::vector<qsizetype> vary = runsToVary(runs, failing);
    for (size_t k = 0; k + 1 < vary.size() && !failing.empty(); ++k)
        for (size_t a = 0; a < paired.size() && !failing.empty() && tries < most; ++a)
            for (size_t b = 0; b < paired.size() && !failing.empty() && tries < most; ++b) {
                const uint8_t kept = std::exchange(variants[size_t(vary[k])], paired[a]);
                if (!tryWay(std::span(vary).subspan(k + 1, 1), paired[b]))
                    variants[size_t(vary[k])] = kept;
            }
    if (!failing.empty())
        return false;
    faults(); // the last writing tried may not be the one kept
    return true;
}

// Writes an inline block, changing what does not read back. A run at fault
// first has its emphasis written the other ways (InlineWriter::Variant),
// then the ways of the runs around the faults are searched together, then
// it loses its emphasis, then its code; each run goes at its own pace, so
// that a fault found late does not cost a run more than it must. At last
// every style of the block is dropped, its links kept, and only when even
// that does not read back are the links dropped: plain text always reads back.
void inlineBlock(const NoteBlock& block, int indent, int number, NoteRuns& runs, QString& out)
{
    // The other ways are tried in the first rounds only: a fault found
    // later costs emphasis at once, as a long block has only so many rounds.
    constexpr int variantRounds = noEmphasis - 1;
    constexpr int rounds = 12; // then no styles, then no links
    const bool collapse = block.kind == Kinds::paragraph || NoteBlockKinds::isList(block.kind)
        || NoteBlockKinds::headingLevel(block.kind);
    runs = InlineWriter::prepare(block.runs, collapse);
    const qsizetype start = out.size();
    std::vector<uint8_t> levels, variants; // per run
    constexpr int maxRestarts = 3;
    int restarts = 0, punctuationRestarts = 0;
    for (int round = 0;; ++round) {
        bool varied = std::any_of(variants.begin(), variants.end(), [](uint8_t v) { return v != 0; });
        bool plain = false;
        out.truncate(start);
        InlineWriter::append(runs, out, &plain, varied ? &variants : nullptr);
        composeInPlace(block, indent, number, start, out);
        Faults failing(runs.size());
        bool done = round > rounds + 1 || plain || readsBack(block, QStringView(out).sliced(start), runs, failing);
        // Before any emphasis goes, the ways of the runs near the faults
        // are tried together; when none reads back, the rounds go on from
        // the faults of this writing.
        if (!done && round == variantRounds)
            varied = done = searchWays(block, indent, number, runs, variants, start, out);
        if (done) {
            // Written another way, the runs are written again from the start
            // as the text reads back, as the next writing will write them:
            // a style lost, or white space that reads back with another
            // style, may make the other way needless, or another one needed.
            // Then again until they read back as they were written, a few
            // times at most, so that the text settles.
            if ((varied || restarts > 0) && restarts < maxRestarts) {
                NoteRuns readBack = runsAsRead(block.kind, QStringView(out).sliced(start), collapse, runs);
                if (restarts == 0 || !(readBack == runs)) {
                    runs = std::move(readBack);
                    ++restarts;
                    levels.clear();
                    variants.clear();
                    round = -1;
                    continue;
                }
            }
            return;
        }
        levels.resize(size_t(runs.size()), 0);
        // The runs with what they lose, neighbours of equal style and link
        // merged, each keeping the level it has come to.
        NoteRuns next;
        std::vector<uint8_t> nextLevels;
        // Past the other ways, runs at fault or beside one whose emphasis
        // ends or begins at punctuation beside a letter first lose that
        // emphasis alone: the faults around them often come from there.
        std::vector<int> atPunctuation;
        if (round >= variantRounds && round < rounds)
            for (qsizetype r = 0; r < runs.size(); ++r)
                if (failing.has(r) || (r > 0 && failing.has(r - 1)) || (r + 1 < runs.size() && failing.has(r + 1)))
                    if (const int bits = InlineWriter::emphasisAtPunctuation(runs, r)) {
                        atPunctuation.resize(size_t(runs.size()), 0);
                        atPunctuation[size_t(r)] = bits;
                    }
        for (qsizetype r = 0; r < runs.size(); ++r) {
            const NoteRunView run = runs[r];
            uint8_t level = levels[size_t(r)];
            if (round < rounds && failing.has(r) && atPunctuation.empty())
                level = std::min<int>(std::max<int>(level + 1, round < variantRounds ? 0 : noEmphasis), noCode);
            int style = run.style & ~(atPunctuation.empty() ? 0 : atPunctuation[size_t(r)]);
            if (level >= noEmphasis)
                style &= level >= noCode ? 0 : NoteRun::code;
            std::optional<QStringView> link = run.link;
            if (round >= rounds)
                style = 0;
            if (round > rounds)
                link.reset();
            if (!next.isEmpty() && next.last().style == style && next.last().link == link) {
                next.extendLast(run.text);
                nextLevels.back() = std::max(nextLevels.back(), level);
            } else {
                next.append(run.text, style, link);
                nextLevels.push_back(level);
            }
        }
        runs = std::move(next);
        levels = std::move(nextLevels);
        if (!atPunctuation.empty() && punctuationRestarts < maxRestarts) {
            // The other ways chosen for what was there may not fit what is
            // left: they are tried again from the start.
            ++punctuationRestarts;
            std::fill(levels.begin(), levels.end(), uint8_t(0));
            round = -1;
        }
        variants.resize(levels.size());
        for (size_t r = 0; r < levels.size(); ++r)
            variants[r] = variantOf[levels[r]];
    }
}

// A blank paragraph, heading or quote: it is not written.
bool writesNothing(const NoteBlock& block)
{
    const bool textKind = block.kind == Kinds::paragraph || block.kind == Kinds::quote
        || NoteBlockKinds::headingLevel(block.kind);
    return textKind && isBlank(block.text());
}

// The code blocks from i on with its language, passing over blocks that write
// nothing: two fences written with only a blank line between would be one
// at the next writing. i ends at the last of them.
QString codeFence(const QList<NoteBlock>& blocks, qsizetype& i)
{
    const std::optional<QString> language = blocks[i].language;
    QString body;
    for (qsizetype k = i; k < blocks.size(); ++k) {
        if (writesNothing(blocks[k]))
            continue;
        if (blocks[k].kind != Kinds::code || blocks[k].language != language)
            break;
        if (k > i)
            body += QLatin1Char('\n');
        body += withoutReturnsAtLineEnds(replaceBreaks(blocks[k].text(), QLatin1Char('\n')));
        i = k;
    }
    const QString info = language.value_or(QString());
    // A backtick in the info text would make the fence a code span.
    const QChar c = info.contains(QLatin1Char('`')) ? QLatin1Char('~') : QLatin1Char('`');
    const QString fence(std::max<qsizetype>(3, longestRun(body, c) + 1), c);
    // A language that begins with the fence's character, or with a mark that
    // joins it, would read as part of the fence: a space keeps them apart.
    const bool joins = !info.isEmpty() && (info.front() == c || !Unicode::breaksBetween(fence, info));
    return fence + (joins ? QLatin1String(" ") : QLatin1String()) + info + QLatin1Char('\n') + body
        + QLatin1Char('\n') + fence;
}

// Numbers of numbered items: each counts the numbered items before it at its
// own depth, passing over deeper items, until any other block, a shallower
// item or another kind of item at its depth.
class Numbers {
public:
    int next(const NoteBlock& block, int indent)
    {
        if (!NoteBlockKinds::isList(block.kind)) {
            counts_.clear();
            return 0;
        }
        counts_.resize(size_t(indent) + 1, 0);
        if (block.kind != Kinds::numbered) {
            counts_[size_t(indent)] = 0;
            return 0;
        }
        return ++counts_[size_t(indent)];
    }

private:
    std::vector<int> counts_; // per depth, up to the current one

};

// The runs of blocks as their written text reads back: white space that
// lines lose at their edges, a carriage return that the line feed after it
// turns into a line end. Blocks whose text does not read back as the same
// kinds keep their runs.
void readBack(QStringView written, QList<NoteBlock>::iterator first, QList<NoteBlock>::iterator last)
{
    const QList<NoteLines::Parsed> parsed = NoteLines::parse(written.toString() + QLatin1Char('\n'));
    if (parsed.size() != last - first)
        return;
    for (qsizetype k = 0; k < parsed.size(); ++k)
        if (parsed[k].kind != first[k].kind)
            return;
    for (qsizetype k = 0; k < parsed.size(); ++k, ++first) {
        if (first->kind == Kinds::code || first->kind == Kinds::raw)
            first->runs = parsed[k].source.isEmpty() ? NoteRuns() : NoteRuns{NoteRun(parsed[k].source)};
        else if (first->kind != Kinds::rule)
            first->runs = NoteDocument::inlineRuns(parsed[k].source);
    }
}

// Raw text is read a line at a time, and only a line that is raw by itself
// reads back as raw: a raw block holding line breaks, or text that is not
// raw, is written as the blocks its lines read back as, the other lines as
// paragraphs of plain text, so that what was typed there comes back as
// typed and not as markup. Front matter is left as it is.
QList<NoteBlock> rawLinesApart(const QList<NoteBlock>& blocks)
{
    qsizetype from = 0;
    const auto isFence = [](const NoteBlock& b) { return b.kind == Kinds::raw && b.text() == QLatin1String("---"); };
    if (!blocks.isEmpty() && isFence(blocks[0])) {
        qsizetype end = 1;
        while (end < blocks.size() && blocks[end].kind == Kinds::raw && !isFence(blocks[end]))
            ++end;
        if (end < blocks.size() && isFence(blocks[end]))
            from = end + 1;
    }
    const auto apart = [](const NoteBlock& b) {
        return b.kind == Kinds::raw
            && (b.text().contains(QChar(0x2028)) || b.text().contains(QLatin1Char('\n'))
                || !NoteLines::isRaw(NoteLines::trimmed(b.text())));
    };
    if (std::none_of(blocks.begin() + from, blocks.end(), apart))
        return blocks;
    QList<NoteBlock> out = blocks.first(from);
    for (qsizetype i = from; i < blocks.size(); ++i) {
        const NoteBlock& block = blocks[i];
        if (!apart(block)) {
            out.append(block);
            continue;
        }
        bool inParagraph = false;
        const QString text = withoutReturnsAtLineEnds(replaceBreaks(block.text(), QLatin1Char('\n')));
        for (const QStringView line : QStringView(text).tokenize(QLatin1Char('\n'))) {
            if (isBlank(line)) {
                inParagraph = false;
            } else if (NoteLines::isRaw(NoteLines::trimmed(line))) {
                out.append(NoteBlock{Kinds::raw, 0, std::nullopt, {NoteRun(line.toString())}});
                inParagraph = false;
            } else if (inParagraph) {
                out.last().runs.extendLast(NoteDocument::softBreak + line.toString());
            } else {
                out.append(NoteBlock{Kinds::paragraph, 0, std::nullopt, {NoteRun(line.toString())}});
                inParagraph = true;
            }
        }
    }
    return out;
}

} // namespace

QString escapeLineStart(QStringView line)
{
    QString out;
    appendLineStart(line, out);
    return out;
}

QString write(const QList<NoteBlock>& given, QList<NoteBlock>* asWritten)
{
    const QList<NoteBlock> blocks = rawLinesApart(given);
    QString out;
    std::optional<NoteBlockKind> previous;
    Numbers numbers;
    if (asWritten)
        asWritten->clear();
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        const NoteBlock& block = blocks[i];
        const int indent = NoteBlockKinds::isList(block.kind) ? std::clamp(block.indent, 0, maxIndent) : 0;
        const int number = numbers.next(block, indent);
        if (writesNothing(block)) {
            if (previous && NoteBlockKinds::isList(*previous))
                previous = Kinds::paragraph;
            continue;
        }
        if (previous) {
            const bool tight = (NoteBlockKinds::isList(*previous) && NoteBlockKinds::isList(block.kind))
                || (*previous == Kinds::raw && block.kind == Kinds::raw);
            out += tight ? QLatin1String("\n") : QLatin1String("\n\n");
        }
        NoteBlock written = block;
        const qsizetype first = i;
        const qsizetype start = out.size();
        if (isInline(block.kind)) {
            inlineBlock(block, indent, number, written.runs, out);
        } else if (block.kind == Kinds::code) {
            out += codeFence(blocks, i);
        } else if (block.kind == Kinds::rule) {
            // "---" on the first line would open front matter.
            out += out.isEmpty() ? QLatin1String("***") : QLatin1String("---");
        } else {
            out += withoutReturnsAtLineEnds(replaceBreaks(block.text(), QLatin1Char('\n')));
        }
        if (asWritten) {
            const qsizetype from = asWritten->size();
            asWritten->append(std::move(written));
            for (qsizetype k = first + 1; k <= i; ++k)
                if (!writesNothing(blocks[k]))
                    asWritten->append(blocks[k]);
            readBack(QStringView(out).sliced(start), asWritten->begin() + from, asWritten->end());
        }
        previous = block.kind;
    }
    if (!out.isEmpty())
        out += QLatin1Char('\n');
    return out;
}

} // namespace MarkdownWriter

QString NoteDocument::markdown(const QList<NoteBlock>& blocks, QList<NoteBlock>* asWritten)
{
    return MarkdownWriter::write(blocks, asWritten);
}
