#include "notes/InlineWriter.h"

#include "base/Unicode.h"

#include <algorithm>
#include <vector>

namespace InlineWriter {

namespace {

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

QList<NoteRun> prepare(const QList<NoteRun>& runs, bool collapseBreaks)
{
    QList<NoteRun> out;
    out.reserve(runs.size());
    for (NoteRun run : runs) {
        run.text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        run.text.replace(QLatin1Char('\n'), QChar(lineSeparator));
        if (run.link && (run.link->isEmpty() || hasLineBreak(*run.link)))
            run.link.reset();
        run.style &= NoteRun::bold | NoteRun::italic | NoteRun::strike | NoteRun::code;
        out.append(std::move(run));
    }
    if (collapseBreaks)
        collapse(out);
    QList<NoteRun> merged;
    merged.reserve(out.size());
    for (NoteRun& run : out) {
        if (run.text.isEmpty())
            continue;
        if (!merged.isEmpty() && merged.last().style == run.style && merged.last().link == run.link)
            merged.last().text += run.text;
        else
            merged.append(std::move(run));
    }
    return merged;
}

QString codeSpan(QStringView text)
{
    qsizetype longest = 0;
    for (qsizetype i = 0; i < text.size();) {
        qsizetype n = 0;
        while (i + n < text.size() && text[i + n] == QLatin1Char('`'))
            ++n;
        longest = std::max(longest, n);
        i += std::max<qsizetype>(n, 1);
    }
    const QString fence(longest + 1, QLatin1Char('`'));
    const bool allSpaces = std::all_of(text.begin(), text.end(), [](QChar c) { return c == QLatin1Char(' '); });
    const bool pad = !text.isEmpty()
        && (text.front() == QLatin1Char('`') || text.back() == QLatin1Char('`')
            || (text.front() == QLatin1Char(' ') && text.back() == QLatin1Char(' ') && !allSpaces));
    const QString padding = pad ? QStringLiteral(" ") : QString();
    QString out = fence + padding;
    out += text;
    out += padding + fence;
    return out;
}

QString destination(QStringView link)
{
    const bool needsAngles = std::any_of(link.begin(), link.end(), [](QChar c) {
        return c.isSpace() || c == QLatin1Char('(') || c == QLatin1Char(')');
    });
    if (needsAngles && !link.contains(QLatin1Char('>')))
        return QLatin1Char('<') + link.toString() + QLatin1Char('>');
    QString out;
    out.reserve(link.size() + 8);
    for (qsizetype i = 0; i < link.size(); ++i) {
        const QChar c = link[i];
        if (c == QLatin1Char('\\') || c == QLatin1Char('(') || c == QLatin1Char(')') || c.isSpace()
            || (i == 0 && c == QLatin1Char('<')))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

namespace {

enum class Mark { link, bold, italic, strike };

struct Open {
    Mark mark;
    QString link;
};

struct Piece {
    QString text;
    int style;
    std::optional<QString> link;
};

bool wants(int style, const std::optional<QString>& link, const Open& open)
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

    void run(const NoteRun& run)
    {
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
        closeDownTo(keep);
        writePending();
        if (run.link && !isOpen(Mark::link))
            open(Mark::link, *run.link);
        text(lead);
        for (const auto& [mark, bit] : {std::pair{Mark::bold, NoteRun::bold}, std::pair{Mark::italic, NoteRun::italic},
                                         std::pair{Mark::strike, NoteRun::strike}})
            if ((run.style & bit) && !isOpen(mark))
                open(mark, QString());
        if (run.style & NoteRun::code) {
            const QList<QStringView> pieces = core.split(QChar(lineSeparator));
            for (qsizetype k = 0; k < pieces.size(); ++k) {
                if (k > 0)
                    out += QLatin1Char('\n');
                if (!pieces[k].isEmpty())
                    out += codeSpan(pieces[k]);
            }
        } else {
            text(NoteDocument::escape(core));
        }
        if (!trail.isEmpty())
            pending_.push_back(Piece{trail.toString(), run.style, run.link});
    }

    void finish()
    {
        closeDownTo(0);
        writePending();
        qsizetype end = out.size();
        while (end > 0 && (out[end - 1] == QLatin1Char(' ') || out[end - 1] == QLatin1Char('\t')))
            --end;
        out.truncate(end);
    }

private:
    struct Parts {
        QStringView lead, core, trail;
    };

    // Emphasis cannot begin or end at white space, so white space goes
    // outside; code keeps its spaces, and only soft breaks at its edges go.
    static Parts split(const NoteRun& run)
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

    bool isOpen(Mark mark) const
    {
        return std::any_of(stack_.begin(), stack_.end(), [&](const Open& o) { return o.mark == mark; });
    }

    void open(Mark mark, const QString& link)
    {
        static const char* const texts[] = {"[", "**", "*", "~~"};
        out += QLatin1String(texts[int(mark)]);
        stack_.push_back(Open{mark, link});
    }

    void closeDownTo(size_t keep)
    {
        while (stack_.size() > keep) {
            const Open top = stack_.back();
            stack_.pop_back();
            if (top.mark == Mark::link) {
                // White space that belongs to the link stays inside its brackets.
                size_t inside = 0;
                while (inside < pending_.size() && pending_[inside].link == top.link)
                    ++inside;
                for (size_t k = 0; k < inside; ++k)
                    text(pending_[k].text);
                pending_.erase(pending_.begin(), pending_.begin() + qsizetype(inside));
                out += QLatin1String("](") + destination(top.link) + QLatin1Char(')');
            } else {
                static const char* const texts[] = {"", "**", "*", "~~"};
                out += QLatin1String(texts[int(top.mark)]);
            }
        }
    }

    void writePending()
    {
        for (const Piece& p : pending_)
            text(p.text);
        pending_.clear();
    }

    void text(QStringView t)
    {
        for (const QChar c : t)
            out += c == QChar(lineSeparator) ? QChar(QLatin1Char('\n')) : c;
    }

    std::vector<Open> stack_;
    std::vector<Piece> pending_;
};

} // namespace

QString write(const QList<NoteRun>& runs)
{
    Writer writer;
    for (const NoteRun& run : runs)
        writer.run(run);
    writer.finish();
    return writer.out;
}

} // namespace InlineWriter

namespace NoteDocument {

QString escape(QStringView text)
{
    const QList<qsizetype> bounds = Unicode::characterBoundaries(text);
    const qsizetype n = bounds.size() - 1;
    const auto ch = [&](qsizetype i) { return text.sliced(bounds[i], bounds[i + 1] - bounds[i]); };
    const auto is = [&](qsizetype i, char c) { return i >= 0 && i < n && ch(i) == QLatin1Char(c); };
    const auto alnum = [&](qsizetype i) {
        return i >= 0 && i < n && (Unicode::isLetter(ch(i)) || Unicode::isNumber(ch(i)));
    };
    // The next "]]" and the next line break from each character, found once.
    std::vector<qsizetype> nextClose(size_t(n) + 1, -1), nextBreak(size_t(n) + 1, -1);
    for (qsizetype i = n - 1; i >= 0; --i) {
        nextClose[size_t(i)] = is(i, ']') && is(i + 1, ']') ? i : nextClose[size_t(i) + 1];
        const QStringView c = ch(i);
        nextBreak[size_t(i)] = c == QChar(0x2028) || c == QLatin1Char('\n') ? i : nextBreak[size_t(i) + 1];
    }
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (qsizetype i = 0; i < n; ++i) {
        const QStringView c = ch(i);
        if (is(i, '[') && is(i + 1, '[')) {
            // A wiki link is read as it stands, unless a line break splits it.
            const qsizetype close = nextClose[size_t(i) + 2];
            const qsizetype lineBreak = nextBreak[size_t(i)];
            if (close >= 0 && (lineBreak < 0 || lineBreak > close)) {
                out += text.sliced(bounds[i], bounds[close + 2] - bounds[i]);
                i = close + 1;
                continue;
            }
        }
        if (c.size() == 1 && QStringView(u"\\*`~[]<").contains(c[0]))
            out += QLatin1Char('\\');
        else if (c == QLatin1Char('_') && !(alnum(i - 1) && alnum(i + 1)))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

} // namespace NoteDocument
