#pragma once

#include "notes/NoteDocument.h"

#include <QList>
#include <QString>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// Reads one block's text into styled runs. Every search that could be
// repeated from many positions (closing backticks, "]]", brackets and
// parentheses of links, openers of emphasis) is remembered, so that hostile
// text is read in time linear in its length.
class InlineParser {
public:
    // One parser reads many texts in turn, reusing its buffers.
    QList<NoteRun> runs(QStringView text);

private:
    // A long line of short runs ("*a*a*a") has two nodes for every three
    // characters: they are kept small. Texts are counted in int throughout.
    struct Node {
        // The text: a range of the block's UTF-16 units, or after escapes an
        // index into owned_.
        int from = 0, to = 0;
        int owned = -1;
        int link = -1; // index into links_
        int count = 0;
        int original = 0;
        uint8_t style = 0;
        char16_t run = 0;   // "*", "_" or "~" for a delimiter run, else 0
        bool live = false;  // still able to pair
        bool canOpen = false;
        bool canClose = false;
    };
    static_assert(sizeof(Node) == 32);
    static constexpr int unknown = -2;
    static constexpr int none = -1;

    void parse(int from, int until, int link, std::vector<Node>& nodes);
    void delimiterRun(int at, int n, int link, std::vector<Node>& nodes);
    qsizetype unit(int i) const { return oneUnitEach_ ? i : bounds_[i]; }
    void reset(QStringView text);
    void pairEmphasis(std::vector<Node>& nodes, size_t first);
    template <typename Piece>
    void forEachPiece(const std::vector<Node>& nodes, Piece piece) const;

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
    std::vector<int> nextDoubleBracket_;
    std::vector<int> bracketClose_;
    std::vector<int> parenClose_;
    std::vector<int> nextGreater_;
    std::vector<QString> links_;
    std::vector<QString> owned_;
    std::vector<int> stack_; // scratch for the bracket and parenthesis walks
    std::vector<int> prev_, next_; // the delimiter runs still able to pair
    std::vector<Node> nodes_;
};
