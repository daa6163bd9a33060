#pragma once
#include <QPoint>
#include <QRect>
#include <QSize>

namespace nimbrel {

// Where the pointer holds a mask rectangle when the user corrects it by dragging.
enum class RectGrip { None, Move, Left, Right, Top, Bottom, TopLeft, TopRight, BottomLeft, BottomRight };

// The grip under `p` (picture pixels): an edge or corner within `margin` of the border, the
// inside for a move, nothing elsewhere. Small rectangles keep an inside to move them by.
RectGrip gripAt(const QRect& rect, const QPoint& p, int margin);

// The pointer over a grip: what a drag from there would do.
Qt::CursorShape gripCursor(RectGrip grip);

// `start` dragged by `delta` at `grip`: moved whole, or with the gripped edges moved. The result
// keeps at least 2 x 2 pixels (an edge cannot pass the one across from it) and at least one
// pixel of it inside `frame`.
QRect draggedRect(const QRect& start, RectGrip grip, const QPoint& delta, const QSize& frame);

} // namespace nimbrel
