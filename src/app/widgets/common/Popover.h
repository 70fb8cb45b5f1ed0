#pragma once

#include <QFrame>
#include <QPointer>

class QAbstractButton;
class QVBoxLayout;

// A frame that opens below its button, takes the keyboard focus and closes
// on Escape or a click elsewhere; the button stays checked while it is open.
// Closed, it hands the keyboard back to where it was when it opened.
class Popover : public QFrame {
    Q_OBJECT

public:
    Popover(QAbstractButton& anchor, int maximumWidth);

    QVBoxLayout* column() const { return column_; }
    void open();

protected:
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QAbstractButton& anchor_;
    QPointer<QWidget> keysBefore_;
    QVBoxLayout* column_;
};
