/*
 * Draws the logo in a fixed square of design units, scaled to the size asked for, and animates it
 * as a widget. The painting is static and keeps no state, so widget and image share it; the widget
 * adds an animation whose values go to pulse_ and ask for a repaint. Activation, showing and
 * hiding all meet in updatePulse, which starts or stops that animation.
 */
#include "widgets/common/QuorinMark.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace {

QColor rgb(double r, double g, double b, double alpha = 1.0) { return QColor::fromRgbF(float(r), float(g), float(b), float(alpha)); }

const QColor stoneLight = rgb(0.89, 0.86, 0.81);
const QColor stoneMid = rgb(0.70, 0.67, 0.61);
const QColor stoneDark = rgb(0.49, 0.45, 0.41);
const QColor joint = rgb(0.24, 0.22, 0.19);
const QColor deep = rgb(0.02, 0.08, 0.15);
const QColor ripple = rgb(0.66, 0.90, 0.92);
const QColor gold = rgb(0.95, 0.71, 0.29);

// Coordinates, radii and pen widths below are in these units; size / design turns them into the
// painter's.
constexpr qreal design = 666;
constexpr qreal centre = design / 2;

QColor withAlpha(QColor colour, qreal alpha)
{
    colour.setAlphaF(float(alpha));
    return colour;
}

// A circle of the given diameter, centred, outlined with a pen of `width`
// design units (or `pixels` when the scaled width would be thinner).
void ring(QPainter& p, qreal diameter, const QBrush& brush, qreal width, qreal scale, qreal minimumPixels = 0)
{
    // The painter is already scaled, so the minimum is converted back to design units. At size 32
    // the scale is about 0.048: a width of 6 would be 0.29 pixels, so 0.75 / 0.048, about 15.6
    // units, is used instead.
    QPen pen(brush, std::max(width * scale, minimumPixels) / scale);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setMiterLimit(10);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const qreal r = diameter / 2;
    p.drawEllipse(QPointF(centre, centre), r, r);
}

void disc(QPainter& p, qreal diameter, const QBrush& brush)
{
    p.setPen(Qt::NoPen);
    p.setBrush(brush);
    const qreal r = diameter / 2;
    p.drawEllipse(QPointF(centre, centre), r, r);
}

// `count` joints 5 units long around a circle of `radius`, then turned.
// QPen dash lengths are in pen widths, so the pattern is divided by the width.
void joints(QPainter& p, qreal radius, int count, qreal width, qreal rotation)
{
    p.save();
    p.translate(centre, centre);
    p.rotate(rotation);
    p.translate(-centre, -centre);
    QPen pen(withAlpha(joint, 0.5), width);
    pen.setCapStyle(Qt::FlatCap);
    // One joint and one gap share an equal part of the circle. For radius 312.5 and 18 joints that
    // part is about 109 units, so the gap is about 104.
    const qreal gap = 2 * M_PI * radius / count - 5;
    pen.setDashPattern({5 / width, gap / width});
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(centre, centre), radius, radius);
    p.restore();
}

void layers(QPainter& p, qreal size, bool active, qreal pulse)
{
    const qreal s = size / design;
    const bool detailed = QuorinMark::isDetailed(size);

    QLinearGradient rim(centre - 292 + 0.2 * 584, centre - 292, centre - 292 + 0.8 * 584, centre + 292);
    rim.setStops({{0, stoneLight}, {0.5, stoneMid}, {1, stoneDark}});
    // A pen of 84 on diameter 584 covers radii 250 to 334, just past the clip at 333, so the
    // stones reach the edge.
    ring(p, 584, rim, 84, s);
    if (detailed) {
        ring(p, 542, withAlpha(joint, 0.16), 42, s);
        // This line at radius 292 parts two courses of stones. The joints of the outer course span
        // 292 to 333, those of the inner one 250 to 292.
        ring(p, 584, withAlpha(joint, 0.5), 4, s);
        joints(p, 312.5, 18, 41, -85);
        joints(p, 271, 14, 42, -72);
    }
    QRadialGradient water(QPointF(centre, centre), 252);
    water.setStops({{0, QuorinColor::accent()}, {0.55, rgb(0.07, 0.31, 0.42)}, {1, deep}});
    // Radius 250 meets the inner edge of the stones.
    disc(p, 500, water);

    struct Ripple {
        qreal radius, width, opacity;
    };
    for (const Ripple& r : {Ripple{62, 7, 0.75}, Ripple{112, 6, 0.5}, Ripple{164, 5, 0.3}, Ripple{214, 4, 0.16}})
        if (detailed || r.radius < 150)
            ring(p, 2 * r.radius, withAlpha(ripple, r.opacity), r.width, s, 0.75);

    if (active) {
        p.save();
        // The ring grows from a tenth to its full diameter of 480, inside the water, while it
        // fades: at pulse 0.5 it has scale 0.55 and opacity 0.45. At pulse 1 it is invisible, so
        // the jump back to 0 does not show it vanish.
        const qreal scale = 0.1 + 0.9 * pulse;
        p.translate(centre, centre);
        p.scale(scale, scale);
        p.translate(-centre, -centre);
        p.setOpacity(p.opacity() * 0.9 * (1 - pulse));
        ring(p, 480, ripple, std::max(6 * s, 1.0) / s, s);
        p.restore();
    }

    // The gradient reaches full transparency at radius 110, the edge of the disc, so the glow has
    // no visible rim.
    QRadialGradient glow(QPointF(centre, centre), 110);
    glow.setStops({{0, rgb(1.0, 0.89, 0.63)}, {0.35, withAlpha(gold, 0.6)}, {1, withAlpha(gold, 0)}});
    disc(p, 220, glow);
    disc(p, 54, rgb(1.0, 0.85, 0.54));
    disc(p, 32, rgb(1.0, 0.97, 0.90));
}

} // namespace

