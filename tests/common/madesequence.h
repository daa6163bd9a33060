#pragma once
// Moving test sequences with a known truth: a virtual camera pans, zooms and turns over a
// photograph, and the marked faces' boxes are carried through the same transform, frame by frame.
#include <QImage>
#include <QPainter>
#include <QPolygonF>
#include <QProcess>
#include <QRectF>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace testclips {

struct CameraMove {
    int frames = 300;
    int width = 1280;
    int height = 720;
    double zoomFrom = 1.0;
    double zoomTo = 1.6;
    double turn = 5.0; // degrees either way
    double pan = 0.8;  // share of the room the zoom leaves that the camera pans over
};

class MadeSequence {
public:
    MadeSequence(QImage photo, std::vector<QRectF> faces, CameraMove move)
        : m_photo(std::move(photo)), m_faces(std::move(faces)), m_move(move)
    {
        m_photo = m_photo.convertToFormat(QImage::Format_RGB32);
        const double pw = std::max(1, m_photo.width()), ph = std::max(1, m_photo.height());
        // At zoom 1 the turned frame still lies inside the photograph.
        const double a = m_move.turn * M_PI / 180.0;
        const double W = m_move.width, H = m_move.height;
        m_base = std::max((W * std::cos(a) + H * std::sin(a)) / pw, (W * std::sin(a) + H * std::cos(a)) / ph);
    }

    int frames() const { return m_move.frames; }
    QSize size() const { return {m_move.width, m_move.height}; }

    // Photograph to frame for frame f.
    QTransform transform(int f) const
    {
        const double t = m_move.frames > 1 ? double(f) / (m_move.frames - 1) : 0.0;
        const double z = m_move.zoomFrom + (m_move.zoomTo - m_move.zoomFrom) * t;
        const double angle = m_move.turn * std::sin(2.0 * M_PI * t);
        const double pw = m_photo.width(), ph = m_photo.height();
        const double room = 0.5 - 0.5 / z; // of the photograph, each way, at this zoom
        const double cx = pw * (0.5 + m_move.pan * room * std::sin(2.0 * M_PI * 0.75 * t));
        const double cy = ph * (0.5 + m_move.pan * room * std::sin(2.0 * M_PI * 0.5 * t + 0.5));
        QTransform m;
        m.translate(m_move.width / 2.0, m_move.height / 2.0);
        m.rotate(angle);
        m.scale(m_base * z, m_base * z);
        m.translate(-cx, -cy);
        return m;
    }

    QImage frame(int f) const
    {
        QImage out(m_move.width, m_move.height, QImage::Format_RGB32);
        out.fill(QColor(40, 40, 40));
        QPainter p(&out);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setTransform(transform(f));
        p.drawImage(0, 0, m_photo);
        return out;
    }

    // The faces as they stand in frame f (turned boxes; partly or wholly outside the frame).
    std::vector<QPolygonF> faces(int f) const
    {
        std::vector<QPolygonF> out;
        const QTransform m = transform(f);
        for (const QRectF& r : m_faces)
            out.push_back(m.map(QPolygonF(r)));
        return out;
    }

    // How many pixels of the faces' area inside frame f lie in none of `covers`, and of how many.
    std::pair<int64_t, int64_t> uncovered(int f, const std::vector<QRectF>& covers) const
    {
        int64_t bare = 0, all = 0;
        for (const QPolygonF& face : faces(f)) {
            const QRect box = face.boundingRect().toAlignedRect().intersected(QRect(QPoint(0, 0), size()));
            for (int y = box.top(); y <= box.bottom(); ++y)
                for (int x = box.left(); x <= box.right(); ++x) {
                    const QPointF c(x + 0.5, y + 0.5);
                    if (!face.containsPoint(c, Qt::OddEvenFill))
                        continue;
                    ++all;
                    if (std::none_of(covers.begin(), covers.end(), [&](const QRectF& r) { return r.contains(c); }))
                        ++bare;
                }
        }
        return {bare, all};
    }

private:
    QImage m_photo;
    std::vector<QRectF> m_faces;
    CameraMove m_move;
    double m_base = 1.0;
};

// Writes `frames` pictures made by `frame` as H.264 in MP4 with the ffmpeg program; false when
// it cannot.
inline bool writeFramesMp4(int frames, QSize size, const std::function<QImage(int)>& frame, const QString& path,
                           int rate = 25)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgra", "-s",
                  QStringLiteral("%1x%2").arg(size.width()).arg(size.height()), "-r", QString::number(rate), "-i", "-",
                  "-c:v", "libx264", "-preset", "fast", "-crf", "20", "-g", "60", "-bf", "2", "-pix_fmt", "yuv420p", path});
    if (!ffmpeg.waitForStarted())
        return false;
    for (int f = 0; f < frames; ++f) {
        const QImage image = frame(f).convertToFormat(QImage::Format_RGB32);
        ffmpeg.write(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
        if (!ffmpeg.waitForBytesWritten(-1))
            return false;
    }
    ffmpeg.closeWriteChannel();
    return ffmpeg.waitForFinished(-1) && ffmpeg.exitCode() == 0;
}

// Writes the sequence as H.264 in MP4 at 25 frames a second; false when it cannot.
inline bool writeSequence(const MadeSequence& seq, const QString& path)
{
    return writeFramesMp4(seq.frames(), seq.size(), [&seq](int f) { return seq.frame(f); }, path);
}

} // namespace testclips
