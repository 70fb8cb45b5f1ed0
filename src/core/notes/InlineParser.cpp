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
    nextDoubleBracket_.clear();
    bracketClose_.clear();
    parenClose_.clear();
    nextGreater_.clear();
    links_.clear();
    owned_.clear();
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
    if (nextDoubleBracket_.empty()) {
        nextDoubleBracket_.assign(size_t(size_) + 2, none);
        for (int i = size_ - 2; i >= 0; --i)
            nextDoubleBracket_[size_t(i)] = is(i, ']') && is(i + 1, ']') ? i : nextDoubleBracket_[size_t(i) + 1];
    }
    const int at = from <= size_ ? nextDoubleBracket_[size_t(from)] : none;
    return at != none && at + 2 <= stop ? at : none;
}

// The closer that matches the opener at open. A walk keeps the openers it
// met on a stack and remembers the match of each, so that an opener matched
// by an earlier walk is jumped over whole and every opener is walked once.
// passOver(i) gives where the walk goes on after a token it passes over
// whole, i for an ordinary character, or none where every open walk fails.
template <typename PassOver>
int InlineParser::matching(int open, std::vector<int>& memo, char32_t opener, char32_t closer, PassOver passOver)
{
    if (memo.empty())
        memo.assign(size_t(size_), unknown);
    if (memo[size_t(open)] != unknown)
        return memo[size_t(open)];
    std::vector<int>& stack = stack_;
    stack.assign(1, open);
    int i = open + 1;
    while (i < size_ && !stack.empty()) {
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
            if (known == unknown)
                stack.push_back(i++);
            else
                i = known + 1;
        } else if (c == closer) {
            memo[size_t(stack.back())] = i++;
            stack.pop_back();
        } else {
            ++i;
        }
    }
    for (const int s : stack)
        memo[size_t(s)] = none;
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

void InlineParser::delimiterRun(int at, int n, int link, std::vector<Node>& nodes)
{
    const int before = at - 1, after = at + n;
    const bool hasBefore = before >= 0, hasAfter = after < size_;
    const bool beforeWhite = hasBefore && white(before), afterWhite = hasAfter && white(after);
    const bool beforePunct = hasBefore && punct(before), afterPunct = hasAfter && punct(after);
    const bool left = hasAfter && !afterWhite && (!afterPunct || !hasBefore || beforeWhite || beforePunct);
    const bool right = hasBefore && !beforeWhite && (!beforePunct || !hasAfter || afterWhite || afterPunct);
    Node node;
    node.link = link;
    node.from = int(unit(at));
    node.run = char16_t(code(at));
    node.live = true;
    node.count = node.original = n;
    if (node.run == '_') {
        node.canOpen = left && (!right || beforePunct);
        node.canClose = right && (!left || afterPunct);
    } else {
        node.canOpen = left;
        node.canClose = right;
        if (node.run == '~' && n != 2)
            node.canOpen = node.canClose = false;
    }
    nodes.push_back(std::move(node));
}

