#pragma once
#include <QImage>

namespace nimbrel {

// Draws a dotted focus rectangle into `picture` by inverting every other pixel of its border,
// so that drawing the same rectangle again restores the pixels exactly. The rectangle runs from
// (left, top) to (right, bottom), right and bottom exclusive, in either corner order; an empty
// one draws nothing, and only the part inside the picture is drawn.
void xorFocusRect(QImage& picture, int left, int top, int right, int bottom);

} // namespace nimbrel
