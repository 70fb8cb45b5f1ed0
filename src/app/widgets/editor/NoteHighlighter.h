#pragma once

#include "widgets/editor/NoteStyle.h"

#include <QObject>
#include <QPointer>
#include <QTextCursor>
#include <QTextLayout>
#include <QTimer>

class QTextBlock;
class QTextDocument;

// The restyling pass: fonts and colours of each block laid over its layout,
// as QSyntaxHighlighter does, so styling never edits the document (no undo
// step, no contentsChange) and an edit redoes only its own blocks. A new
// document gets its first screen at once and the rest in idle steps.
class NoteHighlighter : public QObject {
    Q_OBJECT

public:
    explicit NoteHighlighter(const NoteStyle& style, QObject* parent = nullptr);

    void setDocument(QTextDocument* document);
    // Restyles everything, the first screen at once.
    void setStyle(const NoteStyle& style);
    // Completes the idle steps now.
    void finish();
    bool isPending() const { return !pending_.isNull(); }
    // Lays the block's look over its layout now.
    void restyle(const QTextBlock& block);
    // The block's look, as laid over its layout.
    QList<QTextLayout::FormatRange> formats(const QTextBlock& block) const;

    static constexpr int firstScreenBlocks = 120;

Q_SIGNALS:
    // Around each idle step, which changes the heights of the blocks it
    // restyles.
    void stepStarting();
    void stepDone();
    // The idle steps have reached the end.
    void finished();

private:
    void contentsChange(int from, int removed, int added);
    void restyleFrom(int blockLimit, qint64 timeLimitMs);
    void idleStep();
    // Lays the block's look over its layout, which Qt then has to lay out again.
    void setFormats(const QTextBlock& block);

    NoteStyle style_;
    QPointer<QTextDocument> document_;
    QTextCursor pending_; // where the idle steps go on; null when done
    QTimer idle_;
    // Qt's time to lay out a restyled character, from the last idle step; a
    // guess at first. A step restyles at least minimumStepChars, so that on
    // a note laid out to its end, where each step's layout also walks the
    // blocks below, the steps stay few.
    qint64 layoutNsPerChar_ = 200;
    static constexpr qint64 minimumStepChars = 16'000;
};
