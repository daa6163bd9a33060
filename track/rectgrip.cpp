/*
 * Hit-tests a rectangle's border and works out the rectangle a drag gives. A grip found by gripAt
 * picks the pointer shape in gripCursor and the edges that draggedRect moves. No state is kept
 * between calls, so draggedRect measures delta from start, not from an earlier result. Right and
 * bottom edges are exclusive throughout, left + width, unlike QRect::right().
 */
#include "rectgrip.h"

#include <algorithm>

namespace nimbrel {

RectGrip gripAt(const QRect& rect, const QPoint& p, int margin)
{
    if (rect.isEmpty())
        return RectGrip::None;
    // Edges are no wider than a third of the rectangle, so there is always an inside.
    const int mx = std::clamp(margin, 0, rect.width() / 3);
    const int my = std::clamp(margin, 0, rect.height() / 3);
    // With left 0, width 10 and margin 8, mx is 3: x from -3 to 2 grips the left edge, 3 to 6 the
    // inside, 7 to 12 the right.
    const int x0 = rect.left(), x1 = rect.left() + rect.width(); // right exclusive
    const int y0 = rect.top(), y1 = rect.top() + rect.height();
    if (p.x() < x0 - mx || p.x() >= x1 + mx || p.y() < y0 - my || p.y() >= y1 + my)
        return RectGrip::None;
    const bool left = p.x() < x0 + mx;
    const bool right = p.x() >= x1 - mx;
    const bool top = p.y() < y0 + my;
    const bool bottom = p.y() >= y1 - my;
    // Corners go first, since a point there also satisfies the single-edge tests below.
    if (top && left)
        return RectGrip::TopLeft;
    if (top && right)
        return RectGrip::TopRight;
    if (bottom && left)
        return RectGrip::BottomLeft;
    if (bottom && right)
        return RectGrip::BottomRight;
    if (left)
        return RectGrip::Left;
    if (right)
        return RectGrip::Right;
    if (top)
        return RectGrip::Top;
    if (bottom)
        return RectGrip::Bottom;
    return RectGrip::Move;
}

QRect draggedRect(const QRect& start, RectGrip grip, const QPoint& delta, const QSize& frame)
{
    int x0 = start.left(), y0 = start.top();
    int x1 = start.left() + start.width(), y1 = start.top() + start.height();
    const bool moveLeft = grip == RectGrip::Left || grip == RectGrip::TopLeft || grip == RectGrip::BottomLeft;
    const bool moveRight = grip == RectGrip::Right || grip == RectGrip::TopRight || grip == RectGrip::BottomRight;
    const bool moveTop = grip == RectGrip::Top || grip == RectGrip::TopLeft || grip == RectGrip::TopRight;
    const bool moveBottom = grip == RectGrip::Bottom || grip == RectGrip::BottomLeft || grip == RectGrip::BottomRight;
    // With left 10, width 20 and a frame 100 wide, dx stays within -29 to 89, leaving one column
    // on the frame at either extreme.
    if (grip == RectGrip::Move) {
        // Whole, and never wholly off the frame.
        const int dx = std::clamp(delta.x(), 1 - x1, std::max(frame.width(), 1) - 1 - x0);
        const int dy = std::clamp(delta.y(), 1 - y1, std::max(frame.height(), 1) - 1 - y0);
        return QRect(x0 + dx, y0 + dy, x1 - x0, y1 - y0);
    }
    // The edge across stays put, so a left edge dragged too far stops at x1 - 2.
    if (moveLeft)
        x0 = std::min(x0 + delta.x(), x1 - 2);
    if (moveRight)
        x1 = std::max(x1 + delta.x(), x0 + 2);
    if (moveTop)
        y0 = std::min(y0 + delta.y(), y1 - 2);
    if (moveBottom)
        y1 = std::max(y1 + delta.y(), y0 + 2);
    // At least one pixel stays on the frame.
    x1 = std::max(x1, 1);
    y1 = std::max(y1, 1);
    // These limits only push edges outwards, so they cannot undo the minimum size.
    x0 = std::min(x0, std::max(frame.width(), 1) - 1);
    y0 = std::min(y0, std::max(frame.height(), 1) - 1);
    // Widens a start under two pixels on an axis the grip leaves alone.
    return QRect(x0, y0, std::max(x1 - x0, 2), std::max(y1 - y0, 2));
}

Qt::CursorShape gripCursor(RectGrip grip)
{
    // Indexed by the enum's value, so the order must match RectGrip's.
    static const Qt::CursorShape shapes[] = {Qt::ArrowCursor,    Qt::SizeAllCursor,  Qt::SizeHorCursor,
                                             Qt::SizeHorCursor,  Qt::SizeVerCursor,  Qt::SizeVerCursor,
                                             Qt::SizeFDiagCursor, Qt::SizeBDiagCursor, Qt::SizeBDiagCursor,
                                             Qt::SizeFDiagCursor};
    return shapes[int(grip)];
}

} // namespace nimbrel
