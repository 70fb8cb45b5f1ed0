#pragma once

#include <QString>

class QFrame;
class QLabel;
class QToolButton;
class QWidget;

// The compact accent-coloured lines under a turn and at the conversation's head.
namespace Annotation {

// A borderless button with a symbol and a caption-sized text in the accent colour.
QToolButton* button(const QString& symbol, const QString& text, const QString& tooltip, QWidget* parent);
// A plain-text label that never reads its text as HTML.
QLabel* label(const QString& text, QWidget* parent, qreal scale = 1.0);
// The secondary caption that heads a popover's list.
QLabel* caption(const QString& text, QWidget* parent);
// A thin horizontal line between parts of a page or sheet.
QFrame* divider(QWidget* parent);

} // namespace Annotation
