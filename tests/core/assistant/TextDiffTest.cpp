/*
 * Checks the comparison of an original text with its revision, as a list of segments that are
 * either shared or changed. Tokens are matched, neighbouring differences are gathered into
 * numbered changes, and any set of those numbers can then be applied to the original. Worked
 * examples fix the exact segments and the similarity figure. Random edits are checked against
 * general rules for a finished diff and, for texts compared whole, against a plain full-table
 * version that must break ties in the same way.
 */
#include "assistant/TextDiff.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using Segment = TextDiff::Segment;

Segment same(const char16_t* text) { return Segment::same(QString::fromUtf16(text)); }
Segment change(int id, const char16_t* original, const char16_t* replacement)
{
    return Segment::change(id, QString::fromUtf16(original), QString::fromUtf16(replacement));
}

// Puts shared text in square brackets and a change in braces as id:original|replacement, for
// readable failure messages.
std::string describe(const std::vector<Segment>& segments)
{
    std::string out;
    for (const Segment& s : segments)
        out += s.isSame() ? "[" + s.text.toStdString() + "]"
                          : "{" + std::to_string(s.id) + ":" + s.original.toStdString() + "|"
                + s.replacement.toStdString() + "}";
    return out;
}

// Taken from the list of changes rather than from the segments, so applying them all also shows
// that the two agree on the ids.
QSet<int> allIds(const TextDiff& diff)
{
    QSet<int> ids;
    for (const TextDiff::Change& c : diff.changes())
        ids.insert(c.id);
    return ids;
}

// What every finished diff must hold, whatever the texts.
void expectWellFormed(const TextDiff& diff, const QString& original, const QString& revised)
{
    // The original is rebuilt from shared and replaced text, the revision from shared and
    // replacing text; a lost or repeated character shows up in one of them.
    QString first, second;
    int nextId = 0;
    const std::vector<Segment>& segments = diff.segments();
    for (std::size_t k = 0; k < segments.size(); ++k) {
        const Segment& s = segments[k];
        if (k > 0) {
            // Two neighbours of one kind should have been merged, so the kinds must alternate.
            EXPECT_NE(s.isSame(), segments[k - 1].isSame()) << "adjacent segments of one kind at " << k;
        }
        if (s.isSame()) {
            EXPECT_FALSE(s.text.isEmpty());
            first += s.text;
            second += s.text;
            continue;
        }
        // Ids count up from 0 in text order without gaps.
        EXPECT_EQ(s.id, nextId++);
        EXPECT_FALSE(s.original.isEmpty() && s.replacement.isEmpty());
        if (!s.original.isEmpty() && !s.replacement.isEmpty()) {
            // White space that both sides share at an edge belongs in the shared text beside the
            // change. The check needs both sides filled, as front and back must not be called on
            // an empty string.
            EXPECT_FALSE(s.original.front() == s.replacement.front() && s.original.front().isSpace());
            EXPECT_FALSE(s.original.back() == s.replacement.back() && s.original.back().isSpace());
        }
        first += s.original;
        second += s.replacement;
    }
    EXPECT_EQ(first, original);
    EXPECT_EQ(second, revised);
    // The two extremes: no change accepted gives the original, all accepted the revision.
    EXPECT_EQ(diff.apply({}), original);
    EXPECT_EQ(diff.apply(allIds(diff)), revised);
}

