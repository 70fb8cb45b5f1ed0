/*
 * Strings random words and punctuation together from a seeded generator until the wanted size is
 * reached.
 */
#include "SampleText.h"

#include <iterator>
#include <random>

QByteArray sampleText(qsizetype bytes, uint32_t seed)
{
    static const char* const words[] = {
        "hus", "bil", "sko", "ven", "dag", "let", "mørk", "køkken", "ræv", "og", "er", "en", "at", "det",
        "lig", "hed", "ning", "sol", "træ", "vej", "by", "ø", "gå", "blå", "sommer", "vinter", "skole",
        "the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "notes", "meeting", "tomorrow"};
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> pick(0, std::size(words) - 1);
    std::uniform_int_distribution<int> mark(0, 39);
    QByteArray out;
    out.reserve(bytes + 16);
    while (out.size() < bytes) {
        out += words[pick(rng)];
        // Of 40 equally likely marks, one ends the line, two end a sentence, three give a comma
        // and 34 a space.
        const int m = mark(rng);
        out += m == 0 ? ".\n" : m < 3 ? ". " : m < 6 ? ", " : " ";
    }
    // Cuts at a byte count, so the text may end inside a two-byte letter such as ø.
    out.truncate(bytes);
    return out;
}
