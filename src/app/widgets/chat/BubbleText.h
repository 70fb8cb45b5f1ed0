#pragma once

#include <QTextBrowser>

// A bubble's body: frameless, read-only, selectable, as tall as its text.
// Links open only for http, https and mailto.
class BubbleText : public QTextBrowser {
    Q_OBJECT

public:
    explicit BubbleText(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitHeight();

    int lastWidth_ = -1;
};
