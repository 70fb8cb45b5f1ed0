/*
 * Shortens back-to-back repeats in a transcript. The text is split into word views, passes for
 * units of one to four words cut the runs they find, and rounds of passes go on until one cuts
 * nothing. The words are then copied into a new string.
 */
#include "speech/SpeechRecognizer.h"

#include "base/Unicode.h"

#include <QStringList>
#include <algorithm>

namespace {

QList<QStringView> whiteSpaceWords(QStringView text)
{
    QList<QStringView> words;
    // Start of the open word, or -1 between words.
    qsizetype start = -1;
    const QList<qsizetype> bounds = Unicode::characterBoundaries(text);
    for (qsizetype k = 0; k + 1 < bounds.size(); ++k) {
        const bool space = Unicode::isWhiteSpace(text.sliced(bounds[k], bounds[k + 1] - bounds[k]));
        if (!space && start < 0)
            start = bounds[k];
        if (space && start >= 0) {
            words.append(text.sliced(start, bounds[k] - start));
            start = -1;
        }
    }
    // A word that reaches the end has no space after it to close it.
    if (start >= 0)
        words.append(text.sliced(start));
    return words;
}

// One pass of one unit size over the words; true when a run was cut.
bool collapseUnits(QList<QStringView>& words, qsizetype n, int keep)
{
    QList<QStringView> out;
    bool changed = false;
    qsizetype i = 0;
    while (words.size() - i >= n) {
        const auto unit = words.begin() + i;
        qsizetype runs = 1;
        // The size check comes first so that the comparison stays inside the list.
        while (words.size() - (i + runs * n) >= n && std::equal(unit, unit + n, unit + runs * n))
            ++runs;
        for (qsizetype r = 0; r < std::min<qsizetype>(runs, keep); ++r)
            out.append(words.mid(i, n));
        changed |= runs > keep;
        i += runs * n;
    }
    out.append(words.mid(i));
    words = std::move(out);
    return changed;
}

} // namespace

QString SpeechRecognizer::collapseRepeats(QStringView text, int keep)
{
    // These views point into text, which must outlive them.
    QList<QStringView> words = whiteSpaceWords(text);
    for (bool changed = true; changed;) {
        changed = false;
        for (qsizetype n = 1; n <= 4; ++n)
            changed |= collapseUnits(words, n, keep);
    }
    QStringList joined;
    joined.reserve(words.size());
    for (QStringView word : words)
        joined.append(word.toString());
    return joined.join(u' ');
}
