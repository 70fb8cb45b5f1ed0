/*
 * Draws a row of bars whose lit count follows an animated copy of the level. setLevel() stores the
 * target and starts the animation, each step of which updates shown_ and asks for a repaint, and
 * paintEvent() reads only shown_.
 */
#include "widgets/speech/LevelMeter.h"


#include <QPainter>
#include <algorithm>

namespace {

constexpr qreal barWidth = 3;
constexpr qreal gap = 2;

// Heights grow from 6 for bar 0 to 16.5 for bar 7.
qreal barHeight(int i) { return 6 + 1.5 * i; }

} // namespace

LevelMeter::LevelMeter(QWidget* parent) : QWidget(parent)
{
    setAccessibleName(tr("Microphone level"));
    setAccessibleDescription(QStringLiteral("0"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    animation_.setDuration(80);
    animation_.setEasingCurve(QEasingCurve::Linear);
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        shown_ = value.toFloat();
        update();
    });
}

void LevelMeter::setLevel(float level)
{
    level = std::clamp(level, 0.0f, 1.0f);
    if (level == level_)
        return;
    level_ = level;
    setAccessibleDescription(QString::number(double(level), 'f', 2));
    // Starting from shown_, not from the old target, keeps the bars from jumping when a new level
    // arrives in mid-animation. Both end values are floats, as the interpolation needs one common
    // type.
    animation_.stop();
    animation_.setStartValue(shown_);
    animation_.setEndValue(level);
    animation_.start();
}

// The comparison is strict, so silence lights nothing: 0 gives 0 bars, 0.01 gives 1, 0.5 gives 4
// and 1 gives all 8.
int LevelMeter::litBars(float level)
{
    int lit = 0;
    for (int i = 0; i < bars; ++i)
        if (level > float(i) * 0.125f)
            ++lit;
    return lit;
}

QSize LevelMeter::sizeHint() const
{
    // Eight bars and seven gaps make 24 + 14 = 38 wide; the tallest bar, 16.5, rounds to 17 and
    // gets one pixel more, 18.
    return QSize(int(bars * barWidth + (bars - 1) * gap + 0.5), int(barHeight(bars - 1) + 0.5) + 1);
}

void LevelMeter::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor on(Qt::red);
    on.setAlphaF(0.8);
    QColor off = palette().color(QPalette::WindowText);
    off.setAlphaF(0.6 * 0.25);
    const int lit = litBars(shown_);
    const qreal top = height() / 2.0;
    for (int i = 0; i < bars; ++i) {
        const qreal h = barHeight(i);
        painter.setBrush(i < lit ? on : off);
        painter.drawRoundedRect(QRectF(i * (barWidth + gap), top - h / 2, barWidth, h), 1, 1);
    }
}
