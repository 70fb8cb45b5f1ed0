#include "notes/InlineParser.h"

#include "base/Unicode.h"

#include <algorithm>
#include <array>

namespace {

// Marks a character made of several code points: no ASCII test matches it,
// while the classes still see its first code point.
constexpr char32_t cluster = 0x80000000u;

bool isAsciiPunctuation(char32_t c)
{
    return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
}

bool isSchemeCharacter(char32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '.'
        || c == '-';
}

} // namespace

// Starts on a new text, keeping the buffers of the last one.
void InlineParser::reset(QStringView text)
{
    text_ = text;
    oneUnitEach_ = Unicode::isOneUnitPerCharacter(text);
    code_.clear();
    bounds_.clear();
    backtickRuns_.clear();
    doubleBrackets_.clear();
    doubleBracketsFound_ = false;
    lastLinkMiddle_ = unknown;
    bracketClose_.clear();
    parenClose_.clear();
    nextGreater_.clear();
    links_.clear();
    linkSpans_.clear();
    openers_.clear();
    base_ = 0;
    inLink_ = false;
    bottom_.fill(none);
    marks_.assign(size_t(text.size()), 0);
    if (oneUnitEach_) {
        size_ = int(text.size());
    } else {
        bounds_ = Unicode::characterBoundaries(text);
        size_ = int(bounds_.size() - 1);
        code_.resize(size_t(size_));
    }
    for (int i = 0; i < size_ && !oneUnitEach_; ++i) {
        const QStringView c = character(i);
        char32_t point = c[0].unicode();
        qsizetype units = 1;
        if (c[0].isHighSurrogate() && c.size() > 1 && c[1].isLowSurrogate()) {
            point = QChar::surrogateToUcs4(c[0], c[1]);
            units = 2;
        }
        code_[size_t(i)] = c.size() == units ? point : (point | cluster);
    }
    for (int i = 0; i < size_;) {
        if (code(i) != '`') {
            ++i;
            continue;
        }
        const int n = backtickRun(i, size_);
        backtickRuns_.emplace_back(n, i);
        i += n;
    }
    std::sort(backtickRuns_.begin(), backtickRuns_.end());
}

QStringView InlineParser::character(int i) const
{
    return oneUnitEach_ ? text_.sliced(i, 1) : text_.sliced(bounds_[i], bounds_[i + 1] - bounds_[i]);
}

QStringView InlineParser::slice(int from, int to) const
{
    return oneUnitEach_ ? text_.sliced(from, to - from) : text_.sliced(bounds_[from], bounds_[to] - bounds_[from]);
}

bool InlineParser::white(int i) const
{
    const char32_t c = code(i);
    if (c < 128)
        return c == ' ' || (c >= '\t' && c <= '\r');
    return Unicode::isWhiteSpace(character(i));
}

bool InlineParser::punct(int i) const
{
    const char32_t c = code(i);
    if (c < 128)
        return isAsciiPunctuation(c);
    const QStringView k = character(i);
    return Unicode::isPunctuation(k) || Unicode::isSymbol(k);
}

int InlineParser::backtickRun(int at, int stop) const
{
    int n = 0;
    while (at + n < stop && code(at + n) == '`')
        ++n;
    return n;
}

// The start of the next run of exactly n backticks that begins at or after
// from and ends by stop.
int InlineParser::closingBackticks(int n, int from, int stop) const
{
    const auto found = std::lower_bound(backtickRuns_.begin(), backtickRuns_.end(), std::make_pair(n, from));
    if (found == backtickRuns_.end() || found->first != n || found->second + n > stop)
        return none;
    return found->second;
}

// The first "]]" at or after from that ends by stop.
int InlineParser::closingDoubleBracket(int from, int stop)
{
    if (!doubleBracketsFound_) {
        doubleBracketsFound_ = true;
        for (int i = 0; i + 1 < size_; ++i)
            if (is(i, ']') && is(i + 1, ']'))
                doubleBrackets_.push_back(i);
    }
    const auto found = std::lower_bound(doubleBrackets_.begin(), doubleBrackets_.end(), from);
    return found != doubleBrackets_.end() && *found + 2 <= stop ? *found : none;
}

