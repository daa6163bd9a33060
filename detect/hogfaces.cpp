// Frontal faces by dlib's gradient detector. dlib's headers are included here only.
#include "detector.h"

#include <dlib/image_processing/frontal_face_detector.h>

#include <algorithm>
#include <cmath>

namespace nimbrel {

namespace {

// The side of the smallest face the detector's window finds at the picture's own size.
constexpr double kWindow = 80.0;
// The picture is scaled down no further than this, and up at least this much when asked...
constexpr double kMostDown = 0.25;
constexpr double kLeastUp = 2.0;
// ... and further, to at most kMostUp, while the scaled picture holds no more pixels than a
// 1280x720 picture doubled: the time goes with the scaled picture's area, so a small picture
// can be scaled further for the same cost, and a 340x256 clip's faces of 20 pixels are found.
constexpr double kMostUp = 4.0;
constexpr double kScaledPixels = 2560.0 * 1440.0;

// How much a picture of w x h is scaled for faces of `minSize` and more.
double scaleFor(int w, int h, int minSize)
{
    const double budget = std::sqrt(kScaledPixels / std::max(1.0, double(w) * double(h)));
    const double mostUp = std::clamp(budget, kLeastUp, kMostUp);
    return std::clamp(kWindow / std::max(minSize, 1), kMostDown, mostUp);
}

class HogFaceDetector : public Detector {
public:
    explicit HogFaceDetector(int minSize) : m_minSize(std::max(minSize, 1)), m_detector(dlib::get_frontal_face_detector()) {}
    HogFaceDetector(const HogFaceDetector& o) : Detector(), m_minSize(o.m_minSize), m_detector(o.m_detector) {}

    std::vector<Detection> detect(const QImage& picture) override
    {
        std::vector<Detection> out;
        if (picture.isNull() || picture.width() < 1 || picture.height() < 1)
            return out;
        const double scale = scaleFor(picture.width(), picture.height(), m_minSize);
        const int w = std::max(1, int(std::lround(picture.width() * scale)));
        const int h = std::max(1, int(std::lround(picture.height() * scale)));
        const QImage grey = (scale == 1.0 ? picture : picture.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation))
                                .convertToFormat(QImage::Format_Grayscale8);
        dlib::array2d<unsigned char> image(grey.height(), grey.width());
        for (int y = 0; y < grey.height(); ++y)
            std::copy_n(grey.constScanLine(y), grey.width(), &image[y][0]);
        std::vector<dlib::rect_detection> found;
        m_detector(image, found, 0.0);
        for (const dlib::rect_detection& d : found) {
            const QRectF box(d.rect.left() / scale, d.rect.top() / scale, d.rect.width() / scale, d.rect.height() / scale);
            if (std::min(box.width(), box.height()) < m_minSize)
                continue;
            out.push_back({box.intersected(QRectF(picture.rect())), FoundKind::Face, d.detection_confidence});
        }
        return out;
    }

    std::unique_ptr<Detector> clone() const override { return std::make_unique<HogFaceDetector>(*this); }

private:
    int m_minSize;
    dlib::frontal_face_detector m_detector;
};

} // namespace

std::unique_ptr<Detector> makeHogFaceDetector(int minSize)
{
    return std::make_unique<HogFaceDetector>(minSize);
}

} // namespace nimbrel
