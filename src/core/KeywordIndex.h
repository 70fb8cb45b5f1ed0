#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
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
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::u16string_view s) const { return std::hash<std::u16string_view>{}(s); }
    };
    struct Posting {
        int text;
        int count;
    };

    // Terms are numbered as they are first met; a term's postings list the
    // texts that hold it with its count there, so their number is the
    // term's document frequency.
    std::unordered_map<std::u16string, int, Hash, std::equal_to<>> termIds_;
    std::vector<std::vector<Posting>> postings_;
    std::vector<double> lengths_;
};
