#include "text/NoteMarkdownCache.h"

#include "text/NoteMarkdown.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// A body-text block with text: the writer puts a blank line before it and
// starts its lists and numbers afresh, whatever came before.
bool startsPiece(const QTextBlock& block)
{
    const QVariant kind = block.blockFormat().property(NoteMarkdown::noteBlock);
    const bool paragraph = kind.typeId() != QMetaType::QString || kind.toString() == QLatin1String("paragraph")
        || !NoteBlockKinds::fromRawValue(kind.toString());
    return paragraph && !block.text().trimmed().isEmpty();
}

// Blocks first..first+count-1 written as a note (two blocks at least).
QString written(const QTextDocument& document, int first, int count)
{
    const QTextBlock begin = document.findBlockByNumber(first);
    const QTextBlock end = document.findBlockByNumber(first + count - 1);
    QTextCursor cursor(begin);
    cursor.setPosition(end.position() + end.length() - 1, QTextCursor::KeepAnchor);
    return NoteMarkdown::markdown(cursor);
}

} // namespace

void NoteMarkdownCache::reset(const QTextDocument& document)
{
    blockCount_ = document.blockCount();
    pieces_ = {Piece{blockCount_, QString(), true}};
}

void NoteMarkdownCache::changed(const QTextDocument& document, int from, int, int added)
{
    if (pieces_.isEmpty()) {
        reset(document);
        return;
    }
    const int firstNew = document.findBlock(from).blockNumber();
    // A block's format sits at the break before it, so a format change may
    // end just before the block it changes.
    const QTextBlock end = document.findBlock(from + added + 1);
    const int lastNew = end.isValid() ? std::max(firstNew, end.blockNumber()) : document.blockCount() - 1;
    const int delta = document.blockCount() - blockCount_;
    const int lastOld = std::max(firstNew, lastNew - delta);
    // The pieces holding old blocks firstNew..lastOld, and the one before:
    // the first block may no longer start a piece.
    qsizetype first = 0, last = 0;
    int start = 0, firstStart = 0;
    for (qsizetype i = 0; i < pieces_.size(); ++i) {
        if (start <= firstNew) {
            first = i;
            firstStart = start;
        }
        last = i;
        if (start + pieces_[i].blocks > lastOld)
            break;
        start += pieces_[i].blocks;
    }
    if (first > 0 && firstStart == firstNew)
        --first;
    int blocks = 0;
    for (qsizetype i = first; i <= last; ++i)
        blocks += pieces_[i].blocks;
    pieces_.remove(first, last - first + 1);
    pieces_.insert(first, Piece{blocks + delta, QString(), true});
    blockCount_ = document.blockCount();
}

QString NoteMarkdownCache::markdown(const QTextDocument& document)
{
    if (pieces_.isEmpty() || document.blockCount() != blockCount_)
        reset(document);
    if (blockCount_ < 2)
        return NoteMarkdown::markdown(document);
    // A rewrite may join a piece with the one before: start over after each.
    for (bool rewritten = true; rewritten;) {
        rewritten = false;
        int firstBlock = 0;
        for (qsizetype i = 0; i < pieces_.size() && !rewritten; ++i) {
            if (pieces_[i].dirty) {
                rewrite(document, i, firstBlock);
                rewritten = true;
            }
            firstBlock += pieces_[i].blocks;
        }
    }
    QString out;
    for (const Piece& piece : pieces_) {
        if (piece.markdown.isEmpty())
            continue;
        if (!out.isEmpty())
            out += u'\n';
        out += piece.markdown;
    }
    return out;
}

// Splits a dirty piece where pieces may start and writes the parts; a part
// of one block joins the piece before it.
void NoteMarkdownCache::rewrite(const QTextDocument& document, qsizetype index, int firstBlock)
{
    const int count = pieces_[index].blocks;
    QList<int> sizes;
    QTextBlock block = document.findBlockByNumber(firstBlock);
    int size = 0;
    for (int n = 0; n < count; ++n, block = block.next()) {
        if (size >= pieceBlocks && startsPiece(block)) {
            sizes.append(size);
            size = 0;
        }
        ++size;
    }
    sizes.append(size);
    if (sizes.size() > 1 && sizes.last() < 2) {
        sizes[sizes.size() - 2] += sizes.last();
        sizes.removeLast();
    }
    if (sizes.size() == 1 && sizes.first() < 2) {
        // Too small to write alone: joined with a neighbour, written again.
        const qsizetype other = index > 0 ? index - 1 : index + 1;
        if (other >= pieces_.size()) {
            pieces_[index] = Piece{count, NoteMarkdown::markdown(document), false};
            return;
        }
        const qsizetype low = std::min(index, other);
        pieces_[low].blocks += pieces_[low + 1].blocks;
        pieces_[low].dirty = true;
        pieces_.remove(low + 1);
        rewrite(document, low, low < index ? firstBlock - pieces_[low].blocks + count : firstBlock);
        return;
    }
    QList<Piece> parts;
    int start = firstBlock;
    for (const int s : sizes) {
        parts.append(Piece{s, written(document, start, s), false});
        start += s;
    }
    pieces_.remove(index);
    for (qsizetype k = 0; k < parts.size(); ++k)
        pieces_.insert(index + k, parts[k]);
}
