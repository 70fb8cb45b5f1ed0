/*
 * Compares two texts and holds the result as one ordered list of segments, each either a shared
 * stretch or a numbered change with an old and a new side. The constructor builds the list: it
 * normalises the texts, splits them into tokens, aligns the tokens by a common subsequence and
 * moves shared white space out of the changes. Reading the changes and applying them both work
 * from that list and are tied together by the change ids. The similarity measure and the token
 * listing use the tokenizer but not the list.
 */
#include "assistant/TextDiff.h"

#include "base/CommonSubsequence.h"
#include "base/Unicode.h"

#include <QHash>

namespace {

enum class Kind { word, space, other };

// Start and size count UTF-16 units and mean something only together with the text that was
// tokenized.
struct Token {
    qsizetype start = 0;
    qsizetype size = 0;
    Kind kind = Kind::other;
};

// The tokens cover the text without gaps, so joining them gives it back.
std::vector<Token> tokenize(QStringView text)
{
    const QList<qsizetype> bounds = Unicode::characterBoundaries(text);
    std::vector<Token> tokens;
    for (qsizetype k = 0; k + 1 < bounds.size(); ++k) {
        const QStringView character = text.sliced(bounds[k], bounds[k + 1] - bounds[k]);
        const Kind kind = Unicode::isLetter(character) || Unicode::isNumber(character) ? Kind::word
            : Unicode::isWhiteSpace(character)                                          ? Kind::space
                                                                                        : Kind::other;
        // Letters and digits run together, and so does white space, but any other character stands
        // alone: "Hej, du!!" gives "Hej", ",", " ", "du", "!" and "!".
        if (kind != Kind::other && !tokens.empty() && tokens.back().kind == kind)
            tokens.back().size += character.size();
        else
            tokens.push_back({bounds[k], character.size(), kind});
    }
    return tokens;
}

QStringView view(QStringView text, const Token& token) { return text.sliced(token.start, token.size); }

// Gives equal texts equal ids, counting from 0.
template <typename Key>
int idOf(QHash<Key, int>& ids, const Key& key)
{
    auto it = ids.constFind(key);
    // The size is read before the insertion, so the new key gets the next free number.
    if (it == ids.constEnd())
        it = ids.insert(key, int(ids.size()));
    return it.value();
}

// The table's keys are views into text, which must stay alive and unchanged as long as the table
// is used.
std::vector<int> idsOf(QStringView text, const std::vector<Token>& tokens, QHash<QStringView, int>& ids)
{
    std::vector<int> out;
    out.reserve(tokens.size());
    for (const Token& t : tokens)
        out.push_back(idOf(ids, view(text, t)));
    return out;
}

// Appends a segment, joining a same stretch to a same stretch before it.
void appendJoined(std::vector<TextDiff::Segment>& out, TextDiff::Segment segment)
{
    if (segment.isSame()) {
        // Callers pass empty stretches freely, for instance when a change has no white space to
        // give up.
        if (segment.text.isEmpty())
            return;
        if (!out.empty() && out.back().isSame()) {
            out.back().text += segment.text;
            return;
        }
    }
    out.push_back(std::move(segment));
}

// The walk of the common subsequence as segments, before tidying.
std::vector<TextDiff::Segment> rawSegments(QStringView a, QStringView b)
{
    const std::vector<Token> tokensA = tokenize(a);
    const std::vector<Token> tokensB = tokenize(b);
    // Shared by both texts, so that equal tokens get equal ids across them.
    QHash<QStringView, int> table;
    const std::vector<int> idsA = idsOf(a, tokensA, table);
    const std::vector<int> idsB = idsOf(b, tokensB, table);
    const std::size_t n = tokensA.size();
    const std::size_t m = tokensB.size();

    std::vector<TextDiff::Segment> segments;
    // Text waiting to become a segment. Either same or the two change buffers may be filled, never
    // both kinds at once, because each is flushed before the other grows; that keeps the segments
    // in text order.
    QString same, oldText, newText;
    int counter = 0;
    const auto flushChange = [&] {
        if (oldText.isEmpty() && newText.isEmpty())
            return;
        // These ids are provisional, since tidy may drop changes and numbers the rest again.
        segments.push_back(TextDiff::Segment::change(counter++, oldText, newText));
        oldText.clear();
        newText.clear();
    };
    const auto flushSame = [&] {
        if (!same.isEmpty())
            segments.push_back(TextDiff::Segment::same(same));
        same.clear();
    };
    std::size_t i = 0, j = 0;
    for (const CommonSubsequence::Step step : CommonSubsequence::walk(idsA, idsB)) {
        switch (step) {
        case CommonSubsequence::Step::both:
            // The space between two changed words joins the change instead of
            // splitting it.
            if (tokensA[i].kind == Kind::space && (!oldText.isEmpty() || !newText.isEmpty()) && i + 1 < n
                && j + 1 < m && idsA[i + 1] != idsB[j + 1]) {
                // From "en rød bil" to "to blå bil" the first space is followed by differing words
                // and joins the change; the second is followed by "bil" on both sides and ends it.
                // The result is one change, "en rød" to "to blå", and then " bil".
                oldText += view(a, tokensA[i]);
                newText += view(b, tokensB[j]);
            } else {
                flushChange();
                same += view(a, tokensA[i]);
            }
            ++i;
            ++j;
            break;
        // A column step is a token only b has, a row step one only a has. Neighbouring steps of
        // both sorts gather in the same change.
        case CommonSubsequence::Step::column:
            flushSame();
            newText += view(b, tokensB[j++]);
            break;
        case CommonSubsequence::Step::row:
            flushSame();
            oldText += view(a, tokensA[i++]);
            break;
        }
    }
    flushChange();
    flushSame();
    return segments;
}

// The text must not be empty: the start of the last character is the second boundary from the end.
QStringView lastCharacter(QStringView text)
{
    const QList<qsizetype> bounds = Unicode::characterBoundaries(text);
    return text.sliced(bounds[bounds.size() - 2]);
}

// Moves white space that both sides of a change begin or end with into the
// same stretches around it, dropping changes that become empty.
std::vector<TextDiff::Segment> tidy(std::vector<TextDiff::Segment> segments)
{
    std::vector<TextDiff::Segment> out;
    int counter = 0;
    for (TextDiff::Segment& segment : segments) {
        if (segment.isSame()) {
            appendJoined(out, std::move(segment));
            continue;
        }
        QStringView original = segment.original;
        QStringView replacement = segment.replacement;
        qsizetype lead = 0;
        // Stops when either side runs out, so one space changed to two ends up as a shared space
        // and an insertion of one space.
        while (!original.isEmpty() && !replacement.isEmpty()) {
            const QStringView first = Unicode::leftCharacters(original, 1);
            if (!Unicode::isWhiteSpace(first) || Unicode::leftCharacters(replacement, 1) != first)
                break;
            lead += first.size();
            original = original.sliced(first.size());
            replacement = replacement.sliced(first.size());
        }
        qsizetype trail = 0;
        while (!original.isEmpty() && !replacement.isEmpty()) {
            const QStringView last = lastCharacter(original);
            if (!Unicode::isWhiteSpace(last) || lastCharacter(replacement) != last)
                break;
            trail += last.size();
            original.chop(last.size());
            replacement.chop(last.size());
        }
        // The views were shortened but the string they point into is intact. The white space
        // removed was equal on both sides, so cutting it from the original serves for both.
        const QString& whole = segment.original;
        appendJoined(out, TextDiff::Segment::same(whole.first(lead)));
        if (!original.isEmpty() || !replacement.isEmpty())
            out.push_back(TextDiff::Segment::change(counter++, original.toString(), replacement.toString()));
        appendJoined(out, TextDiff::Segment::same(whole.last(trail)));
    }
    return out;
}

std::vector<TextDiff::Segment> diffWhole(QStringView a, QStringView b) { return tidy(rawSegments(a, b)); }

} // namespace

