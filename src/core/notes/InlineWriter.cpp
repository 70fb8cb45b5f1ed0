#include "notes/InlineWriter.h"

#include "base/Unicode.h"

#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <bit>
#include <vector>

namespace InlineWriter {

namespace {

// The characters that may need a backslash.
constexpr auto specials = [] {
    std::array<bool, 128> is{};
    for (const char c : {'[', ']', '\\', '*', '`', '~', '<', '_'})
        is[size_t(c)] = true;
    return is;
}();

bool special(QChar c)
{
    return c.unicode() < 128 && specials[c.unicode()];
}

constexpr char16_t lineSeparator = 0x2028;

bool isWhite(QChar c)
{
    return c.isSpace();
}

bool hasLineBreak(QStringView text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

// Drops the soft breaks at the edges and all but the first of each group of
// soft breaks with only white space between; runs keep their places.
void collapse(QList<NoteRun>& runs)
{
    bool atStart = true, afterBreak = false;
    for (NoteRun& run : runs) {
        if (!run.text.contains(QChar(lineSeparator))) {
            if (!std::all_of(run.text.cbegin(), run.text.cend(), isWhite))
                atStart = afterBreak = false;
            continue;
        }
        QString kept;
        kept.reserve(run.text.size());
        for (const QChar c : run.text) {
            if (c == QChar(lineSeparator)) {
                if (!atStart && !afterBreak)
                    kept += c;
                afterBreak = true;
                continue;
            }
            if (!isWhite(c)) {
                atStart = false;
                afterBreak = false;
            }
            kept += c;
        }
        run.text = kept;
    }
    // Trailing breaks: from the end back to the last visible character.
    for (qsizetype r = runs.size() - 1; r >= 0; --r) {
        QString& text = runs[r].text;
        qsizetype k = text.size();
        while (k > 0 && isWhite(text[k - 1])) {
            if (text[k - 1] == QChar(lineSeparator))
                text.remove(k - 1, 1);
            --k;
        }
        if (k > 0)
            break;
    }
}

} // namespace

namespace {

// Drops empty runs and merges neighbours with equal style and link.
QList<NoteRun> merged(QList<NoteRun> runs)
{
    QList<NoteRun> out;
    out.reserve(runs.size());
    for (NoteRun& run : runs) {
        if (run.text.isEmpty())
            continue;
        if (!out.isEmpty() && out.last().style == run.style && out.last().link == run.link)
            out.last().text += run.text;
        else
            out.append(std::move(run));
    }
    return out;
}

// Markers go between runs, so runs must meet between characters: a mark or
// joiner at the start of a run goes to the run before, whose character it
// belongs to, and a sign that joins the character after it goes from the
// end of a run to the run after.
void keepCharactersWhole(QList<NoteRun>& runs)
{
    const auto codePoint = [](QStringView text, qsizetype at) {
        return at + 1 < text.size() && text[at].isHighSurrogate() && text[at + 1].isLowSurrogate() ? 2 : 1;
    };
    for (qsizetype r = 1; r < runs.size(); ++r) {
        QString& before = runs[r - 1].text;
        QString& after = runs[r].text;
        while (!before.isEmpty() && !after.isEmpty() && !Unicode::breaksBetween(before, after)) {
            if (!Unicode::breaksBetween(u"a", after)) {
                const qsizetype n = codePoint(after, 0);
                before += QStringView(after).first(n);
                after.remove(0, n);
            } else {
                const qsizetype n = before.size() >= 2 && before.back().isLowSurrogate() ? 2 : 1;
                after.prepend(QStringView(before).last(n));
                before.chop(n);
            }
        }
    }
    // After the last run only the closing markers or brackets come, which
    // such a sign would join: it goes after them, in a plain run of its own.
    if (runs.isEmpty() || (!runs.last().style && !runs.last().link))
        return;
    QString& last = runs.last().text;
    qsizetype joining = last.size();
    while (joining > 0 && !Unicode::breaksBetween(QStringView(last).first(joining), u"a"))
        joining -= joining >= 2 && last[joining - 1].isLowSurrogate() ? 2 : 1;
    if (joining < last.size()) {
        NoteRun signs(last.sliced(joining));
        last.truncate(joining);
        runs.append(std::move(signs));
    }
}

// What a character beside a marker is to the reader: white space,
// punctuation (or a symbol), or other, by the first code point of the
// character.
enum class Side { white, punct, other };

Side sideOf(QStringView character)
{
    if (Unicode::isWhiteSpace(character))
        return Side::white;
    return Unicode::isPunctuation(character) || Unicode::isSymbol(character) ? Side::punct : Side::other;
}

QStringView lastCharacter(QStringView text)
{
    const QStringView tail = text.last(std::min<qsizetype>(text.size(), 32));
    if (Unicode::isOneUnitPerCharacter(tail))
        return tail.last(1);
    return Unicode::characters(tail).back();
}

constexpr int emphasis = NoteRun::bold | NoteRun::italic | NoteRun::strike;

// Emphasis closes only where it does not stand between punctuation and a
// letter after it, and opens only where it does not stand between a letter
// and punctuation after it; a marker of another kind beside it (another
// style opening or closing there) gives it punctuation on that side. The
// emphasis that meets such a place with nothing beside it, between runs of
// one link and no code, cannot be written: the run it begins or ends in
// alone loses it. Gives the style bits of before and after to drop.
std::pair<int, int> unwritableAt(QStringView before, int beforeStyle, QStringView after, int afterStyle)
{
    if (before.isEmpty() || after.isEmpty() || ((beforeStyle | afterStyle) & NoteRun::code))
        return {0, 0};
    const int a = beforeStyle & emphasis, b = afterStyle & emphasis;
    if (a == b || (a && b))
        return {0, 0};
    const Side last = sideOf(lastCharacter(before)), first = sideOf(after);
    if (a && last == Side::punct && first == Side::other)
        return {a, 0};
    if (b && last == Side::other && first == Side::punct)
        return {0, b};
    return {0, 0};
}

void dropUnwritableEmphasis(QList<NoteRun>& runs)
{
    for (qsizetype r = 1; r < runs.size(); ++r) {
        NoteRun &before = runs[r - 1], &after = runs[r];
        if (before.link != after.link)
            continue;
        const auto [fromBefore, fromAfter] = unwritableAt(before.text, before.style, after.text, after.style);
        before.style &= ~fromBefore;
        after.style &= ~fromAfter;
        // Emphasis lost before may leave the run before that unable to close.
        if (fromBefore && r >= 2)
            r -= 2;
    }
}

// Whether prepare would give the runs back as they are.
bool prepared(const NoteRuns& runs, bool collapseBreaks)
{
    constexpr int styles = NoteRun::bold | NoteRun::italic | NoteRun::strike | NoteRun::code;
    bool visible = false, afterBreak = false;
    std::optional<QStringView> lastLink;
    QStringView lastText;
    int lastStyle = 0;
    for (qsizetype r = 0; r < runs.size(); ++r) {
        const NoteRunView run = runs[r];
        if (run.text.isEmpty() || (run.style & ~styles)
            || (run.link && (run.link->isEmpty() || hasLineBreak(*run.link) || !Unicode::breaksBetween(*run.link, u")"))))
            return false;
        // A soft break stays unless it is at an edge or follows another
        // with only white space between.
        for (const QChar c : run.text) {
            if (c == QLatin1Char('\n'))
                return false;
            if (c == QChar(lineSeparator)) {
                if (collapseBreaks && (!visible || afterBreak))
                    return false;
                afterBreak = true;
            } else if ((!visible || afterBreak) && !isWhite(c)) {
                visible = true;
                afterBreak = false;
            }
        }
        if (r > 0 && ((lastStyle == run.style && lastLink == run.link) || !Unicode::breaksBetween(lastText, run.text)))
            return false;
        if (r > 0 && lastLink == run.link && unwritableAt(lastText, lastStyle, run.text, run.style) != std::pair{0, 0})
            return false;
        lastStyle = run.style;
        lastLink = run.link;
        lastText = run.text;
    }
    if (!runs.isEmpty() && (lastStyle || lastLink) && !Unicode::breaksBetween(lastText, u"a"))
        return false;
    return !(collapseBreaks && afterBreak);
}

} // namespace

int emphasisAtPunctuation(const NoteRuns& runs, qsizetype r)
{
    const NoteRunView run = runs[r];
    if (run.text.isEmpty() || (run.style & NoteRun::code))
        return 0;
    const auto beside = [&](qsizetype k) {
        const NoteRunView other = runs[k];
        return !other.text.isEmpty() && !(other.style & NoteRun::code) && other.link == run.link;
    };
    int out = 0;
    if (r + 1 < runs.size() && beside(r + 1) && sideOf(lastCharacter(run.text)) == Side::punct
        && sideOf(runs[r + 1].text) == Side::other)
        out |= run.style & emphasis & ~runs[r + 1].style;
    if (r > 0 && beside(r - 1) && sideOf(lastCharacter(runs[r - 1].text)) == Side::other
        && sideOf(run.text) == Side::punct)
        out |= run.style & emphasis & ~runs[r - 1].style;
    return out;
}

NoteRuns prepare(const NoteRuns& runs, bool collapseBreaks)
{
    if (prepared(runs, collapseBreaks))
        return runs;
    QList<NoteRun> out;
    out.reserve(runs.size());
    bool breaks = false;
    for (const NoteRunView run : runs) {
        if (run.text.isEmpty())
            continue;
        const int style = run.style & (NoteRun::bold | NoteRun::italic | NoteRun::strike | NoteRun::code);
        const bool writableLink = run.link && !run.link->isEmpty() && !hasLineBreak(*run.link)
            && Unicode::breaksBetween(*run.link, u")");
        const std::optional<QString> link = writableLink ? std::optional<QString>(run.link->toString()) : std::nullopt;
        if (!out.isEmpty() && out.last().style == style && out.last().link == link)
            out.last().text += run.text;
        else
            out.append(NoteRun(run.text.toString(), style, link));
        if (run.text.contains(QLatin1Char('\n'))) {
            out.last().text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
            out.last().text.replace(QLatin1Char('\n'), QChar(lineSeparator));
        }
        breaks = breaks || run.text.contains(QChar(lineSeparator)) || run.text.contains(QLatin1Char('\n'));
    }
    if (collapseBreaks && breaks) {
        collapse(out);
        out = merged(std::move(out));
    }
    keepCharactersWhole(out);
    dropUnwritableEmphasis(out);
    return merged(std::move(out));
}

namespace {

// A code span's fence and whether a space pads its text on each side.
struct SpanShape {
    qsizetype ticks;
    bool pad;
};

SpanShape spanShape(QStringView text)
{
    qsizetype longest = 0;
    for (qsizetype i = 0; i < text.size();) {
        qsizetype n = 0;
        while (i + n < text.size() && text[i + n] == QLatin1Char('`'))
            ++n;
        longest = std::max(longest, n);
        i += std::max<qsizetype>(n, 1);
    }
    const bool allSpaces = std::all_of(text.begin(), text.end(), [](QChar c) { return c == QLatin1Char(' '); });
    const bool pad = !text.isEmpty()
        && (text.front() == QLatin1Char('`') || text.back() == QLatin1Char('`')
            || (text.front() == QLatin1Char(' ') && text.back() == QLatin1Char(' ') && !allSpaces));
    return {longest + 1, pad};
}

void appendCodeSpan(QStringView text, SpanShape shape, QString& out)
{
    const auto fence = [&] {
        for (qsizetype k = 0; k < shape.ticks; ++k)
            out += QLatin1Char('`');
    };
    fence();
    if (shape.pad)
        out += QLatin1Char(' ');
    out += text;
    if (shape.pad)
        out += QLatin1Char(' ');
    fence();
}

} // namespace

void appendCodeSpan(QStringView text, QString& out)
{
    appendCodeSpan(text, spanShape(text), out);
}

QString codeSpan(QStringView text)
{
    QString out;
    appendCodeSpan(text, out);
    return out;
}

QString destination(QStringView link)
{
    // A unit that a sign before it joins, as a prepended mark joins the
    // parenthesis after it, is no parenthesis to the reader: it needs no
    // backslash, and one put before it would be joined instead.
    const bool oneUnitEach = Unicode::isOneUnitPerCharacter(link);
    const auto starts = [&](qsizetype i) {
        return oneUnitEach || i == 0 || Unicode::breaksBetween(link.first(i), link.sliced(i));
    };
    const auto white = [&](qsizetype i) { return link[i].isSpace() && starts(i); };
    const auto paren = [&](qsizetype i) {
        return (link[i] == QLatin1Char('(') || link[i] == QLatin1Char(')')) && starts(i);
    };
    const auto backslash = [&](qsizetype i) { return link[i] == QLatin1Char('\\') && starts(i); };
    bool needsAngles = false, plain = true;
    for (qsizetype i = 0; i < link.size(); ++i) {
        needsAngles = needsAngles || white(i) || paren(i);
        plain = plain && !white(i) && !paren(i) && !backslash(i);
    }
    if (plain && !link.startsWith(QLatin1Char('<')))
        return link.toString();
    if (needsAngles && !link.contains(QLatin1Char('>')))
        return QLatin1Char('<') + link.toString() + QLatin1Char('>');
    QString out;
    out.reserve(link.size() + 8);
    for (qsizetype i = 0; i < link.size(); ++i) {
        if (white(i) || paren(i) || backslash(i) || (i == 0 && link[i] == QLatin1Char('<')))
            out += QLatin1Char('\\');
        out += link[i];
    }
    return out;
}

namespace {

enum class Mark { link, bold, italic, strike };

struct Open {
    Mark mark;
    QString link;
    QChar delimiter; // of emphasis
};

// White space waiting for the next text, with the run it came from.
struct Piece {
    QStringView text;
    int style;
    std::optional<QStringView> link;
};

bool wants(int style, const std::optional<QStringView>& link, const Open& open)
{
    switch (open.mark) {
    case Mark::link: return link && *link == open.link;
    case Mark::bold: return style & NoteRun::bold;
    case Mark::italic: return style & NoteRun::italic;
    case Mark::strike: return style & NoteRun::strike;
    }
    return false;
}

class Writer {
public:
    QString out;

