#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

// Ranks short texts against a query by their shared words with BM25. Words
// are lower-cased, split at everything that is neither a letter nor a
// number, freed of short words and Danish and English stop words, and cut to
// a stem by a small Danish suffix stripper. Built once per search and never
// changed; nothing is stored.
class KeywordIndex {
public:
    // The terms of a group of texts (one note's passages) kept with, per
    // term, the texts that hold it, so that a collection that changes a group
    // at a time need not be read again. Scoring groups together gives the
    // scores of one index over all their texts in group order.
    class Postings {
    public:
        explicit Postings(std::span<const QString> texts);
        size_t textCount() const { return lengths_.size(); }

    private:
        friend class KeywordIndex;
        struct Entry {
            uint64_t key; // as Term::key
            uint32_t offset;
            uint32_t size;
            uint32_t text;
            uint32_t count;
        };
        // Sorted by term, then text; one entry per term and text.
        std::vector<Entry> entries_;
        std::vector<uint32_t> lengths_; // terms per text
        size_t termCount_ = 0;
        QString longTerms_;
    };

    explicit KeywordIndex(std::span<const QString> texts);

    // Equals KeywordIndex(the groups' texts, in order).scores(query).
    static std::vector<double> scores(std::span<const Postings* const> groups, QStringView query);

    // One score per indexed text, in the order given to the constructor; 0
    // for a text that shares no term with the query.
    std::vector<double> scores(QStringView query) const;

    // The terms of a text in text order, repeats kept.
    static QStringList terms(QStringView text);
    // The stem of one lower-case word.
    static QString stem(QStringView word);
    static const std::unordered_set<std::u16string_view>& stopWords();

private:
    // A term of at most seven Latin-1 units (most of them) is kept packed
    // into 64 bits; any other as a stretch of longTerms_, with key 0.
    struct Term {
        uint64_t key;
        uint32_t offset;
        uint32_t size;
    };
    std::u16string_view longTerm(const Term& t) const
    {
        return {QStringView(longTerms_).utf16() + t.offset, t.size};
    }

    // The terms of text i are terms_[starts_[i]] up to terms_[starts_[i + 1]];
    // a text's length is its number of terms.
    std::vector<Term> terms_;
    std::vector<size_t> starts_;
    QString longTerms_;
};
