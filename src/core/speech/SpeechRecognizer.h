#pragma once

#include <QString>
#include <QStringView>

class SpeechRecognizer {
public:
    // Cuts every run of more than `keep` back-to-back copies of a word or of a
    // phrase of up to four words (compared exactly) down to `keep` copies,
    // until nothing changes; a greedy decoder can loop on one. The words come
    // back joined by single spaces. keep must be at least 1.
    static QString collapseRepeats(QStringView text, int keep);
};
