#include "base/CommonSubsequence.h"

#include <algorithm>
#include <bit>

namespace CommonSubsequence {

namespace {

using Word = std::uint64_t;
constexpr std::size_t wordBits = 64;

// Row r of the table holds, for every column c, whether the longest common
// subsequence of rows[r..] and columns[c..] is one longer than that of
// rows[r..] and columns[c+1..]: bit clear means one longer, set means equal.
// Column c sits at bit C-1-c, so the carry of the row update (the bit-parallel
// recurrence of Allison, Dix and Hyyrö) runs from the last column towards the
// first, and the columns from any c on are a prefix of the words.
class MatchMasks {
public:
    explicit MatchMasks(std::span<const int> columns)
        : words_((columns.size() + wordBits - 1) / wordBits), scratch_(words_, 0)
    {
        int maxId = -1;
        for (int id : columns)
            maxId = std::max(maxId, id);
        start_.assign(std::size_t(maxId) + 2, 0);
        for (int id : columns)
            ++start_[std::size_t(id) + 1];
        for (std::size_t k = 1; k < start_.size(); ++k)
            start_[k] += start_[k - 1];
        bits_.resize(columns.size());
        std::vector<std::size_t> fill(start_.begin(), start_.end() - 1);
        const std::size_t count = columns.size();
        for (std::size_t c = count; c-- > 0;)
            bits_[fill[std::size_t(columns[c])]++] = count - 1 - c;
        // Ids with more matches than the row has words are cheaper as whole
        // masks; at most one id in wordBits can be that frequent.
        dense_.assign(start_.size() - 1, -1);
        for (std::size_t id = 0; id + 1 < start_.size(); ++id) {
            if (start_[id + 1] - start_[id] <= words_)
                continue;
            dense_[id] = int(denseMasks_.size() / std::max<std::size_t>(words_, 1));
            const std::size_t at = denseMasks_.size();
            denseMasks_.resize(at + words_, 0);
            for (std::size_t k = start_[id]; k < start_[id + 1]; ++k)
                denseMasks_[at + bits_[k] / wordBits] |= Word(1) << (bits_[k] % wordBits);
        }
    }

    std::size_t words() const { return words_; }

    // Turns row r+1 into row r, for the row item id, over the first
    // row.size() words.
    void update(std::span<Word> row, int id)
    {
        if (id < 0 || std::size_t(id) + 1 >= start_.size() || start_[id] == start_[id + 1])
            return; // no column matches: the row stays as it is
        if (dense_[id] >= 0) {
            add(row, std::span<const Word>(denseMasks_).subspan(std::size_t(dense_[id]) * words_));
            return;
        }
        const std::size_t limit = row.size() * wordBits;
        const std::size_t from = start_[id];
        std::size_t to = from;
        for (; to < start_[id + 1] && bits_[to] < limit; ++to)
            scratch_[bits_[to] / wordBits] |= Word(1) << (bits_[to] % wordBits);
        add(row, scratch_);
        for (std::size_t k = from; k < to; ++k)
            scratch_[bits_[k] / wordBits] = 0;
    }

private:
    static void add(std::span<Word> row, std::span<const Word> mask)
    {
        Word carry = 0;
        for (std::size_t k = 0; k < row.size(); ++k) {
            const Word v = row[k];
            const Word u = v & mask[k];
            const Word sum = v + u;
            const Word total = sum + carry;
            carry = Word(sum < v) | Word(total < sum);
            row[k] = total | (v & ~mask[k]);
        }
    }

    std::size_t words_;
    std::vector<std::size_t> start_; // per id, its first entry in bits_
    std::vector<std::size_t> bits_;  // bit positions of each id's columns, ascending
    std::vector<int> dense_;         // per id, its whole mask in denseMasks_, or -1
    std::vector<Word> denseMasks_;
    std::vector<Word> scratch_;
};

class Walker {
public:
    Walker(std::span<const int> rows, std::span<const int> columns, std::size_t budget, std::vector<Step>& out)
        : rows_(rows), columns_(columns), masks_(columns), budget_(budget), out_(out)
    {
    }

