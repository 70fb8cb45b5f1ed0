/*
 * Treats a transcript as words with marks around them, in three independent operations that keep
 * no state between calls. Cleaning makes one pass that compares each word with the last one kept.
 * Punctuation transfer splits two texts into lead, core and trail, aligns the cores, and rebuilds
 * the target with marks and capitals from its partners. Scoring strips both texts to bare words
 * and counts the edits between them. All three compare words in lower case, so a difference in
 * capitals alone never keeps two words apart.
 */
#include "assistant/SpeechText.h"

#include "base/CommonSubsequence.h"
#include "base/Unicode.h"

#include <QHash>
#include <algorithm>
#include <span>
#include <string_view>
#include <vector>

namespace SpeechText {

namespace {

// Marks that open a word, and those that may end it. The straight quote and
// apostrophe belong to both.
constexpr std::u16string_view opening = u"\"\u201E\u201C\u00AB([\'\u2018";
// The sets sentenceEnds and softPunctuation divide this one between them, so a mark added here
// belongs in one of those as well.
constexpr std::u16string_view punctuation = u".,!?;:";
constexpr std::u16string_view closing = u"\"\u201D\u00BB)]\'\u2019";
constexpr std::u16string_view sentenceEnds = u".!?";
constexpr std::u16string_view softPunctuation = u",;:";

// A character of more than one UTF-16 unit, such as a letter with a combining mark, is never in a
// set.
bool isOneOf(QStringView character, std::u16string_view set)
{
    return character.size() == 1 && set.find(character[0].unicode()) != std::u16string_view::npos;
}

bool containsAny(QStringView text, std::u16string_view set)
{
    return std::any_of(text.begin(), text.end(),
                       [set](QChar c) { return set.find(c.unicode()) != std::u16string_view::npos; });
}

// Only the characters of text that are in set, in their order. Trails are
// made of single-unit marks, so units and characters coincide here.
QString keepOnly(QStringView text, std::u16string_view set)
{
    QString out;
    for (QChar c : text)
        if (set.find(c.unicode()) != std::u16string_view::npos)
            out += c;
    return out;
}

// The three views lie side by side in the text given to splitWords and together make up the whole
// word. They own nothing, so that text must outlive them. The core is empty when the word is only
// marks.
struct Word {
    QStringView lead;
    QStringView core;
    QStringView trail;
};

std::vector<Word> splitWords(QStringView text)
{
    const QList<qsizetype> bounds = Unicode::characterBoundaries(text);
    // The boundaries include the end of the text, so there is one more of them than there are
    // characters.
    const qsizetype count = bounds.size() - 1;
    const auto span = [&](qsizetype from, qsizetype to) { return text.sliced(bounds[from], bounds[to] - bounds[from]); };
    const auto character = [&](qsizetype k) { return span(k, k + 1); };
    const auto isTrailing = [](QStringView c) { return isOneOf(c, punctuation) || isOneOf(c, closing); };
    std::vector<Word> words;
    qsizetype k = 0;
    while (k < count) {
        if (Unicode::isWhiteSpace(character(k))) {
            ++k;
            continue;
        }
        qsizetype end = k;
        while (end < count && !Unicode::isWhiteSpace(character(end)))
            ++end;
        // The lead is taken first, then the trail from the other end: "(hej)," splits into "(",
        // "hej" and "),".
        qsizetype coreStart = k;
        while (coreStart < end && isOneOf(character(coreStart), opening))
            ++coreStart;
        qsizetype coreEnd = end;
        // Stopping at coreStart keeps lead and trail from overlapping. A lone straight quote,
        // which is in both sets, goes to the lead and leaves core and trail empty.
        while (coreEnd > coreStart && isTrailing(character(coreEnd - 1)))
            --coreEnd;
        words.push_back({span(k, coreStart), span(coreStart, coreEnd), span(coreEnd, end)});
        k = end;
    }
    return words;
}

// Upper-casing can change the length of the first character, as "ß" becomes "SS", so the rest is
// joined on instead of the character being overwritten in place.
QString capitalized(QStringView core)
{
    const QStringView first = Unicode::leftCharacters(core, 1);
    return first.toString().toUpper() + core.sliced(first.size()).toString();
}

bool startsLowerCase(QStringView core) { return Unicode::isLowerCase(Unicode::leftCharacters(core, 1)); }

// Ids for the cores of words: lower-cased cores in NFC share an id; an empty
// core gets one of its own, so that it pairs with nothing.
class CoreIds {
public:
    int of(QStringView core)
    {
        if (core.isEmpty())
            return next_++;
        const QString key = Unicode::nfc(Unicode::toLower(core));
        auto it = ids_.constFind(key);
        if (it == ids_.constEnd())
            it = ids_.insert(key, next_++);
        return it.value();
    }

private:
    QHash<QString, int> ids_;
    // Empty and real cores draw from this one counter, so the id of an empty core is never handed
    // to a real one later.
    int next_ = 0;
};

// Hesitation sounds, and the words that may stand twice in a row.
constexpr std::u16string_view fillers[] = {u"øh", u"øhh", u"øhm", u"øhmm", u"æh", u"æhm", u"eh",
                                           u"ehm", u"øøh", u"hm", u"hmm", u"mm", u"mhm", u"øhhm"};
constexpr std::u16string_view allowedDoubles[] = {u"der", u"det", u"den", u"de", u"dem"};

// The comparison is exact, so the word must already be in lower case, as the lists are.
bool isAmong(QStringView word, std::span<const std::u16string_view> list)
{
    return std::any_of(list.begin(), list.end(), [word](std::u16string_view w) { return word == QStringView(w); });
}

bool hasLetter(QStringView text)
{
    const QList<QStringView> all = Unicode::characters(text);
    return std::any_of(all.begin(), all.end(), [](QStringView c) { return Unicode::isLetter(c); });
}

// The core and the trail of trailing punctuation of a word.
std::pair<QStringView, QStringView> splitTrail(QStringView word)
{
    qsizetype end = word.size();
    while (end > 0 && punctuation.find(word[end - 1].unicode()) != std::u16string_view::npos)
        --end;
    return {word.first(end), word.sliced(end)};
}

// The last kept word takes a removed filler's sentence end, in place of any soft mark.
void endSentence(QString& word, QChar end)
{
    const auto soft = [&word](qsizetype at) { return softPunctuation.find(word[at].unicode()) != std::u16string_view::npos; };
    // Soft marks go from both ends before the new end is added: "ja," with "." becomes "ja.". The
    // bounds stop at each other, so a word of soft marks alone leaves just the end mark.
    qsizetype from = 0, to = word.size();
    while (from < to && soft(from))
        ++from;
    while (to > from && soft(to - 1))
        --to;
    word = word.sliced(from, to - from) + end;
}

} // namespace

QString clean(QStringView text, bool capitalize)
{
    QStringList kept;
    // True while the next kept word would open a sentence. A filler without a sentence end leaves
    // it as it was, so the word after the filler still gets its capital.
    bool sentenceStart = true;
    for (QStringView word : text.split(u' ', Qt::SkipEmptyParts)) {
        const auto [core, trail] = splitTrail(word);
        const QString lower = Unicode::toLower(core);
        if (isAmong(lower, fillers)) {
            // Looks back for the last sentence end in the filler's trail; other marks vanish with
            // the filler. With capitalize, "Det er øh. ja" becomes "Det er. Ja".
            qsizetype end = trail.size();
            while (end > 0 && sentenceEnds.find(trail[end - 1].unicode()) == std::u16string_view::npos)
                --end;
            // With no word kept yet there is nothing to carry the mark, and sentenceStart is still
            // true from the beginning.
            if (end > 0 && !kept.isEmpty()) {
                endSentence(kept.last(), trail[end - 1]);
                sentenceStart = true;
            }
        } else if (!kept.isEmpty() && Unicode::toLower(kept.last()) == lower && hasLetter(core)
                   && !isAmong(lower, allowedDoubles)) {
            // The last kept word is compared with its marks on, so "nej, nej" stays while "jeg
            // jeg," becomes "jeg,". A run of three collapses the same way, and a repeated number
            // stays because it has no letter.
            kept.last() += trail;
            sentenceStart = containsAny(trail, sentenceEnds);
        } else {
            QString out = word.toString();
            if (capitalize && sentenceStart && startsLowerCase(out))
                out = capitalized(out);
            // Set only after the capital has been decided, since it now speaks of the word that
            // follows.
            sentenceStart = containsAny(trail, sentenceEnds);
            kept.append(out);
        }
    }
    return kept.join(u' ');
}

QString transferPunctuation(QStringView from, QStringView onto)
{
    const std::vector<Word> target = splitWords(onto);
    if (target.empty())
        return onto.toString();
    const std::vector<Word> source = splitWords(from);

    // One table serves both texts; ids from two tables could not be compared.
    CoreIds ids;
    std::vector<int> targetIds, sourceIds;
    for (const Word& w : target)
        targetIds.push_back(ids.of(w.core));
    for (const Word& w : source)
        sourceIds.push_back(ids.of(w.core));

    // Source words are the rows and target words the columns, so that where
    // the table leaves a choice the target word is passed over first.
    std::vector<const Word*> partner(target.size(), nullptr);
    // The places reached in source and target. A row step passes a source word, a column step a
    // target word, and a step of both pairs the two and passes each.
    std::size_t s = 0, t = 0;
    for (const CommonSubsequence::Step step : CommonSubsequence::walk(sourceIds, targetIds)) {
        if (step == CommonSubsequence::Step::both)
            partner[t] = &source[s];
        if (step != CommonSubsequence::Step::row)
            ++t;
        if (step != CommonSubsequence::Step::column)
            ++s;
    }

    QStringList out;
    bool sentenceStart = true;
    for (std::size_t k = 0; k < target.size(); ++k) {
        const Word& word = target[k];
        QString core = word.core.toString();
        QString trail = word.trail.toString();
        if (const Word* paired = partner[k]) {
            // Capitals are only added, never taken away: a target word that is already upper case
            // stays so even when its partner is lower case.
            if (!paired->core.isEmpty() && Unicode::isUpperCase(Unicode::leftCharacters(paired->core, 1))
                && startsLowerCase(core))
                core = capitalized(core);
            // Closing quotes and brackets stay the target's own, while its punctuation gives way
            // to the source's: "hej!)" paired with "hej," becomes "hej),". An unpaired word keeps
            // its whole trail.
            trail = keepOnly(word.trail, closing) + keepOnly(paired->trail, punctuation);
        }
        if (sentenceStart && startsLowerCase(core))
            core = capitalized(core);
        // Only the last word is forced to end a sentence. Its soft marks go first, so "slut,"
        // becomes "slut." and not "slut,.".
        if (k + 1 == target.size() && !containsAny(trail, sentenceEnds)) {
            trail.removeIf([](QChar c) { return softPunctuation.find(c.unicode()) != std::u16string_view::npos; });
            trail += u'.';
        }
        // Must read the finished trail, because the marks taken from the partner decide whether
        // the next word opens a sentence.
        sentenceStart = containsAny(trail, sentenceEnds);
        out.append(word.lead.toString() + core + trail);
    }
    return out.join(u' ');
}

QStringList scoringWords(QStringView text)
{
    const QString lower = Unicode::nfc(Unicode::toLower(text));
    QString kept;
    kept.reserve(lower.size());
    for (QStringView character : Unicode::characters(lower)) {
        // Everything else turns into a space and so divides words: "kl.8" gives "kl" and "8".
        if (Unicode::isLetter(character) || Unicode::isNumber(character) || character == u"-" || character == u"'")
            kept += character;
        else
            kept += u' ';
    }
    QStringList words;
    for (QStringView piece : QStringView(kept).split(u' ', Qt::SkipEmptyParts)) {
        // Hyphens and apostrophes count only inside a word: "e-mail" stays whole, "'ja'" becomes
        // "ja", and a dash standing alone disappears.
        while (!piece.isEmpty() && (piece.front() == u'-' || piece.front() == u'\''))
            piece = piece.sliced(1);
        while (!piece.isEmpty() && (piece.back() == u'-' || piece.back() == u'\''))
            piece.chop(1);
        if (!piece.isEmpty())
            words.append(piece.toString());
    }
    return words;
}

WordErrors wordErrors(QStringView reference, QStringView hypothesis)
{
    const QStringList r = scoringWords(reference);
    const QStringList h = scoringWords(hypothesis);
    // Without a reference each hypothesis word is an insertion. The word count is then 0, so a
    // caller working out a rate must not divide by it unchecked.
    if (r.isEmpty())
        return {h.size(), 0};
    // One row of the edit distance at a time keeps memory to the hypothesis.
    std::vector<qsizetype> previous(std::size_t(h.size()) + 1), current(previous.size());
    // The row for no reference words: reaching j hypothesis words takes j insertions.
    for (std::size_t j = 0; j < previous.size(); ++j)
        previous[j] = qsizetype(j);
    for (qsizetype i = 0; i < r.size(); ++i) {
        current[0] = i + 1;
        // Each cell takes the cheapest of leaving out the reference word, inserting the hypothesis
        // word, or pairing the two, which is free when they are equal. "det er godt" against "det
        // var godt" gives 1 error in 3 words.
        for (qsizetype j = 0; j < h.size(); ++j)
            current[j + 1] = std::min({previous[j + 1] + 1, current[j] + 1, previous[j] + (r[i] == h[j] ? 0 : 1)});
        // After the swap the finished row is in previous, which is why the result is read from
        // there; the old row is overwritten next time.
        std::swap(previous, current);
    }
    return {previous.back(), r.size()};
}

} // namespace SpeechText
