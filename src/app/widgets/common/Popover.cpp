/*
 * Places a popup frame under its anchor button, keeps the button's checked state in step with it,
 * and moves the keyboard in and back out. Whatever hides the frame passes through hideEvent, which
 * unchecks the button.
 */
#include "widgets/common/Popover.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>

Popover::Popover(QAbstractButton& anchor, int maximumWidth) : QFrame(&anchor, Qt::Popup), anchor_(anchor)
{
    setFrameShape(QFrame::StyledPanel);
    setFocusPolicy(Qt::StrongFocus);
    setMaximumWidth(maximumWidth);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(12, 12, 12, 12);
    anchor_.setCheckable(true);
}

void Popover::open()
{
    // Sized first, as the clamp below needs the final width. With a screen from 0 to 1919 and a
    // width of 300, x = 1800 becomes 1619; a frame wider than the screen starts at its left edge.
    adjustSize();
    QPoint at = anchor_.mapToGlobal(QPoint(0, anchor_.height()));
    if (const QScreen* screen = anchor_.screen()) {
        const QRect area = screen->availableGeometry();
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - width())));
    }
    move(at);
    anchor_.setChecked(true);
    // Noted before show and setFocus move the focus.
    keysBefore_ = anchor_.window()->focusWidget();
    show();
    if (QWidget* first = nextInFocusChain(); first && isAncestorOf(first))
        first->setFocus(Qt::PopupFocusReason);
    else
        setFocus(Qt::PopupFocusReason);
}

void Popover::hideEvent(QHideEvent* event)
{
    anchor_.setChecked(false);
    QFrame::hideEvent(event);
}

void Popover::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        hide();
        // The button itself when the keyboard was nowhere it can go back to.
        QWidget* back = keysBefore_ && keysBefore_->isVisible() && keysBefore_->isEnabled() ? keysBefore_.data() : &anchor_;
        back->setFocus(Qt::PopupFocusReason);
        return;
    }
    QFrame::keyPressEvent(event);
}
