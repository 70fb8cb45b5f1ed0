#pragma once

#include <QPlainTextEdit>

// A sheet's multi-line editor; Tab moves on. Return adds a line and
// Ctrl+Return submits, as the sheet's default button does; or, where that
// button only closes the sheet, Return submits too and Shift+Return adds a
// line.
class SheetEditor : public QPlainTextEdit {
    Q_OBJECT

public:
    enum class Return { addsLine, submits };
    SheetEditor(int height, QWidget* parent = nullptr, Return plainReturn = Return::addsLine);

Q_SIGNALS:
    void submitted();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    Return plainReturn_;
};
