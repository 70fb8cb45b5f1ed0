#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <vector>

// The word-level difference between a text and a revised form of it, as
// unchanged stretches and numbered changes that the user accepts or rejects
// one by one. Both texts are taken in NFC, so that two spellings of the same
// character never show as a change.
class TextDiff {
public:
    struct Change {
        int id = 0;
        QString original;    // its text in the first text
        QString replacement; // its text in the revised text
        bool operator==(const Change&) const = default;
    };

    struct Segment {
        enum class Kind { same, change };
        Kind kind = Kind::same;
        QString text; // of a same stretch
        // Of a change; one side may be empty, never both.
        int id = 0;
        QString original;
        QString replacement;

        static Segment same(QString text) { return {Kind::same, std::move(text), 0, {}, {}}; }
        static Segment change(int id, QString original, QString replacement)
        {
            return {Kind::change, {}, id, std::move(original), std::move(replacement)};
        }
        bool isSame() const { return kind == Kind::same; }
        bool operator==(const Segment&) const = default;
    };

    TextDiff(QStringView original, QStringView revised);

    const std::vector<Segment>& segments() const { return segments_; }
    std::vector<Change> changes() const;
    // The text with the accepted changes' replacements and every other
    // change's original.
    QString apply(const QSet<int>& accepted) const;

    // From 0 to 1: how much of the two texts' words (lower-cased) they share;
    // punctuation and white space never count.
    static double similarity(QStringView a, QStringView b);
    // Runs of letters and numbers, runs of white space, and every other
    // character on its own; together they give the text back exactly.
    static QStringList tokens(QStringView text);

private:
    std::vector<Segment> segments_;
};