// The closer that matches the opener at open. A walk keeps the openers it
// met on a stack and remembers the match of each, so that an opener matched
// by an earlier walk is jumped over whole and every opener is walked once.
// The stack is threaded through memo itself: an opener on it holds the one
// below it, so a long run of openers costs no more than its memo.
// passOver(i) gives where the walk goes on after a token it passes over
// whole, i for an ordinary character, or none where every open walk fails.
template <typename PassOver>
int InlineParser::matching(int open, std::vector<int>& memo, char32_t opener, char32_t closer, PassOver passOver)
{
    if (memo.empty())
        memo.assign(size_t(size_), unknown);
    if (memo[size_t(open)] != unknown)
        return memo[size_t(open)];
    // On the stack: -4 - the opener below, -3 for none; below unknown and none.
    const auto onStack = [](int below) { return -4 - below; };
    const auto below = [](int held) { return -4 - held; };
    int top = open;
    memo[size_t(open)] = onStack(none);
    int i = open + 1;
    while (i < size_ && top != none) {
        const int next = passOver(i);
        if (next == none)
            break;
        if (next != i) {
            i = next;
            continue;
        }
        const char32_t c = code(i);
        if (c == opener) {
            const int known = memo[size_t(i)];
            if (known == none)
                break;
            if (known == unknown) {
                memo[size_t(i)] = onStack(top);
                top = i++;
            } else {
                i = known + 1;
            }
        } else if (c == closer) {
            const int under = below(memo[size_t(top)]);
            memo[size_t(top)] = i++;
            top = under;
        } else {
            ++i;
        }
    }
    while (top != none) {
        const int under = below(memo[size_t(top)]);
        memo[size_t(top)] = none;
        top = under;
    }
    return memo[size_t(open)];
}

// The "]" that closes the "[" at open; code spans are passed over by their
// own fence length.
int InlineParser::matchingBracket(int open)
{
    return matching(open, bracketClose_, '[', ']', [this](int i) {
        if (code(i) == '\\')
            return i + 2;
        if (code(i) != '`')
            return i;
        const int n = backtickRun(i, size_);
        const int close = closingBackticks(n, i + n, size_);
        return close == none ? i + n : close + n;
    });
}

// The ")" that ends a destination opened by the "(" at open, or none when
// white space or the end comes first.
int InlineParser::matchingParenthesis(int open)
{
    return matching(open, parenClose_, '(', ')', [this](int i) {
        if (code(i) == '\\')
            return i + 1 < size_ ? i + 2 : i + 1;
        return white(i) ? none : i;
    });
}

std::optional<InlineParser::Link> InlineParser::linkAt(int start)
{
    // A link needs "](" after its "[": without one no bracket is matched,
    // and a line of "[" costs no table.
    if (lastLinkMiddle_ == unknown) {
        lastLinkMiddle_ = none;
        for (int i = size_ - 2; i >= 0 && lastLinkMiddle_ == none; --i)
            if (is(i, ']') && is(i + 1, '('))
                lastLinkMiddle_ = i;
    }
    if (lastLinkMiddle_ < start)
        return std::nullopt;
    const int close = matchingBracket(start);
    const int open = close + 1;
    if (close == none || !is(open, '(') || open + 1 >= size_)
        return std::nullopt;
    if (is(open + 1, '<')) {
        if (nextGreater_.empty()) {
            nextGreater_.assign(size_t(size_) + 1, none);
            for (int i = size_ - 1; i >= 0; --i)
                nextGreater_[size_t(i)] = is(i, '>') ? i : nextGreater_[size_t(i) + 1];
        }
        const int end = nextGreater_[size_t(open + 2)];
        if (end == none || end == open + 2 || !is(end + 1, ')'))
            return std::nullopt;
        return Link{close, slice(open + 2, end).toString(), end + 2};
    }
    const int end = matchingParenthesis(open);
    if (end == none || end == open + 1)
        return std::nullopt;
    bool escaped = false;
    for (int i = open + 1; i < end && !escaped; ++i)
        escaped = code(i) == '\\';
    if (!escaped)
        return Link{close, slice(open + 1, end).toString(), end + 1};
    QString destination;
    for (int i = open + 1; i < end; ++i) {
        if (code(i) == '\\' && i + 1 < end)
            ++i;
        destination += character(i);
    }
    return Link{close, destination, end + 1};
}

// The ">" that ends an autolink opened at at, or none.
int InlineParser::autolinkEnd(int at, int stop)
{
    int i = at + 1;
    if (i >= stop || !((code(i) | 0x20) >= 'a' && (code(i) | 0x20) <= 'z'))
        return none;
    ++i;
    while (i < stop && i - at - 1 < 32 && isSchemeCharacter(code(i)))
        ++i;
    if (i - at - 1 < 2 || !is(i, ':') || i >= stop)
        return none;
    for (++i; i < stop; ++i) {
        const char32_t c = code(i);
        if (c == '>')
            return i;
        if (c == '<' || white(i))
            return none;
    }
    return none;
}

void InlineParser::remove(int from, int to)
{
    for (qsizetype u = unit(from), end = unit(to); u < end; ++u)
        marks_[size_t(u)] |= removed;
}

