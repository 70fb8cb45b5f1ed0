/*
 * Keeps a block's runs as one text and a list of spans, each a start and an index into a table of
 * formats. append puts a span at the text's current end and lets format find or add the entry;
 * operator[] goes the other way and builds a view from the span, the next start and the tables.
 * Lengths are not stored, so a change to the text has to keep the starts in step.
 */
#include "notes/NoteRuns.h"

#include <climits>
#include <stdexcept>

NoteRun NoteRunView::toRun() const
{
    return NoteRun(text.toString(), style, link ? std::optional<QString>(link->toString()) : std::nullopt);
}

NoteRuns::NoteRuns(std::initializer_list<NoteRun> runs)
{
    for (const NoteRun& run : runs)
        append(run);
}

NoteRuns::NoteRuns(const QList<NoteRun>& runs)
{
    for (const NoteRun& run : runs)
        append(run);
}

NoteRunView NoteRuns::operator[](qsizetype r) const
{
    const Span& span = spans_[r];
    const Format& f = formats_[span.format];
    NoteRunView view;
    view.text = QStringView(text_).sliced(span.from, end(r) - span.from);
    view.style = f.style;
    if (f.link >= 0)
        view.link = QStringView(links_[f.link]);
    return view;
}

QList<NoteRun> NoteRuns::toList() const
{
    QList<NoteRun> out;
    out.reserve(size());
    for (const NoteRunView run : *this)
        out.append(run.toRun());
    return out;
}

void NoteRuns::clear()
{
    text_.clear();
    spans_.clear();
    formats_.clear();
    links_.clear();
}

void NoteRuns::reserve(qsizetype runs, qsizetype units)
{
    spans_.reserve(runs);
    text_.reserve(units);
}

// The format of a new run. Runs mostly switch among a few formats, so the
// last two runs' formats and a short table are looked at; past that a new
// entry is cheaper than a search, and equal entries are harmless.
int NoteRuns::format(int style, std::optional<QStringView> link)
{
    const auto matches = [&](const Format& f) {
        return f.style == style && (f.link < 0 ? !link : link && links_[f.link] == *link);
    };
    for (qsizetype k = spans_.size() - 1; k >= 0 && k >= spans_.size() - 2; --k)
        if (matches(formats_[spans_[k].format]))
            return spans_[k].format;
    if (formats_.size() <= 8)
        for (qsizetype k = 0; k < formats_.size(); ++k)
            if (matches(formats_[k]))
                return int(k);
    int l = -1;
    if (link) {
        // Compared with the last link only, so neighbouring runs with the same link share one
        // string. Either way the wanted link is now the last entry.
        if (links_.isEmpty() || links_.last() != *link)
            links_.append(link->toString());
        l = int(links_.size() - 1);
    }
    formats_.append(Format{style, l});
    return int(formats_.size() - 1);
}

void NoteRuns::append(QStringView text, int style, std::optional<QStringView> link)
{
    // Starts are stored as int. The check comes before any change, so the list is intact when it
    // throws.
    if (text_.size() + text.size() > INT_MAX || spans_.size() >= INT_MAX)
        throw std::length_error("a block's text is longer than it can hold");
    const int f = format(style, link);
    // The span must be added before the text grows, since its start is the old size.
    spans_.append(Span{int(text_.size()), f});
    text_ += text;
}

void NoteRuns::extendLast(QStringView text)
{
    if (spans_.isEmpty()) {
        append(text);
        return;
    }
    if (text_.size() + text.size() > INT_MAX)
        throw std::length_error("a block's text is longer than it can hold");
    // No span changes: the last run ends where the text ends.
    text_ += text;
}

bool operator==(const NoteRuns& a, const NoteRuns& b)
{
    if (a.size() != b.size() || a.text_ != b.text_)
        return false;
    for (qsizetype r = 0; r < a.size(); ++r) {
        // With equal texts, equal starts mean equal runs: "a", "b" and "ab", "" differ at the
        // second start, 1 against 2. Format indices are not compared, as equal formats may have
        // different ones.
        if (a.spans_[r].from != b.spans_[r].from)
            return false;
        const NoteRunView x = a[r], y = b[r];
        if (x.style != y.style || x.link != y.link)
            return false;
    }
    return true;
}