// The whole-text diff written out plainly, with the full table of counts.
std::vector<Segment> plainDiff(const QString& a, const QString& b)
{
    const QStringList A = TextDiff::tokens(a), B = TextDiff::tokens(b);
    const qsizetype n = A.size(), m = B.size();
    // L[i][j] is the largest number of tokens that can be matched in order between A from i on and
    // B from j on. The extra row and column of zeros cover a used-up side.
    std::vector<std::vector<int>> L(std::size_t(n) + 1, std::vector<int>(std::size_t(m) + 1, 0));
    for (qsizetype i = n - 1; i >= 0; --i)
        for (qsizetype j = m - 1; j >= 0; --j)
            L[i][j] = A[i] == B[j] ? L[i + 1][j + 1] + 1 : std::max(L[i + 1][j], L[i][j + 1]);
    std::vector<Segment> raw;
    // S gathers shared text, PO and PN the old and new side of an open change. One kind is flushed
    // before the other starts, so S is empty while a change is open.
    QString S, PO, PN;
    int counter = 0;
    // With nothing gathered no segment is made and no number is used.
    const auto flushChange = [&] {
        if (!PO.isEmpty() || !PN.isEmpty())
            raw.push_back(Segment::change(counter++, PO, PN));
        PO.clear();
        PN.clear();
    };
    qsizetype i = 0, j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && A[i] == B[j]) {
            // A matched space after a change joins it when the next tokens differ again. From "a b
            // c" to "x y c" the first space is followed by b against y, so the change becomes "a
            // b" to "x y"; the second is followed by c on both sides and starts shared text. The
            // bounds on i + 1 and j + 1 keep the look-ahead inside both lists.
            if (A[i].trimmed().isEmpty() && (!PO.isEmpty() || !PN.isEmpty()) && i + 1 < n && j + 1 < m
                && A[i + 1] != B[j + 1]) {
                PO += A[i];
                PN += B[j];
            } else {
                flushChange();
                S += A[i];
            }
            ++i, ++j;
            continue;
        }
        // Shared text must go out before the change that follows it, or the segments would be in
        // the wrong order.
        if (!S.isEmpty())
            raw.push_back(Segment::same(S));
        S.clear();
        // A tie is taken as an insertion, hence >= and not >. For "a b" to "b a" both ways match
        // one token, so "b " is inserted first. The test for i == n comes first because row n + 1
        // does not exist.
        if (i == n || (j < m && L[i][j + 1] >= L[i + 1][j]))
            PN += B[j++];
        else
            PO += A[i++];
    }
    flushChange();
    if (!S.isEmpty())
        raw.push_back(Segment::same(S));
    std::vector<Segment> out;
    // Joins shared text to a shared segment before it, which keeps the kinds alternating once
    // white space has been moved out of changes.
    const auto appendSame = [&out](const QString& t) {
        if (t.isEmpty())
            return;
        if (!out.empty() && out.back().isSame())
            out.back().text += t;
        else
            out.push_back(Segment::same(t));
    };
    // Numbers are given afresh, since a change that is trimmed away completely takes none.
    counter = 0;
    for (Segment& s : raw) {
        if (s.isSame()) {
            appendSame(s.text);
            continue;
        }
        QString lead, trail;
        // Moves white space that both sides start with into the shared text. From two spaces to
        // one, the first is moved and a deletion of one space remains. The tests for empty sides
        // end the loop there.
        while (!s.original.isEmpty() && !s.replacement.isEmpty() && s.original.front() == s.replacement.front()
               && s.original.front().isSpace()) {
            lead += s.original.front();
            s.original.remove(0, 1);
            s.replacement.remove(0, 1);
        }
        while (!s.original.isEmpty() && !s.replacement.isEmpty() && s.original.back() == s.replacement.back()
               && s.original.back().isSpace()) {
            // Characters are taken from the end backwards, so each goes in front of those already
            // collected.
            trail.prepend(s.original.back());
            s.original.chop(1);
            s.replacement.chop(1);
        }
        // Lead, change and trail go out in this order so that both texts still read correctly when
        // joined.
        appendSame(lead);
        if (!s.original.isEmpty() || !s.replacement.isEmpty())
            out.push_back(Segment::change(counter++, s.original, s.replacement));
        appendSame(trail);
    }
    return out;
}

} // namespace

