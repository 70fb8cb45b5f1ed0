#include "assistant/TextSearch.h"

#include "base/Unicode.h"

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

namespace TextSearch {

namespace {

// Marks a unit whose caseless form is not one unit: no one-unit fold is a
// lone surrogate.
constexpr char16_t kFullFold = 0xDFFF;

// The caseless form of a UTF-16 unit that is a character of its own, or
// kFullFold when it takes the full fold ("ß", "İ", surrogates). Filled in
// blocks of 256 units on first use, so that folding a text is a table look-up
// per unit instead of a normalization.
class UnitFolds {
public:
    char16_t operator()(char16_t u)
    {
        const int block = u >> 8;
        if (!ready_[block].load(std::memory_order_acquire))
            fill(block);
        return folds_[block][u & 0xFF];
    }

private:
    void fill(int block)
    {
        const std::lock_guard lock(mutex_);
        if (ready_[block].load(std::memory_order_relaxed))
            return;
        for (int low = 0; low < 256; ++low) {
            const char16_t u = char16_t(block << 8 | low);
            char16_t fold = kFullFold;
            if (block == 0) {
                if (u != 0xDF)
                    fold = QChar(u).toCaseFolded().unicode();
            } else if (!QChar::isSurrogate(u)) {
                const QString folded = Unicode::caseFold(QStringView(&u, 1));
                if (folded.size() == 1)
                    fold = folded[0].unicode();
            }
            folds_[block][low] = fold;
        }
        ready_[block].store(true, std::memory_order_release);
    }

    std::mutex mutex_;
    std::array<std::atomic<bool>, 256> ready_{};
    char16_t folds_[256][256] = {};
};

UnitFolds& unitFolds()
{
    static UnitFolds folds;
    return folds;
}

// A unit that is a character of its own whatever its neighbours are: below
// U+0300 nothing extends or joins, nor in General Punctuation bar the joiners.
// CR is left out because it pairs with LF.
bool standsAlone(char16_t u)
{
    return u < 0x300 ? u != 0x0D : (u >= 0x2000 && u <= 0x206F && u != 0x200C && u != 0x200D);
}

// A text with its characters folded for caseless comparison. A match counts
// only when it begins and ends between characters, so that "e" is not found
// inside "é" written as "e" + U+0301. Most texts have one unit per character
// and one-unit folds: then offsets in the folded text are character positions
// and no map between them is kept.
class FoldedText {
public:
    explicit FoldedText(QStringView text) : text_(text)
    {
        if (!foldUnitByUnit())
            foldByCharacter();
    }

    // Character positions [first, end) of the first occurrence of word, if any.
    std::optional<std::pair<qsizetype, qsizetype>> find(QStringView word) const
    {
        const QString needle = Unicode::caseFold(word);
        if (needle.isEmpty())
            return std::nullopt;
        for (qsizetype at = folded_.indexOf(needle); at >= 0; at = folded_.indexOf(needle, at + 1)) {
            const qsizetype first = characterAt(at), end = characterAt(at + needle.size());
            if (first >= 0 && end >= 0)
                return std::pair{first, end};
        }
        return std::nullopt;
    }

    qsizetype characterCount() const { return bounds_.isEmpty() ? text_.size() : bounds_.size() - 1; }
    QStringView character(qsizetype k) const { return slice(k, k + 1); }
    QStringView slice(qsizetype from, qsizetype to) const
    {
        return bounds_.isEmpty() ? text_.sliced(from, to - from) : text_.sliced(bounds_[from], bounds_[to] - bounds_[from]);
    }

private:
    bool foldUnitByUnit()
    {
        UnitFolds& folds = unitFolds();
        folded_.resize(text_.size());
        QChar* out = folded_.data();
        for (qsizetype i = 0; i < text_.size(); ++i) {
            const char16_t u = text_[i].unicode();
            const char16_t fold = folds(u);
            if (!standsAlone(u) || fold == kFullFold)
                return false;
            out[i] = QChar(fold);
        }
        return true;
    }

