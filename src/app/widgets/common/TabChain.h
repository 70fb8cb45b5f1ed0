#pragma once

class QScrollArea;
class QWidget;

// Tab goes through the window in the order widgets were made. Where a widget
// is made after those shown below it, it is put in its place by hand.
namespace TabChain {

// Puts the widget and the controls inside it that take Tab, in the order they
// were made, right after `previous`; returns the last one placed, or
// `previous` when none takes Tab.
QWidget* placeAfter(QWidget* previous, QWidget* widget);
// The last of the widget and the controls inside it that take Tab, or
// `otherwise` when none does.
QWidget* last(QWidget* widget, QWidget* otherwise);
// The nearest control before the widget that Tab stops at now, or null.
QWidget* stopBefore(QWidget* widget);
// Keeps the control with the keyboard in view inside the scroll area: Tab
// from outside into its rows passes by the area's own scrolling.
void keepFocusInView(QScrollArea* scroll);

} // namespace TabChain
