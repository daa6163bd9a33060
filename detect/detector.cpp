#include "detector.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace nimbrel {

const char* foundKindWord(FoundKind kind)
{
    switch (kind) {
    case FoundKind::Face:
        return "face";
    case FoundKind::Profile:
        return "profile";
    case FoundKind::Plate:
        return "plate";
    }
    return "face";
}

double overlapOfSmaller(const QRectF& a, const QRectF& b)
{
    const QRectF both = a.intersected(b);
    const double smaller = std::min(a.width() * a.height(), b.width() * b.height());
    if (both.isEmpty() || smaller <= 0.0)
        return 0.0;
    return both.width() * both.height() / smaller;
}

double intersectionOverUnion(const QRectF& a, const QRectF& b)
{
    const QRectF both = a.intersected(b);
    if (both.isEmpty())
        return 0.0;
    const double in = both.width() * both.height();
    const double un = a.width() * a.height() + b.width() * b.height() - in;
    return un > 0.0 ? in / un : 0.0;
}

QRectF headBox(const Detection& face)
{
    const QRectF& box = face.box;
    if (face.keypoints.size() != size_t(FaceKeyPoints) || box.isEmpty())
        return box.adjusted(-box.width() / 8, -box.height() / 8, box.width() / 8, box.height() / 8);
    const std::vector<QPointF>& k = face.keypoints;
    // The face's own axes: across from the right eye to the left, and down at right angles.
    const QPointF eyes = (k[RightEye] + k[LeftEye]) / 2.0;
    QPointF across = k[LeftEye] - k[RightEye];
    const double apart = std::hypot(across.x(), across.y());
    if (apart < 1e-6)
        return box.adjusted(-box.width() / 8, -box.height() / 8, box.width() / 8, box.height() / 8);
    across /= apart;
    const QPointF down(-across.y(), across.x());
    const auto onAxes = [&](const QPointF& p) {
        const QPointF v = p - eyes;
        return QPointF(v.x() * across.x() + v.y() * across.y(), v.x() * down.x() + v.y() * down.y());
    };
    // Measured from the line through the eyes in heights of the face's box (brow to chin, as
    // marked by hand): the eyes lie about 0.38 below the brow and 0.62 above the chin, the
    // hairline about 0.35 above the brow, and the head is about 1.1 box heights wide, reaching
    // past each key point (an ear, where the head is turned). The box itself may be a fifth
    // smaller than the face (the spread of its sizes on faces marked by hand): the head box is
    // given that much room.
    const double h = box.height();
    double left = -0.65 * h, right = 0.65 * h;
    for (const QPointF& p : k) {
        const QPointF a = onAxes(p);
        left = std::min(left, a.x() - 0.15 * h);
        right = std::max(right, a.x() + 0.15 * h);
    }
    const double top = -0.9 * h, bottom = 0.85 * h;
    double x0 = box.left(), y0 = box.top(), x1 = box.right(), y1 = box.bottom();
    for (const double s : {left, right})
        for (const double t : {top, bottom}) {
            const QPointF corner = eyes + across * s + down * t;
            x0 = std::min(x0, corner.x());
            y0 = std::min(y0, corner.y());
            x1 = std::max(x1, corner.x());
            y1 = std::max(y1, corner.y());
        }
    return QRectF(QPointF(x0, y0), QPointF(x1, y1));
}

namespace {

// Gradient faces for frontal faces, cascades for the rest; a profile box on a face already
// found is the same face.
class CombinedDetector : public Detector {
public:
    CombinedDetector(std::unique_ptr<Detector> faces, std::unique_ptr<Detector> rest)
        : m_faces(std::move(faces)), m_rest(std::move(rest))
    {
    }

    std::vector<Detection> detect(const QImage& picture) override
    {
        std::vector<Detection> out;
        if (m_faces)
            out = m_faces->detect(picture);
        if (m_rest) {
            const size_t faces = out.size();
            for (const Detection& d : m_rest->detect(picture)) {
                bool same = false;
                for (size_t k = 0; k < faces && !same; ++k)
                    same = d.kind != FoundKind::Plate && overlapOfSmaller(d.box, out[k].box) > 0.5;
                if (!same)
                    out.push_back(d);
            }
        }
        return out;
    }

    std::unique_ptr<Detector> clone() const override
    {
        return std::make_unique<CombinedDetector>(m_faces ? m_faces->clone() : nullptr, m_rest ? m_rest->clone() : nullptr);
    }

    QString describe() const override
    {
        QStringList parts;
        for (const Detector* d : {m_faces.get(), m_rest.get()})
            if (d && !d->describe().isEmpty())
                parts << d->describe();
        return parts.join(QStringLiteral("; "));
    }

private:
    std::unique_ptr<Detector> m_faces;
    std::unique_ptr<Detector> m_rest;
};

} // namespace

std::unique_ptr<Detector> makeDetector(const DetectOptions& options, QString& error, QString* notice)
{
    if (!options.faces && !options.profiles && !options.plates) {
        error = QStringLiteral("nothing to look for");
        return nullptr;
    }
    if (notice)
        notice->clear();
    std::unique_ptr<Detector> faces;
    if (options.faces && options.faceModel == FaceModel::Neural) {
        QString why;
        faces = makeNeuralFaceDetector(options, why);
        if (!faces && notice)
            *notice = why + QStringLiteral("; faces are found by their gradients instead");
    }
    if (options.faces && !faces)
        faces = makeHogFaceDetector(options.minSize);
    std::unique_ptr<Detector> rest;
    if (options.profiles || options.plates) {
        DetectOptions others = options;
        others.faces = false;
        rest = makeCascadeDetector(others, error);
        if (!rest)
            return nullptr;
    }
    if (!rest)
        return faces;
    return std::make_unique<CombinedDetector>(std::move(faces), std::move(rest));
}

} // namespace nimbrel
