#include "widgets/common/TabChain.h"

#include <QWidget>

namespace TabChain {

QWidget* placeAfter(QWidget* previous, QWidget* widget)
{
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

} // namespace TabChain
