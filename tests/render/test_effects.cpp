#include "effects.h"

#include <gtest/gtest.h>
#include <random>

using namespace nimbrel;

namespace {

QImage noise(int w, int h, unsigned seed = 1)
{
    QImage img(w, h, QImage::Format_RGB32);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgb(int(rng() % 256), int(rng() % 256), int(rng() % 256)));
    return img;
}

QImage filled(int w, int h, QRgb c)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    return img;
}

// A one-row or one-column picture of grey levels.
QImage greys(const std::vector<int>& levels, bool row = true)
{
    const int n = int(levels.size());
    QImage img(row ? n : 1, row ? 1 : n, QImage::Format_RGB32);
    for (int i = 0; i < n; ++i)
        img.setPixel(row ? i : 0, row ? 0 : i, qRgb(levels[size_t(i)], levels[size_t(i)], levels[size_t(i)]));
    return img;
}

std::vector<int> levelsOf(const QImage& img)
{
    std::vector<int> out;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            out.push_back(qRed(img.pixel(x, y)));
    return out;
}

} // namespace

TEST(Pixellate, WholeCellsTakeTheirIntegerMeanAndTheRestStays)
{
    const QImage before = noise(10, 7);
    QImage p = before;
    pixellate(p, 4);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 10; ++x) {
            if (x >= 8 || y >= 4) {
                EXPECT_EQ(p.pixel(x, y), before.pixel(x, y)) << x << "," << y;
                continue;
            }
            const int cx = x / 4 * 4;
            int r = 0, g = 0, b = 0;
            for (int yy = 0; yy < 4; ++yy)
                for (int xx = cx; xx < cx + 4; ++xx) {
                    r += qRed(before.pixel(xx, yy));
                    g += qGreen(before.pixel(xx, yy));
                    b += qBlue(before.pixel(xx, yy));
                }
            EXPECT_EQ(p.pixel(x, y), qRgb(r / 16, g / 16, b / 16)) << x << "," << y;
        }

    QImage cell = filled(2, 2, qRgb(0, 9, 9));
    cell.setPixel(1, 1, qRgb(3, 9, 9));
    pixellate(cell, 2);
    EXPECT_EQ(cell.pixel(0, 0), qRgb(0, 9, 9)); // 3 / 4, remainder dropped

    QImage white = filled(20, 20, qRgb(255, 255, 255));
    pixellate(white, 20);
    EXPECT_EQ(white, filled(20, 20, qRgb(255, 255, 255)));

    for (const int size : {1, 0, -3, 11}) { // one-pixel cells, sizes below 1, a cell larger than the patch
        QImage q = before;
        pixellate(q, size);
        EXPECT_EQ(q, before) << size;
    }
}

TEST(Effects, FillCloneAndUnknownEffect)
{
    const QImage frame = noise(8, 6);
    EffectInputs in;
    QImage p = frame;
    paintEffect(p, EffectColour, in);
    EXPECT_EQ(p, filled(8, 6, qRgb(0, 0, 0))); // black before any colour is chosen
    in.colour = QColor(10, 200, 30);
    paintEffect(p, EffectColour, in);
    EXPECT_EQ(p.pixel(7, 5), qRgb(10, 200, 30));

    // Clone smaller than the patch: only its area, from the top-left, changes.
    in.clone = filled(3, 2, qRgb(1, 2, 3));
    p = frame;
    paintEffect(p, EffectClone, in);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(p.pixel(x, y), (x < 3 && y < 2) ? qRgb(1, 2, 3) : frame.pixel(x, y));
    // Larger: cut off at the patch's edges.
    in.clone = noise(12, 9, 5);
    p = frame;
    paintEffect(p, EffectClone, in);
    EXPECT_EQ(p, in.clone.copy(0, 0, 8, 6));
    // None placed yet, or an effect outside the list: unchanged.
    in.clone = QImage();
    for (const int effect : {int(EffectClone), 4, -1}) {
        p = frame;
        paintEffect(p, effect, in);
        EXPECT_EQ(p, frame) << effect;
    }
}