    // Starts a new text at the end of text, which it takes over; the
    // buffers keep their capacity.
    void reset(QString&& text, const std::vector<uint8_t>* variants)
    {
        out = std::move(text);
        variants_ = variants;
        lastSpan_ = {};
        base_ = out.size();
        stack_.clear();
        pending_.clear();
        marks_.clear();
        linkText_ = -1;
        plain_ = true;
    }

    void run(const NoteRuns& runs, qsizetype r)
    {
        const NoteRunView run = runs[r];
        const auto [lead, core, trail] = split(run);
        if (core.isEmpty()) {
            pending_.push_back(Piece{run.text, run.style, run.link});
            return;
        }
        // A marker stays open across white space only when that white space
        // and the next text both carry it.
        size_t keep = 0;
        while (keep < stack_.size() && wants(run.style, run.link, stack_[keep])
               && std::all_of(pending_.begin(), pending_.end(),
                              [&](const Piece& p) { return wants(p.style, p.link, stack_[keep]); }))
            ++keep;
        uint8_t variant = variants_ && size_t(r) < variants_->size() ? (*variants_)[size_t(r)] : 0;
        if (variant & reopened)
            keep = linkFloor(keep);
        else if (pending_.empty() && lead.isEmpty())
            variant = reopening(runs, r, core, variant, keep);
        closeDownTo(keep);
        if (run.link && !isOpen(Mark::link)) {
            // White space of the link's own runs goes inside its brackets,
            // as its closing does with the white space after it.
            size_t outside = pending_.size();
            while (outside > 0 && pending_[outside - 1].link == run.link)
                --outside;
            writePending(outside);
            open(Mark::link, run.link->toString());
        }
        const Opening opens = opening(runs, r, variant & otherOrder);
        const bool code = run.style & NoteRun::code;
        QString carried;
        if (code && opens.count == 0 && joinsFence(core))
            carried = reopenSpan(lead);
        writePending();
        if (carried.isNull())
            text(lead);
        for (int k = 0; k < opens.count; ++k)
            open(opens.marks[size_t(k)], QString(), variant);
        if (code) {
            writeCode(core, carried);
        } else {
            const qsizetype from = out.size();
            appendEscaped(core, out, isOpen(Mark::link));
            breaksFrom(from);
        }
        if (!trail.isEmpty())
            pending_.push_back(Piece{trail, run.style, run.link});
    }