QColor QuorinColor::accent() { return rgb(0.18, 0.56, 0.61); }

void QuorinMark::paint(QPainter& painter, qreal size, bool active, qreal pulse)
{
    const qreal s = size / design;
    // The mark is drawn once into a layer, clipped round, and then casts one
    // soft shadow straight down as a whole.
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Device pixels, rounded up so a fractional size is not cut: 21 at a ratio of 1.5 gives 32.
    // The ratio set next lets the drawing go on in logical units.
    QImage layer(QSize(qCeil(size * dpr), qCeil(size * dpr)), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(dpr);
    layer.fill(Qt::transparent);
    {
        // In its own block, so that this painter has ended before the layer is drawn elsewhere.
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(s, s);
        QPainterPath clip;
        clip.addEllipse(QPointF(centre, centre), 333, 333);
        p.setClipPath(clip);
        layers(p, size, active, pulse);
    }
    QImage shadow(layer.size(), QImage::Format_ARGB32_Premultiplied);
    shadow.setDevicePixelRatio(dpr);
    shadow.fill(Qt::transparent);
    {
        QPainter p(&shadow);
        const int steps = 8;
        const qreal blur = 10 * s;
        // Blurs by stacking eight copies, each a little larger than the last and centred on the
        // same point 10 design units lower. Each has opacity 0.0625; where all overlap on opaque
        // parts they add up to about 0.4.
        for (int i = 0; i < steps; ++i) {
            const qreal grow = blur * (qreal(i) / steps);
            p.setOpacity(0.25 / steps * 2);
            p.drawImage(QRectF(-grow / 2, 10 * s - grow / 2, size + grow, size + grow), layer);
        }
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(QRectF(0, 0, size, size), Qt::black);
    }
    // The shadow goes first, so the mark covers it.
    painter.drawImage(QRectF(0, 0, size, size), shadow);
    painter.drawImage(QRectF(0, 0, size, size), layer);
}

QImage QuorinMark::image(int size, bool active, qreal pulse)
{
    QImage out(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels until filled.
    out.fill(Qt::transparent);
    QPainter p(&out);
    paint(p, size, active, pulse);
    return out;
}

QuorinMark::QuorinMark(int size, QWidget* parent) : QWidget(parent), size_(size)
{
    setFixedSize(size, size);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    animation_.setStartValue(0.0);
    animation_.setEndValue(1.0);
    animation_.setDuration(1400);
    animation_.setEasingCurve(QEasingCurve::OutCubic);
    // Repeats until updatePulse stops it.
    animation_.setLoopCount(-1);
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        pulse_ = value.toReal();
        update();
    });
}

void QuorinMark::setActive(bool active)
{
    if (active == active_)
        return;
    active_ = active;
    updatePulse();
    update();
}

// The pulse runs only while the mark is active and on screen.
void QuorinMark::updatePulse()
{
    if (active_ && isVisible()) {
        if (!isPulsing())
            animation_.start();
    } else {
        animation_.stop();
        // Reset by hand, as the stopped animation sends no more values.
        pulse_ = 0;
    }
}

void QuorinMark::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paint(p, size_, active_, pulse_);
}

void QuorinMark::showEvent(QShowEvent* event)
{
    // Qt has already updated isVisible when a show or hide made by the program arrives here, so
    // updatePulse can rely on it.
    QWidget::showEvent(event);
    updatePulse();
}

void QuorinMark::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    updatePulse();
}
