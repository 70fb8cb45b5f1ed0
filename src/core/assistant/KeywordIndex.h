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
    explicit KeywordIndex(std::span<const QString> texts);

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
