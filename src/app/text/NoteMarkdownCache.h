#pragma once

#include <QList>
#include <QString>

class QTextDocument;

// The Markdown of a document kept in pieces, so that an edit rewrites only
// its own piece: a piece starts at a body-text block with text, where the
// writer's output depends on nothing before it.
class NoteMarkdownCache {
public:
    // Takes the document as it is now.
    void reset(const QTextDocument& document);
    // Marks what a contentsChange(from, removed, added) touched.
    void changed(const QTextDocument& document, int from, int removed, int added);
    // The same as NoteMarkdown::markdown(document).
    QString markdown(const QTextDocument& document);

    // Blocks a piece holds at least before it may end.
    static constexpr int pieceBlocks = 32;

private:
    struct Piece {
        int blocks = 0;
        QString markdown;
        bool dirty = true;
    };
    void rewrite(const QTextDocument& document, qsizetype index, int firstBlock);

    QList<Piece> pieces_;
    int blockCount_ = 0;
};
