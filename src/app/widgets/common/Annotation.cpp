/*
 * Makes the small buttons, labels and dividers that the chat widgets share, so that their scale,
 * colour and focus behaviour agree. Each function returns a new widget owned by the parent passed
 * in, and adding it to a layout is left to the caller.
 */
#include "widgets/common/Annotation.h"

#include "widgets/common/QuorinMark.h"
#include "widgets/common/Symbols.h"

#include <QFrame>
#include <QLabel>
#include <QToolButton>

namespace Annotation {

QToolButton* button(const QString& symbol, const QString& text, const QString& tooltip, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    Symbols::setFontScale(button, 0.85);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setIcon(Symbols::icon(symbol, QuorinColor::accent()));
    button->setText(text);
    button->setToolTip(tooltip);
    // Tab reaches it; a click leaves the keyboard where it was.
    button->setFocusPolicy(Qt::TabFocus);
    Symbols::setTextColor(button, QuorinColor::accent());
    return button;
}

QLabel* label(const QString& text, QWidget* parent, qreal scale)
{
    auto* label = new QLabel(parent);
    // Set before the text, so that QLabel's automatic detection never gets to treat it as rich
    // text: "<b>" appears as typed.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    // At 1.0 the font is left untouched and the label keeps what it inherits.
    if (scale != 1.0)
        Symbols::setFontScale(label, scale);
    return label;
}

QLabel* caption(const QString& text, QWidget* parent)
{
    QLabel* caption = label(text, parent, 0.85);
    Symbols::setTextColor(caption, Symbols::secondary(parent));
    return caption;
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace Annotation
