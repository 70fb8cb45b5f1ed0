/*
 * Picks out the names and numbers in a reply that the model gave a low probability, as short
 * texts. unsure() first marks which words open a sentence, since a capital there says nothing
 * about a name. It then tests each word's core, the word without outer punctuation and symbols,
 * and widens a capitalised hit to its capitalised neighbours. spanText() turns the resulting range
 * into clean text.
 */
#include "assistant/FactCheck.h"

#include "base/Unicode.h"

#include <QSet>

namespace FactCheck {

namespace {

// Danish words that start sentences without being names.
bool isSentenceWord(QStringView core)
{
    static const QSet<QString> words = {
        u"Det"_qs, u"Den"_qs, u"De"_qs, u"Der"_qs, u"Han"_qs, u"Hun"_qs, u"Jeg"_qs, u"Vi"_qs,
        u"I"_qs, u"Du"_qs, u"Så"_qs, u"Men"_qs, u"Og"_qs, u"Hans"_qs, u"Hendes"_qs};
    // Composed form is needed for the lookup: "Så" written with a separate ring would otherwise
    // miss its entry.
    return words.contains(Unicode::nfc(core));
}

bool isMark(QStringView character)
{
    return Unicode::isPunctuation(character) || Unicode::isSymbol(character);
}

// Emphasis, code, quotation marks and brackets that wrap a span's words.
bool isWrapper(QStringView character)
{
    return character.size() == 1 && QStringView(u"*_`\"'\u201C\u201D\u201E()[]").contains(character[0]);
}

template <typename Strip>
QStringView trimmed(QStringView text, Strip strip)
{
    // Strips whole characters, not code units, so a surrogate pair or a combining mark is never
    // split. The result is a view into the given text and is valid only as long as that text is.
    const QList<QStringView> chars = Unicode::characters(text);
    qsizetype first = 0, last = chars.size();
    while (first < last && strip(chars[first]))
        ++first;
    while (last > first && strip(chars[last - 1]))
        --last;
    if (first == last)
        return text.first(0);
    const qsizetype from = chars[first].data() - text.data();
    const qsizetype to = chars[last - 1].data() + chars[last - 1].size() - text.data();
    return text.sliced(from, to - from);
}

QStringView coreOf(QStringView word) { return trimmed(word, isMark); }

QStringView firstCharacter(QStringView text) { return Unicode::leftCharacters(text, 1); }

QStringView lastCharacter(QStringView text)
{
    const QList<qsizetype> bounds = Unicode::characterBoundaries(text);
    // There is one more boundary than there are characters, so the last character starts at the
    // second to last boundary. Empty text has no such boundary and is returned as it is.
    return bounds.size() < 2 ? text : text.sliced(bounds[bounds.size() - 2]);
}

bool endsWithOneOf(QStringView word, QStringView marks)
{
    const QStringView last = lastCharacter(word);
    return last.size() == 1 && marks.contains(last[0]);
}

bool endsClause(QStringView word) { return endsWithOneOf(word, u".!?:;,"); }
bool endsSentence(QStringView word) { return endsWithOneOf(word, u".!?:"); }

// "J." is an initial; "J", "JK." and "(J.)" are not.
bool isInitial(QStringView word)
{
    const QStringView core = coreOf(word);
    return Unicode::characterCount(core) == 1 && Unicode::isLetter(core) && endsWithOneOf(word, u".");
}

bool startsUpperCase(QStringView core) { return Unicode::isUpperCase(firstCharacter(core)); }

bool hasNumber(QStringView core)
{
    for (QStringView ch : Unicode::characters(core))
        if (Unicode::isNumber(ch))
            return true;
    return false;
}

// Gives one flag per word, empty words included, so that indexes match the input. An empty word
// passes the state on unchanged: after "Hej." and "", the next word still opens a sentence. A word
// beginning with a list mark makes its successor a start.
QList<bool> sentenceStarts(std::span<const WordProbability> words)
{
    QList<bool> starts;
    starts.reserve(qsizetype(words.size()));
    bool start = true;
    for (const WordProbability& w : words) {
        starts.append(start);
        if (w.word.isEmpty())
            continue;
        const bool listMarker = w.word.startsWith(u'*') || w.word.startsWith(u'-');
        start = (endsSentence(w.word) && !isInitial(w.word)) || listMarker;
    }
    return starts;
}

QString spanText(std::span<const WordProbability> words, size_t a, size_t b)
{
    QStringList parts;
    for (size_t k = a; k <= b; ++k) {
        // Wrappers go first, so "(J." becomes "J." and is recognised as an initial. The last word
        // loses its period in any case, as that one may end the sentence.
        const QStringView text = trimmed(words[k].word, isWrapper);
        // The period of an initial inside a span stays: "J. Jensen".
        const bool keep = k < b && isInitial(text);
        parts.append((keep ? text : coreOf(text)).toString());
    }
    return parts.join(u' ');
}

} // namespace

QStringList unsure(std::span<const WordProbability> words, float threshold)
{
    const QList<bool> starts = sentenceStarts(words);
    const size_t n = words.size();
    QStringList spans;
    for (size_t i = 0; i < n; ++i) {
        if (!(words[i].probability < threshold)) // also skips a NaN
            continue;
        const QStringView core = coreOf(words[i].word);
        if (core.isEmpty())
            continue;
        const bool capital = startsUpperCase(core);
        // A number counts anywhere, even at the start of a sentence. A capital counts only inside
        // one, and a single letter such as "I" does not.
        const bool flagged =
            hasNumber(core) || (capital && !starts[qsizetype(i)] && Unicode::characterCount(core) > 1);
        if (!flagged)
            continue;
        size_t a = i, b = i;
        // Neighbours join whatever their own probability. With only "Jensen" unsure in "mødte J.
        // Jensen", the span grows back over "J.", whose period is no clause end, stops at the
        // lower-case "mødte" and gives "J. Jensen". A number without a capital stays alone.
        if (capital) {
            while (a >= 1) {
                const QStringView w = words[a - 1].word;
                const QStringView c = coreOf(w);
                if (c.isEmpty() || !startsUpperCase(c) || (endsClause(w) && !isInitial(w))
                    || (starts[qsizetype(a - 1)] && isSentenceWord(c)))
                    break;
                --a;
            }
            while (b + 1 < n) {
                // The mark that stops the growth sits on the span's current last word, so it is
                // tested before the next word is looked at.
                if (endsClause(words[b].word) && !isInitial(words[b].word))
                    break;
                const QStringView c = coreOf(words[b + 1].word);
                if (c.isEmpty() || !startsUpperCase(c))
                    break;
                ++b;
            }
        }
        spans.append(spanText(words, a, b));
        // The loop goes on after the span, so its later words are not reported a second time.
        i = b;
    }
    return spans;
}

} // namespace FactCheck