    void foldByCharacter()
    {
        UnitFolds& folds = unitFolds();
        bounds_ = Unicode::characterBoundaries(text_);
        folded_.clear();
        folded_.reserve(text_.size());
        startOf_.assign(size_t(text_.size()) * 2 + 2, -1);
        for (qsizetype k = 0; k + 1 < bounds_.size(); ++k) {
            const QStringView ch = text_.sliced(bounds_[k], bounds_[k + 1] - bounds_[k]);
            mark(folded_.size(), k);
            const char16_t fold = ch.size() == 1 ? folds(ch[0].unicode()) : kFullFold;
            if (fold != kFullFold)
                folded_ += QChar(fold);
            else
                folded_ += Unicode::caseFold(ch);
        }
        mark(folded_.size(), bounds_.size() - 1);
    }

    void mark(qsizetype offset, qsizetype character)
    {
        if (size_t(offset) >= startOf_.size())
            startOf_.resize(size_t(offset) + 1, -1);
        startOf_[size_t(offset)] = character;
    }
    qsizetype characterAt(qsizetype offset) const
    {
        if (bounds_.isEmpty())
            return offset;
        return size_t(offset) < startOf_.size() ? startOf_[size_t(offset)] : -1;
    }

    QStringView text_;
    QList<qsizetype> bounds_; // empty when every unit is a character
    QString folded_;
    std::vector<qsizetype> startOf_; // folded offset -> character that begins there, or -1
};

bool isLineBreak(QStringView character)
{
    switch (character.isEmpty() ? 0 : character[0].unicode()) {
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029:
        return true;
    default:
        return false;
    }
}

bool isSpaceOrTab(QStringView character)
{
    return character.size() == 1 && (character[0] == u'\t' || character[0].category() == QChar::Separator_Space);
}

QString trimmedSlice(const FoldedText& text, qsizetype from, qsizetype to)
{
    while (from < to && isSpaceOrTab(text.character(from)))
        ++from;
    while (to > from && isSpaceOrTab(text.character(to - 1)))
        --to;
    return text.slice(from, to).toString();
}

} // namespace

QStringList words(QStringView query)
{
    QStringList out;
    const QList<qsizetype> bounds = Unicode::characterBoundaries(query);
    qsizetype start = -1;
    for (qsizetype k = 0; k < bounds.size(); ++k) {
        const bool space = k + 1 == bounds.size()
            || Unicode::isWhiteSpace(query.sliced(bounds[k], bounds[k + 1] - bounds[k]));
        if (!space && start < 0)
            start = bounds[k];
        else if (space && start >= 0) {
            out.append(query.sliced(start, bounds[k] - start).toString());
            start = -1;
        }
    }
    return out;
}

bool matches(QStringView text, QStringView query)
{
    const QStringList ws = words(query);
    if (ws.isEmpty())
        return false;
    const FoldedText folded(text);
    for (const QString& w : ws)
        if (!folded.find(w))
            return false;
    return true;
}

std::optional<QString> snippet(QStringView text, QStringView query, qsizetype width)
{
    const QStringList ws = words(query);
    if (ws.isEmpty())
        return std::nullopt;
    const FoldedText t(text);
    const auto found = t.find(ws.first());
    if (!found)
        return std::nullopt;
    const auto [m0, m1] = *found;
    const qsizetype w = std::max<qsizetype>(width, 0);
    const qsizetype n = t.characterCount();

    qsizetype l0 = m0;
    while (l0 > 0 && !isLineBreak(t.character(l0 - 1)))
        --l0;
    qsizetype l1 = m1;
    while (l1 < n && !isLineBreak(t.character(l1)))
        ++l1;
    if (l1 - l0 <= w)
        return trimmedSlice(t, l0, l1);

    // At most a third of the window before the occurrence, and no cut words.
    qsizetype s = m0 - std::min(m0 - l0, w / 3);
    if (s > l0 && !Unicode::isWhiteSpace(t.character(s - 1)))
        for (qsizetype k = s; k < m0; ++k)
            if (Unicode::isWhiteSpace(t.character(k))) {
                s = k + 1;
                break;
            }
    qsizetype e = std::min(s + w, l1);
    if (e < l1 && !Unicode::isWhiteSpace(t.character(e)))
        for (qsizetype k = e - 1; k >= m1; --k)
            if (Unicode::isWhiteSpace(t.character(k))) {
                e = k;
                break;
            }
    const QString ellipsis(QChar(0x2026));
    return (s > l0 ? ellipsis : QString()) + trimmedSlice(t, s, e) + (e < l1 ? ellipsis : QString());
}

} // namespace TextSearch
