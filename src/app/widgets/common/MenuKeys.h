#pragma once

class QToolButton;

// A tool button's menu opens from the keyboard as well: Down or Alt+Down on
// the button, or the menu key. Qt opens a split button's menu only by mouse.
namespace MenuKeys {

void install(QToolButton* button);

} // namespace MenuKeys