TEST(TextDiff, WorkedExamples)
{
    struct Case {
        const char16_t* original;
        const char16_t* revised;
        std::vector<Segment> segments;
        // The figures fit twice the shared words divided by the words of both texts, leaving aside
        // case, punctuation and spacing: "a\nb" against "a\nb\nc" gives 2 * 2 / (2 + 3) = 0.8. Two
        // empty texts count as equal.
        double similarity;
    } cases[] = {
        {u"", u"", {}, 1.0},
        {u"Hej med dig", u"Hej med dig", {same(u"Hej med dig")}, 1.0},
        {u"", u"abc", {change(0, u"", u"abc")}, 0.0},
        {u"abc", u"", {change(0, u"abc", u"")}, 0.0},
        // The tie at the start is taken as an insertion.
        {u"a b", u"b a", {change(0, u"", u"b "), same(u"a"), change(1, u" b", u"")}, 0.5},
        // The matched space between two changed words joins the change.
        {u"a b c", u"x y c", {change(0, u"a b", u"x y"), same(u" c")}, 1.0 / 3},
        // The shared space moves into the same text before the change.
        {u"a  b", u"a b", {same(u"a "), change(0, u" ", u""), same(u"b")}, 1.0},
        {u"Hej med dig", u"Hej, med dig.", {same(u"Hej"), change(0, u"", u","), same(u" med dig"), change(1, u"", u".")}, 1.0},
        {u"jeg gik hjem", u"Jeg gik hjem.", {change(0, u"jeg", u"Jeg"), same(u" gik hjem"), change(1, u"", u".")}, 1.0},
        // Lines are diffed pair by pair when their numbers agree, ids
        // running across them.
        {u"a\nb", u"a\nc", {same(u"a\n"), change(0, u"b", u"c")}, 0.5},
        {u"x a\ny b", u"x c\ny d", {same(u"x "), change(0, u"a", u"c"), same(u"\ny "), change(1, u"b", u"d")}, 0.5},
        {u"a\n\nb", u"a\n\nb", {same(u"a\n\nb")}, 1.0},
        // Otherwise the line feeds are ordinary white space.
        {u"a\nb", u"a\nb\nc", {same(u"a\nb"), change(0, u"", u"\nc")}, 0.8},
        // Two spellings of one letter (composed and decomposed) are equal.
        {u"caf\u00E9 au lait", u"cafe\u0301 au lait", {same(u"caf\u00E9 au lait")}, 1.0},
        {u"Ærø", u"ærø", {change(0, u"Ærø", u"ærø")}, 1.0},
    };
    for (const Case& c : cases) {
        const QString original = QString::fromUtf16(c.original), revised = QString::fromUtf16(c.revised);
        SCOPED_TRACE(original.toStdString() + " -> " + revised.toStdString());
        const TextDiff diff(original, revised);
        EXPECT_EQ(diff.segments(), c.segments) << describe(diff.segments());
        EXPECT_DOUBLE_EQ(TextDiff::similarity(original, revised), c.similarity);
        // The segments hold composed letters, so the inputs are composed before they are compared
        // with the rebuilt texts.
        expectWellFormed(diff, original.normalized(QString::NormalizationForm_C),
                         revised.normalized(QString::NormalizationForm_C));
    }
}

TEST(TextDiff, ChangesAndPartialApply)
{
    const TextDiff diff(u"jeg gik hjem", u"Jeg gik hjem.");
    const std::vector<TextDiff::Change> expected = {{0, "jeg", "Jeg"}, {1, "", "."}};
    EXPECT_EQ(diff.changes(), expected);
    EXPECT_EQ(diff.apply({0}), "Jeg gik hjem");
    EXPECT_EQ(diff.apply({1}), "jeg gik hjem.");
    // An id that no change has is ignored and leaves the original as it was.
    EXPECT_EQ(diff.apply({7}), "jeg gik hjem");
}

