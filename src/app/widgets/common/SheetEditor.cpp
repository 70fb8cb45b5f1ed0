#include "widgets/common/SheetEditor.h"

#include <QKeyEvent>

SheetEditor::SheetEditor(int height, QWidget* parent) : QPlainTextEdit(parent)
{
    setFixedHeight(height);
    setTabChangesFocus(true);
    setFrameShape(QFrame::StyledPanel);
}

void SheetEditor::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && event->modifiers().testFlag(Qt::ControlModifier)) {
        Q_EMIT submitted();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}