TEST(Blur, SoftensInPlaceKeepsSizeAndUniformAreas)
{
    QImage flat = filled(30, 20, qRgb(40, 80, 120));
    blurBitmap(flat, 0, 0, 0, 0, 4);
    EXPECT_EQ(flat, filled(30, 20, qRgb(40, 80, 120)));

    const QImage before = noise(30, 20);
    for (const int amount : {0, -2}) {
        QImage same = before;
        blurBitmap(same, 0, 0, 0, 0, amount);
        EXPECT_EQ(same, before);
    }

    // A step from black to white: monotone across, symmetric, ends kept by the clamped edges.
    QImage step = filled(40, 3, qRgb(0, 0, 0));
    for (int x = 20; x < 40; ++x)
        for (int y = 0; y < 3; ++y)
            step.setPixel(x, y, qRgb(255, 255, 255));
    blurBitmap(step, 0, 0, 0, 0, 3);
    EXPECT_EQ(step.size(), QSize(40, 3));
    EXPECT_EQ(qRed(step.pixel(0, 1)), 0);
    EXPECT_EQ(qRed(step.pixel(39, 1)), 255);
    for (int x = 1; x < 40; ++x)
        EXPECT_GE(qRed(step.pixel(x, 1)), qRed(step.pixel(x - 1, 1)));
    EXPECT_GT(qRed(step.pixel(19, 1)), 0);
    EXPECT_LT(qRed(step.pixel(20, 1)), 255);
    EXPECT_EQ(qRed(step.pixel(19, 1)) + qRed(step.pixel(20, 1)), 255);

    // Only the rectangle given is blurred.
    QImage part = before;
    blurBitmap(part, 10, 5, 20, 15, 2);
    EXPECT_EQ(part.copy(0, 0, 10, 20), before.copy(0, 0, 10, 20));
    EXPECT_NE(part.copy(10, 5, 10, 10), before.copy(10, 5, 10, 10));
    // A huge amount is as safe as a small one: everything tends to the mean.
    QImage huge = before;
    blurBitmap(huge, 0, 0, 0, 0, 2000000000);
    EXPECT_EQ(huge.size(), before.size());
}

TEST(BlendEdges, RunningAveragesAcrossEachEdgeLine)
{
    // One row, the edge column 3 given as both left and right: its band is smoothed twice, each
    // pixel from its neighbours as they stand, white past the end.
    QImage row = greys({0, 0, 0, 100, 100, 100, 100});
    blendedges(row, 3, 3, 0, 0);
    EXPECT_EQ(levelsOf(row), (std::vector<int>{0, 93, 63, 90, 93, 132, 100}));

    // A picture of one colour stays as it is.
    QImage flat = filled(40, 30, qRgb(90, 60, 30));
    blendedges(flat, 10, 20, 8, 18);
    EXPECT_EQ(flat, filled(40, 30, qRgb(90, 60, 30)));

    // Edges at 0 or 1 are not blended; the others are.
    const QImage pic = noise(40, 30, 3);
    for (const uint16_t low : {uint16_t(0), uint16_t(1)}) {
        QImage b = pic;
        blendedges(b, low, 20, low, 18);
        EXPECT_EQ(b.copy(0, 0, 4, 16), pic.copy(0, 0, 4, 16)) << low; // left edge untouched
        EXPECT_NE(b.copy(18, 2, 5, 10), pic.copy(18, 2, 5, 10)) << low;
        EXPECT_NE(b.copy(4, 16, 10, 5), pic.copy(4, 16, 10, 5)) << low;
    }

    // With left 2 the band reaches past the border: column 0 mixes in white and grows lighter.
    QImage dark = filled(10, 6, qRgb(20, 20, 20));
    blendedges(dark, 2, 8, 0, 5);
    EXPECT_GT(qRed(dark.pixel(0, 2)), 20);
}

TEST(BlendEdges, EmptyAndNegativeRectangles)
{
    // Width and height 0 soften a small cross through the point.
    const QImage pic = noise(30, 30, 4);
    QImage cross = pic;
    blendedges(cross, 10, 10, 12, 12);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) {
            const bool onCross = (y == 12 && x >= 8 && x <= 12) || (x == 10 && y >= 10 && y <= 14);
            if (!onCross) {
                EXPECT_EQ(cross.pixel(x, y), pic.pixel(x, y)) << x << "," << y;
            }
        }
    EXPECT_NE(cross, pic);

    // A negative left: no columns for the horizontal edges, the left line lies outside, the
    // right edge is blended on every row.
    QImage neg = pic;
    blendedges(neg, uint16_t(-3), 7, 5, 15);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) {
            const bool rightBand = x >= 5 && x <= 9 && y >= 5 && y <= 15;
            if (!rightBand) {
                EXPECT_EQ(neg.pixel(x, y), pic.pixel(x, y)) << x << "," << y;
            }
        }
    EXPECT_NE(neg, pic);

    // Blending twice softens further.
    QImage twice = pic;
    blendedges(twice, 10, 20, 10, 20);
    const QImage once = twice;
    blendedges(twice, 10, 20, 10, 20);
    EXPECT_NE(twice, once);
}