    void finish()
    {
        closeDownTo(0);
        writePending();
        qsizetype end = out.size();
        while (end > base_ && (out[end - 1] == QLatin1Char(' ') || out[end - 1] == QLatin1Char('\t')))
            --end;
        out.truncate(end);
    }

    struct Parts {
        QStringView lead, core, trail;
    };

    // Emphasis cannot begin or end at white space, so white space goes
    // outside; code keeps its spaces, and only soft breaks at its edges go.
    static Parts split(const NoteRunView& run)
    {
        const QStringView t = run.text;
        qsizetype from = 0, to = t.size();
        if (run.style & NoteRun::code) {
            qsizetype a = 0, b = t.size();
            for (qsizetype k = 0; k < t.size() && isWhite(t[k]); ++k)
                if (t[k] == QChar(lineSeparator))
                    a = k + 1;
            for (qsizetype k = t.size(); k > a && isWhite(t[k - 1]); --k)
                if (t[k - 1] == QChar(lineSeparator))
                    b = k - 1;
            from = a;
            to = std::max(a, b);
        } else {
            while (from < to && isWhite(t[from]))
                ++from;
            while (to > from && isWhite(t[to - 1]))
                --to;
        }
        return {t.first(from), t.sliced(from, to - from), t.sliced(to)};
    }

