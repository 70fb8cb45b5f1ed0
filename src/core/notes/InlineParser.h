#pragma once

#include "notes/NoteDocument.h"

#include <QList>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

// Reads one block's text into styled runs. Every search that could be
// repeated from many positions (closing backticks, "]]", brackets and
// parentheses of links, openers of emphasis) is remembered, so that hostile
// text is read in time linear in its length. Memory is a byte for each
// UTF-16 unit and an entry for each emphasis opener still waiting for its
// closer, besides the runs made.
class InlineParser {
public:
    // One parser reads many texts in turn, reusing its buffers.
    NoteRuns runs(QStringView text);
    // Calls piece(text, style, link) for the text's pieces in order, without
    // making its runs: neighbouring pieces may have equal styles and links.
    void read(QStringView text, const std::function<void(QStringView, int, std::optional<QStringView>)>& piece);

private:
    // What became of each UTF-16 unit of the text, in one byte.
    enum Mark : uint8_t {
        removed = 1, // markup, not text
        inCode = 2,
        // On a removed emphasis marker: the style it opens or closes.
        italicEvent = 1 << 2,
        boldEvent = 2 << 2,
        strikeEvent = 3 << 2,
        eventMask = 3 << 2,
        closes = 1 << 4,
    };
    // A run of "*", "_" or "~" that may still pair: an opener, or in a
    // link's text a closer left unpaired. Openers use up their characters
    // from the end, closers from the start.
    struct Delimiter {
        int at = 0; // the first unit still unused
        int count = 0;
        int original = 0;
        char16_t run = 0;
        bool canOpen = false;
        bool canClose = false;
    };
    static_assert(sizeof(Delimiter) == 16);
    struct LinkSpan {
        int from, to, link; // units
    };
    static constexpr int unknown = -2;
    static constexpr int none = -1;

    void parse(int from, int until, int link);
    void delimiterRun(int at, int n);
    void close(Delimiter& closer);
    void popOpeners(size_t size);
    void remove(int from, int to);
    template <typename Piece>
    void sweep(Piece piece) const;
    bool sameLink(int a, int b) const;

    qsizetype unit(int i) const { return oneUnitEach_ ? i : bounds_[i]; }
    void reset(QStringView text);

    int closingBackticks(int n, int from, int stop) const;
    int closingDoubleBracket(int from, int stop);
    int backtickRun(int at, int stop) const;
    struct Link {
        int close;
        QString destination;
        int after;
    };
    std::optional<Link> linkAt(int start);
    template <typename PassOver>
    int matching(int open, std::vector<int>& memo, char32_t opener, char32_t closer, PassOver passOver);
    int matchingBracket(int open);
    int matchingParenthesis(int open);
    int autolinkEnd(int at, int stop);

    char32_t code(int i) const { return oneUnitEach_ ? char32_t(text_[i].unicode()) : code_[size_t(i)]; }
    bool is(int i, char16_t c) const { return i >= 0 && i < size_ && code(i) == c; }
    QStringView character(int i) const;
    QStringView slice(int from, int to) const;
    bool white(int i) const;
    bool punct(int i) const;

    QStringView text_;
    // Most text has one UTF-16 unit per character; then no boundaries are kept.
    bool oneUnitEach_ = true;
    QList<qsizetype> bounds_;
    int size_ = 0;
    // Where some character is not one UTF-16 unit: the code point of each
    // character, or a value no ASCII test matches when the character is a
    // cluster of several.
    std::vector<char32_t> code_;
    std::vector<std::pair<int, int>> backtickRuns_; // (length, start), sorted
    std::vector<int> doubleBrackets_; // where each "]]" starts
    bool doubleBracketsFound_ = false;
    int lastLinkMiddle_ = unknown; // where the last "](" starts
    std::vector<int> bracketClose_;
    std::vector<int> parenClose_;
    std::vector<int> nextGreater_;
    std::vector<QString> links_;
    std::vector<uint8_t> marks_; // a Mark for each unit
    std::vector<LinkSpan> linkSpans_; // in order, never nested
    std::vector<Delimiter> openers_;
    // Emphasis openers below a link's text are not for its closers.
    size_t base_ = 0;
    bool inLink_ = false;
    // For each kind of closer, the openers at or below this index were
    // searched and none fits.
    std::array<int, 3 * 2 * 3> bottom_{};
};
