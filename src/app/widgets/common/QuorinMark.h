#pragma once

#include <QColor>
#include <QImage>
#include <QVariantAnimation>
#include <QWidget>

class QPainter;

// The accent colour of the whole program.
namespace QuorinColor {
QColor accent();
}

// The logo: a ring of stones around dark water with ripples and a small sun,
// drawn at any size, with a pulse ring that spreads over the water while the
// mark is active. Decoration only: it takes no focus and no accessible name.
class QuorinMark : public QWidget {
    Q_OBJECT

public:
    explicit QuorinMark(int size, QWidget* parent = nullptr);

    bool isActive() const { return active_; }
    void setActive(bool active);
    // The pulse's place in its cycle, 0 to 1; 0 while not pulsing.
    qreal pulse() const { return pulse_; }
    bool isPulsing() const { return animation_.state() == QAbstractAnimation::Running; }

    // Draws the mark into a square of `size` pixels at the painter's origin.
    // `pulse` in 0…1 places the pulse ring; nothing draws it when inactive.
    static void paint(QPainter& painter, qreal size, bool active, qreal pulse);
    static QImage image(int size, bool active = false, qreal pulse = 0);
    // Sizes of 48 and more show the joints and all four ripple rings.
    static bool isDetailed(qreal size) { return size >= 48; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updatePulse();

    int size_;
    bool active_ = false;
    qreal pulse_ = 0;
    QVariantAnimation animation_;
};
