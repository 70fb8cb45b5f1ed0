/*
 * Sorts Return presses into submitting or adding a line, by modifier and plainReturn_, and leaves
 * other keys to QPlainTextEdit.
 */
#include "widgets/common/SheetEditor.h"

#include <QKeyEvent>

SheetEditor::SheetEditor(int height, QWidget* parent, Return plainReturn) : QPlainTextEdit(parent), plainReturn_(plainReturn)
{
    setFixedHeight(height);
    setTabChangesFocus(true);
    setFrameShape(QFrame::StyledPanel);
}

void SheetEditor::keyPressEvent(QKeyEvent* event)
{
    // Key_Enter is the keypad's.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const bool control = event->modifiers().testFlag(Qt::ControlModifier);
    const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
    // Control wins over Shift, so Ctrl+Shift+Return submits in both modes. The key goes no
    // further, so the text stays as it was.
    if (enter && (control || (plainReturn_ == Return::submits && !shift))) {
        Q_EMIT submitted();
        return;
    }
    // A new paragraph, as Return makes it, not the line separator Qt puts in.
    if (enter && plainReturn_ == Return::submits) {
        insertPlainText(QStringLiteral("\n"));
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}
