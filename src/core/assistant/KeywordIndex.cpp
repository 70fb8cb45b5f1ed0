#include "assistant/KeywordIndex.h"

#include "base/Unicode.h"
#include "model/Kernels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace {

constexpr double k1 = 1.2;
constexpr double b = 0.75;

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
    if (count < 5)
        return word.size();
    const std::u16string_view units(word.utf16(), size_t(word.size()));
    if (const char16_t last = units.back(); last != u'e' && last != u's' && last != u'r' && last != u'n' && last != u't')
        return word.size(); // no suffix ends otherwise
    for (std::u16string_view suffix : suffixes) {
        if (!units.ends_with(suffix))
            continue;
        const qsizetype cut = word.size() - qsizetype(suffix.size());
        qsizetype left = cut;
        if (!oneUnitEach) {
            const auto at = std::lower_bound(bounds.cbegin(), bounds.cend(), cut);
            if (at == bounds.cend() || *at != cut) // the suffix begins inside a character
                continue;
            left = at - bounds.cbegin();
        }
        if (left >= 3)
            return cut;
    }
    return word.size();
}

// A word of at most seven Latin-1 units packed into 64 bits: its length in
// the top byte, then one byte per unit; 0 for any other word.
uint64_t packed(std::u16string_view word)
{
    if (word.empty() || word.size() > 7)
        return 0;
    uint64_t key = uint64_t(word.size()) << 56;
    for (size_t i = 0; i < word.size(); ++i) {
        if (word[i] > 0xFF)
            return 0;
        key |= uint64_t(word[i]) << (8 * i);
    }
    return key;
}

// Looking stop words up is a good part of building an index, so most are
// found in a small open-addressed table of packed keys.
bool isStopWord(std::u16string_view word)
{
    constexpr size_t slots = 512; // a quarter full
    auto slotOf = [](uint64_t key) { return size_t((key * 0x9E3779B97F4A7C15ull) >> 55) % slots; };
    struct Table {
        std::array<uint64_t, slots> keys{};
        std::vector<std::u16string_view> others; // none today, kept for safety
    };
    static const Table table = [slotOf] {
        Table t;
        for (std::u16string_view w : KeywordIndex::stopWords()) {
            const uint64_t key = packed(w);
            if (key == 0) {
                t.others.push_back(w);
                continue;
            }
            size_t i = slotOf(key);
            while (t.keys[i] != 0 && t.keys[i] != key)
                i = (i + 1) % slots;
            t.keys[i] = key;
        }
        return t;
    }();
    if (const uint64_t key = packed(word)) {
        for (size_t i = slotOf(key);; i = (i + 1) % slots) {
            if (table.keys[i] == key)
                return true;
            if (table.keys[i] == 0)
                return false;
        }
    }
    return std::find(table.others.begin(), table.others.end(), word) != table.others.end();
}

// True when lower-casing text gives text in NFC in which every unit but CR is
// a character of its own, and CR joins no word anyway.
bool isPlainLatin(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x300 && c.unicode() != 0x130; });
}

// Replaces out with text lower-cased and in NFC, the form its terms are cut
// from; true when every unit of its words is a character of its own.
bool lowered(QStringView text, QString& out)
{
    out.resize(0); // keeps the buffer
    if (isPlainLatin(text)) {
        Unicode::appendLower(text, out);
        return true;
    }
    out = Unicode::nfc(Unicode::toLower(text));
    return Unicode::isOneUnitPerCharacter(out);
}

