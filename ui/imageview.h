#pragma once
#include <QImage>
#include <QWidget>

namespace nimbrel {

// Shows one picture it owns: from the top-left corner at a given scale (the clip view, 1:1 unless
// zoomed) or scaled to fit with its aspect ratio kept (stretch mode, the target and clone views).
// Mouse positions are reported in picture pixels at any scale.
class ImageView : public QWidget {
    Q_OBJECT
public:
    explicit ImageView(QWidget* parent = nullptr);

    // The view keeps its own copy; a null image blanks the view.
    void setPicture(const QImage& picture);
    const QImage& picture() const { return m_picture; }
    // Drawing into the picture shows at the next repaint.
    QImage& pictureForEditing() { return m_picture; }
    // A rectangle of the picture outlined over it (not part of the picture); null: none.
    void setOutline(const QRect& area);
    QRect outline() const { return m_outline; }
    // A box drawn over the picture to point at something in it (a face left bare), until another
    // picture is set or the view is cleared; null: none.
    void setMark(const QRect& area);
    QRect mark() const { return m_mark; }
    void clearPicture();

    // Blurs the picture in place (see blurBitmap), showing the wait cursor meanwhile.
    void blur(int left, int top, int right, int bottom, int amount);

    void setStretchRatio(bool on);
    bool stretchRatio() const { return m_stretch; }

    // The size a screen pixel has in the picture's pixels' place outside stretch mode: 1 shows
    // the picture 1:1, 0.5 at half its size. Values that are not positive count as 1.
    void setScale(double scale);
    double scale() const { return m_scale; }
    // The picture's size on screen at the current scale.
    QSize scaledSize() const;
    // The largest scale at which a picture of `picture` size fits inside `area`; 1 for nothing
    // to show.
    static double fitScale(const QSize& picture, const QSize& area);

signals:
    void mousePressed(int x, int y, Qt::MouseButton button, Qt::KeyboardModifiers mods);
    void mouseMoved(int x, int y, Qt::KeyboardModifiers mods);
    void mouseReleased(int x, int y, Qt::MouseButton button, Qt::KeyboardModifiers mods);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QRect m_outline;
    QRect m_mark;
    QRect targetRect() const;
    QPoint toPicture(const QPointF& widgetPos) const;

    QImage m_picture;
    bool m_stretch = false;
    double m_scale = 1.0;
};

} // namespace nimbrel
