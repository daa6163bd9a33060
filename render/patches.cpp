/*
 * Moves rectangular blocks of pixels between a picture and separate patches, so that a part can be
 * worked on alone and put back. Rectangles are cut to the picture before raw rows are touched, or
 * each coordinate is clamped, because scan line pointers have no bounds check. Pixels travel as
 * 32-bit values, so other formats are converted first.
 */
#include "patches.h"

#include <algorithm>

namespace nimbrel {

QRect spanRect(int x0, int y0, int x1, int y1, const QRect& bounds)
{
    // QRect counts its right and bottom as inside, hence the - 1: x from 10 to 4 gives left 4,
    // right 9, width 6.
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
    if (out.isNull())
        return {}; // too large to hold
    // A new QImage holds uninitialised memory, and the loops below write only the part inside the
    // picture.
    out.fill(qRgb(0, 0, 0));
    const QRect inside = area.intersected(picture.rect());
    if (!inside.isEmpty() && picture.format() == QImage::Format_Grayscale8) {
        // A grey picture: its part as a picture in colour, with no whole picture made in colour.
        for (int y = inside.top(); y <= inside.bottom(); ++y) {
            const uchar* from = picture.constScanLine(y) + inside.left();
            // Shifts from picture to patch coordinates: with area.left() at -3, inside.left() is 0
            // and writing starts at column 3.
            QRgb* to = reinterpret_cast<QRgb*>(out.scanLine(y - area.top())) + (inside.left() - area.left());
            for (int x = 0; x < inside.width(); ++x)
                to[x] = qRgb(from[x], from[x], from[x]);
        }
    } else if (!inside.isEmpty()) {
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
    // A null picture has no border pixel to repeat, so it goes to copyArea() and comes out black.
    if (area.isEmpty() || picture.isNull())
        return copyArea(picture, area);
    if (picture.rect().contains(area))
        return copyArea(picture, area);
    const QImage rgb = picture.format() == QImage::Format_RGB32 ? picture
                                                                 : picture.convertToFormat(QImage::Format_RGB32);
    QImage out(area.size(), QImage::Format_RGB32);
    if (out.isNull())
        return {}; // too large to hold
    const int w = rgb.width();
    const int h = rgb.height();
    for (int y = 0; y < area.height(); ++y) {
        // In a picture 100 rows high, row -2 reads row 0 and row 103 reads row 99.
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
    // The caller's picture itself changes format here, even when the patch then falls wholly
    // outside it.
    if (picture.format() != QImage::Format_RGB32 && picture.format() != QImage::Format_ARGB32)
        picture = picture.convertToFormat(QImage::Format_RGB32);
    const QImage rgb = patch.format() == QImage::Format_RGB32 ? patch : patch.convertToFormat(QImage::Format_RGB32);
    const QRect target = QRect(at, rgb.size()).intersected(picture.rect());
    // With no overlap the target's bottom is above its top, so nothing is copied.
    for (int y = target.top(); y <= target.bottom(); ++y) {
        // With at.x() at -5, the target starts at column 0 and reading starts at the patch's
        // column 5.
        const QRgb* from = reinterpret_cast<const QRgb*>(rgb.constScanLine(y - at.y())) + (target.left() - at.x());
        QRgb* to = reinterpret_cast<QRgb*>(picture.scanLine(y)) + target.left();
        std::copy_n(from, target.width(), to);
    }
}

} // namespace nimbrel
