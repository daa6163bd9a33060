#include "rubberband.h"

#include <algorithm>

namespace nimbrel {

namespace {

void invertDot(QImage& picture, int x, int y)
{
    // The dots keep to one checkerboard phase, so the bands of two drags line up.
    if (((x + y) & 1) != 0 || x < 0 || y < 0 || x >= picture.width() || y >= picture.height())
        return;
    QRgb* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
    line[x] ^= 0x00ffffffu;
}

} // namespace

void xorFocusRect(QImage& picture, int left, int top, int right, int bottom)
{
    if (left > right)
        std::swap(left, right);
    if (top > bottom)
        std::swap(top, bottom);
    if (left == right || top == bottom || picture.isNull())
        return;
    if (picture.format() != QImage::Format_RGB32 && picture.format() != QImage::Format_ARGB32)
        picture = picture.convertToFormat(QImage::Format_RGB32);
    const int lastX = right - 1;
    const int lastY = bottom - 1;
    // Every border pixel once, so that a second drawing undoes the first.
    for (int x = left; x <= lastX; ++x) {
        invertDot(picture, x, top);
        if (lastY != top)
            invertDot(picture, x, lastY);
    }
    for (int y = top + 1; y < lastY; ++y) {
        invertDot(picture, left, y);
        if (lastX != left)
            invertDot(picture, lastX, y);
    }
}

QRect spanRect(int x0, int y0, int x1, int y1, const QRect& bounds)
{
    const QRect r(QPoint(std::min(x0, x1), std::min(y0, y1)), QPoint(std::max(x0, x1) - 1, std::max(y0, y1) - 1));
    if (x0 == x1 || y0 == y1)
        return {};
    return r.intersected(bounds);
}

QImage copyArea(const QImage& picture, const QRect& area)
{
    if (area.isEmpty())
        return {};
    QImage out(area.size(), QImage::Format_RGB32);
    out.fill(qRgb(0, 0, 0));
    const QRect inside = area.intersected(picture.rect());
    if (!inside.isEmpty()) {
        const QImage rgb = picture.format() == QImage::Format_RGB32 ? picture
                                                                     : picture.convertToFormat(QImage::Format_RGB32);
        for (int y = inside.top(); y <= inside.bottom(); ++y) {
            const QRgb* from = reinterpret_cast<const QRgb*>(rgb.constScanLine(y)) + inside.left();
            QRgb* to = reinterpret_cast<QRgb*>(out.scanLine(y - area.top())) + (inside.left() - area.left());
            std::copy_n(from, inside.width(), to);
        }
    }
    return out;
}

QImage copyAreaClamped(const QImage& picture, const QRect& area)
{
    if (area.isEmpty() || picture.isNull())
        return copyArea(picture, area);
    if (picture.rect().contains(area))
        return copyArea(picture, area);
    const QImage rgb = picture.format() == QImage::Format_RGB32 ? picture
                                                                 : picture.convertToFormat(QImage::Format_RGB32);
    QImage out(area.size(), QImage::Format_RGB32);
    const int w = rgb.width();
    const int h = rgb.height();
    for (int y = 0; y < area.height(); ++y) {
        const int sy = std::clamp(area.top() + y, 0, h - 1);
        const QRgb* from = reinterpret_cast<const QRgb*>(rgb.constScanLine(sy));
        QRgb* to = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < area.width(); ++x)
            to[x] = from[std::clamp(area.left() + x, 0, w - 1)];
    }
    return out;
}

void pasteArea(QImage& picture, const QImage& patch, QPoint at)
{
    if (picture.isNull() || patch.isNull())
        return;
    if (picture.format() != QImage::Format_RGB32 && picture.format() != QImage::Format_ARGB32)
        picture = picture.convertToFormat(QImage::Format_RGB32);
    const QImage rgb = patch.format() == QImage::Format_RGB32 ? patch : patch.convertToFormat(QImage::Format_RGB32);
    const QRect target = QRect(at, rgb.size()).intersected(picture.rect());
    for (int y = target.top(); y <= target.bottom(); ++y) {
        const QRgb* from = reinterpret_cast<const QRgb*>(rgb.constScanLine(y - at.y())) + (target.left() - at.x());
        QRgb* to = reinterpret_cast<QRgb*>(picture.scanLine(y)) + target.left();
        std::copy_n(from, target.width(), to);
    }
}

} // namespace nimbrel