TEST(TextDiff, Tokens)
{
    // A run of letters and digits is one token, and so is a run of white space, while other
    // characters stand alone. That is why "1.000,5%" falls into six tokens.
    struct Case {
        const char16_t* text;
        std::vector<const char16_t*> tokens;
    } cases[] = {
        {u"", {}},
        {u"Hej, med dig!", {u"Hej", u",", u" ", u"med", u" ", u"dig", u"!"}},
        {u"a \t\n b2c", {u"a", u" \t\n ", u"b2c"}},
        {u"...", {u".", u".", u"."}},
        {u"1.000,5%", {u"1", u".", u"000", u",", u"5", u"%"}},
        // Whole user-perceived characters: a letter with its mark, an emoji
        // family, a flag.
        {u"cafe\u0301s", {u"cafe\u0301s"}},
        {u"\U0001F468\u200D\U0001F469\u200D\U0001F467\U0001F1E9\U0001F1F0",
         {u"\U0001F468\u200D\U0001F469\u200D\U0001F467", u"\U0001F1E9\U0001F1F0"}},
        {u"x\u00A0\u2003y", {u"x", u"\u00A0\u2003", u"y"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.text).toStdString());
        QStringList expected;
        for (const char16_t* t : c.tokens)
            expected.append(QString::fromUtf16(t));
        EXPECT_EQ(TextDiff::tokens(QString::fromUtf16(c.text)), expected);
    }
}

TEST(TextDiff, RandomEditsKeepBothTextsAndMatchThePlainTable)
{
    // The single space is listed three times to make it more frequent. Pieces are joined without a
    // separator, so neighbours such as "jeg" and "gik" can also fuse into one token.
    const QStringList pieces = {"jeg", "Jeg", "gik", "hjem", "og", "så", "æble", "2", ",", ".", "!", " ", " ", " ",
                                "  ", "\n", "\t", "-", "Ærø", "e\u0301"};
    std::mt19937 rng(11);
    const auto pick = [&] { return pieces[std::uniform_int_distribution<qsizetype>(0, pieces.size() - 1)(rng)]; };
    for (int round = 0; round < 500; ++round) {
        QStringList words;
        const int count = std::uniform_int_distribution<int>(0, 40)(rng);
        for (int k = 0; k < count; ++k)
            words.append(pick());
        QStringList revisedWords = words;
        const int edits = std::uniform_int_distribution<int>(0, 8)(rng);
        for (int e = 0; e < edits; ++e) {
            // The position may be one past the end, which suits an insertion; a removal or
            // replacement drawn there is skipped.
            const qsizetype at = std::uniform_int_distribution<qsizetype>(0, revisedWords.size())(rng);
            const int kind = std::uniform_int_distribution<int>(0, 2)(rng);
            if (kind == 0)
                revisedWords.insert(at, pick());
            else if (at < revisedWords.size())
                kind == 1 ? revisedWords.removeAt(at) : void(revisedWords[at] = pick());
        }
        // Composed beforehand, so the diff can be compared with these very strings.
        const QString original = words.join(QString()).normalized(QString::NormalizationForm_C);
        const QString revised = revisedWords.join(QString()).normalized(QString::NormalizationForm_C);
        SCOPED_TRACE(testing::Message() << "round " << round << ": " << original.toStdString() << " -> "
                                        << revised.toStdString());
        const TextDiff diff(original, revised);
        expectWellFormed(diff, original, revised);
        // The plain form stands for texts diffed whole (not line by line).
        if (original.count('\n') != revised.count('\n') || !original.contains('\n')) {
            // Texts with the same number of line feeds, other than zero, do not get here: they are
            // matched line by line, which may give other segments than a match over the whole
            // text.
            EXPECT_EQ(diff.segments(), plainDiff(original, revised)) << describe(diff.segments());
        }
        const double similarity = TextDiff::similarity(original, revised);
        EXPECT_GE(similarity, 0.0);
        EXPECT_LE(similarity, 1.0);
        // The checks above let the test run on after a failure, so this ends it at the first bad
        // round and keeps the output short.
        if (HasFailure())
            return;
    }
}
