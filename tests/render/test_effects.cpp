#include "effects.h"
#include "patches.h"
#include "renderer.h"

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

// The mean colour of the cell of `before` from (x, y) on, at most s x s, cut at the picture's edges.
QRgb cellMean(const QImage& before, int x, int y, int s)
{
    const int w = std::min(s, before.width() - x);
    const int h = std::min(s, before.height() - y);
    int r = 0, g = 0, b = 0;
    for (int yy = y; yy < y + h; ++yy)
        for (int xx = x; xx < x + w; ++xx) {
            r += qRed(before.pixel(xx, yy));
            g += qGreen(before.pixel(xx, yy));
            b += qBlue(before.pixel(xx, yy));
        }
    return qRgb(r / (w * h), g / (w * h), b / (w * h));
}

} // namespace

// Every cell takes its integer mean: whole cells from the top-left as always, and the columns and
// rows past the last whole cell as cells of their own, so that no pixel keeps its own colour.
TEST(Pixellate, EveryCellWholeOrCutTakesItsIntegerMean)
{
    struct Case {
        int w, h, cell;
    };
    const Case cases[] = {
        {10, 7, 4},  // a remainder column band, a remainder row band and their corner
        {60, 60, 7}, // 8 whole cells and a 4-pixel L
        {16, 16, 12},
        {20, 20, 20}, // one whole cell, no remainder
        {24, 12, 6},  // whole cells only
        {5, 3, 11},   // cells larger than the mask: one cell of the whole mask
        {30, 4, 8},   // cells taller than the mask: one row of cut cells
        {1, 9, 4},
        {2, 2, 2},
    };
    for (const Case& c : cases) {
        const QImage before = noise(c.w, c.h, unsigned(c.w * 100 + c.cell));
        QImage p = before;
        pixellate(p, c.cell);
        int kept = 0;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                EXPECT_EQ(p.pixel(x, y), cellMean(before, x / c.cell * c.cell, y / c.cell * c.cell, c.cell))
                    << c.w << "x" << c.h << " cells of " << c.cell << " at " << x << "," << y;
                kept += p.pixel(x, y) == before.pixel(x, y);
            }
        // Noise has no cell whose mean is every pixel of it.
        EXPECT_LT(kept, c.w * c.h / 4) << c.w << "x" << c.h << " cells of " << c.cell;
    }

    QImage cell = filled(2, 2, qRgb(0, 9, 9));
    cell.setPixel(1, 1, qRgb(3, 9, 9));
    pixellate(cell, 2);
    EXPECT_EQ(cell.pixel(0, 0), qRgb(0, 9, 9)); // 3 / 4, remainder dropped

    QImage white = filled(20, 20, qRgb(255, 255, 255));
    pixellate(white, 20);
    EXPECT_EQ(white, filled(20, 20, qRgb(255, 255, 255)));

    const QImage before = noise(10, 7);
    for (const int size : {1, 0, -3}) { // one-pixel cells and sizes below 1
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

    // A clone of the patch's size is copied as it is.
    in.clone = noise(8, 6, 6);
    p = frame;
    paintEffect(p, EffectClone, in);
    EXPECT_EQ(p, in.clone);
    // Smaller: stretched over the whole patch. One colour stays that colour everywhere, and a
    // clone of four quarters keeps each quarter's colour at its corner of the patch.
    for (const QSize size : {QSize(3, 2), QSize(1, 1)}) {
        in.clone = filled(size.width(), size.height(), qRgb(1, 2, 3));
        p = frame;
        paintEffect(p, EffectClone, in);
        EXPECT_EQ(p, filled(8, 6, qRgb(1, 2, 3))) << size.width() << "x" << size.height();
    }
    const QRgb quarters[4] = {qRgb(200, 0, 0), qRgb(0, 200, 0), qRgb(0, 0, 200), qRgb(90, 90, 90)};
    in.clone = QImage(2, 2, QImage::Format_RGB32);
    for (int k = 0; k < 4; ++k)
        in.clone.setPixel(k % 2, k / 2, quarters[k]);
    p = frame;
    paintEffect(p, EffectClone, in);
    EXPECT_EQ(p.pixel(0, 0), quarters[0]);
    EXPECT_EQ(p.pixel(7, 0), quarters[1]);
    EXPECT_EQ(p.pixel(0, 5), quarters[2]);
    EXPECT_EQ(p.pixel(7, 5), quarters[3]);
    // Larger: shrunk to the patch, not cut: a clone of 2 x 2 blocks twice the patch's size gives
    // each block's colour to one pixel.
    const QImage blocks = noise(8, 6, 7);
    in.clone = blocks.scaled(16, 12);
    ASSERT_EQ(in.clone.pixel(15, 11), blocks.pixel(7, 5));
    p = frame;
    paintEffect(p, EffectClone, in);
    EXPECT_EQ(p, blocks);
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

// The clone is taken at the size of the track's first mask; a later, larger mask is covered
// whole, wherever the clone came from and whatever its size.
TEST(Clone, CoversAGrownMaskWhole)
{
    MyTargetImage track;
    resetTrack(track, 10);
    const auto mask = [&](int f, QRect r) {
        track.FrameX[size_t(f)] = r.x();
        track.FrameY[size_t(f)] = r.y();
        track.FrameW[size_t(f)] = r.width();
        track.FrameH[size_t(f)] = r.height();
        setFrameOrigin(track, f, MaskSource::Tracked);
    };
    mask(0, QRect(30, 30, 20, 20));
    const QRect grown(20, 20, 60, 60);
    mask(5, grown);
    // A red object on green ground; the clone comes from a blue picture.
    QImage frame = filled(120, 100, qRgb(0, 160, 0));
    for (int y = grown.top(); y <= grown.bottom(); ++y)
        for (int x = grown.left(); x <= grown.right(); ++x)
            frame.setPixel(x, y, qRgb(220, 10, 10));
    const QImage source = noise(120, 100, 9);
    QImage blue = source;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 120; ++x)
            blue.setPixel(x, y, qRgb(0, qGreen(source.pixel(x, y)) / 2, 255));

    EffectInputs in;
    in.clone = clonePatchFor(track, 9, blue, QPoint(5, 5));
    ASSERT_EQ(in.clone.size(), QSize(20, 20));
    for (const QImage& clone : {in.clone, blue.copy(0, 0, 1, 1), blue.copy(0, 0, 90, 70)}) {
        EffectInputs inputs;
        inputs.clone = clone;
        QImage out = frame;
        renderDisguise(out, track, 5, EffectClone, inputs);
        int shown = 0;
        for (int y = grown.top(); y <= grown.bottom(); ++y)
            for (int x = grown.left(); x <= grown.right(); ++x)
                shown += qRed(out.pixel(x, y)) > 0;
        EXPECT_EQ(shown, 0) << "clone of " << clone.width() << "x" << clone.height();
    }
    // On the frame of the size it was taken for, the mask shows the clone as it is (inside the
    // two-pixel bands the edge blending softens).
    QImage first = frame;
    renderDisguise(first, track, 0, EffectClone, in);
    EXPECT_EQ(first.copy(33, 33, 14, 14), in.clone.copy(3, 3, 14, 14));
}

// A part of a grey picture is the same part of it in colour, black outside it.
TEST(Patches, GreyPictureCopiesAsItsColourCopy)
{
    QImage grey(9, 6, QImage::Format_Grayscale8);
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x)
            grey.scanLine(y)[x] = uchar(x * 29 + y * 43);
    const QImage colour = grey.convertToFormat(QImage::Format_RGB32);
    for (const QRect area : {QRect(2, 1, 4, 3), QRect(-2, -1, 6, 4), QRect(6, 3, 5, 5), QRect(20, 20, 3, 3)}) {
        const QImage a = copyArea(grey, area);
        EXPECT_EQ(a.format(), QImage::Format_RGB32);
        EXPECT_EQ(a, copyArea(colour, area)) << area.x() << "," << area.y();
    }
    EXPECT_EQ(copyArea(grey, QRect(-2, -1, 6, 4)).pixel(0, 0), qRgb(0, 0, 0));
}
