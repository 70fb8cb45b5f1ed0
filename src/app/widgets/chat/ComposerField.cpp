/*
 * A plain-text input that grows with its content up to a line limit and scrolls beyond it.
 * Document and widget size changes both lead to fitHeight(), while the key handler turns Enter
 * into submitted() and leaves the text in place.
 */
#include "widgets/chat/ComposerField.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <cmath>

ComposerField::ComposerField(QWidget* parent) : QTextEdit(parent)
{
    setAcceptRichText(false);
    setTabChangesFocus(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    document()->setDocumentMargin(10);
    QColor fill = palette().color(QPalette::WindowText);
    setStyleSheet(QStringLiteral("QTextEdit { background: rgba(%1, %2, %3, 18); border-radius: 8px; border: none; }")
                      .arg(fill.red()).arg(fill.green()).arg(fill.blue()));
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this, &ComposerField::fitHeight);
    fitHeight();
}

int ComposerField::lineLimitHeight(int lines) const
{
    // With a line spacing of 16, a margin of 10 and no frame, three lines give 3 * 16 + 20 = 68.
    return lines * fontMetrics().lineSpacing() + int(2 * document()->documentMargin()) + 2 * frameWidth();
}

void ComposerField::fitHeight()
{
    const int content = int(std::ceil(document()->size().height())) + 2 * frameWidth();
    const int height = std::clamp(content, lineLimitHeight(1), lineLimitHeight(maximumLines));
    // setFixedHeight() can bring resizeEvent() and so this method again; skipping an unchanged
    // height ends that round.
    if (height != this->height())
        setFixedHeight(height);
    setVerticalScrollBarPolicy(content > lineLimitHeight(maximumLines) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

void ComposerField::resizeEvent(QResizeEvent* event)
{
    // A new width rewraps the text, which may need another height.
    QTextEdit::resizeEvent(event);
    fitHeight();
}

void ComposerField::inputMethodEvent(QInputMethodEvent* event)
{
    // A commit arrives with an empty preedit string and so clears the flag.
    composing_ = !event->preeditString().isEmpty();
    QTextEdit::inputMethodEvent(event);
}

void ComposerField::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // While an input method is composing, Enter must not send half-finished text.
    if (enter && composing_)
        return;
    if (enter) {
        if (event->modifiers().testFlag(Qt::ShiftModifier)) {
            textCursor().insertText(QStringLiteral("\n"));
            return;
        }
        Q_EMIT submitted();
        return;
    }
    QTextEdit::keyPressEvent(event);
}
