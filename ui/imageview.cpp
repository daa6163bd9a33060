/*
 * Shows one picture in a widget, draws up to two rectangles over it, and reports the mouse in
 * picture pixels. Painting and mouse positions agree on where targetRect() places the picture, so
 * a click lands on the pixel seen there. The mark and the outline are kept in picture pixels and
 * scaled only while painting. Setters store their value and ask for a repaint with update(), so
 * several in a row can end in one paintEvent().
 */
#include "imageview.h"
#include "effects.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace nimbrel {

ImageView::ImageView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setMouseTracking(true);
}

void ImageView::setPicture(const QImage& picture)
{
    // Shared until either side is written to; drawing into the view's picture copies it then.
    m_picture = picture;
    // The mark belongs to the old picture and goes with it; the outline stays until setOutline()
    // changes it.
    m_mark = QRect();
    update();
}

void ImageView::clearPicture()
{
    m_picture = QImage();
    m_mark = QRect();
    update();
}

void ImageView::setMark(const QRect& area)
{
    m_mark = area;
    update();
}

void ImageView::blur(int left, int top, int right, int bottom, int amount)
{
    if (m_picture.isNull())
        return;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    QImage copy = m_picture;
    blurBitmap(copy, left, top, right, bottom, amount);
    m_picture = std::move(copy);
    QGuiApplication::restoreOverrideCursor();
    update();
}

void ImageView::setStretchRatio(bool on)
{
    m_stretch = on;
    update();
}

void ImageView::setScale(double scale)
{
    // Zero, negative, infinite and NaN scales become 1, so the sizes computed from the scale stay
    // usable.
    m_scale = scale > 0.0 && std::isfinite(scale) ? scale : 1.0;
    update();
}

QSize ImageView::scaledSize() const
{
    if (m_picture.isNull())
        return {};
    return QSize(std::max(1, int(std::lround(m_picture.width() * m_scale))),
                 std::max(1, int(std::lround(m_picture.height() * m_scale))));
}

double ImageView::fitScale(const QSize& picture, const QSize& area)
{
    if (picture.isEmpty() || area.isEmpty())
        return 1.0;
    // The tighter side decides: 1920 x 1080 in 960 x 960 gives min(0.5, 0.89) = 0.5.
    return std::min(double(area.width()) / picture.width(), double(area.height()) / picture.height());
}

QRect ImageView::targetRect() const
{
    if (m_picture.isNull())
        return {};
    if (!m_stretch)
        return QRect(QPoint(0, 0), scaledSize());
    QSize s = m_picture.size().scaled(size(), Qt::KeepAspectRatio);
    // A very flat picture can round to nothing: 1000 x 2 in 100 x 100 becomes 100 x 0. toPicture()
    // divides by this size, so neither side may be zero.
    if (s.isEmpty())
        s = QSize(1, 1);
    return QRect(QPoint(0, 0), s);
}

QPoint ImageView::toPicture(const QPointF& pos) const
{
    if (m_picture.isNull() || (!m_stretch && m_scale == 1.0))
        return QPoint(int(std::floor(pos.x())), int(std::floor(pos.y())));
    const QRect r = targetRect();
    const double sx = double(m_picture.width()) / r.width();
    const double sy = double(m_picture.height()) / r.height();
    // Rounding down keeps a position just left of the picture at -1, not 0. Nothing is clamped, so
    // receivers can get positions outside the picture. Shown at half size, x = 100.5 becomes 201.
    return QPoint(int(std::floor(pos.x() * sx)), int(std::floor(pos.y() * sy)));
}

void ImageView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    if (m_picture.isNull())
        return;
    // Outside stretch mode enlarged pixels keep their hard edges; only shrinking smooths them.
    p.setRenderHint(QPainter::SmoothPixmapTransform, m_stretch || m_scale < 1.0);
    const QRect shown = targetRect();
    p.drawImage(shown, m_picture);
    const double sx = double(shown.width()) / m_picture.width();
    const double sy = double(shown.height()) / m_picture.height();
    if (!m_mark.isNull()) {
        // Red inside a dark line, two pixels wide, seen on any picture and unlike the outline.
        const QRectF box(shown.left() + m_mark.left() * sx, shown.top() + m_mark.top() * sy, m_mark.width() * sx,
                         m_mark.height() * sy);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(QPen(Qt::black, 1));
        p.drawRect(box.adjusted(-3, -3, 2, 2));
        p.setPen(QPen(QColor(255, 0, 0), 2));
        p.drawRect(box.adjusted(-1, -1, 0, 0));
    }
    if (!m_outline.isNull()) {
        const QRectF box(shown.left() + m_outline.left() * sx, shown.top() + m_outline.top() * sy,
                         m_outline.width() * sx, m_outline.height() * sy);
        // Light and dark dashes, seen on any picture.
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(QPen(Qt::black, 1));
        // The box grows by one pixel so that the line lies just outside the area; the dashes then
        // run over it and leave black in their gaps.
        p.drawRect(box.adjusted(-1, -1, 0, 0));
        QPen dash(QColor(255, 220, 0), 1, Qt::DashLine);
        p.setPen(dash);
        p.drawRect(box.adjusted(-1, -1, 0, 0));
    }
}

void ImageView::setOutline(const QRect& area)
{
    if (area == m_outline)
        return;
    m_outline = area;
    update();
}

void ImageView::mousePressEvent(QMouseEvent* e)
{
    const QPoint p = toPicture(e->position());
    emit mousePressed(p.x(), p.y(), e->button(), e->modifiers());
}

void ImageView::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint p = toPicture(e->position());
    emit mouseMoved(p.x(), p.y(), e->modifiers());
}

void ImageView::mouseReleaseEvent(QMouseEvent* e)
{
    const QPoint p = toPicture(e->position());
    emit mouseReleased(p.x(), p.y(), e->button(), e->modifiers());
}

} // namespace nimbrel
