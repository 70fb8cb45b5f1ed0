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
    // The texts lower-cased; the terms of text i are terms_[starts_[i]] up to
    // terms_[starts_[i + 1]], views into lowered_[i]. A text's length is its
    // number of terms. keys_ holds each term packed into 64 bits when it is
    // short enough (else 0), which makes most comparisons one instruction.
    std::vector<QString> lowered_;
    std::vector<std::u16string_view> terms_;
    std::vector<uint64_t> keys_;
    std::vector<size_t> starts_;
};
