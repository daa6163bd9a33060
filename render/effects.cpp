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

// The sum of the window [-r, r] round element 0 of n values, the edges clamped: the first value
// stands for every place before the start and the last for every place past the end.
template <typename At> uint64_t firstWindow(At at, int n, uint64_t r)
{
    const uint64_t inside = std::min<uint64_t>(r, uint64_t(n - 1));
    uint64_t sum = (r + 1) * at(0);
    for (uint64_t k = 1; k <= inside; ++k)
        sum += at(int(k));
    sum += (r - inside) * at(n - 1);
    return sum;
}

// One box pass down the columns of `rows` rows of `rowBytes` bytes each, from `in` to `out`, a
// whole row of running sums at a time.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
// Wider vectors where the processor has them, chosen when the program starts.
#define NIMBREL_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define NIMBREL_WIDE_VECTORS
#endif
NIMBREL_WIDE_VECTORS
void boxDown(const uint8_t* in, uint8_t* out, size_t rowBytes, int rows, uint64_t r, std::vector<uint64_t>& wide,
             std::vector<int32_t>& sums)
{
    const auto rowAt = [&](int64_t y) { return in + rowBytes * size_t(y); };
    const int64_t last = rows - 1;
    const uint64_t width = 2 * r + 1;
    // Narrow sums and a float quotient where they are exact, which the compiler can vectorise.
    if (width * 255 < (uint64_t(1) << 24)) {
        sums.resize(rowBytes);
        for (size_t k = 0; k < rowBytes; ++k)
            sums[k] = int32_t(firstWindow([&](int y) { return uint64_t(rowAt(y)[k]); }, rows, r));
        const float inverse = 1.0f / float(width);
        int32_t* __restrict s = sums.data();
        for (int64_t y = 0; y < rows; ++y) {
            // Restricted: a byte store may otherwise alias the sums, which keeps the compiler
            // from doing this loop many bytes at a time.
            uint8_t* __restrict o = out + rowBytes * size_t(y);
            const uint8_t* __restrict enter = rowAt(std::min<int64_t>(y + int64_t(r) + 1, last));
            const uint8_t* __restrict leave = rowAt(std::max<int64_t>(y - int64_t(r), 0));
            for (size_t k = 0; k < rowBytes; ++k) {
                o[k] = uint8_t(int32_t(float(s[k]) * inverse + 0.5f));
                s[k] = s[k] + enter[k] - leave[k];
            }
        }
        return;
    }
    wide.resize(rowBytes);
    for (size_t k = 0; k < rowBytes; ++k)
        wide[k] = firstWindow([&](int y) { return uint64_t(rowAt(y)[k]); }, rows, r);
    for (int64_t y = 0; y < rows; ++y) {
        uint8_t* o = out + rowBytes * size_t(y);
        const uint8_t* enter = rowAt(std::min<int64_t>(y + int64_t(r) + 1, last));
        const uint8_t* leave = rowAt(std::max<int64_t>(y - int64_t(r), 0));
        for (size_t k = 0; k < rowBytes; ++k) {
            o[k] = uint8_t((wide[k] + width / 2) / width);
            wide[k] = wide[k] + enter[k] - leave[k];
        }
    }
}

// Three box passes down the columns of a w x h picture of 32-bit pixels held in `a`; the result
// ends in `a`, `b` is scratch.
void threePassesDown(std::vector<uint32_t>& a, std::vector<uint32_t>& b, int w, int h, uint64_t r,
                     std::vector<uint64_t>& wide, std::vector<int32_t>& sums)
{
    b.resize(a.size());
    for (int pass = 0; pass < 3; ++pass) {
        boxDown(reinterpret_cast<const uint8_t*>(a.data()), reinterpret_cast<uint8_t*>(b.data()), size_t(w) * 4, h,
                r, wide, sums);
        a.swap(b);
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
    // Cells from the top-left; the columns and rows past the last whole cell are cells of their
    // own, narrower or lower, so that no pixel of the patch keeps its own colour.
    for (int y = 0; y < patch.height(); y += s) {
        const int ch = std::min(s, patch.height() - y);
        for (int x = 0; x < patch.width(); x += s) {
            const int cw = std::min(s, patch.width() - x);
            const int64_t area = int64_t(cw) * ch;
            int64_t r = 0, g = 0, b = 0;
            for (int yy = y; yy < y + ch; ++yy) {
                const QRgb* line = reinterpret_cast<const QRgb*>(patch.constScanLine(yy));
                for (int xx = x; xx < x + cw; ++xx) {
                    r += qRed(line[xx]);
                    g += qGreen(line[xx]);
                    b += qBlue(line[xx]);
                }
            }
            const QRgb mean = qRgb(int(r / area), int(g / area), int(b / area));
            for (int yy = y; yy < y + ch; ++yy) {
                QRgb* line = reinterpret_cast<QRgb*>(patch.scanLine(yy));
                std::fill(line + x, line + x + cw, mean);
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
    // A radius past the area's longer side reaches no further pixel.
    const uint64_t r = uint64_t(std::min(amount, std::max(w, h)));
    // Three passes down the columns, then the picture turned over and three passes down what
    // were its rows. Every byte of a pixel is filtered alike; the opaque alpha stays opaque.
    // Scratch kept from call to call: fresh memory for every patch costs more in page faults
    // than the filtering itself.
    thread_local std::vector<uint32_t> a, b, turned;
    thread_local std::vector<uint64_t> wide;
    thread_local std::vector<int32_t> sums;
    a.resize(size_t(w) * size_t(h));
    turned.resize(a.size());
    for (int y = 0; y < h; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(bitmap.constScanLine(area.top() + y)) + area.left();
        std::copy_n(line, w, a.data() + size_t(y) * size_t(w));
    }
    threePassesDown(a, b, w, h, r, wide, sums);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            turned[size_t(x) * size_t(h) + size_t(y)] = a[size_t(y) * size_t(w) + size_t(x)];
    threePassesDown(turned, b, h, w, r, wide, sums);
    for (int y = 0; y < h; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(bitmap.scanLine(area.top() + y)) + area.left();
        for (int x = 0; x < w; ++x)
            line[x] = turned[size_t(x) * size_t(h) + size_t(y)];
    }
    // Scratch for a patch larger than a mask usually is (over a million pixels) is not kept.
    if (a.size() > (size_t(1) << 20)) {
        for (std::vector<uint32_t>* v : {&a, &b, &turned})
            std::vector<uint32_t>().swap(*v);
    }
}

void clonePatch(QImage& patch, const QImage& clone)
{
    if (patch.isNull() || clone.isNull())
        return;
    ensureRgb32(patch);
    QPainter p(&patch);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    // A clone taken for a mask of another size is stretched over the whole patch.
    if (clone.size() == patch.size())
        p.drawImage(QPoint(0, 0), clone);
    else
        p.drawImage(QPoint(0, 0), clone.scaled(patch.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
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
    explicit Canvas(QImage& image)
        : bits(image.bits()), stride(image.bytesPerLine()), width(image.width()), height(image.height())
    {
    }
    uchar* bits;
    qsizetype stride;
    int width, height;

    QRgb get(int x, int y) const
    {
        if (x < 0 || y < 0 || x >= width || y >= height)
            return qRgb(255, 255, 255);
        return reinterpret_cast<const QRgb*>(bits + y * stride)[x];
    }
    void set(int x, int y, QRgb c)
    {
        if (x < 0 || y < 0 || x >= width || y >= height)
            return;
        reinterpret_cast<QRgb*>(bits + y * stride)[x] = c;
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
    Canvas canvas(bitmap);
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
