#pragma once
#include <QImage>
#include <QList>
#include <QRect>
#include <random>

namespace testclips {

// Random colours, each channel from lo to hi, the same for the same seed.
inline QImage noise(int w, int h, unsigned seed, int lo = 0, int hi = 255)
{
    QImage img(w, h, QImage::Format_RGB32);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> level(lo, hi);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgb(level(rng), level(rng), level(rng)));
    return img;
}

// A textured 24x24 object on a quieter textured 160x120 background, moving by (3, 2) each frame
// from (40, 30). From frame `vanishAt` on the object is gone.
inline QList<QImage> movingObject(int frames, int vanishAt = 1000)
{
    const QImage background = noise(160, 120, 1, 60, 120);
    const QImage object = noise(24, 24, 2);
    QList<QImage> out;
    for (int f = 0; f < frames; ++f) {
        QImage frame = background.copy();
        if (f < vanishAt)
            for (int y = 0; y < 24; ++y)
                for (int x = 0; x < 24; ++x)
                    frame.setPixel(40 + 3 * f + x, 30 + 2 * f + y, object.pixel(x, y));
        out << frame;
    }
    return out;
}

// The object of movingObject, moving the same way over a coarse 160x120 texture that changes at
// frame `at` to another one, darker (or brighter) than the first: a shot change.
inline QList<QImage> movingAcrossAShotChange(int frames, int at, bool brighter = false)
{
    const QImage first = noise(20, 15, 5, 40, 200).scaled(160, 120);
    const QImage second = (brighter ? noise(20, 15, 7, 100, 250) : noise(20, 15, 7, 10, 150)).scaled(160, 120);
    const QImage object = noise(24, 24, 2);
    QList<QImage> out;
    for (int f = 0; f < frames; ++f) {
        QImage frame = (f < at ? first : second).copy();
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x)
                frame.setPixel(40 + 3 * f + x, 30 + 2 * f + y, object.pixel(x, y));
        out << frame;
    }
    return out;
}

// Two textured 24x24 squares on a quieter 200x150 background: A from (20, 20) moving (3, 2) a
// frame, B from (150, 100) moving (-2, -1).
inline QList<QImage> twoSquares(int frames)
{
    const QImage background = noise(200, 150, 1, 60, 120);
    const QImage a = noise(24, 24, 2);
    const QImage b = noise(24, 24, 3);
    QList<QImage> out;
    for (int f = 0; f < frames; ++f) {
        QImage frame = background.copy();
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x) {
                frame.setPixel(20 + 3 * f + x, 20 + 2 * f + y, a.pixel(x, y));
                frame.setPixel(150 - 2 * f + x, 100 - f + y, b.pixel(x, y));
            }
        out << frame;
    }
    return out;
}

inline QRect squareA(int f) { return {20 + 3 * f, 20 + 2 * f, 24, 24}; }
inline QRect squareB(int f) { return {150 - 2 * f, 100 - f, 24, 24}; }

} // namespace testclips
