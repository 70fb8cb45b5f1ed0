/*
 * Scores texts against a query with BM25 over an inverted index. forEachTerm cuts text into terms
 * for the constructor, scores() and terms() alike, so a query word and a text word meet only
 * because both went through the same lower-casing, filtering and stemming. The constructor gives
 * each distinct term an id, which is also its place in postings_, and notes each text's term
 * count. scores() then walks only the posting lists of the query's terms and leaves the index
 * unchanged.
 */
#include "KeywordIndex.h"

#include "Unicode.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// Limits what repeats add: in a text of average length one occurrence gives the factor 2.2 / 2.2 =
// 1, and no number of them reaches 2.2.
constexpr double k1 = 1.2;
// How strongly length counts: at twice the average length one occurrence gives 2.2 / (1 + 1.2 *
// 1.75), about 0.71 instead of 1.
constexpr double b = 0.75;

// The first suffix that fits wins, so a longer one must stand before any it ends with: "husene"
// loses "ene" and gives "hus", where "e" first would give "husen".
constexpr std::array<std::u16string_view, 9> suffixes = {
    u"erne", u"ene", u"ende", u"ers", u"er", u"en", u"et", u"e", u"s"};

// The units of the stem of a lower-case word. oneUnitEach says that every
// unit of the word is a character of its own (the common case, no boundary
// search needed).
qsizetype stemLength(QStringView word, bool oneUnitEach)
{
    QList<qsizetype> bounds;
    if (!oneUnitEach)
        bounds = Unicode::characterBoundaries(word);
    const qsizetype count = oneUnitEach ? word.size() : bounds.size() - 1;
    // Counted in characters, not units: "huse" stays whole, "huset" becomes "hus".
    if (count < 5)
        return word.size();
    for (std::u16string_view suffix : suffixes) {
        const QStringView s(suffix.data(), qsizetype(suffix.size()));
        if (!word.endsWith(s))
            continue;
        const qsizetype cut = word.size() - s.size();
        qsizetype left = cut;
        if (!oneUnitEach) {
            const auto at = std::lower_bound(bounds.cbegin(), bounds.cend(), cut);
            if (at == bounds.cend() || *at != cut) // the suffix begins inside a character
                continue;
            left = at - bounds.cbegin();
        }
        // At least three characters must remain, else a shorter suffix gets its turn: "terne"
        // can't lose "erne" but loses "e". Only one suffix is ever cut.
        if (left >= 3)
            return cut;
    }
    return word.size();
}

// Calls emit(term) for each term of text, as views into a lower-cased copy
// that lives only for the call.
template <typename Emit>
void forEachTerm(QStringView text, Emit emit)
{
    const QString lower = Unicode::nfc(Unicode::toLower(text));
    const auto& stop = KeywordIndex::stopWords();
    const bool oneUnitEach = Unicode::isOneUnitPerCharacter(lower);
    auto take = [&](qsizetype from, qsizetype to, qsizetype characters) {
        const QStringView word = QStringView(lower).sliced(from, to - from);
        // Stop words are matched before stemming, so "mener" passes and yields "men", although
        // "men" itself is dropped.
        if (characters < 2 || stop.contains(std::u16string_view(word.utf16(), size_t(word.size()))))
            return;
        emit(word.first(stemLength(word, oneUnitEach)));
    };
    if (oneUnitEach) {
        qsizetype start = -1;
        // Runs one step past the end so that a word touching the end of the text is closed too.
        for (qsizetype i = 0; i <= lower.size(); ++i) {
            const bool inWord = i < lower.size() && lower[i].isLetterOrNumber();
            if (inWord && start < 0)
                start = i;
            else if (!inWord && start >= 0) {
                take(start, i, i - start);
                start = -1;
            }
        }
        return;
    }
    const QList<qsizetype> bounds = Unicode::characterBoundaries(lower);
    qsizetype start = -1;
    // start and k count characters while bounds turns them into units; the last boundary has no
    // character after it and closes an open word.
    for (qsizetype k = 0; k < bounds.size(); ++k) {
        bool inWord = false;
        if (k + 1 < bounds.size()) {
            const QStringView ch = QStringView(lower).sliced(bounds[k], bounds[k + 1] - bounds[k]);
            inWord = Unicode::isLetter(ch) || Unicode::isNumber(ch);
        }
        if (inWord && start < 0)
            start = k;
        else if (!inWord && start >= 0) {
            take(bounds[start], bounds[k], k - start);
            start = -1;
        }
    }
}

} // namespace

