/*
 * Draws the button pictures with QPainter at run time instead of loading them from image files.
 * buttonIcon calls draw twice for a picture, in black for the normal state and in grey for the
 * disabled one, and the ink also tells draw which of the two it is making.
 */
#include "icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace nimbrel {

namespace {

// The point lies halfway between top and bottom, at x1 when it faces right and at x0 otherwise.
// Play passes 4, 13, 2, 14, so its point is at (13, 8).
QPainterPath triangle(double x0, double x1, double top, double bottom, bool right)
{
    QPainterPath p;
    const double mid = (top + bottom) / 2.0;
    if (right) {
        p.moveTo(x0, top);
        p.lineTo(x1, mid);
        p.lineTo(x0, bottom);
    } else {
        p.moveTo(x1, top);
        p.lineTo(x0, mid);
        p.lineTo(x1, bottom);
    }
    p.closeSubpath();
    return p;
}

QPixmap draw(ButtonPicture picture, const QColor& ink)
{
    const int s = 16;
    QPixmap pm(s, s);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    switch (picture) {
    case ButtonPicture::Play:
        p.drawPath(triangle(4, 13, 2, 14, true));
        break;
    case ButtonPicture::Stop:
        p.drawRect(QRectF(3.5, 3.5, 9, 9));
        break;
    case ButtonPicture::StepForward:
        p.drawRect(QRectF(3, 3, 2.5, 10));
        p.drawPath(triangle(6.5, 13, 3, 13, true));
        break;
    case ButtonPicture::StepBack:
        p.drawPath(triangle(3, 9.5, 3, 13, false));
        p.drawRect(QRectF(10.5, 3, 2.5, 10));
        break;
    case ButtonPicture::Rewind:
        p.drawPath(triangle(1, 8, 3, 13, false));
        p.drawPath(triangle(8, 15, 3, 13, false));
        break;
    // The braces give the pen its own scope; without them the later case labels would jump past
    // its initialisation, which C++ rejects.
    case ButtonPicture::SetMask: {
        QPen pen(ink, 1.0, Qt::DotLine);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // Half coordinates centre the one-pixel line on whole pixels, so antialiasing does not
        // smear it over two.
        p.drawRect(QRectF(2.5, 2.5, 11, 11));
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        p.drawRect(QRectF(6, 6, 4, 4));
        break;
    }
    case ButtonPicture::StopSearch:
        // Black ink means the normal look, which is red here; the disabled look keeps its grey.
        p.setBrush(ink == Qt::black ? QColor(200, 30, 30) : ink);
        p.drawEllipse(QRectF(2, 2, 12, 12));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(5.5, 5.5, 5, 5));
        break;
    case ButtonPicture::ClearAll: {
        QPen pen(ink == Qt::black ? QColor(200, 30, 30) : ink, 2.2);
        p.setPen(pen);
        p.drawLine(QPointF(4, 4), QPointF(12, 12));
        p.drawLine(QPointF(12, 4), QPointF(4, 12));
        break;
    }
    }
    return pm;
}

} // namespace

QIcon buttonIcon(ButtonPicture picture)
{
    QIcon icon;
    icon.addPixmap(draw(picture, Qt::black), QIcon::Normal);
    icon.addPixmap(draw(picture, QColor(160, 160, 160)), QIcon::Disabled);
    return icon;
}

} // namespace nimbrel