// Calls emit(term) for each term of a lowered text, as views into it.
template <typename Emit>
void forEachTerm(QStringView lower, bool oneUnitEach, Emit emit)
{
    auto take = [&](qsizetype from, qsizetype to, qsizetype characters) {
        const QStringView word = lower.sliced(from, to - from);
        if (characters < 2 || isStopWord(std::u16string_view(word.utf16(), size_t(word.size()))))
            return;
        emit(word.first(stemLength(word, oneUnitEach)));
    };
    if (oneUnitEach) {
        qsizetype start = -1;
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
    for (qsizetype k = 0; k < bounds.size(); ++k) {
        bool inWord = false;
        if (k + 1 < bounds.size()) {
            const QStringView ch = lower.sliced(bounds[k], bounds[k + 1] - bounds[k]);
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

// The distinct terms of a query, in query order, as views into lower.
std::vector<std::u16string_view> queryTerms(QStringView query, QString& lower)
{
    const bool oneUnitEach = lowered(query, lower);
    std::vector<std::u16string_view> distinct;
    forEachTerm(lower, oneUnitEach, [&](QStringView term) {
        const std::u16string_view t(term.utf16(), size_t(term.size()));
        if (std::find(distinct.begin(), distinct.end(), t) == distinct.end())
            distinct.push_back(t);
    });
    return distinct;
}

// Both forms of the index score through these two, so their sums agree to the bit.
double inverseFrequency(size_t n, int df) { return std::log((double(n) - df + 0.5) / (df + 0.5) + 1.0); }

double termScore(double idf, double tf, double length, double average)
{
    return idf * tf * (k1 + 1) / (tf + k1 * (1 - b + b * length / average));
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
    QString lower;
    const bool oneUnitEach = lowered(text, lower);
    QStringList out;
    forEachTerm(lower, oneUnitEach, [&](QStringView term) { out.append(term.toString()); });
    return out;
}

QString KeywordIndex::stem(QStringView word)
{
    return word.first(stemLength(word, Unicode::isOneUnitPerCharacter(word))).toString();
}

KeywordIndex::KeywordIndex(std::span<const QString> texts)
{
    // About one term in eight units of text; growing a large vector step by
    // step costs more than the terms themselves.
    qsizetype units = 0;
    for (const QString& text : texts)
        units += text.size();
    terms_.reserve(size_t(units / 8));
    starts_.reserve(texts.size() + 1);
    starts_.push_back(0);
    QString lower;
    for (const QString& text : texts) {
        const bool oneUnitEach = lowered(text, lower);
        forEachTerm(lower, oneUnitEach, [&](QStringView term) {
            const std::u16string_view units(term.utf16(), size_t(term.size()));
            if (const uint64_t key = packed(units)) {
                terms_.push_back({key, 0, 0});
                return;
            }
            terms_.push_back({0, uint32_t(longTerms_.size()), uint32_t(term.size())});
            longTerms_ += term;
        });
        starts_.push_back(terms_.size());
    }
}

std::vector<double> KeywordIndex::scores(QStringView query) const
{
    const size_t n = starts_.size() - 1;
    std::vector<double> out(n, 0.0);
    if (n == 0)
        return out;
    const double average = std::max(double(terms_.size()) / double(n), 1.0);

    QString lower;
    const std::vector<std::u16string_view> distinct = queryTerms(query, lower);

    // Texts are short and an index serves one query, so counting a term's
    // occurrences by scanning beats building a term table.
    std::vector<int> counts(n);
    for (std::u16string_view term : distinct) {
        const uint64_t key = packed(term);
        int df = 0;
        for (size_t i = 0; i < n; ++i) {
            int tf = 0;
            for (size_t k = starts_[i]; k < starts_[i + 1]; ++k)
                tf += terms_[k].key == key && (key != 0 || longTerm(terms_[k]) == term);
            counts[i] = tf;
            df += tf > 0;
        }
        if (df == 0)
            continue;
        const double idf = inverseFrequency(n, df);
        for (size_t i = 0; i < n; ++i)
            if (counts[i] != 0)
                out[i] += termScore(idf, counts[i], double(starts_[i + 1] - starts_[i]), average);
    }
    return out;
}

KeywordIndex::Postings::Postings(std::span<const QString> texts)
{
    lengths_.reserve(texts.size());
    QString lower;
    std::vector<std::pair<std::u16string_view, uint64_t>> terms; // views into lower
    for (size_t t = 0; t < texts.size(); ++t) {
        terms.clear();
        const bool oneUnitEach = lowered(texts[t], lower);
        forEachTerm(lower, oneUnitEach, [&](QStringView term) {
            const std::u16string_view units(term.utf16(), size_t(term.size()));
            terms.emplace_back(units, packed(units));
        });
        lengths_.push_back(uint32_t(terms.size()));
        termCount_ += terms.size();
        std::sort(terms.begin(), terms.end(), [](const auto& x, const auto& y) {
            return x.second != y.second ? x.second < y.second : x.first < y.first;
        });
        for (size_t i = 0; i < terms.size();) {
            size_t j = i + 1;
            while (j < terms.size() && terms[j] == terms[i])
                ++j;
            Postings::Entry e{terms[i].second, 0, 0, uint32_t(t), uint32_t(j - i)};
            if (e.key == 0) {
                e.offset = uint32_t(longTerms_.size());
                e.size = uint32_t(terms[i].first.size());
                longTerms_.append(QStringView(terms[i].first.data(), qsizetype(terms[i].first.size())));
            }
            entries_.push_back(e);
            i = j;
        }
    }
    const auto term = [this](const Postings::Entry& e) {
        return std::u16string_view(QStringView(longTerms_).utf16() + e.offset, e.size);
    };
    std::sort(entries_.begin(), entries_.end(), [&](const Postings::Entry& x, const Postings::Entry& y) {
        if (x.key != y.key)
            return x.key < y.key;
        if (x.key == 0 && term(x) != term(y))
            return term(x) < term(y);
        return x.text < y.text;
    });
    entries_.shrink_to_fit();
}

std::vector<double> KeywordIndex::scores(std::span<const Postings* const> groups, QStringView query)
{
    size_t n = 0, terms = 0;
    for (const Postings* g : groups) {
        n += g->textCount();
        terms += g->termCount_;
    }
    std::vector<double> out(n, 0.0);
    if (n == 0)
        return out;
    const double average = std::max(double(terms) / double(n), 1.0);

    QString lower;
    const std::vector<std::u16string_view> wanted = queryTerms(query, lower);
    const size_t t = wanted.size();
    std::vector<size_t> bases(groups.size());
    for (size_t g = 1; g < groups.size(); ++g)
        bases[g] = bases[g - 1] + groups[g - 1]->textCount();

    // Each group's entries for each query term. The groups' postings lie apart
    // in memory, so looking them up is spread over the cores.
    using Range = std::pair<const Postings::Entry*, const Postings::Entry*>;
    std::vector<Range> found(groups.size() * t);
    parallelRanges(int64_t(groups.size()), 64, [&](int64_t begin, int64_t end) {
        for (size_t g = size_t(begin); g < size_t(end); ++g) {
            const Postings& p = *groups[g];
            const auto termOf = [&p](const Postings::Entry& e) {
                return std::u16string_view(QStringView(p.longTerms_).utf16() + e.offset, e.size);
            };
            for (size_t k = 0; k < t; ++k) {
                const uint64_t key = packed(wanted[k]);
                const auto before = [&](const Postings::Entry& e) {
                    return e.key != key ? e.key < key : key == 0 && termOf(e) < wanted[k];
                };
                const auto* first = std::partition_point(p.entries_.data(), p.entries_.data() + p.entries_.size(), before);
                const auto* last = first;
                while (last != p.entries_.data() + p.entries_.size() && last->key == key
                       && (key != 0 || termOf(*last) == wanted[k]))
                    ++last;
                found[g * t + k] = {first, last};
            }
        }
    });
    std::vector<double> idf(t, 0.0);
    for (size_t k = 0; k < t; ++k) {
        int df = 0;
        for (size_t g = 0; g < groups.size(); ++g)
            df += int(found[g * t + k].second - found[g * t + k].first);
        idf[k] = df == 0 ? 0.0 : inverseFrequency(n, df);
    }
    // Each text sums its terms in query order, as the single index does.
    parallelRanges(int64_t(groups.size()), 64, [&](int64_t begin, int64_t end) {
        for (size_t g = size_t(begin); g < size_t(end); ++g)
            for (size_t k = 0; k < t; ++k)
                for (const auto* e = found[g * t + k].first; e != found[g * t + k].second; ++e)
                    out[bases[g] + e->text] += termScore(idf[k], e->count, double(groups[g]->lengths_[e->text]), average);
    });
    return out;
}
