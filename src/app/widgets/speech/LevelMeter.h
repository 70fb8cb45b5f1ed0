#pragma once

#include <QVariantAnimation>
#include <QWidget>

// Eight bars that light up with the microphone level, 0 … 1; a change of
// level moves linearly over 80 ms.
class LevelMeter : public QWidget {
    Q_OBJECT

public:
    static constexpr int bars = 8;

    explicit LevelMeter(QWidget* parent = nullptr);

    float level() const { return level_; }
    void setLevel(float level);
    // The level drawn now, on its way to level().
    float shownLevel() const { return shown_; }
    // Bar i lights when the level is above i / 8.
    static int litBars(float level);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    float level_ = 0;
    float shown_ = 0;
    QVariantAnimation animation_;
};