void InlineParser::parse(int from, int until, int link, std::vector<Node>& nodes)
{
    const size_t first = nodes.size();
    QString buffer;
    int pendingFrom = 0, pendingTo = 0; // plain characters not yet in buffer
    const auto add = [&](int i, int n) {
        if (i != pendingTo) {
            buffer += slice(pendingFrom, pendingTo);
            pendingFrom = i;
        }
        pendingTo = i + n;
    };
    const auto flush = [&] {
        Node node;
        node.link = link;
        if (buffer.isEmpty()) {
            node.from = int(unit(pendingFrom));
            node.to = int(unit(pendingTo));
        } else {
            buffer += slice(pendingFrom, pendingTo);
            owned_.push_back(std::move(buffer));
            node.owned = int(owned_.size()) - 1;
            buffer = QString();
        }
        pendingFrom = pendingTo = 0;
        if (node.to > node.from || (node.owned >= 0 && !owned_[size_t(node.owned)].isEmpty()))
            nodes.push_back(std::move(node));
    };
    int i = from;
    while (i < until) {
        const char32_t c = code(i);
        if (c == '\\' && i + 1 < until && isAsciiPunctuation(code(i + 1))) {
            add(i + 1, 1);
            i += 2;
        } else if (c == '`') {
            const int n = backtickRun(i, until);
            const int close = closingBackticks(n, i + n, until);
            if (close == none) {
                add(i, n);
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
            flush();
            Node node;
            node.from = int(unit(start));
            node.to = int(unit(end));
            node.style = NoteRun::code;
            node.link = link;
            nodes.push_back(std::move(node));
            i = close + n;
        } else if (c == '[' && is(i + 1, '[') && closingDoubleBracket(i + 2, until) != none) {
            const int close = closingDoubleBracket(i + 2, until);
            add(i, close + 2 - i);
            i = close + 2;
        } else if (c == '[' && link < 0 && until == size_) {
            const std::optional<Link> found = linkAt(i);
            if (!found) {
                add(i++, 1);
                continue;
            }
            flush();
            links_.push_back(found->destination);
            parse(i + 1, found->close, int(links_.size()) - 1, nodes);
            i = found->after;
        } else if (c == '<' && link < 0) {
            const int end = autolinkEnd(i, until);
            if (end == none) {
                add(i++, 1);
                continue;
            }
            flush();
            Node node;
            node.from = int(unit(i + 1));
            node.to = int(unit(end));
            links_.push_back(slice(i + 1, end).toString());
            node.link = int(links_.size()) - 1;
            nodes.push_back(std::move(node));
            i = end + 1;
        } else if (c == '*' || c == '_' || c == '~') {
            int n = 1;
            while (i + n < until && code(i + n) == c)
                ++n;
            flush();
            delimiterRun(i, n, link, nodes);
            i += n;
        } else {
            add(i++, 1);
        }
    }
    flush();
    pairEmphasis(nodes, first);
}

// Pairs closers with the nearest fitting opener, as CommonMark does: a
// linked list of the delimiter runs still able to pair, and for each kind of
// closer the point below which an earlier search found no opener, keep the
// work linear. Styles are laid on at the end from the paired ranges.
void InlineParser::pairEmphasis(std::vector<Node>& nodes, size_t first)
{
    const int n = int(nodes.size() - first);
    const auto at = [&](int k) -> Node& { return nodes[first + size_t(k)]; };
    int live = 0;
    for (int k = 0; k < n && live < 2; ++k)
        live += at(k).live;
    if (live < 2)
        return;
    std::vector<int>& prev = prev_;
    std::vector<int>& next = next_;
    prev.assign(size_t(n), none);
    next.assign(size_t(n), none);
    int head = none, last = none;
    for (int k = 0; k < n; ++k) {
        if (!at(k).live)
            continue;
        prev[size_t(k)] = last;
        (last == none ? head : next[size_t(last)]) = k;
        last = k;
    }
    const auto unlink = [&](int k) {
        (prev[size_t(k)] == none ? head : next[size_t(prev[size_t(k)])]) = next[size_t(k)];
        if (next[size_t(k)] != none)
            prev[size_t(next[size_t(k)])] = prev[size_t(k)];
    };
    const auto kindOf = [](char16_t c) { return c == '*' ? 0 : c == '_' ? 1 : 2; };
    std::array<int, 3 * 2 * 3> bottom;
    bottom.fill(none);
    struct Range {
        int from, to, bit;
    };
    std::vector<Range> ranges;
    int closer = head;
    while (closer != none) {
        Node& c = at(closer);
        if (!c.canClose || c.count == 0) {
            closer = next[size_t(closer)];
            continue;
        }
        const size_t key = size_t(kindOf(c.run) * 6 + (c.canOpen ? 3 : 0) + c.original % 3);
        int opener = prev[size_t(closer)];
        for (; opener != none && opener > bottom[key]; opener = prev[size_t(opener)]) {
            const Node& o = at(opener);
            if (o.run != c.run || !o.canOpen || o.count == 0)
                continue;
            const bool ruleOfThree = (o.canClose || c.canOpen) && (o.original + c.original) % 3 == 0
                && !(o.original % 3 == 0 && c.original % 3 == 0);
            if (!ruleOfThree)
                break;
        }
        if (opener == none || opener <= bottom[key]) {
            bottom[key] = closer - 1;
            const int following = next[size_t(closer)];
            if (!c.canOpen)
                unlink(closer);
            closer = following;
            continue;
        }
        Node& o = at(opener);
        int used = 1, bit = NoteRun::italic;
        if (c.run == '~')
            used = 2, bit = NoteRun::strike;
        else if (o.count >= 2 && c.count >= 2)
            used = 2, bit = NoteRun::bold;
        ranges.push_back({opener + 1, closer, bit});
        for (int k = next[size_t(opener)]; k != closer;) {
            const int following = next[size_t(k)];
            at(k).live = false;
            unlink(k);
            k = following;
        }
        o.count -= used;
        c.count -= used;
        if (o.count == 0)
            unlink(opener);
        if (c.count == 0) {
            const int following = next[size_t(closer)];
            unlink(closer);
            closer = following;
        }
    }
    for (const int bit : {NoteRun::bold, NoteRun::italic, NoteRun::strike}) {
        std::vector<int> depth(size_t(n) + 1, 0);
        bool any = false;
        for (const Range& r : ranges)
            if (r.bit == bit) {
                ++depth[size_t(r.from)];
                --depth[size_t(r.to)];
                any = true;
            }
        if (!any)
            continue;
        for (int k = 0, open = 0; k < n; ++k) {
            open += depth[size_t(k)];
            if (open > 0)
                at(k).style |= bit;
        }
    }
}

QList<NoteRun> InlineParser::runs(QStringView text)
{
    reset(text);
    std::vector<Node>& nodes = nodes_;
    nodes.clear();
    // Nodes start at runs of markup characters and at the text after them:
    // room for them all at once spares a long line its copies as it grows.
    size_t marks = 0;
    char32_t last = 0;
    for (int i = 0; i < size_; ++i) {
        const char32_t c = code(i);
        if (c != last && (c == '*' || c == '_' || c == '~' || c == '`' || c == '[' || c == '<' || c == '\\'))
            ++marks;
        last = c;
    }
    nodes.reserve(2 * marks + 1);
    parse(0, size_, -1, nodes);
    const auto sameLink = [&](int a, int b) { return a == b || (a >= 0 && b >= 0 && links_[size_t(a)] == links_[size_t(b)]); };
    // The runs are counted first and made in a list of exactly that size: a
    // line of many short runs ("*a*a*a") would otherwise leave half its
    // list unused, or be copied as it grows.
    qsizetype count = 0;
    int lastStyle = 0, lastLink = -1;
    forEachPiece(nodes, [&](QStringView text, int style, int link) {
        if (text.isEmpty() || (count > 0 && style == lastStyle && sameLink(lastLink, link)))
            return;
        ++count;
        lastStyle = style;
        lastLink = link;
    });
    QList<NoteRun> out;
    out.reserve(count);
    lastLink = -1;
    // Neighbouring pieces of one style are mostly adjacent in the text: they
    // are gathered as one view and copied once.
    QStringView pending;
    int pendingStyle = 0, pendingLink = -1;
    const auto commit = [&] {
        if (pending.isEmpty())
            return;
        if (!out.isEmpty() && out.last().style == pendingStyle && sameLink(lastLink, pendingLink)) {
            out.last().text += pending;
        } else {
            out.append(NoteRun(pending.toString(), pendingStyle,
                               pendingLink >= 0 ? std::optional(links_[size_t(pendingLink)]) : std::nullopt));
            lastLink = pendingLink;
        }
        pending = QStringView();
    };
    forEachPiece(nodes, [&](QStringView text, int style, int link) {
        if (text.isEmpty())
            return;
        if (!pending.isEmpty() && style == pendingStyle && sameLink(pendingLink, link)
            && pending.data() + pending.size() == text.data()) {
            pending = QStringView(pending.data(), pending.size() + text.size());
            return;
        }
        commit();
        pending = text;
        pendingStyle = style;
        pendingLink = link;
    });
    commit();
    for (NoteRun& run : out)
        if (run.text.contains(QLatin1Char('\n')))
            run.text.replace(QLatin1Char('\n'), NoteDocument::softBreak);
    return out;
}

// Calls piece(text, style, link) for each piece of text the nodes hold, in order.
template <typename Piece>
void InlineParser::forEachPiece(const std::vector<Node>& nodes, Piece piece) const
{
    for (const Node& node : nodes) {
        // What is left of a delimiter run is a stretch of its characters, one unit each.
        const QStringView text = node.run ? text_.sliced(node.from, node.count)
            : node.owned >= 0             ? QStringView(owned_[size_t(node.owned)])
                                          : text_.sliced(node.from, node.to - node.from);
        if (!(node.style & NoteRun::code)) {
            piece(text, node.style, node.link);
            continue;
        }
        // A line break cannot be written inside a code span: it stands
        // between code runs as a plain soft break.
        qsizetype k = 0;
        for (qsizetype lineBreak; (lineBreak = text.indexOf(QLatin1Char('\n'), k)) >= 0; k = lineBreak + 1) {
            piece(text.sliced(k, lineBreak - k), node.style, node.link);
            piece(NoteDocument::softBreak, node.style & ~NoteRun::code, node.link);
        }
        piece(text.sliced(k), node.style, node.link);
    }
}
