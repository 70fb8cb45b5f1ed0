#include "widgets/editor/NoteHighlighter.h"
#include "widgets/editor/NoteTextView.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>

namespace {

// Qt's layout taken on by this much in an idle step: a few milliseconds.
constexpr int layoutStepChars = 20'000;

// Qt lays a note out from its top, block after block.
QTextBlock lastLaidOut(const QTextDocument& document)
{
    int low = 0;
    int high = document.blockCount() - 1;
    if (document.firstBlock().layout()->lineCount() == 0)
        return {};
    while (low < high) {
        const int middle = (low + high + 1) / 2;
        if (document.findBlockByNumber(middle).layout()->lineCount() > 0)
            low = middle;
        else
            high = middle - 1;
    }
    return document.findBlockByNumber(low);
}

} // namespace

void NoteTextView::holdPlace()
{
    heldPosition_ = -1;
    // Finding the first visible line would lay the note out up to the jump.
    if (jumpPosition_ >= 0)
        return;
    QTextCursor place(document());
    place.setPosition(textCursor().position());
    // A caret in a block not yet laid out is off screen, and finding its
    // place would lay the note out up to it.
    caretUnplaced_ = followsCaret_ && place.block().layout()->lineCount() == 0;
    if (!followsCaret_ || caretUnplaced_) {
        const QPointF top(0, verticalScrollBar()->value());
        place.setPosition(std::max(0, document()->documentLayout()->hitTest(top, Qt::FuzzyHit)));
    }
    heldPosition_ = place.position();
    heldY_ = cursorRect(place).top();
}

void NoteTextView::keepPlace()
{
    // Qt, when busy, leaves blocks below the styled part without lines and
    // takes them as laid out, so a caret moved there, as by Ctrl+End, was
    // placed by a stale place: the view goes to it once it is laid out.
    if (std::exchange(caretUnplaced_, false) && followsCaret_ && textCursor().block().layout()->lineCount() > 0) {
        heldPosition_ = -1;
        ensureCursorVisible();
        return;
    }
    if (heldPosition_ < 0 || heldPosition_ >= document()->characterCount())
        return;
    QTextCursor place(document());
    place.setPosition(std::exchange(heldPosition_, -1));
    const int moved = cursorRect(place).top() - heldY_;
    if (moved != 0)
        verticalScrollBar()->setValue(verticalScrollBar()->value() + moved);
}

// Painting the view at a height Qt has yet to reach has it lay out the
// whole note above first, a second or more on a large one, showing nothing
// meanwhile. Its scroll range runs past its layout by the share of the note
// it has yet to reach: the same share of the text is shown instead.
void NoteTextView::scrolledByUser()
{
    followsCaret_ = false;
    jumpTop_ = -1;
    const QScrollBar* bar = verticalScrollBar();
    const int top = bar->sliderPosition();
    const QTextBlock laid = lastLaidOut(*document());
    const bool reached = laid.isValid()
        && (laid == document()->lastBlock()
            || top + viewport()->height() <= document()->documentLayout()->blockBoundingRect(laid).bottom());
    if (reached) {
        endJump();
        return;
    }
    const qreal share = qreal(top) / std::max(1, bar->maximum() + bar->pageStep());
    jumpPosition_ = document()->findBlock(int(share * document()->characterCount())).position();
    layoutAhead_.start();
    viewport()->update();
}

void NoteTextView::paintJump(QPainter& painter) const
{
    const QTextDocument& doc = *document();
    const QTextFrameFormat frame = doc.rootFrame()->frameFormat();
    const qreal width = doc.textWidth() - frame.leftMargin() - frame.rightMargin();
    QTextOption option = doc.defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    painter.setPen(palette().color(QPalette::Text));
    qreal y = 0;
    for (QTextBlock block = doc.findBlock(jumpPosition_); block.isValid() && y < viewport()->height();
         block = block.next()) {
        const QTextBlockFormat format = block.blockFormat();
        const qreal indent = format.leftMargin() + format.indent() * doc.indentWidth();
        QTextLayout layout(block.text(), style_.baseFont(NoteStyle::kind(block)), viewport());
        layout.setTextOption(option);
        layout.setFormats(highlighter_->formats(block));
        qreal height = 0;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(std::max<qreal>(1, width - indent - format.rightMargin()));
            line.setPosition(QPointF(0, height));
            height += line.height();
        }
        layout.endLayout();
        y += format.topMargin();
        layout.draw(&painter, QPointF(frame.leftMargin() + indent, y));
        y += height + format.bottomMargin();
    }
}

void NoteTextView::layOutTowardsJump()
{
    if (jumpPosition_ < 0) {
        layoutAhead_.stop();
        return;
    }
    const QTextBlock laid = lastLaidOut(*document());
    const int next = laid.isValid() ? laid.position() + laid.length() + layoutStepChars : layoutStepChars;
    if (next < jumpPosition_)
        document()->documentLayout()->blockBoundingRect(document()->findBlock(next));
    else
        finishJump();
}

void NoteTextView::finishJump()
{
    if (jumpPosition_ < 0)
        return;
    const QTextBlock block = document()->findBlock(jumpPosition_);
    const int top = int(document()->documentLayout()->blockBoundingRect(block).top());
    endJump();
    jumpTop_ = top;
    keepJumpTop();
}

void NoteTextView::endJump()
{
    if (jumpPosition_ < 0)
        return;
    jumpPosition_ = -1;
    layoutAhead_.stop();
    viewport()->update();
}

// Qt takes the height it laid out into the scroll range later.
void NoteTextView::keepJumpTop()
{
    if (jumpTop_ < 0)
        return;
    verticalScrollBar()->setValue(jumpTop_);
    if (verticalScrollBar()->value() == jumpTop_)
        jumpTop_ = -1;
}