void InlineParser::delimiterRun(int at, int n)
{
    const int before = at - 1, after = at + n;
    const bool hasBefore = before >= 0, hasAfter = after < size_;
    const bool beforeWhite = hasBefore && white(before), afterWhite = hasAfter && white(after);
    const bool beforePunct = hasBefore && punct(before), afterPunct = hasAfter && punct(after);
    const bool left = hasAfter && !afterWhite && (!afterPunct || !hasBefore || beforeWhite || beforePunct);
    const bool right = hasBefore && !beforeWhite && (!beforePunct || !hasAfter || afterWhite || afterPunct);
    Delimiter d;
    d.at = int(unit(at)); // a run of ASCII characters: one unit each
    d.run = char16_t(code(at));
    d.count = d.original = n;
    if (d.run == '_') {
        d.canOpen = left && (!right || beforePunct);
        d.canClose = right && (!left || afterPunct);
    } else {
        d.canOpen = left;
        d.canClose = right;
        if (d.run == '~' && n != 2)
            return;
    }
    if (d.canClose)
        close(d);
    // In a link's text a closer left unpaired may still pair with an opener
    // before the link, once the link is read.
    if (d.count > 0 && (d.canOpen || (inLink_ && d.canClose)))
        openers_.push_back(d);
}

void InlineParser::popOpeners(size_t size)
{
    openers_.resize(size);
    for (int& b : bottom_)
        b = std::min(b, int(size) - 1);
}

// Pairs the closer with the nearest fitting opener, as often as it can, as
// CommonMark does: what stood between them is text, and for each kind of
// closer the point below which an earlier search found no opener keeps the
// work linear. The markers used are marked with the style they open or close.
void InlineParser::close(Delimiter& c)
{
    const auto kindOf = [](char16_t r) { return r == '*' ? 0 : r == '_' ? 1 : 2; };
    const size_t key = size_t(kindOf(c.run) * 6 + (c.canOpen ? 3 : 0) + c.original % 3);
    while (c.count > 0) {
        int opener = int(openers_.size()) - 1;
        const int floor = std::max(bottom_[key], int(base_) - 1);
        for (; opener > floor; --opener) {
            const Delimiter& o = openers_[size_t(opener)];
            if (o.run != c.run || !o.canOpen)
                continue;
            const bool ruleOfThree = (o.canClose || c.canOpen) && (o.original + c.original) % 3 == 0
                && !(o.original % 3 == 0 && c.original % 3 == 0);
            if (!ruleOfThree)
                break;
        }
        if (opener <= floor) {
            bottom_[key] = int(openers_.size()) - 1;
            return;
        }
        Delimiter& o = openers_[size_t(opener)];
        int used = 1;
        uint8_t event = italicEvent;
        if (c.run == '~')
            used = 2, event = strikeEvent;
        else if (o.count >= 2 && c.count >= 2)
            used = 2, event = boldEvent;
        o.count -= used;
        for (int k = 0; k < used; ++k) {
            marks_[size_t(o.at + o.count + k)] |= removed | (k == 0 ? event : 0);
            marks_[size_t(c.at + k)] |= removed | (k == 0 ? event | closes : 0);
        }
        c.at += used;
        c.count -= used;
        popOpeners(size_t(opener) + (o.count > 0 ? 1 : 0));
    }
}

void InlineParser::parse(int from, int until, int link)
{
    const std::array<int, 3 * 2 * 3> outerBottom = bottom_;
    if (link >= 0) {
        base_ = openers_.size();
        inLink_ = true;
    }
    int i = from;
    while (i < until) {
        const char32_t c = code(i);
        if (c == '\\' && i + 1 < until && isAsciiPunctuation(code(i + 1))) {
            remove(i, i + 1);
            i += 2;
        } else if (c == '`') {
            const int n = backtickRun(i, until);
            const int close = closingBackticks(n, i + n, until);
            if (close == none) {
                i += n;
                continue;
            }
            int start = i + n, end = close;
            bool allSpaces = true;
            for (int k = start; k < end && allSpaces; ++k)
                allSpaces = code(k) == ' ';
            if (end - start > 1 && is(start, ' ') && is(end - 1, ' ') && !allSpaces) {
                ++start;
                --end;
            }
            remove(i, start);
            remove(end, close + n);
            for (qsizetype u = unit(start), last = unit(end); u < last; ++u)
                marks_[size_t(u)] |= inCode;
            i = close + n;
        } else if (c == '[' && is(i + 1, '[') && closingDoubleBracket(i + 2, until) != none) {
            i = closingDoubleBracket(i + 2, until) + 2;
        } else if (c == '[' && link < 0 && until == size_) {
            const std::optional<Link> found = linkAt(i);
            if (!found) {
                ++i;
                continue;
            }
            links_.push_back(found->destination);
            const int index = int(links_.size()) - 1;
            linkSpans_.push_back({int(unit(i + 1)), int(unit(found->close)), index});
            remove(i, i + 1);
            parse(i + 1, found->close, index);
            remove(found->close, found->after);
            i = found->after;
        } else if (c == '<' && link < 0) {
            const int end = autolinkEnd(i, until);
            if (end == none) {
                ++i;
                continue;
            }
            links_.push_back(slice(i + 1, end).toString());
            linkSpans_.push_back({int(unit(i + 1)), int(unit(end)), int(links_.size()) - 1});
            remove(i, i + 1);
            remove(end, end + 1);
            i = end + 1;
        } else if (c == '*' || c == '_' || c == '~') {
            int n = 1;
            while (i + n < until && code(i + n) == c)
                ++n;
            delimiterRun(i, n);
            i += n;
        } else {
            ++i;
        }
    }
    if (link >= 0) {
        // The delimiters the link's text left unpaired meet those around the
        // link in order, as if read after them.
        const std::vector<Delimiter> inner(openers_.begin() + qsizetype(base_), openers_.end());
        openers_.resize(base_);
        base_ = 0;
        inLink_ = false;
        bottom_ = outerBottom;
        for (Delimiter d : inner) {
            if (d.canClose)
                close(d);
            if (d.count > 0 && d.canOpen)
                openers_.push_back(d);
        }
    }
}

