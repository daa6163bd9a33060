#include "effects.h"

#include <QPainter>
#include <algorithm>
#include <vector>

namespace nimbrel {

namespace {

void ensureRgb32(QImage& image)
{
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)
        image = image.convertToFormat(QImage::Format_RGB32);
}

// One pass of a box filter of radius r over n values spaced `step` apart, edges clamped: the
// window [i - r, i + r] counts the first value for every place before the start and the last
// for every place past the end. Exact integer sums, rounded to the nearest on division.
void boxPass(uint8_t* data, int n, ptrdiff_t step, int64_t r, std::vector<int64_t>& prefix)
{
    prefix.resize(size_t(n) + 1);
    prefix[0] = 0;
    for (int i = 0; i < n; ++i)
        prefix[size_t(i) + 1] = prefix[size_t(i)] + data[i * step];
    const int64_t first = data[0];
    const int64_t last = data[(n - 1) * step];
    const int64_t width = 2 * r + 1;
    for (int i = 0; i < n; ++i) {
        const int64_t lo = int64_t(i) - r;
        const int64_t hi = int64_t(i) + r;
        const int64_t inLo = std::max<int64_t>(lo, 0);
        const int64_t inHi = std::min<int64_t>(hi, n - 1);
        int64_t sum = prefix[size_t(inHi) + 1] - prefix[size_t(inLo)];
        if (lo < 0)
            sum += -lo * first;
        if (hi > n - 1)
            sum += (hi - (n - 1)) * last;
        data[i * step] = uint8_t((sum + width / 2) / width);
    }
}

} // namespace

void fillPatch(QImage& patch, const QColor& colour)
{
    if (patch.isNull())
        return;
    ensureRgb32(patch);
    patch.fill(qRgb(colour.red(), colour.green(), colour.blue()));
}

void pixellate(QImage& patch, int cellSize)
{
    const int s = std::max(cellSize, 1);
    if (s == 1 || patch.isNull())
        return;
    ensureRgb32(patch);
    const int64_t area = int64_t(s) * s;
    for (int y = 0; y + s <= patch.height(); y += s) {
        for (int x = 0; x + s <= patch.width(); x += s) {
            int64_t r = 0, g = 0, b = 0;
            for (int yy = y; yy < y + s; ++yy) {
                const QRgb* line = reinterpret_cast<const QRgb*>(patch.constScanLine(yy));
                for (int xx = x; xx < x + s; ++xx) {
                    r += qRed(line[xx]);
                    g += qGreen(line[xx]);
                    b += qBlue(line[xx]);
                }
            }
            const QRgb mean = qRgb(int(r / area), int(g / area), int(b / area));
            for (int yy = y; yy < y + s; ++yy) {
                QRgb* line = reinterpret_cast<QRgb*>(patch.scanLine(yy));
                std::fill(line + x, line + x + s, mean);
            }
        }
    }
}

void blurBitmap(QImage& bitmap, int left, int top, int right, int bottom, int amount)
{
    if (amount < 1 || bitmap.isNull())
        return;
    ensureRgb32(bitmap);
    if (right == 0)
        right = bitmap.width();
    if (bottom == 0)
        bottom = bitmap.height();
    const QRect area = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)).intersected(bitmap.rect());
    if (area.isEmpty())
        return;
    const int w = area.width();
    const int h = area.height();
    const ptrdiff_t stride = bitmap.bytesPerLine();
    uint8_t* origin = bitmap.scanLine(area.top()) + ptrdiff_t(area.left()) * 4;
    std::vector<int64_t> prefix;
    for (int pass = 0; pass < 3; ++pass) {
        for (int channel = 0; channel < 3; ++channel) { // blue, green, red of each 32-bit pixel
            for (int y = 0; y < h; ++y)
                boxPass(origin + y * stride + channel, w, 4, amount, prefix);
            for (int x = 0; x < w; ++x)
                boxPass(origin + ptrdiff_t(x) * 4 + channel, h, stride, amount, prefix);
        }
    }
}

void clonePatch(QImage& patch, const QImage& clone)
{
    if (patch.isNull() || clone.isNull())
        return;
    ensureRgb32(patch);
    QPainter p(&patch);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QPoint(0, 0), clone);
}

void paintEffect(QImage& patch, int effect, const EffectInputs& inputs)
{
    switch (effect) {
    case EffectColour:
        fillPatch(patch, inputs.colour);
        break;
    case EffectPixellate:
        pixellate(patch, inputs.pixsize);
        break;
    case EffectBlur:
        blurBitmap(patch, 0, 0, 0, 0, inputs.blur);
        break;
    case EffectClone:
        clonePatch(patch, inputs.clone);
        break;
    default:
        break;
    }
}

namespace {

// Pixel access for the blending: white outside the bitmap, writes outside dropped.
struct Canvas {
    QImage& image;
    QRgb get(int x, int y) const
    {
        if (x < 0 || y < 0 || x >= image.width() || y >= image.height())
            return qRgb(255, 255, 255);
        return reinterpret_cast<const QRgb*>(image.constScanLine(y))[x];
    }
    void set(int x, int y, QRgb c)
    {
        if (x < 0 || y < 0 || x >= image.width() || y >= image.height())
            return;
        reinterpret_cast<QRgb*>(image.scanLine(y))[x] = c;
    }
    // The pixel becomes the integer mean of the five pixels through it along (dx, dy).
    void smooth(int x, int y, int dx, int dy)
    {
        int r = 0, g = 0, b = 0;
        for (int k = -2; k <= 2; ++k) {
            const QRgb c = get(x + k * dx, y + k * dy);
            r += qRed(c);
            g += qGreen(c);
            b += qBlue(c);
        }
        set(x, y, qRgb(r / 5, g / 5, b / 5));
    }
};

bool blended(uint16_t e)
{
    return e >= 2 && e <= 65533;
}

} // namespace

void blendedges(QImage& bitmap, uint16_t left, uint16_t right, uint16_t top, uint16_t bottom)
{
    if (bitmap.isNull())
        return;
    ensureRgb32(bitmap);
    Canvas canvas{bitmap};
    // Rows and columns outside the bitmap are skipped: nothing there can change.
    const int lastRow = std::min<int>(bottom, bitmap.height() - 1);
    for (int r = top; r <= lastRow; ++r)
        for (const uint16_t e : {left, right})
            if (blended(e))
                for (int c = e - 2; c <= e + 2; ++c)
                    canvas.smooth(c, r, 1, 0);
    const int lastColumn = std::min<int>(right, bitmap.width() - 1);
    for (int c = left; c <= lastColumn; ++c)
        for (const uint16_t e : {top, bottom})
            if (blended(e))
                for (int r = e - 2; r <= e + 2; ++r)
                    canvas.smooth(c, r, 0, 1);
}

} // namespace nimbrel