    // The emphasis markers the run opens, the one that lasts over more runs
    // of text first: a marker opened inside another must close before it, and
    // "***b**.*" only reads back with the italic outside.
    struct Opening {
        std::array<Mark, 3> marks{};
        int count = 0;
    };

    // With depth, as if only the first depth markers of the stack were open.
    Opening opening(const NoteRuns& runs, qsizetype r, bool otherOrder, size_t depth = size_t(-1)) const
    {
        const auto openBelow = [&](Mark mark) {
            const auto end = stack_.begin() + qsizetype(std::min(depth, stack_.size()));
            return std::any_of(stack_.begin(), end, [&](const Open& o) { return o.mark == mark; });
        };
        struct Candidate {
            Mark mark;
            int bit;
            qsizetype reach = 0; // following runs that carry it
        };
        std::array<Candidate, 3> marks{};
        int count = 0;
        for (const auto& [mark, bit] : {std::pair{Mark::bold, NoteRun::bold}, std::pair{Mark::italic, NoteRun::italic},
                                         std::pair{Mark::strike, NoteRun::strike}})
            if ((runs[r].style & bit) && !openBelow(mark))
                marks[size_t(count++)] = {mark, bit};
        if (count > 1) {
            // Runs of white space are passed over: they may come back from
            // reading split off, merged or with other styles, which must not
            // change the order at the next writing. A few runs of text ahead
            // decide; past them the usual order holds, and the writer stays
            // linear.
            constexpr int lookAhead = 8;
            std::array<bool, 3> alive{true, true, true};
            int living = count, looked = 0;
            for (qsizetype k = r + 1; k < runs.size() && living > 1 && looked < lookAhead; ++k) {
                const NoteRunView next = runs[k];
                if (std::all_of(next.text.cbegin(), next.text.cend(), isWhite))
                    continue;
                ++looked;
                for (int m = 0; m < count; ++m) {
                    if (!alive[size_t(m)])
                        continue;
                    if (next.style & marks[size_t(m)].bit) {
                        ++marks[size_t(m)].reach;
                    } else {
                        alive[size_t(m)] = false;
                        --living;
                    }
                }
            }
            std::stable_sort(marks.begin(), marks.begin() + count,
                             [](const Candidate& a, const Candidate& b) { return a.reach > b.reach; });
            if (otherOrder)
                std::reverse(marks.begin(), marks.begin() + count);
        }
        Opening out;
        for (int m = 0; m < count; ++m)
            out.marks[size_t(out.count++)] = marks[size_t(m)].mark;
        return out;
    }

