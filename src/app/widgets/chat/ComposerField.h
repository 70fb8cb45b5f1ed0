#pragma once

#include <QTextEdit>

// The composer's text field: plain text, from one line up to six and
// scrolling beyond. Return and Ctrl+Return submit, Shift+Return adds a line;
// Return that finishes an input-method composition belongs to it.
class ComposerField : public QTextEdit {
    Q_OBJECT

public:
    explicit ComposerField(QWidget* parent = nullptr);

    static constexpr int maximumLines = 6;
    int lineLimitHeight(int lines) const;

Q_SIGNALS:
    void submitted();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitHeight();

    bool composing_ = false;
};
