/*
 * Reads and rearranges Qt's focus chain, counting a widget as a stop when its policy includes
 * TabFocus, and scrolls an area after the focus.
 */
#include "widgets/common/TabChain.h"

#include <QApplication>
#include <QScrollArea>
#include <QWidget>

namespace TabChain {

QWidget* placeAfter(QWidget* previous, QWidget* widget)
{
    // Holds previous by reference: each widget placed becomes the one the next follows.
    const auto place = [&previous](QWidget* next) {
        if (!(next->focusPolicy() & Qt::TabFocus))
            return;
        QWidget::setTabOrder(previous, next);
        previous = next;
    };
    place(widget);
    // Depth first, each parent's children in the order they were made.
    for (QWidget* child : widget->findChildren<QWidget*>())
        place(child);
    return previous;
}

QWidget* last(QWidget* widget, QWidget* otherwise)
{
    const QList<QWidget*> children = widget->findChildren<QWidget*>();
    // From the back, so the first match is the last stop.
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        if ((*it)->focusPolicy() & Qt::TabFocus)
            return *it;
    return widget->focusPolicy() & Qt::TabFocus ? widget : otherwise;
}

QWidget* stopBefore(QWidget* widget)
{
    // The chain is a circle, so the search ends on coming back to the widget. Its own children are
    // passed over.
    for (QWidget* before = widget->previousInFocusChain(); before != widget; before = before->previousInFocusChain())
        if ((before->focusPolicy() & Qt::TabFocus) && before->isVisible() && before->isEnabled() && !widget->isAncestorOf(before))
            return before;
    return nullptr;
}

void keepFocusInView(QScrollArea* scroll)
{
    // With scroll as context the connection ends when the area is destroyed. now is null when no
    // widget has the focus.
    QObject::connect(qApp, &QApplication::focusChanged, scroll, [scroll](QWidget*, QWidget* now) {
        if (now && scroll->isVisible() && scroll->widget()->isAncestorOf(now))
            scroll->ensureWidgetVisible(now);
    });
}

} // namespace TabChain
