#include "facecheck.h"

#include "detectorpool.h"
#include "neuralfaces.h"
#include "trackglobs.h"
#include "videoclip.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <map>

namespace nimbrel {

QString BareFaceRun::text(int faces) const
{
    const QString what = faces > 1 ? QStringLiteral("%1 faces").arg(faces) : QStringLiteral("a face");
    if (first == last)
        return QStringLiteral("Frame %1 may still show %2.").arg(first).arg(what);
    if (last == first + 1)
        return QStringLiteral("Frames %1 and %2 may still show %3.").arg(first).arg(last).arg(what);
    return QStringLiteral("Frames %1 to %2 may still show %3.").arg(first).arg(last).arg(what);
}

QStringList FaceCheckResult::texts() const
{
    // Faces bare on the same frames are told in one line.
    QStringList out;
    for (size_t k = 0; k < runs.size(); ++k) {
        int same = 0, before = 0;
        for (size_t j = 0; j < runs.size(); ++j) {
            const bool alike = runs[j].first == runs[k].first && runs[j].last == runs[k].last;
            same += alike ? 1 : 0;
            before += alike && j < k ? 1 : 0;
        }
        if (before == 0)
            out << runs[k].text(same);
    }
    return out;
}

namespace {

// "2nd", "3rd", "5th".
QString ordinal(int n)
{
    const int tens = n % 100, ones = n % 10;
    const char* tail = tens >= 11 && tens <= 13 ? "th" : ones == 1 ? "st" : ones == 2 ? "nd" : ones == 3 ? "rd" : "th";
    return QString::number(n) + QLatin1String(tail);
}

} // namespace

QStringList FaceCheckResult::detectorLines() const
{
    const QString frames = every <= 1 ? QStringLiteral("on every frame")
                                      : QStringLiteral("on every %1 frame and the last").arg(ordinal(every));
    QStringList out{QStringLiteral("Looked with %1, %2.").arg(detector, frames)};
    if (!fellBack.isEmpty())
        out << QStringLiteral("The check's detector fell back: %1; it finds fewer faces.").arg(fellBack);
    return out;
}

std::unique_ptr<Detector> makeCheckDetector(const FaceCheckSettings& settings, QString& error, QString& fellBack)
{
    error.clear();
    fellBack.clear();
    const DetectOptions& o = settings.detect;
    if (settings.threshold > 0 && o.faces && !o.profiles && !o.plates && o.faceModel == FaceModel::Neural) {
        NeuralFaceSettings neural = NeuralFaceSettings::forOptions(o);
        neural.threshold = settings.threshold;
        QString why;
        if (std::unique_ptr<Detector> made = makeNeuralFaceDetector(o, neural, why))
            return made;
    }
    // Where the detector asked for cannot be had, another looks and the notice says why.
    return makeDetector(o, error, &fellBack);
}

namespace {

double area(const QRectF& r)
{
    return r.isEmpty() ? 0.0 : r.width() * r.height();
}

QString detectorWords(const Detector& detector)
{
    const QString said = detector.describe();
    return said.isEmpty() ? QStringLiteral("the face detector") : said;
}

} // namespace

bool faceDisguised(const QRectF& face, const std::vector<ReadBackObject>& objects, int32_t i, double covered)
{
    const double whole = area(face);
    if (whole <= 0)
        return true;
    for (const ReadBackObject& o : objects) {
        const MyTargetImage* t = o.painted.track;
        if (!t || i < 0 || !hasMask(*t, i))
            continue;
        const size_t fi = size_t(i);
        const QRectF mask(t->FrameX[fi], t->FrameY[fi], t->FrameW[fi], t->FrameH[fi]);
        const double inside = area(face.intersected(mask)) / whole;
        if ((o.painted.inverse ? 1.0 - inside : inside) >= covered)
            return true;
    }
    return false;
}

FaceCheckResult checkFaces(VideoClip& written, const std::vector<ReadBackObject>& objects, const Detector& detector,
                           const FaceCheckSettings& settings, const FaceCheckProgress& progress)
{
    FaceCheckResult result;
    result.detector = detectorWords(detector);
    const int32_t frames = written.frameCount();
    const int every = std::max(settings.every, 1);
    result.every = every;
    const auto looked = [&](int32_t f) { return f % every == 0 || f == frames - 1; };
    // The bare faces of each frame looked at, joined to a run that reached the frame looked at
    // before and stood at the same place there. Frames are taken back in order as they are
    // searched, so that what waits is bounded by frames and by bytes, whatever the file's length.
    struct Open {
        size_t run;
        QRectF box; // where it was last
    };
    std::vector<Open> open;
    // Whether each run's boxes came with key points: the neural detector's, whose scores the
    // rule for faces it is not sure of was set on. Another detector's (where the model could
    // not be had) are on scales of their own: each of its faces is named.
    std::vector<bool> neural;
    QRectF frameRect;  // the file's picture
    double border = 0; // the black border round each picture looked at, in pixels
    const auto join = [&](int32_t f, const std::vector<Detection>& detections) {
        std::vector<Open> next;
        for (const Detection& d : detections) {
            if (d.kind != FoundKind::Face && d.kind != FoundKind::Profile)
                continue;
            ++result.facesFound;
            // The part of the box inside the picture is what may be seen of the face.
            const QRectF box = d.box.translated(-border, -border).intersected(frameRect);
            if (box.isEmpty())
                continue;
            const int32_t shown = size_t(f) < settings.clipFrames.size() ? settings.clipFrames[size_t(f)] : f;
            if (faceDisguised(box, objects, shown, settings.covered))
                continue;
            auto joined = std::find_if(open.begin(), open.end(), [&](const Open& o) {
                return o.run != SIZE_MAX && overlapOfSmaller(o.box, box) > 0.3;
            });
            if (joined != open.end()) {
                BareFaceRun& run = result.runs[joined->run];
                run.last = f;
                run.score = std::max(run.score, d.score);
                ++run.looks;
                neural[joined->run] = neural[joined->run] || !d.keypoints.empty();
                next.push_back({joined->run, box});
                joined->run = SIZE_MAX; // one face joins a run once
            } else {
                result.runs.push_back({f, f, box, d.score, 1});
                neural.push_back(!d.keypoints.empty());
                next.push_back({result.runs.size() - 1, box});
            }
        }
        open = std::move(next);
    };
    DetectorPool pass(detector, settings.threads);
    std::deque<std::pair<int32_t, qint64>> waiting; // frames handed in and not taken back, and their bytes
    qint64 waitingBytes = 0;
    int32_t handed = 0;
    const auto takeOldest = [&] {
        join(waiting.front().first, pass.take(waiting.front().first));
        waitingBytes -= waiting.front().second;
        waiting.pop_front();
    };
    QImage picture;
    for (int32_t f = 0; f < frames; ++f) {
        if (progress && !progress(double(f) / double(frames))) {
            pass.finish(true);
            result.end = FaceCheckResult::End::Cancelled;
            result.runs.clear();
            return result;
        }
        if (!looked(f))
            continue;
        if (written.fetch(f, picture) != 0) {
            ++result.framesUnread;
            continue;
        }
        if (frameRect.isEmpty()) {
            frameRect = QRectF(QPointF(0, 0), QSizeF(picture.size()));
            border = std::round(std::max(settings.margin, 0.0) * picture.height());
        }
        if (border > 0) {
            QImage bordered(picture.width() + 2 * int(border), picture.height() + 2 * int(border), QImage::Format_RGB32);
            bordered.fill(Qt::black);
            QPainter painter(&bordered);
            painter.drawImage(QPointF(border, border), picture);
            painter.end();
            picture = std::move(bordered);
        }
        const qint64 bytes = picture.sizeInBytes();
        while (!waiting.empty()
               && (waiting.size() >= size_t(std::max(settings.queueFrames, 1)) || waitingBytes + bytes > settings.queueBytes))
            takeOldest();
        pass.add(f, picture);
        waiting.emplace_back(f, bytes);
        waitingBytes += bytes;
        ++handed;
        // The pool shares the picture until the next fetch writes into it: a frame of its own
        // keeps the one handed in from being copied while it waits.
        picture = QImage();
    }
    while (!waiting.empty())
        takeOldest();
    pass.finish();
    result.framesUnread += pass.failed();
    result.framesLooked = handed - pass.failed();
    if (progress && !progress(1.0)) {
        result.end = FaceCheckResult::End::Cancelled;
        result.runs.clear();
        return result;
    }
    // A file none of whose frames was looked at has not been checked: it does not pass.
    if (result.framesLooked <= 0) {
        result.end = FaceCheckResult::End::NotRead;
        result.error = frames > 0 ? QStringLiteral("none of its frames could be searched for faces")
                                  : QStringLiteral("it has no frames");
        result.runs.clear();
        return result;
    }
    // A face the detector was not sure of, seen on too few frames or never likely, is left out.
    std::vector<BareFaceRun> kept;
    for (size_t k = 0; k < result.runs.size(); ++k) {
        const BareFaceRun& r = result.runs[k];
        if (!neural[k] || r.score >= settings.sure || (r.looks >= settings.seen && r.score >= settings.likely))
            kept.push_back(r);
    }
    result.runs = std::move(kept);
    // Told in the clip's frames, as the user finds them.
    for (BareFaceRun& r : result.runs) {
        r.first = size_t(r.first) < settings.clipFrames.size() ? settings.clipFrames[size_t(r.first)] : r.first;
        r.last = size_t(r.last) < settings.clipFrames.size() ? settings.clipFrames[size_t(r.last)] : r.last;
    }
    std::stable_sort(result.runs.begin(), result.runs.end(),
                     [](const BareFaceRun& a, const BareFaceRun& b) { return a.first < b.first; });
    return result;
}

FaceCheckResult checkFaces(const QString& path, const std::vector<ReadBackObject>& objects, const Detector& detector,
                           const FaceCheckSettings& settings, const FaceCheckProgress& progress)
{
    std::unique_ptr<VideoClip> clip;
    const VideoClip::OpenResult opened = VideoClip::open(path, clip);
    if (opened.stage != VideoClip::OpenStage::Ok) {
        FaceCheckResult r;
        r.end = FaceCheckResult::End::NotRead;
        r.error = VideoClip::failureTextByName(path, opened);
        return r;
    }
    return checkFaces(*clip, objects, detector, settings, progress);
}

} // namespace nimbrel