const std::unordered_set<std::u16string_view>& KeywordIndex::stopWords()
{
    // "for" is both Danish and English and stands twice.
    static const std::unordered_set<std::u16string_view> words = {
        u"og", u"i", u"er", u"en", u"et", u"at", u"det", u"den", u"de", u"til", u"på", u"med",
        u"for", u"som", u"af", u"har", u"jeg", u"du", u"han", u"hun", u"vi", u"man", u"mig",
        u"dig", u"min", u"mit", u"mine", u"din", u"dit", u"dine", u"hvad", u"hvem", u"hvor",
        u"hvordan", u"hvorfor", u"hvilken", u"hvilke", u"hvornår", u"kan", u"skal", u"vil",
        u"var", u"være", u"ikke", u"om", u"fra", u"så", u"men", u"eller", u"også", u"noget",
        u"nogle", u"mere", u"meget", u"der", u"her", u"da", u"når", u"sig", u"sin", u"sit",
        u"sine", u"ved", u"efter", u"over", u"under", u"hvis", u"bare", u"lige", u"godt",
        u"gerne", u"lidt", u"alle", u"alt", u"anden", u"andet", u"andre", u"får", u"fået",
        u"the", u"a", u"an", u"and", u"or", u"is", u"are", u"was", u"be", u"to", u"of", u"in",
        u"on", u"for", u"with", u"what", u"who", u"where", u"how", u"why", u"which", u"do",
        u"does", u"my", u"your", u"me", u"you", u"it"};
    return words;
}

QStringList KeywordIndex::terms(QStringView text)
{
    QStringList out;
    forEachTerm(text, [&](QStringView term) { out.append(term.toString()); });
    return out;
}

QString KeywordIndex::stem(QStringView word)
{
    // Nothing is lower-cased or filtered here: "Huset" gives "Hus".
    return word.first(stemLength(word, Unicode::isOneUnitPerCharacter(word))).toString();
}

KeywordIndex::KeywordIndex(std::span<const QString> texts)
{
    lengths_.reserve(texts.size());
    std::vector<int> ids;
    for (size_t t = 0; t < texts.size(); ++t) {
        ids.clear();
        forEachTerm(texts[t], [&](QStringView term) {
            const std::u16string_view key(term.utf16(), size_t(term.size()));
            auto it = termIds_.find(key);
            if (it == termIds_.end()) {
                // The id is the size of postings_ before its new list is added, which keeps the
                // two in step. The key is copied because the view dies with forEachTerm.
                it = termIds_.emplace(std::u16string(key), int(postings_.size())).first;
                postings_.emplace_back();
            }
            ids.push_back(it->second);
        });
        // Pushed even for a text without terms, so that lengths_ lines up with texts.
        lengths_.push_back(double(ids.size()));
        // Sorting brings repeats together: ids 4, 2, 4 become one posting with count 1 for term 2
        // and one with count 2 for term 4. One posting per text and term makes a list's size the
        // number of texts holding the term.
        std::sort(ids.begin(), ids.end());
        for (size_t i = 0; i < ids.size();) {
            size_t j = i;
            while (j < ids.size() && ids[j] == ids[i])
                ++j;
            postings_[size_t(ids[i])].push_back({int(t), int(j - i)});
            i = j;
        }
    }
}

std::vector<double> KeywordIndex::scores(QStringView query) const
{
    const size_t n = lengths_.size();
    std::vector<double> out(n, 0.0);
    if (n == 0)
        return out;
    double total = 0;
    for (double length : lengths_)
        total += length;
    // Never below 1: a single term spread over four texts averages 0.25 but counts as 1.
    const double average = std::max(total / double(n), 1.0);

    std::vector<int> queryIds;
    forEachTerm(query, [&](QStringView term) {
        const auto it = termIds_.find(std::u16string_view(term.utf16(), size_t(term.size())));
        if (it != termIds_.end()) // a term no text holds adds nothing
            queryIds.push_back(it->second);
    });
    // A repeated query term counts once: "hus huset" scores like "hus".
    std::sort(queryIds.begin(), queryIds.end());
    queryIds.erase(std::unique(queryIds.begin(), queryIds.end()), queryIds.end());

    for (int id : queryIds) {
        const std::vector<Posting>& list = postings_[size_t(id)];
        const double df = double(list.size());
        // The added 1 keeps this positive even for a term in every text: with two texts, a term in
        // both gives log(1.2), in one log(2).
        const double idf = std::log((double(n) - df + 0.5) / (df + 0.5) + 1.0);
        for (const Posting& p : list) {
            const double tf = p.count;
            const double length = lengths_[size_t(p.text)];
            out[size_t(p.text)] += idf * tf * (k1 + 1) / (tf + k1 * (1 - b + b * length / average));
        }
    }
    return out;
}