    // Whether the markers that close and open at the start of run r, with
    // keep markers left open, each close or open where they stand; when they
    // do not, but would with the emphasis kept since the last open link
    // closed and opened again, keep is lowered to that and the variant to
    // open them with returned, else variant: "*Pris**(100 kr)***" does not
    // read back, "*Pris*__*(100 kr)*__" does.
    uint8_t reopening(const NoteRuns& runs, qsizetype r, QStringView core, uint8_t variant, size_t& keep) const
    {
        if (out.size() <= base_ || (runs[r].link && !std::any_of(stack_.begin(), stack_.begin() + qsizetype(keep),
                                                                   [](const Open& o) { return o.mark == Mark::link; })))
            return variant;
        for (size_t k = keep; k < stack_.size(); ++k)
            if (stack_[k].mark == Mark::link)
                return variant;
        // One marker but of underscores, only closing or only opening between
        // two letters, the usual case, needs no closer look.
        const QChar after = runs[r].style & NoteRun::code ? QChar(QLatin1Char('`')) : core.front();
        const size_t closers = stack_.size() - keep;
        const int openers = std::popcount(unsigned(runs[r].style & emphasis & ~bits(0, keep)));
        const bool closes = closers > 0, opens = openers > 0;
        const bool noUnderscores = !(variant & underscores) && std::none_of(stack_.begin() + qsizetype(keep), stack_.end(),
                                                                         [](const Open& o) { return o.delimiter == u'_'; });
        const size_t floor = linkFloor(keep);
        if ((closes == opens ? !closes
                             : noUnderscores && closers + size_t(openers) == 1 && kindOf(out.back()) == other
                                 && kindOf(after) == other)
            && !(opens && floor < keep && strikeCannotGoOn(runs, r, floor, keep)))
            return variant;
        if (boundaryReadsBack(runs, r, keep, variant, after)) {
            // Emphasis opened here on a strike, to close at the next run
            // between punctuation and a letter, would need the strike closed
            // and opened again there, and "~~" right after "~~" is one run:
            // the strike goes inside it from here.
            const uint8_t inside = (variant | underscoresAfterAsterisks) ^ otherOrder;
            if (floor < keep && strikeCannotGoOn(runs, r, floor, keep)
                && boundaryReadsBack(runs, r, floor, inside, after)) {
                keep = floor;
                return inside;
            }
            return variant;
        }
        // An opener right after a closer of the same character would make
        // one run of the two: "_" after "*", or "~~" opened before another.
        const uint8_t apart = variant | underscoresAfterAsterisks;
        for (const uint8_t reopened : {apart, uint8_t(apart ^ otherOrder)})
            if (floor < keep && boundaryReadsBack(runs, r, floor, reopened, after)) {
                keep = floor;
                return reopened;
            }
        return boundaryReadsBack(runs, r, keep, apart, after) ? apart : variant;
    }

    // How many of the first keep markers are left when the emphasis kept
    // since the last open link closes.
    size_t linkFloor(size_t keep) const
    {
        while (keep > 0 && stack_[keep - 1].mark != Mark::link)
            --keep;
        return keep;
    }

    // Whether markers kept open from floor to keep hold a strike that goes
    // on into run r + 1, where some emphasis that run r opens on it closes
    // right between punctuation and a letter.
    bool strikeCannotGoOn(const NoteRuns& runs, qsizetype r, size_t floor, size_t keep) const
    {
        if (r + 1 >= runs.size())
            return false;
        const int kept = bits(floor, keep);
        const NoteRunView run = runs[r], next = runs[r + 1];
        if (!(kept & NoteRun::strike) || (next.style & kept) != kept || !(run.style & emphasis & ~kept & ~next.style))
            return false;
        const QChar after = next.style & NoteRun::code ? QChar(QLatin1Char('`')) : next.text.front();
        return kindOf(run.text.back()) == punct && kindOf(after) == other;
    }

    // The style bits of the emphasis markers open from from to to.
    int bits(size_t from, size_t to) const
    {
        int out = 0;
        for (size_t k = from; k < to; ++k)
            out |= stack_[k].mark == Mark::strike ? NoteRun::strike
                : stack_[k].mark == Mark::bold    ? NoteRun::bold
                : stack_[k].mark == Mark::italic  ? NoteRun::italic
                                                  : 0;
        return out;
    }

    // What a character beside a marker is to the reader.
    enum Kind { white, punct, other };
    static Kind kindOf(QChar c)
    {
        return c.isSpace() ? white : c.isPunct() || c.isSymbol() ? punct : other;
    }

