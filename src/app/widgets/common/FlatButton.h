#pragma once

#include <QPushButton>

// A flat button, drawn as text alone, that marks when it has the keyboard:
// the style draws no frame around a flat button, so without a mark Tab
// would seem to lose itself.
class FlatButton : public QPushButton {
    Q_OBJECT

public:
    explicit FlatButton(const QString& text, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
