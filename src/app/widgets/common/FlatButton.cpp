#include "widgets/common/FlatButton.h"

#include <QPainter>
#include <QStyleOption>

FlatButton::FlatButton(const QString& text, QWidget* parent) : QPushButton(text, parent) { setFlat(true); }

void FlatButton::paintEvent(QPaintEvent* event)
{
    QPushButton::paintEvent(event);
    QStyleOption option;
    option.initFrom(this);
    // As the style does for its own focus frames: shown when the keyboard
    // moved the focus, not after a click.
    const QStyle::State marked = QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange;
    if ((option.state & marked) != marked)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
}