    void run()
    {
        if (!rows_.empty() && !columns_.empty()) {
            const std::vector<Word> last(masks_.words(), ~Word(0));
            walkRows(0, rows_.size(), last);
        }
        for (; r_ < rows_.size(); ++r_)
            out_.push_back(Step::row);
        for (; c_ < columns_.size(); ++c_)
            out_.push_back(Step::column);
    }

private:
    // Walks through rows [r0, r1) given row r1 of the table; the walk stands
    // at row r0 (or has used up the columns).
    void walkRows(std::size_t r0, std::size_t r1, std::span<const Word> below)
    {
        const std::size_t C = columns_.size();
        if (c_ == C)
            return;
        const std::size_t need = (C - c_ + wordBits - 1) / wordBits;
        if (r1 - r0 == 1 || (r1 - r0) * need * sizeof(Word) <= budget_) {
            // One buffer serves every block, so its pages are touched once.
            if (table_.size() < (r1 - r0) * need) {
                // Free the old one first and size the new one exactly (resize
                // may double it), so that two never coexist.
                std::vector<Word>().swap(table_);
                table_.resize((r1 - r0) * need);
            }
            const std::span<Word> table(table_);
            std::vector<Word> row(below.begin(), below.begin() + std::ptrdiff_t(need));
            for (std::size_t r = r1; r-- > r0;) {
                masks_.update(row, rows_[r]);
                std::copy(row.begin(), row.end(), table.begin() + std::ptrdiff_t((r - r0) * need));
            }
            while (r_ < r1 && c_ < C) {
                if (rows_[r_] == columns_[c_]) {
                    out_.push_back(Step::both);
                    ++r_;
                    ++c_;
                    continue;
                }
                // Taking the column item first loses nothing exactly when its
                // bit says the length does not grow there.
                const std::size_t bit = C - 1 - c_;
                if ((table[(r_ - r0) * need + bit / wordBits] >> (bit % wordBits)) & 1) {
                    out_.push_back(Step::column);
                    ++c_;
                } else {
                    out_.push_back(Step::row);
                    ++r_;
                }
            }
            return;
        }
        const std::size_t mid = r0 + (r1 - r0) / 2;
        {
            std::vector<Word> middle(below.begin(), below.begin() + std::ptrdiff_t(need));
            for (std::size_t r = r1; r-- > mid;)
                masks_.update(middle, rows_[r]);
            walkRows(r0, mid, middle);
        }
        walkRows(mid, r1, below);
    }

    std::span<const int> rows_;
    std::span<const int> columns_;
    MatchMasks masks_;
    std::size_t budget_;
    std::vector<Step>& out_;
    std::vector<Word> table_;
    std::size_t r_ = 0;
    std::size_t c_ = 0;
};

std::size_t commonPrefix(std::span<const int> a, std::span<const int> b)
{
    std::size_t k = 0;
    while (k < a.size() && k < b.size() && a[k] == b[k])
        ++k;
    return k;
}

} // namespace

std::vector<Step> walk(std::span<const int> rows, std::span<const int> columns, std::size_t rowBudgetBytes)
{
    std::vector<Step> steps;
    steps.reserve(rows.size() + columns.size());
    // Equal leading items are taken together whatever follows, so they need
    // no table.
    const std::size_t prefix = commonPrefix(rows, columns);
    steps.assign(prefix, Step::both);
    Walker(rows.subspan(prefix), columns.subspan(prefix), rowBudgetBytes, steps).run();
    return steps;
}

std::size_t length(std::span<const int> a, std::span<const int> b)
{
    const std::size_t prefix = commonPrefix(a, b);
    a = a.subspan(prefix);
    b = b.subspan(prefix);
    std::size_t suffix = 0;
    while (suffix < a.size() && suffix < b.size() && a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix])
        ++suffix;
    a = a.first(a.size() - suffix);
    b = b.first(b.size() - suffix);
    if (a.size() < b.size())
        std::swap(a, b); // the shorter one as columns keeps the row small
    if (b.empty())
        return prefix + suffix;
    MatchMasks masks(b);
    std::vector<Word> row(masks.words(), ~Word(0));
    for (std::size_t r = a.size(); r-- > 0;)
        masks.update(row, a[r]);
    std::size_t ones = 0;
    for (std::size_t k = 0; k < row.size(); ++k) {
        Word w = row[k];
        if (k + 1 == row.size() && b.size() % wordBits != 0)
            w &= (Word(1) << (b.size() % wordBits)) - 1;
        ones += std::size_t(std::popcount(w));
    }
    return prefix + suffix + (b.size() - ones);
}

} // namespace CommonSubsequence
