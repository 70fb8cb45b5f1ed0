/*
 * Turns light Markdown into runs of text with style bits and link targets. attributed() splits the
 * reply into lines, renderLine() carries the code-fence state from one line to the next, and
 * line() settles the kind of line before inlineText() reads what is left. There parse() lists
 * Nodes in source order, and matchDelimiters() turns pairs of marks into style bits on the nodes
 * between them. The results are gathered through Text::append(), which merges equal neighbours.
 * Unsure words are marked last, by offsets into the finished plain text.
 */
#include "models/ChatText.h"

#include "base/Unicode.h"

#include <QSet>
#include <algorithm>

namespace ChatText {

// Offsets into this string are the ones applyStyle() counts in, so both must walk the runs in the
// same order and add nothing between them.
QString Text::plainText() const
{
    QString all;
    for (const Run& run : runs)
        all += run.text;
    return all;
}

void Text::append(const QString& text, unsigned style, const QString& link)
{
    if (text.isEmpty())
        return;
    // Neighbours with the same style and link become one run, so texts built from differently cut
    // pieces still compare equal. Empty text was dropped above and never makes a run.
    if (!runs.empty() && runs.back().style == style && runs.back().link == link)
        runs.back().text += text;
    else
        runs.push_back(Run{text, style, link});
}

void Text::append(const Text& other)
{
    for (const Run& run : other.runs)
        append(run.text, run.style, run.link);
}

namespace {

// ---- Inline reader -------------------------------------------------------
// Backslash escapes, code spans, emphasis by CommonMark's delimiter rules,
// ~~strike~~, [text](url) and <url>; everything else stays as written.

struct Node {
    QString text;
    unsigned style = plain;
    QString link;
    QChar delimiter;  // null for text
    // Marks not yet used up by matching. What remains at the end is written out as ordinary
    // characters.
    int count = 0;
    // The run's length before matching. The rule of three in matchDelimiters() needs it after
    // count has gone down.
    int original = 0;
    bool canOpen = false;
    bool canClose = false;
};

// Joins a surrogate pair, so that an emoji next to a mark is classed by its real code point and
// not by half of it. The start of the text counts as a line feed, hence as white space.
char32_t codePointBefore(QStringView s, qsizetype at)
{
    if (at <= 0)
        return U'\n';
    const QChar low = s[at - 1];
    if (low.isLowSurrogate() && at >= 2 && s[at - 2].isHighSurrogate())
        return QChar::surrogateToUcs4(s[at - 2], low);
    return low.unicode();
}

char32_t codePointAt(QStringView s, qsizetype at)
{
    if (at >= s.size())
        return U'\n';
    const QChar high = s[at];
    if (high.isHighSurrogate() && at + 1 < s.size() && s[at + 1].isLowSurrogate())
        return QChar::surrogateToUcs4(high, s[at + 1]);
    return high.unicode();
}

bool isSpace(char32_t c) { return QChar::isSpace(c); }
bool isPunctuation(char32_t c) { return QChar::isPunct(c) || QChar::isSymbol(c); }

bool isAsciiPunctuation(QChar c)
{
    return c.unicode() < 128 && (QChar::isPunct(c.unicode()) || QChar::isSymbol(c.unicode()));
}

qsizetype runLength(QStringView s, qsizetype at)
{
    qsizetype end = at;
    while (end < s.size() && s[end] == s[at])
        ++end;
    return end - at;
}

bool isSchemeChar(QChar c, bool first)
{
    const char16_t u = c.unicode();
    const bool alpha = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
    return first ? alpha : alpha || (u >= '0' && u <= '9') || u == '+' || u == '.' || u == '-';
}

// Declared early because linkAt() and parse() call each other.
std::vector<Node> parse(QStringView s);

void pushText(std::vector<Node>& nodes, const QString& text, unsigned style = plain)
{
    // Joins only plain neighbours: a delimiter must stay a node of its own, and text after a link
    // must not become part of it.
    if (!nodes.empty() && nodes.back().delimiter.isNull() && nodes.back().style == style && nodes.back().link.isEmpty())
        nodes.back().text += text;
    else
        nodes.push_back(Node{text, style, {}, {}, 0, 0, false, false});
}

// A code span from `at`; the index after it, or -1 when no closing run exists.
qsizetype codeSpan(QStringView s, qsizetype at, std::vector<Node>& nodes)
{
    const qsizetype open = runLength(s, at);
    for (qsizetype i = at + open; i < s.size();) {
        if (s[i] != u'`') {
            ++i;
            continue;
        }
        const qsizetype close = runLength(s, i);
        // Only a run of exactly the opening length closes the span. In "``a`b``" the single
        // backtick is stepped over and the content is "a`b".
        if (close == open) {
            QString content = s.mid(at + open, i - at - open).toString();
            const bool allSpace = std::all_of(content.cbegin(), content.cend(), [](QChar c) { return c == u' '; });
            // One space is dropped from each end, which lets content begin or end with a backtick.
            // Content made of spaces alone is kept whole.
            if (content.size() >= 2 && content.front() == u' ' && content.back() == u' ' && !allSpace)
                content = content.mid(1, content.size() - 2);
            nodes.push_back(Node{content, code, {}, {}, 0, 0, false, false});
            return i + close;
        }
        i += close;
    }
    return -1;
}

// [text](target): the index after it, or -1 when it is not a link.
qsizetype linkAt(QStringView s, qsizetype at, std::vector<Node>& nodes)
{
    int depth = 0;
    qsizetype close = -1;
    for (qsizetype i = at; i < s.size(); ++i) {
        // An escaped bracket does not count towards the depth. In "[a [b] c](t)" the depth goes 1,
        // 2, 1, 0, so the text ends at index 8 and not at the inner bracket.
        if (s[i] == u'\\') {
            ++i;
        } else if (s[i] == u'[') {
            ++depth;
        } else if (s[i] == u']' && --depth == 0) {
            close = i;
            break;
        }
    }
    if (close < 0 || close + 1 >= s.size() || s[close + 1] != u'(')
        return -1;
    int parens = 0;
    qsizetype end = -1;
    for (qsizetype i = close + 2; i < s.size(); ++i) {
        const QChar c = s[i];
        // White space or a control character in the target means this is no link; the caller then
        // writes the bracket as text and reads on behind it.
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return -1;
        if (c == u'\\') {
            ++i;
        } else if (c == u'(') {
            ++parens;
        } else if (c == u')') {
            // Balanced parentheses belong to the target: "x(y)" is taken whole, and the first
            // unmatched one ends it.
            if (parens == 0) {
                end = i;
                break;
            }
            --parens;
        }
    }
    if (end < 0)
        return -1;
    const QString target = s.mid(close + 2, end - close - 2).toString();
    // A target that may not open leaves the whole source visible as one piece of text, so the
    // reader sees where it pointed. Marks inside it are not read.
    if (!isOpenable(target)) {
        pushText(nodes, s.mid(at, end + 1 - at).toString());
        return end + 1;
    }
    // The link text is parsed on its own, so its ends count as line ends for the marks inside.
    // Each resulting node gets the target, leftover marks included.
    for (Node node : parse(s.mid(at + 1, close - at - 1))) {
        node.link = target;
        nodes.push_back(std::move(node));
    }
    return end + 1;
}

// <scheme:target> or <name@host>: the index after it, or -1.
qsizetype autolinkAt(QStringView s, qsizetype at, std::vector<Node>& nodes)
{
    const qsizetype end = s.indexOf(u'>', at + 1);
    if (end < 0)
        return -1;
    const QStringView inner = s.mid(at + 1, end - at - 1);
    if (inner.isEmpty() || std::any_of(inner.begin(), inner.end(), [](QChar c) { return c.isSpace() || c == u'<' || c.unicode() < 0x20; }))
        return -1;
    QString target;
    const qsizetype colon = inner.indexOf(u':');
    qsizetype scheme = 0;
    while (scheme < inner.size() && isSchemeChar(inner[scheme], scheme == 0))
        ++scheme;
    // The part before the colon must consist wholly of scheme characters and be 2 to 32 long.
    // Otherwise a single @ with something before it and a dot after it makes a mail address, shown
    // without the added "mailto:".
    if (colon >= 2 && colon <= 32 && scheme == colon)
        target = inner.toString();
    else if (inner.count(u'@') == 1 && inner.indexOf(u'@') > 0 && inner.indexOf(u'.', inner.indexOf(u'@')) > 0)
        target = QStringLiteral("mailto:") + inner.toString();
    if (target.isEmpty() || !isOpenable(target))
        return -1;
    nodes.push_back(Node{inner.toString(), plain, target, {}, 0, 0, false, false});
    return end + 1;
}

void delimiterRun(QStringView s, qsizetype at, qsizetype length, std::vector<Node>& nodes)
{
    const QChar c = s[at];
    const char32_t before = codePointBefore(s, at);
    const char32_t after = codePointAt(s, at + length);
    // A run can open when text follows it and close when text precedes it. Next to punctuation it
    // also needs white space or punctuation on its other side.
    const bool left = !isSpace(after) && (!isPunctuation(after) || isSpace(before) || isPunctuation(before));
    const bool right = !isSpace(before) && (!isPunctuation(before) || isSpace(after) || isPunctuation(after));
    Node node{QString(), plain, {}, c, int(length), int(length), left, right};
    // Underscores are stricter than asterisks: in "snake_case" the run has letters on both sides,
    // so it can neither open nor close and the name stays intact.
    if (c == u'_') {
        node.canOpen = left && (!right || isPunctuation(before));
        // Only exactly two tildes strike; other lengths are kept as written.
        node.canClose = right && (!left || isPunctuation(after));
    } else if (c == u'~' && length != 2) {
        node.canOpen = node.canClose = false;
    }
    nodes.push_back(std::move(node));
}

// Takes the closers from left to right and pairs each with the nearest fitting opener before it.
// The vector must not grow or shrink here, because references into it are held during a match.
void matchDelimiters(std::vector<Node>& nodes)
{
    for (size_t closer = 0; closer < nodes.size(); ++closer) {
        // A run may close more than once. In "***a***" the first round uses two marks for strong
        // and the second uses the last one for emphasis, leaving both counts at 0.
        while (!nodes[closer].delimiter.isNull() && nodes[closer].canClose && nodes[closer].count > 0) {
            Node& c = nodes[closer];
            size_t opener = closer;
            bool found = false;
            while (opener-- > 0) {
                const Node& o = nodes[opener];
                if (o.delimiter != c.delimiter || !o.canOpen || o.count == 0)
                    continue;
                // CommonMark's rule of three, for runs that could both open and close. In "*a**b*"
                // the middle run has lengths 1 + 2 = 3 with either neighbour, so it is passed over
                // and the outer asterisks pair up around it.
                const bool oddMatch = (o.canClose || c.canOpen) && (o.original + c.original) % 3 == 0
                                      && !(o.original % 3 == 0 && c.original % 3 == 0);
                if (c.delimiter != u'~' && oddMatch)
                    continue;
                found = true;
                break;
            }
            if (!found) {
                if (!c.canOpen)
                    c.canClose = false;
                break;
            }
            Node& o = nodes[opener];
            const int use = c.delimiter == u'~' ? 2 : (o.count >= 2 && c.count >= 2 ? 2 : 1);
            const unsigned style = c.delimiter == u'~' ? strike : (use == 2 ? strong : emphasis);
            for (size_t i = opener + 1; i < closer; ++i) {
                nodes[i].style |= style;
                // Marks inside a finished pair may not match any more, or spans could cross. Their
                // remaining characters still get the style.
                if (!nodes[i].delimiter.isNull())
                    nodes[i].canOpen = nodes[i].canClose = false;
            }
            o.count -= use;
            c.count -= use;
        }
    }
}

std::vector<Node> parse(QStringView s)
{
    std::vector<Node> nodes;
    QString text;
    auto flush = [&] {
        if (!text.isEmpty())
            pushText(nodes, text);
        text.clear();
    };
    for (qsizetype i = 0; i < s.size();) {
        const QChar c = s[i];
        // An escaped mark goes straight into the text and so never becomes a delimiter. Before
        // anything but ASCII punctuation the backslash stays.
        if (c == u'\\' && i + 1 < s.size() && isAsciiPunctuation(s[i + 1])) {
            text += s[i + 1];
            i += 2;
            continue;
        }
        qsizetype next = -1;
        if (c == u'`' || c == u'[' || c == u'<' || c == u'*' || c == u'_' || c == u'~') {
            // Pending text goes in first, since matching relies on the nodes being in source
            // order.
            flush();
            if (c == u'`')
                next = codeSpan(s, i, nodes);
            else if (c == u'[')
                next = linkAt(s, i, nodes);
            else if (c == u'<')
                next = autolinkAt(s, i, nodes);
            else {
                const qsizetype length = runLength(s, i);
                delimiterRun(s, i, length, nodes);
                next = i + length;
            }
            if (next < 0) {
                // A backtick run without a partner is written out whole. Advancing by one would
                // let the second mark of "``a`" pair with the last.
                const qsizetype length = c == u'`' ? runLength(s, i) : 1;
                text += s.mid(i, length);
                next = i + length;
            }
            i = next;
            continue;
        }
        text += c;
        ++i;
    }
    flush();
    matchDelimiters(nodes);
    return nodes;
}

// ---- Lines ------------------------------------------------------------------

bool isInlineSpace(QChar c) { return c.isSpace() && c != u'\n' && c != u'\r' && c != QChar::LineSeparator && c != QChar::ParagraphSeparator; }

QStringView trimInlineSpace(QStringView s)
{
    qsizetype from = 0, to = s.size();
    while (from < to && isInlineSpace(s[from]))
        ++from;
    while (to > from && isInlineSpace(s[to - 1]))
        --to;
    return s.mid(from, to - from);
}

// Length of the white space at `at`, at least one character, or 0.
qsizetype spaceAfter(QStringView s, qsizetype at)
{
    qsizetype end = at;
    while (end < s.size() && s[end].isSpace())
        ++end;
    return end - at;
}

// Adds style bits to the characters from `from` up to but not including `to`. Runs that straddle
// an end are cut: range 2 to 4 of "abcdef" gives "ab", "cd" and "ef". Characters and their offsets
// do not change.
void applyStyle(Text& text, qsizetype from, qsizetype to, unsigned style)
{
    std::vector<Run> runs;
    qsizetype at = 0;
    for (Run& run : text.runs) {
        const qsizetype start = at, end = at + run.text.size();
        at = end;
        const qsizetype a = std::clamp(from, start, end), b = std::clamp(to, start, end);
        if (a >= b) {
            runs.push_back(std::move(run));
            continue;
        }
        if (a > start)
            runs.push_back(Run{run.text.left(a - start), run.style, run.link});
        runs.push_back(Run{run.text.mid(a - start, b - a), run.style | style, run.link});
        if (b < end)
            runs.push_back(Run{run.text.mid(b - start), run.style, run.link});
    }
    text.runs.clear();
    // Rebuilding through append() merges pieces that now have the same style and link.
    for (const Run& run : runs)
        text.append(run.text, run.style, run.link);
}

} // namespace

// Compares the scheme without regard to case and wants something after the colon, so "http:" alone
// is refused. Both link readers ask here before they set a target.
bool isOpenable(QStringView url)
{
    const qsizetype colon = url.indexOf(u':');
    if (colon <= 0)
        return false;
    const QStringView scheme = url.left(colon);
    for (const char* allowed : {"http", "https", "mailto"})
        if (scheme.compare(QLatin1String(allowed), Qt::CaseInsensitive) == 0)
            return url.size() > colon + 1;
    return false;
}

Text inlineText(QStringView text)
{
    Text out;
    // Used-up delimiters give an empty string here, which append() drops; unmatched ones come back
    // as their own characters.
    for (const Node& node : parse(text))
        out.append(node.delimiter.isNull() ? node.text : QString(node.count, node.delimiter), node.style, node.link);
    return out;
}

Text line(QStringView line)
{
    qsizetype lead = 0;
    int width = 0;
    while (lead < line.size() && (line[lead] == u' ' || line[lead] == u'\t'))
        width += line[lead++] == u'\t' ? 4 : 1;
    // Rounds to the nearest step of four columns, with a tab as four: widths 2 to 5 give level 1,
    // 6 to 9 level 2, and from 10 on level 3, the deepest. Only list items use it.
    const int level = std::min((width + 2) / 4, 3);
    const QStringView rest = line.mid(lead);
    const QString indent(level * 4, u' ');
    Text out;

    const qsizetype hashes = runLength(rest, 0) * (rest.startsWith(u'#') ? 1 : 0);
    if (hashes >= 1 && hashes <= 6) {
        if (const qsizetype space = spaceAfter(rest, hashes)) {
            // Code style is taken off in a heading, while emphasis, strong and strike stay beside
            // bold.
            for (Run run : inlineText(rest.mid(hashes + space)).runs)
                out.append(run.text, (run.style & ~unsigned(code)) | bold, run.link);
            return out;
        }
    }
    // Tested before the rules below: "* * *" becomes a list item, whereas "***" has no space after
    // its first character and falls through.
    if (!rest.isEmpty() && (rest[0] == u'*' || rest[0] == u'+' || rest[0] == u'-')) {
        if (const qsizetype space = spaceAfter(rest, 1)) {
            out.append(indent + QStringLiteral("•  "));
            out.append(inlineText(rest.mid(1 + space)));
            return out;
        }
    }
    qsizetype digits = 0;
    while (digits < rest.size() && rest[digits] >= u'0' && rest[digits] <= u'9')
        ++digits;
    // The number is kept as typed. The required space keeps a line starting with "3.14" out of the
    // lists.
    if (digits > 0 && digits < rest.size() && (rest[digits] == u'.' || rest[digits] == u')') && spaceAfter(rest, digits + 1)) {
        out.append(indent);
        out.append(inlineText(rest));
        return out;
    }
    for (const char* rule : {"---", "***", "___"}) {
        if (rest.startsWith(QLatin1String(rule))
            && std::all_of(rest.begin() + 3, rest.end(), [](QChar c) { return c.isSpace(); })) {
            out.append(QString(8, QChar(0x2500)));
            return out;
        }
    }
    return inlineText(rest);
}

bool renderLine(QStringView text, bool& inCode, Text& out)
{
    // Indented fences count too. Whatever follows the three backticks is ignored, both when
    // opening and when closing.
    if (trimInlineSpace(text).startsWith(QLatin1String("```"))) {
        inCode = !inCode;
        return false;
    }
    if (inCode)
        out.append(text.toString(), code);
    else
        out.append(line(text));
    return true;
}

Text attributed(QStringView text)
{
    Text out;
    bool inCode = false;
    bool first = true;
    for (QStringView piece : text.tokenize(u'\n')) {
        Text rendered;
        if (!renderLine(piece, inCode, rendered))
            continue;
        // The line feed goes before each line but the first that gives something, so fences leave
        // no gap: "a", a fence, "b" comes out as "a\nb". Blank lines are kept.
        if (!first)
            out.append(QStringLiteral("\n"));
        first = false;
        out.append(rendered);
    }
    return out;
}

Text attributed(QStringView text, const QStringList& words)
{
    Text out = attributed(text);
    if (words.isEmpty())
        return out;
    // Searched after the markup is gone, so a word is found even when marks split it. applyStyle()
    // leaves the characters alone, which keeps this copy and the boundaries valid throughout the
    // loop.
    const QString all = out.plainText();
    const QList<qsizetype> bounds = Unicode::characterBoundaries(all);
    const QSet<qsizetype> boundary(bounds.begin(), bounds.end());
    auto characterBefore = [&](qsizetype at) {
        // The binary search needs the boundaries in ascending order. The start of the text is
        // answered with a space, so it counts as a word's edge.
        const auto it = std::lower_bound(bounds.begin(), bounds.end(), at);
        return it == bounds.begin() ? QStringView(u" ") : QStringView(all).mid(*(it - 1), at - *(it - 1));
    };
    auto characterAt = [&](qsizetype at) {
        const auto it = std::upper_bound(bounds.begin(), bounds.end(), at);
        return at >= all.size() || it == bounds.end() ? QStringView(u" ") : QStringView(all).mid(at, *it - at);
    };
    auto isWordCharacter = [](QStringView c) { return Unicode::isLetter(c) || Unicode::isNumber(c); };
    const QSet<QString> distinct(words.begin(), words.end());
    for (const QString& word : distinct) {
        // An empty word would match without moving `from`, and the loop would not end.
        if (word.isEmpty())
            continue;
        for (qsizetype from = 0; from < all.size();) {
            const qsizetype at = all.indexOf(word, from, Qt::CaseSensitive);
            if (at < 0)
                break;
            const qsizetype end = at + word.size();
            // A match that splits a character (a letter and its accent) is part of another word.
            if (boundary.contains(at) && boundary.contains(end) && !isWordCharacter(characterBefore(at))
                && !isWordCharacter(characterAt(end)))
                applyStyle(out, at, end, unsure);
            from = end;
        }
    }
    return out;
}

} // namespace ChatText
