#pragma once
#include <QImage>
#include <QRect>

namespace nimbrel {

// The rectangle between two corners, right and bottom exclusive, put in order and cut to
// `bounds`; empty when nothing of it lies inside.
QRect spanRect(int x0, int y0, int x1, int y1, const QRect& bounds);

// A copy of `area` of `picture`; pixels of the area outside the picture are opaque black. A
// null image when the area is empty or too large to hold.
QImage copyArea(const QImage& picture, const QRect& area);

// The same, with the pixels outside the picture taken from the nearest border pixel.
QImage copyAreaClamped(const QImage& picture, const QRect& area);

// Copies `patch` into `picture` with its top-left at `at`; what falls outside is dropped.
void pasteArea(QImage& picture, const QImage& patch, QPoint at);

} // namespace nimbrel
