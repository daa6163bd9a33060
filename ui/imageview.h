#pragma once
#include <QImage>
#include <QWidget>

namespace nimbrel {

// Shows one picture it owns: 1:1 from the top-left corner (the clip view) or scaled to fit with
// its aspect ratio kept (stretch mode, the target and clone views). Mouse positions are
// reported in picture pixels.
class ImageView : public QWidget {
    Q_OBJECT
public:
    explicit ImageView(QWidget* parent = nullptr);

    // The view keeps its own copy; a null image blanks the view.
    void setPicture(const QImage& picture);
    const QImage& picture() const { return m_picture; }
    // Drawing into the picture shows at the next repaint.
    QImage& pictureForEditing() { return m_picture; }
    void clearPicture();

    // Blurs the picture in place (see blurBitmap), showing the wait cursor meanwhile.
    void blur(int left, int top, int right, int bottom, int amount);

    void setStretchRatio(bool on);
    bool stretchRatio() const { return m_stretch; }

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
    QRect targetRect() const;
    QPoint toPicture(const QPointF& widgetPos) const;

    QImage m_picture;
    bool m_stretch = false;
};

} // namespace nimbrel
