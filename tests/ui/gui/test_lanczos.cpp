// The logo's sizing rule and the Lanczos-3 resampler behind it.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <cstdlib>

#include "ui/gui/lanczos.h"

namespace dolbrix {
namespace {

// Input size and the size expected for it, written out as plain numbers so the rule is not checked
// against itself.
struct SizeCase {
    QSize original;
    QSize shown;
};

// Readable case names in test listings.
void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.original.width() << "x" << c.original.height();
}

class LogoSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(LogoSize, FitsIn260By160WithoutEnlarging) {
    EXPECT_EQ(scaled_logo_size(GetParam().original), GetParam().shown);
}

// The tighter side sets one scale for both: 1024x1024 is bound by its height, 160/1024, and
// 300x161 by its width, where 161 * 260 / 300 = 139.53 gives 139.
INSTANTIATE_TEST_SUITE_P(
    LoginScreenSizes, LogoSize,
    ::testing::Values(SizeCase{{520, 320}, {260, 160}}, SizeCase{{1000, 200}, {260, 52}},
                      SizeCase{{300, 161}, {260, 139}}, SizeCase{{1024, 1024}, {160, 160}},
                      SizeCase{{100, 50}, {100, 50}}, SizeCase{{260, 160}, {260, 160}},
                      SizeCase{{261, 100}, {260, 99}}, SizeCase{{540, 200}, {260, 96}},
                      // Rounding down must not make a very thin logo vanish.
                      SizeCase{{5000, 2}, {260, 1}}));

QImage flat(QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(colour);
    return image;
}

TEST(LanczosResize, KeepsAFlatImageFlatAtEverySize) {
    const QColor colour(37, 180, 211, 255);
    // Halving, a strong uneven shrink, a single pixel and an enlargement. Exact equality needs the
    // filter weights behind an output pixel to add up to one.
    for (const QSize target : {QSize(260, 160), QSize(33, 7), QSize(1, 1), QSize(700, 500)}) {
        const QImage out = lanczos_resize(flat({520, 320}, colour), target);
        // Has to stop here on a wrong size: a null result would run neither loop and pass unseen.
        ASSERT_EQ(out.size(), target);
        for (int y = 0; y < out.height(); ++y) {
            for (int x = 0; x < out.width(); ++x) {
                ASSERT_EQ(out.pixelColor(x, y), colour)
                    << target.width() << "x" << target.height() << " at " << x << "," << y;
            }
        }
    }
}

TEST(LanczosResize, AveragesFineDetailInsteadOfPickingPixels) {
    // One-pixel black and white stripes shrunk four times: a filter gives an even grey where
    // nearest-neighbour picking would give pure black or pure white.
    QImage stripes(400, 40, QImage::Format_RGBA8888);
    for (int x = 0; x < stripes.width(); ++x) {
        const QColor c = x % 2 == 0 ? QColor(0, 0, 0) : QColor(255, 255, 255);
        for (int y = 0; y < stripes.height(); ++y) {
            stripes.setPixelColor(x, y, c);
        }
    }
    const QImage out = lanczos_resize(stripes, {100, 10});
    // Lanczos-3 widened for a fourfold shrink reaches 3 * 4 = 12 source pixels, or three output
    // columns, so skipping five at each end keeps the image border out of the result.
    for (int x = 5; x < 95; ++x) {
        EXPECT_NEAR(out.pixelColor(x, 5).red(), 128, 6) << "column " << x;
    }
}

TEST(LanczosResize, TransparentPixelsLendNoColour) {
    // Left half opaque red, right half fully transparent green: no green may show up.
    QImage image(64, 16, QImage::Format_RGBA8888);
    // RGBA8888 is not premultiplied, so the green stays stored behind alpha 0. Averaging the
    // channels without weighting them by alpha would mix it in along the edge.
    image.fill(QColor(0, 255, 0, 0));
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 32; ++x) {
            image.setPixelColor(x, y, QColor(255, 0, 0, 255));
        }
    }
    const QImage out = lanczos_resize(image, {16, 4});
    for (int x = 0; x < 16; ++x) {
        const QColor c = out.pixelColor(x, 2);
        if (c.alpha() > 0) {
            EXPECT_LE(c.green(), 1) << "column " << x;
        }
    }
    // Both columns lie clear of the edge at source column 32: the window of column 2 is centred on
    // 10 and ends near 22, that of column 14 starts near 46.
    EXPECT_EQ(out.pixelColor(2, 2), QColor(255, 0, 0, 255));
    EXPECT_EQ(out.pixelColor(14, 2).alpha(), 0);
}

TEST(LanczosResize, NullInputOrEmptyTargetGivesNullImage) {
    EXPECT_TRUE(lanczos_resize(QImage(), {10, 10}).isNull());
    EXPECT_TRUE(lanczos_resize(flat({4, 4}, Qt::red), {0, 10}).isNull());
}

TEST(FitLogo, ShrinksLargeLogosAndLeavesSmallOnesAlone) {
    const QImage large = flat({1000, 200}, QColor(10, 20, 30));
    const QImage shrunk = fit_logo(large);
    EXPECT_EQ(shrunk.size(), QSize(260, 52));
    EXPECT_EQ(shrunk.pixelColor(100, 20), QColor(10, 20, 30));

    const QImage small = flat({100, 50}, QColor(1, 2, 3));
    // QImage equality compares size and pixels, so a small logo must come back unchanged.
    EXPECT_EQ(fit_logo(small), small);
}

}  // namespace
}  // namespace dolbrix
