#include "widgets/common/QuorinMark.h"

#include <gtest/gtest.h>

namespace {

QColor at(const QImage& image, double x, double y) { return image.pixelColor(int(x), int(y)); }

TEST(QuorinMark, AtFullSizeEveryUnitIsOnePixel)
{
    const QImage mark = QuorinMark::image(666);
    const double c = 333;
    // The sun's core in the middle, water to radius 250, stones beyond.
    EXPECT_GT(at(mark, c, c).blue(), 200);
    EXPECT_GT(at(mark, c, c).red(), 240);
    const QColor water = at(mark, c + 240, c);
    EXPECT_LT(water.red(), 40);
    EXPECT_GT(water.blue(), water.red());
    const QColor stone = at(mark, c + 262, c);
    EXPECT_GT(stone.red(), 90);
    EXPECT_NEAR(stone.red(), stone.blue(), 40);
    EXPECT_EQ(at(mark, 2, 2).alpha(), 0);
}

// Below 48 pixels the joints and the two outer ripple rings are left out.
TEST(QuorinMark, DetailStartsAt48)
{
    const auto rippleContrast = [](int size) {
        const QImage mark = QuorinMark::image(size);
        const double s = size / 666.0, c = size / 2.0;
        // The third ripple ring against the water just outside it.
        return at(mark, c + 164 * s, c).green() - at(mark, c + 189 * s, c).green();
    };
    EXPECT_GT(rippleContrast(48) - rippleContrast(47), 12) << rippleContrast(48) << " " << rippleContrast(47);
    const auto jointShade = [](int size) {
        const QImage mark = QuorinMark::image(size);
        const double s = size / 666.0, c = size / 2.0;
        return at(mark, c, c - 271 * s).lightness(); // the inner course, where its shading lies
    };
    EXPECT_LT(jointShade(48), jointShade(47));
}

TEST(QuorinMark, ThePulseRingShowsOnlyWhileActive)
{
    const QImage still = QuorinMark::image(666, false, 0.5);
    const QImage pulsing = QuorinMark::image(666, true, 0.5);
    // Half-way the ring is 0.55 of 480 units across.
    const double r = 0.55 * 240;
    EXPECT_GT(at(pulsing, 333 + r, 333).green(), at(still, 333 + r, 333).green() + 40);
    // At the end of a cycle the ring has faded out completely.
    EXPECT_EQ(QuorinMark::image(666, true, 1.0), QuorinMark::image(666, false, 1.0));
}

TEST(QuorinMark, ThePulseRunsOnlyWhileShownAndActive)
{
    QuorinMark mark(96);
    mark.setActive(true);
    EXPECT_FALSE(mark.isPulsing());
    mark.show();
    EXPECT_TRUE(mark.isPulsing());
    mark.setActive(false);
    EXPECT_FALSE(mark.isPulsing());
    EXPECT_EQ(mark.pulse(), 0);
    mark.setActive(true);
    mark.hide();
    EXPECT_FALSE(mark.isPulsing());
    EXPECT_EQ(mark.size(), QSize(96, 96));
}

} // namespace