bool InlineParser::sameLink(int a, int b) const
{
    return a == b || (a >= 0 && b >= 0 && links_[size_t(a)] == links_[size_t(b)]);
}

// Calls piece(text, style, link) for the stretches of text between markup,
// each of one style and link, in order. A line break is a soft break of its
// own; inside code it stands between code runs as plain text, since it
// cannot be written inside a code span.
template <typename Piece>
void InlineParser::sweep(Piece piece) const
{
    std::array<int, 4> depth{}; // of italic, bold and strike, by event
    int style = 0, link = -1;
    size_t span = 0;
    qsizetype from = 0;
    const qsizetype units = text_.size();
    const auto flush = [&](qsizetype to) {
        if (to > from)
            piece(text_.sliced(from, to - from), style, link);
    };
    for (qsizetype u = 0; u < units; ++u) {
        const uint8_t m = marks_[size_t(u)];
        if (m & removed) {
            flush(u);
            from = u + 1;
            if (const int event = (m & eventMask) >> 2)
                depth[size_t(event)] += m & closes ? -1 : 1;
            continue;
        }
        while (span < linkSpans_.size() && linkSpans_[span].to <= u)
            ++span;
        const int l = span < linkSpans_.size() && linkSpans_[span].from <= u ? linkSpans_[span].link : -1;
        const int s = (m & inCode ? NoteRun::code : 0) | (depth[1] > 0 ? NoteRun::italic : 0)
            | (depth[2] > 0 ? NoteRun::bold : 0) | (depth[3] > 0 ? NoteRun::strike : 0);
        if (s != style || l != link) {
            flush(u);
            from = u;
            style = s;
            link = l;
        }
        if (text_[u] == QLatin1Char('\n')) {
            flush(u);
            piece(NoteDocument::softBreak, style & ~NoteRun::code, link);
            from = u + 1;
        }
    }
    flush(units);
}

void InlineParser::read(QStringView text, const std::function<void(QStringView, int, std::optional<QStringView>)>& piece)
{
    reset(text);
    parse(0, size_, -1);
    sweep([&](QStringView t, int style, int link) {
        piece(t, style, link >= 0 ? std::optional<QStringView>(links_[size_t(link)]) : std::nullopt);
    });
}

NoteRuns InlineParser::runs(QStringView text)
{
    reset(text);
    parse(0, size_, -1);
    // Pieces of equal style and link make one run. The runs are counted
    // first, so that a line of many short runs ("*a*a*a") is made at its
    // size rather than copied as it grows.
    qsizetype count = 0, units = 0;
    int lastStyle = 0, lastLink = -1;
    sweep([&](QStringView t, int style, int link) {
        if (count == 0 || style != lastStyle || !sameLink(link, lastLink))
            ++count;
        units += t.size();
        lastStyle = style;
        lastLink = link;
    });
    NoteRuns out;
    out.reserve(count, units);
    sweep([&](QStringView t, int style, int link) {
        if (!out.isEmpty() && style == lastStyle && sameLink(link, lastLink)) {
            out.extendLast(t);
        } else {
            out.append(t, style, link >= 0 ? std::optional<QStringView>(links_[size_t(link)]) : std::nullopt);
            lastStyle = style;
            lastLink = link;
        }
    });
    return out;
}
