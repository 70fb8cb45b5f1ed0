#pragma once

#include <QPlainTextEdit>

// A sheet's multi-line editor: Return adds a line, Ctrl+Return is the
// sheet's default button, Tab moves on.
class SheetEditor : public QPlainTextEdit {
    Q_OBJECT

public:
    SheetEditor(int height, QWidget* parent = nullptr);

Q_SIGNALS:
    void submitted();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