TextDiff::TextDiff(QStringView original, QStringView revised)
{
    // The line views below point into these copies, so both must live until the comparison ends.
    // What apply returns is in NFC too, whatever form the input had.
    const QString a = Unicode::nfc(original);
    const QString b = Unicode::nfc(revised);
    const QList<QStringView> linesA = QStringView(a).split(u'\n');
    const QList<QStringView> linesB = QStringView(b).split(u'\n');
    // With equal counts line k is compared with line k alone, so no change reaches across a line
    // break. With differing counts the lines cannot be matched by number, and a line break is then
    // ordinary white space.
    if (linesA.size() != linesB.size() || linesA.size() < 2) {
        segments_ = diffWhole(a, b);
        return;
    }
    int counter = 0;
    for (qsizetype k = 0; k < linesA.size(); ++k) {
        // Splitting removed the line breaks, so each is put back as shared text.
        if (k > 0)
            appendJoined(segments_, Segment::same(QStringLiteral("\n")));
        for (Segment& segment : diffWhole(linesA[k], linesB[k])) {
            // The numbering restarts at 0 for each line, so ids are given afresh to be unique
            // across the whole text.
            if (!segment.isSame())
                segment.id = counter++;
            appendJoined(segments_, std::move(segment));
        }
    }
}

std::vector<TextDiff::Change> TextDiff::changes() const
{
    std::vector<Change> out;
    for (const Segment& segment : segments_)
        if (!segment.isSame())
            out.push_back({segment.id, segment.original, segment.replacement});
    return out;
}

// A change whose id is not accepted keeps its original side. An empty set therefore gives the
// original text, all ids give the revised one, and unknown ids have no effect.
QString TextDiff::apply(const QSet<int>& accepted) const
{
    QString out;
    for (const Segment& segment : segments_) {
        if (segment.isSame())
            out += segment.text;
        else
            out += accepted.contains(segment.id) ? segment.replacement : segment.original;
    }
    return out;
}

double TextDiff::similarity(QStringView a, QStringView b)
{
    // The keys are strings and not views here, because the lower-cased words are temporaries.
    QHash<QString, int> ids;
    const auto words = [&ids](QStringView raw) {
        const QString text = Unicode::nfc(raw);
        std::vector<int> out;
        for (const Token& t : tokenize(text))
            if (t.kind == Kind::word)
                out.push_back(idOf(ids, Unicode::nfc(Unicode::toLower(view(text, t)))));
        return out;
    };
    const std::vector<int> wordsA = words(a);
    const std::vector<int> wordsB = words(b);
    // Two texts without words count as alike, which also avoids dividing 0 by 0.
    if (wordsA.empty() && wordsB.empty())
        return 1.0;
    const double common = double(CommonSubsequence::length(wordsA, wordsB));
    // Twice the shared words over the words of both: "en rød bil" and "en blå bil" share two, so 4
    // / 6 gives about 0.67. The order of words matters; case, spacing and punctuation do not.
    return 2.0 * common / double(wordsA.size() + wordsB.size());
}

// The text is split as given, without being normalised first.
QStringList TextDiff::tokens(QStringView text)
{
    QStringList out;
    for (const Token& t : tokenize(text))
        out.append(view(text, t).toString());
    return out;
}
