#pragma once

#include <QFrame>

class QAbstractButton;
class QVBoxLayout;

// A frame that opens below its button, takes the keyboard focus and closes
// on Escape or a click elsewhere; the button stays checked while it is open.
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
    QVBoxLayout* column_;
};