    // Whether the markers closing down to keep and then opening at run r,
    // written between the text before and after, each close or open.
    bool boundaryReadsBack(const NoteRuns& runs, qsizetype r, size_t keep, uint8_t variant, QChar after) const
    {
        // Three markers closing and three opening at most, kept off the heap.
        QVarLengthArray<QChar, 12> markers;
        QVarLengthArray<bool, 12> opens;
        const auto add = [&](Mark mark, QChar delimiter, bool opening) {
            for (int k = mark == Mark::italic ? 1 : 2; k > 0; --k) {
                markers.append(delimiter);
                opens.append(opening);
            }
        };
        for (size_t k = stack_.size(); k > keep; --k)
            add(stack_[k - 1].mark, stack_[k - 1].delimiter, false);
        const Opening opened = opening(runs, r, variant & otherOrder, keep);
        for (int k = 0; k < opened.count; ++k) {
            const Mark mark = opened.marks[size_t(k)];
            add(mark, delimiterOf(mark, markers.isEmpty() ? out.back() : markers.back(), variant), true);
        }
        for (qsizetype from = 0; from < markers.size();) {
            qsizetype to = from + 1;
            while (to < markers.size() && markers[to] == markers[from])
                ++to;
            const Kind before = kindOf(from > 0 ? markers[from - 1] : out.back());
            const Kind next = to < markers.size() ? punct : kindOf(after);
            const bool left = next != white && (next != punct || before != other);
            const bool right = before != white && (before != punct || next != other);
            const bool underscore = markers[from] == QLatin1Char('_');
            const bool canOpen = left && (!underscore || !right || before == punct);
            const bool canClose = right && (!underscore || !left || next == punct);
            // A run that both closes and opens pairs by the rule of three:
            // "*" closing and "**" opening as "***" reads back, "****" not.
            const bool mixed = std::find(opens.begin() + from, opens.begin() + to, !opens[size_t(from)])
                != opens.begin() + to;
            if (mixed && to - from != 3)
                return false;
            for (qsizetype k = from; k < to; ++k)
                if (!(opens[size_t(k)] ? canOpen : canClose))
                    return false;
            from = to;
        }
        return true;
    }

    bool isOpen(Mark mark) const
    {
        return std::any_of(stack_.begin(), stack_.end(), [&](const Open& o) { return o.mark == mark; });
    }

    // Whether every emphasis marker plainly opens or closes where it stands
    // (a letter or number inside, white space or punctuation outside) and no
    // link text begins with "[" or "^": then the text reads back as meant
    // without being read again.
    bool plainlyReadsBack()
    {
        settle(true);
        return plain_;
    }

private:
    struct Written {
        qsizetype at;
        int size;
        bool opens;
    };

    // Checks the markers written so far whose neighbours are written too,
    // all of them at the end, and forgets them: a long line of markers keeps
    // only the last few.
    void settle(bool atEnd)
    {
        size_t k = 0;
        while (k < marks_.size() && plain_) {
            const Written first = marks_[k];
            qsizetype end = first.at + first.size;
            size_t next = k + 1;
            for (; next < marks_.size() && marks_[next].at == end; ++next) {
                if (marks_[next].opens != first.opens || out[marks_[next].at] != out[first.at])
                    plain_ = false;
                end += marks_[next].size;
            }
            if (!atEnd && end >= out.size())
                break;
            const QChar inside = first.opens ? (end < out.size() ? out[end] : QChar()) : (first.at > base_ ? out[first.at - 1] : QChar());
            const qsizetype outsideAt = first.opens ? first.at - 1 : end;
            const QChar outside = outsideAt >= base_ && outsideAt < out.size() ? out[outsideAt] : QChar(QLatin1Char(' '));
            const bool outsidePunct = (outside.isPunct() || outside.isSymbol()) && outside != QLatin1Char('*')
                && outside != QLatin1Char('~') && outside != QLatin1Char('_');
            // Punctuation inside needs white space outside, or the run could both open and close.
            if (!(inside.isLetterOrNumber() && (outside.isSpace() || outsidePunct))
                && !((inside.isPunct() || inside.isSymbol()) && outside.isSpace()))
                plain_ = false;
            k = next;
        }
        marks_.erase(marks_.begin(), marks_.begin() + qsizetype(plain_ ? k : marks_.size()));
    }

    void mark(int size, bool opens)
    {
        if (!plain_)
            return;
        marks_.push_back({out.size(), size, opens});
        if (marks_.size() >= 64)
            settle(false);
    }

    // Emphasis opens with asterisks, or as the variant says; never with the
    // character right before it, so that the two do not read as one run.
    static QChar delimiterOf(Mark mark, QChar before, uint8_t variant)
    {
        if (mark == Mark::strike)
            return QLatin1Char('~');
        if (variant & underscores)
            return before == QLatin1Char('_') ? QLatin1Char('*') : QLatin1Char('_');
        return (variant & underscoresAfterAsterisks) && before == QLatin1Char('*') ? QLatin1Char('_') : QLatin1Char('*');
    }

