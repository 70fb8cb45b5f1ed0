/*
 * Turns note text into a flat list of blocks in one pass over its lines. parse unifies the line
 * ends, keeps a leading section between two "---" lines as raw, and hands the rest to a Reader.
 * Its line method moves the shared index past what it used: a whole fenced block at once,
 * otherwise a single line. Between lines the Reader keeps its output, the widths of the enclosing
 * list items and whether the last block may still grow. The tests for rules, raw lines and whole
 * characters can also be called on their own.
 */
#include "notes/NoteLines.h"

#include "base/Unicode.h"

#include <QRegularExpression>

#include <vector>

namespace NoteLines {

namespace {

// With the Unicode option \s and \d match more than ASCII, so a no-break space after "#" also
// makes a heading.
QRegularExpression pattern(const char* text)
{
    QRegularExpression re(QString::fromLatin1(text), QRegularExpression::UseUnicodePropertiesOption);
    re.optimize();
    return re;
}

struct Patterns {
    QRegularExpression heading = pattern("^ {0,3}(#{1,6})\\s+(.*)$");
    QRegularExpression task = pattern("^\\s*[-*+]\\s+\\[([ xX])\\](?:\\s+(.*))?$");
    QRegularExpression bullet = pattern("^\\s*[-*+](?:\\s+(.*))?$");
    // After at most nine digits and the mark, white space or the line's end must follow, so "1.5"
    // stays text.
    QRegularExpression numbered = pattern("^\\s*\\d{1,9}[.)](?:\\s+(.*))?$");
    QRegularExpression quote = pattern("^\\s*>\\s?(.*)$");
    // The name must be followed by white space, ">", "/" or the line's end: "<b>" fits, while
    // "<mailto:x>" does not because of its colon.
    QRegularExpression tag = pattern("^<(/?[A-Za-z][A-Za-z0-9-]*[\\s>/]|/?[A-Za-z][A-Za-z0-9-]*$|!--)");
};

const Patterns& patterns()
{
    static const Patterns p;
    return p;
}

bool isHorizontalSpace(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

// Where the first character that is not white space is, or the line's size.
qsizetype firstVisible(QStringView line)
{
    qsizetype at = 0;
    while (at < line.size() && line[at].isSpace())
        ++at;
    return at;
}

// The number of c at the start of the text, counting only whole characters.
qsizetype leadingRun(QStringView text, QChar c)
{
    qsizetype n = 0;
    while (n < text.size() && text[n] == c)
        ++n;
    // Checking the last unit is enough, as the earlier ones are followed by c again. With a
    // combining mark after "```" the run counts 2, too short for a fence.
    return n > 0 && !isWhole(text, n - 1) ? n - 1 : n;
}

// A tab adds 4 wherever it stands rather than filling up to a stop: a space and a tab give 5.
int width(QStringView line)
{
    int w = 0;
    for (const QChar c : line) {
        if (c == QLatin1Char(' '))
            w += 1;
        else if (c == QLatin1Char('\t'))
            w += 4;
        else
            break;
    }
    return w;
}

struct Fence {
    QString marker;
    std::optional<QString> language;
};

std::optional<Fence> fence(QStringView trimmed)
{
    if (trimmed.size() < 3 || (trimmed[0] != QLatin1Char('`') && trimmed[0] != QLatin1Char('~')))
        return std::nullopt;
    const QChar c = trimmed[0];
    const qsizetype n = leadingRun(trimmed, c);
    if (n < 3)
        return std::nullopt;
    const QStringView info = trimmed.sliced(n);
    // Backticks in the info text make an inline code span, not a fence.
    if (c == QLatin1Char('`') && info.contains(QLatin1Char('`')))
        return std::nullopt;
    qsizetype from = 0;
    while (from < info.size() && info[from].isSpace())
        ++from;
    qsizetype to = from;
    while (to < info.size() && !info[to].isSpace())
        ++to;
    Fence f{trimmed.first(n).toString(), std::nullopt};
    if (to > from)
        f.language = info.sliced(from, to - from).toString();
    return f;
}

class Reader {
public:
    QList<Parsed> out;

    void line(const std::vector<QStringView>& lines, size_t& i)
    {
        const QStringView line = lines[i];
        const QStringView t = trimmed(line);
        ++i;
        if (const std::optional<Fence> f = fence(t)) {
            const size_t first = out.size();
            for (; i < lines.size(); ++i) {
                // The closing run may be longer than the opening one but not shorter, so "```"
                // inside a fence of four backticks is still code. Without a closing line the code
                // runs to the end of the text.
                if (leadingRun(trimmed(lines[i]), f->marker[0]) >= f->marker.size()) {
                    ++i;
                    break;
                }
                out.append(Parsed{NoteBlockKind::code, 0, lines[i].toString(), f->language});
            }
            // An empty fence still yields one block, which keeps its language.
            if (size_t(out.size()) == first)
                out.append(Parsed{NoteBlockKind::code, 0, QString(), f->language});
            close();
            return;
        }
        if (t.isEmpty()) {
            // The widths in levels_ stay, so a list goes on after an empty line: an item indented
            // by 2 below one at 0 keeps indent 1.
            open_ = false;
            return;
        }
        // The order of the tests matters, since one line can fit several. "* * *" also fits the
        // bullet pattern, so rules come first; "- [ ] x" would be a bullet with the text "[ ] x",
        // so tasks come before bullets. A paragraph is what remains.
        const Patterns& p = patterns();
        const qsizetype at = firstVisible(line);
        const char16_t visible = at < line.size() ? line[at].unicode() : 0;
        const int w = width(line);
        QRegularExpressionMatch m;
        if (visible == '#' && (m = p.heading.match(line)).hasMatch()) {
            out.append(Parsed{NoteBlockKinds::heading(int(m.capturedLength(1))), 0, m.captured(2), std::nullopt});
            close();
        } else if (w <= 3 && isRule(t)) {
            out.append(Parsed{NoteBlockKind::rule, 0, QString(), std::nullopt});
            close();
        } else if ((visible == '-' || visible == '*' || visible == '+') && (m = p.task.match(line)).hasMatch()) {
            const NoteBlockKind kind = m.capturedView(1) == QLatin1String(" ") ? NoteBlockKind::task : NoteBlockKind::taskDone;
            item(kind, w, m.captured(2));
        } else if ((visible == '-' || visible == '*' || visible == '+') && (m = p.bullet.match(line)).hasMatch()) {
            item(NoteBlockKind::bullet, w, m.captured(1));
        } else if (QChar::isDigit(visible) && (m = p.numbered.match(line)).hasMatch()) {
            item(NoteBlockKind::numbered, w, m.captured(1));
        } else if (visible == '>' && isWhole(line, at) && (m = p.quote.match(line)).hasMatch()) {
            if (open_ && !out.isEmpty() && out.last().kind == NoteBlockKind::quote)
                append(m.capturedView(1));
            else
                out.append(Parsed{NoteBlockKind::quote, 0, m.captured(1), std::nullopt});
            levels_.clear();
            open_ = true;
        } else if (isRaw(t)) {
            out.append(Parsed{NoteBlockKind::raw, 0, line.toString(), std::nullopt});
            close();
        } else if (continues(w)) {
            append(t);
        } else {
            out.append(Parsed{NoteBlockKind::paragraph, 0, t.toString(), std::nullopt});
            levels_.clear();
            open_ = true;
        }
    }

private:
    void append(QStringView continuation)
    {
        out.last().source += QLatin1Char('\n');
        out.last().source += continuation;
    }

    void close()
    {
        levels_.clear();
        open_ = false;
    }

    // Paragraphs and quotes take up the next plain line whatever its indentation; a list item
    // needs at least one column, or the line starts a paragraph.
    bool continues(int w) const
    {
        if (!open_ || out.isEmpty())
            return false;
        const NoteBlockKind last = out.last().kind;
        return last == NoteBlockKind::paragraph || last == NoteBlockKind::quote
            || (NoteBlockKinds::isList(last) && w >= 1);
    }

    // Nesting is the depth of the stack, not the width itself. Widths 0, 2, 4, 2 give indents 0,
    // 1, 2, 1: the last item pops 4 and finds its own width already there.
    void item(NoteBlockKind kind, int w, QString source)
    {
        while (!levels_.empty() && levels_.back() > w)
            levels_.pop_back();
        if (levels_.empty() || levels_.back() < w)
            levels_.push_back(w);
        out.append(Parsed{kind, int(levels_.size()) - 1, std::move(source), std::nullopt});
        open_ = true;
    }

    // Strictly increasing from the outermost item inwards, as item() pops wider entries before it
    // pushes.
    std::vector<int> levels_;
    bool open_ = false;
};

} // namespace

QStringView trimmed(QStringView line)
{
    qsizetype from = 0, to = line.size();
    while (from < to && isHorizontalSpace(line[from]))
        ++from;
    while (to > from && isHorizontalSpace(line[to - 1]))
        --to;
    return line.sliced(from, to - from);
}

bool isRule(QStringView trimmed)
{
    if (trimmed.isEmpty())
        return false;
    const QChar c = trimmed[0];
    if (c != QLatin1Char('-') && c != QLatin1Char('*') && c != QLatin1Char('_'))
        return false;
    int marks = 0;
    for (const QChar k : trimmed) {
        if (k == c)
            ++marks;
        else if (k != QLatin1Char(' '))
            return false;
    }
    return marks >= 3 && trimmed.back() == c;
}

// There must be a break on both sides of the unit, so `at` has to be less than the line's size.
bool isWhole(QStringView line, qsizetype at)
{
    return Unicode::breaksBetween(line.first(at), line.sliced(at))
        && Unicode::breaksBetween(line.first(at + 1), line.sliced(at + 1));
}

bool isRaw(QStringView trimmed)
{
    for (const QLatin1String start : {QLatin1String("|"), QLatin1String("!["), QLatin1String("[^"), QLatin1String("$$"),
                                      QLatin1String("%%")})
        if (trimmed.startsWith(start))
            return isWhole(trimmed, start.size() - 1);
    if (!trimmed.startsWith(QLatin1Char('<')))
        return false;
    const QRegularExpressionMatch m = patterns().tag.match(trimmed);
    // The tag's last character, unless white space, must be whole too.
    const qsizetype last = m.capturedEnd(0) - 1;
    // hasMatch() has to come first: without a match capturedEnd is -1 and `last` is no valid
    // index.
    return m.hasMatch() && (trimmed[last].isSpace() || isWhole(trimmed, last));
}

QList<Parsed> parse(QStringView text)
{
    // Has to live until the reader is done, because the lines are views into it when "\r\n" was
    // replaced.
    QString normalized;
    if (text.contains(QLatin1String("\r\n"))) {
        normalized = text.toString();
        normalized.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        text = normalized;
    }
    std::vector<QStringView> lines;
    for (const QStringView line : text.tokenize(QLatin1Char('\n')))
        lines.push_back(line);
    // A line feed at the very end closes the last line and does not start another one.
    if (!lines.empty() && lines.back().isEmpty())
        lines.pop_back();

    Reader reader;
    size_t i = 0;
    // Both marks must be exactly "---", without spaces. If the second is missing, i stays 0 and
    // the first line is read as an ordinary rule.
    if (!lines.empty() && lines[0] == QLatin1String("---")) {
        size_t end = 1;
        while (end < lines.size() && lines[end] != QLatin1String("---"))
            ++end;
        if (end < lines.size())
            for (; i <= end; ++i)
                reader.out.append(Parsed{NoteBlockKind::raw, 0, lines[i].toString(), std::nullopt});
    }
    while (i < lines.size())
        reader.line(lines, i);
    return reader.out;
}

} // namespace NoteLines
