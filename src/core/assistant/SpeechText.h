#pragma once

#include <QString>
#include <QStringList>

// Operations on the text of transcripts.
namespace SpeechText {

// Tidies the text of one transcribed piece, whose words are split at single
// spaces: drops Danish hesitation sounds (moving a sentence end they carry
// onto the word before) and a word said twice in a row (except the articles
// and pronouns that may stand twice), and with capitalize starts every
// sentence with a capital letter.
QString clean(QStringView text, bool capitalize);

// The words of onto, in order and joined by single spaces, with the
// punctuation and capitals that from gives them: words are paired by a longest
// common subsequence of their lower-cased cores, a paired word takes the
// source word's punctuation and capital, and the text starts and ends as a
// sentence. A target without words comes back unchanged.
QString transferPunctuation(QStringView from, QStringView onto);

// The lower-cased words of a text (letters, numbers, inner "-" and "'"), in
// NFC, as word error counts compare them.
QStringList scoringWords(QStringView text);

struct WordErrors {
    qsizetype errors = 0; // word-level edit distance
    qsizetype words = 0;  // words in the reference
    bool operator==(const WordErrors&) const = default;
};

WordErrors wordErrors(QStringView reference, QStringView hypothesis);

} // namespace SpeechText