    void open(Mark mark, const QString& link, uint8_t variant = 0)
    {
        const QChar delimiter = delimiterOf(mark, out.size() > base_ ? out.back() : QChar(), variant);
        if (mark == Mark::link) {
            linkText_ = out.size() + 1;
            out += QLatin1Char('[');
        } else {
            writeMarker(mark, delimiter, true);
        }
        stack_.push_back(Open{mark, link, delimiter});
    }

    void writeMarker(Mark mark, QChar delimiter, bool opens)
    {
        const int size = mark == Mark::italic ? 1 : 2;
        this->mark(size, opens);
        const qsizetype at = delimiter == QLatin1Char('*') ? 0 : delimiter == QLatin1Char('_') ? 2 : 4;
        out += QStringView(u"**__~~").sliced(at, size);
    }

    // A code piece that would join the backtick before it, such as a
    // combining mark, cannot begin a code span.
    static bool joinsFence(QStringView piece)
    {
        return !Unicode::breaksBetween(u"`", piece);
    }

    // When the code span written last ends the text and only white space
    // with one line break at most waits after it, gives back its text and that
    // white space and takes it out, so that a code run beginning with a mark
    // goes on in it; else a null text.
    QString reopenSpan(QStringView lead)
    {
        if (lastSpan_.end != out.size() || lastSpan_.end == 0)
            return QString();
        qsizetype breaks = lead.count(QChar(lineSeparator));
        for (const Piece& p : pending_)
            breaks += p.text.count(QChar(lineSeparator));
        if (breaks > 1)
            return QString();
        QString carried = QStringView(out).sliced(lastSpan_.from, lastSpan_.to - lastSpan_.from).toString();
        out.truncate(lastSpan_.start);
        for (const Piece& p : pending_)
            carried += p.text;
        carried += lead;
        pending_.clear();
        lastSpan_ = {};
        return carried;
    }

    // Code, each line a code span of its own, but for a line beginning with
    // a piece that joins a backtick: it goes on in the span of the line
    // before. carried, when not null, begins the first span.
    void writeCode(QStringView core, QString carried)
    {
        qsizetype from = 0;
        const auto flush = [&](qsizetype to) {
            const QStringView group = core.sliced(from, to - from);
            if (carried.isNull() && !group.contains(QChar(lineSeparator))) {
                if (!group.isEmpty())
                    writeSpan(group);
                return;
            }
            QString text = carried;
            text += group;
            text.replace(QChar(lineSeparator), QLatin1Char('\n'));
            carried = QString();
            writeSpan(text);
        };
        for (qsizetype k = core.indexOf(QChar(lineSeparator)); k >= 0; k = core.indexOf(QChar(lineSeparator), k + 1)) {
            const QStringView next = core.sliced(k + 1);
            const bool inSpan = k > from || !carried.isNull();
            if (inSpan && !next.isEmpty() && next.front() != QChar(lineSeparator) && joinsFence(next))
                continue;
            flush(k);
            out += QLatin1Char('\n');
            from = k + 1;
        }
        flush(core.size());
    }

    void writeSpan(QStringView text)
    {
        const SpanShape shape = spanShape(text);
        lastSpan_.start = out.size();
        appendCodeSpan(text, shape, out);
        lastSpan_.from = lastSpan_.start + shape.ticks + (shape.pad ? 1 : 0);
        lastSpan_.to = lastSpan_.from + text.size();
        lastSpan_.end = out.size();
    }

    void closeDownTo(size_t keep)
    {
        while (stack_.size() > keep) {
            const Open top = stack_.back();
            stack_.pop_back();
            if (top.mark == Mark::link) {
                // White space that belongs to the link stays inside its brackets.
                size_t inside = 0;
                while (inside < pending_.size() && pending_[inside].link == QStringView(top.link))
                    ++inside;
                for (size_t k = 0; k < inside; ++k)
                    text(pending_[k].text);
                pending_.erase(pending_.begin(), pending_.begin() + qsizetype(inside));
                // A wiki link copied into a link's text may hold brackets that do not pair.
                const QStringView linkText = QStringView(out).sliced(linkText_);
                if (linkText.startsWith(QLatin1Char('[')) || linkText.startsWith(QLatin1Char('^'))
                    || linkText.contains(QLatin1String("[[")))
                    plain_ = false;
                out += QLatin1String("](");
                out += destination(top.link);
                out += QLatin1Char(')');
            } else {
                writeMarker(top.mark, top.delimiter, false);
            }
        }
    }

    // Writes the first count pending pieces, by default all.
    void writePending(size_t count = size_t(-1))
    {
        count = std::min(count, pending_.size());
        for (size_t k = 0; k < count; ++k)
            text(pending_[k].text);
        pending_.erase(pending_.begin(), pending_.begin() + qsizetype(count));
    }

    void text(QStringView t)
    {
        if (t.isEmpty())
            return;
        const qsizetype from = out.size();
        out += t;
        breaksFrom(from);
    }

    // Soft breaks written from from on become line feeds.
    void breaksFrom(qsizetype from)
    {
        for (qsizetype k = out.indexOf(QChar(lineSeparator), from); k >= 0; k = out.indexOf(QChar(lineSeparator), k + 1))
            out[k] = QLatin1Char('\n');
    }

