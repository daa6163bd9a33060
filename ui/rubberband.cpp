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


} // namespace nimbrel
