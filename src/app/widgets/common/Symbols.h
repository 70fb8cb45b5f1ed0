#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

class QAbstractButton;

// Our own monochrome symbols (":/symbols/NAME.svg"), tinted for their role.
namespace Symbols {

QIcon icon(const QString& name, const QColor& color, int size = 16);
// The palette's text colour at the opacity of secondary (0.6) or tertiary (0.4)
// text, or of quaternary (0.18) lines.
QColor secondary(const QWidget* widget);
QColor tertiary(const QWidget* widget);
QColor quaternary(const QWidget* widget);
// A label's or button's text colour set through its palette.
void setTextColor(QWidget* widget, const QColor& color);
// A smaller font than the widget's, scaled from the system font.
void setFontScale(QWidget* widget, qreal scale, bool bold = false);

} // namespace Symbols