    struct Span {
        qsizetype start = 0, from = 0, to = 0, end = 0; // its fence, its text, its end
    };

    std::vector<Open> stack_;
    std::vector<Piece> pending_;
    const std::vector<uint8_t>* variants_ = nullptr;
    Span lastSpan_;
    std::vector<Written> marks_;
    qsizetype base_ = 0; // where this text starts in out
    qsizetype linkText_ = -1; // where the open link's text starts
    bool plain_ = true;
};

} // namespace

void append(const NoteRuns& runs, QString& out, bool* plain, const std::vector<uint8_t>* variants)
{
    // One writer per thread keeps its buffers from block to block.
    thread_local Writer writer;
    // Room for the text, its escapes and a marker at each run, so that a
    // long line is not copied as it grows; doubling keeps many short blocks
    // from copying the text before them each time.
    const QString& text = runs.text();
    qsizetype escapes = 0;
    bool latin = true; // nothing that may join a neighbour
    for (const QChar c : text) {
        escapes += special(c);
        latin = latin && c.unicode() < 0x300;
    }
    const qsizetype needed = out.size() + text.size() + escapes + runs.size() + 8;
    if (needed > out.capacity())
        out.reserve(std::max(needed, 2 * out.capacity()));
    writer.reset(std::move(out), variants);
    for (qsizetype r = 0; r < runs.size(); ++r)
        writer.run(runs, r);
    writer.finish();
    // A mark, joiner or selector beside a marker, fence or bracket would make
    // one character of the two: such text is read again to make sure.
    const bool markup = runs.size() > 1 || (!runs.isEmpty() && (runs[0].style || runs[0].link));
    if (plain)
        *plain = writer.plainlyReadsBack() && (latin || !markup || Unicode::isOneUnitPerCharacter(text));
    out = std::move(writer.out);
}

QString write(const NoteRuns& runs, bool* plain)
{
    QString out;
    append(runs, out, plain);
    return out;
}

} // namespace InlineWriter

void InlineWriter::appendEscaped(QStringView text, QString& out, bool inLink)
{
    const bool oneUnitEach = Unicode::isOneUnitPerCharacter(text);
    const QList<qsizetype> bounds = oneUnitEach ? QList<qsizetype>() : Unicode::characterBoundaries(text);
    const qsizetype n = oneUnitEach ? text.size() : bounds.size() - 1;
    const auto start = [&](qsizetype i) { return oneUnitEach ? i : bounds[i]; };
    const auto ch = [&](qsizetype i) { return text.sliced(start(i), start(i + 1) - start(i)); };
    const auto is = [&](qsizetype i, char16_t c) {
        return i >= 0 && i < n && (oneUnitEach ? text[i] == QChar(c) : ch(i) == QChar(c));
    };
    const auto alnum = [&](qsizetype i) {
        return i >= 0 && i < n && (Unicode::isLetter(ch(i)) || Unicode::isNumber(ch(i)));
    };
    // The next "]]" and line break are searched for forward only, each
    // search starting where the last one ended, so that many "[[" stay linear.
    qsizetype close = -1, closeFrom = -1, lineBreak = -1, breakFrom = -1;
    const auto nextClose = [&](qsizetype from) {
        if (closeFrom < 0 || from < closeFrom || (close >= 0 && from > close)) {
            closeFrom = from;
            for (close = from; close + 1 < n && !(is(close, ']') && is(close + 1, ']')); ++close) {
            }
            if (close + 1 >= n)
                close = -1;
        }
        return close;
    };
    const auto nextBreak = [&](qsizetype from) {
        if (breakFrom < 0 || from < breakFrom || (lineBreak >= 0 && from > lineBreak)) {
            breakFrom = from;
            for (lineBreak = from; lineBreak < n && !is(lineBreak, 0x2028) && !is(lineBreak, '\n'); ++lineBreak) {
            }
            if (lineBreak >= n)
                lineBreak = -1;
        }
        return lineBreak;
    };
    qsizetype copied = 0; // units of text already in out
    const auto copyUpTo = [&](qsizetype unit) {
        out += text.sliced(copied, unit - copied);
        copied = unit;
    };
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[start(i)];
        if (c.unicode() >= 128 || !specials[c.unicode()] || (!oneUnitEach && start(i + 1) - start(i) != 1))
            continue;
        if (c == QLatin1Char('[') && is(i + 1, '[') && !inLink) {
            // A wiki link is read as it stands, unless a line break splits it.
            const qsizetype end = nextClose(i + 2);
            const qsizetype split = nextBreak(i);
            if (end >= 0 && (split < 0 || split > end)) {
                i = end + 1;
                continue;
            }
        }
        if (c == QLatin1Char('_') && alnum(i - 1) && alnum(i + 1))
            continue;
        copyUpTo(start(i));
        out += QLatin1Char('\\');
    }
    copyUpTo(text.size());
}

QString NoteDocument::escape(QStringView text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    InlineWriter::appendEscaped(text, out);
    return out;
}

