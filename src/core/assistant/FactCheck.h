#pragma once

#include <QString>
#include <QStringList>

#include <span>

// One visible word of a reply with the lowest probability among the tokens
// that formed it.
struct WordProbability {
    QString word;
    float probability = 0;

    bool operator==(const WordProbability&) const = default;
};

// Picks out the names and numbers of a reply that the model itself was
// unsure of, joining neighbouring capitalised words into one span.
namespace FactCheck {

// A word whose probability is below this may be reported. Read and written
// on the main thread only.
inline float threshold = 0.6f;

// The unsure spans in reply order, each one or more words joined by single
// spaces; a name reported twice is listed twice.
QStringList unsure(std::span<const WordProbability> words, float threshold);

} // namespace FactCheck
