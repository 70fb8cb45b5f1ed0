#pragma once

#include <QString>

class QFileDialog;
class QLabel;
class QWidget;

// Open and save panels with a line above the files that says what they are
// for. Qt's own dialog, not the platform's: that one has no place for it.
namespace FilePanel {

// A window-modal panel, set up but not shown, with the message wrapped above
// everything else.
QFileDialog* make(QWidget* parent, const QString& title, const QString& message);
// The panel's message line; null for a panel made elsewhere.
QLabel* message(const QFileDialog* panel);

} // namespace FilePanel
